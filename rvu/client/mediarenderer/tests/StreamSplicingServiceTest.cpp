// The StreamSplicing service's actions called as the stack calls them: ad
// playlists checked entry by entry and handed over whole or not at all, and
// break triggers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MediaTransferDouble.h"
#include "StreamSplicingService.h"

using pavo_mediatransfer::AuxStreamPlaylist;
using pavo_rvu_upnp::StreamSplicingService;
using pavo_upnp::UPnPReturn;

namespace {

// One complete entry; `drop` leaves a member out, `replace` gives one
// member another JSON value (both by key).
std::string entry(int id, const std::string& drop = "", const std::string& replaceKey = "",
                  const std::string& replaceValue = "")
{
    const std::pair<std::string, std::string> members[] = {
        {"AuxStreamID", std::to_string(id)},
        {"AuxStreamURL", "\"http://192.0.2.20/ad" + std::to_string(id) + ".ts\""},
        {"AuxStreamVideoPID", "256"},
        {"AuxStreamAudioPID", "257"},
        {"ProfileName", "\"AVC_TS_HD_60_AC3_ISO\""},
        {"AuxStreamLastPTSHigh", "1"},
        {"AuxStreamLastPTSLow", "4000000000"},
        {"AuxStreamDuration", "\"0:00:30.000\""},
    };
    std::string text = "{";
    for (const auto& member : members) {
        // The default empty `drop` matches no key, so all eight members stay.
        if (member.first == drop)
            continue;
        // Anything beyond the opening brace means a member has been written, so the comma stays
        // right even when the first member is the one dropped.
        if (text.size() > 1)
            text += ", ";
        text += "\"" + member.first + "\": " + (member.first == replaceKey ? replaceValue : member.second);
    }
    // A key outside the eight is appended at the end: entry(11, "", "ClockPID", "258") closes with
    // `, "ClockPID": 258}`. The search includes the quotes so that a key is not taken as present
    // because a longer one contains it. The appended text opens with a comma and so relies on an
    // earlier member.
    if (!replaceKey.empty() && text.find("\"" + replaceKey + "\"") == std::string::npos)
        text += ", \"" + replaceKey + "\": " + replaceValue;
    return text + "}";
}

// The entries are pasted in verbatim: the caller supplies the commas between them, and can pass
// things that are not objects, such as 5 or [].
std::string playlist(const std::string& entries)
{
    return "{\"AuxStreams\": [" + entries + "]}";
}

class StreamSplicing : public ::testing::Test
{
protected:
    // Calls are cleared after the service is wired up, because the tests compare the whole call
    // list and must see only what the action under test adds.
    StreamSplicing() : mTransfer(new rvu_test::MediaTransferDouble), mService(new StreamSplicingService(nullptr, nullptr))
    {
        mService->setMediaTransfer(mTransfer);
        mTransfer->clearCalls();
    }

    // The break id 3 and "NOEXPIRATION" are fixed here, which is why the expected calls of the
    // tests using this helper begin with 3.
    UPnPReturn setPlaylist(const std::string& text, const std::string& spliceOut = "0:10:00.000")
    {
        return mService->SetBreakAuxStreamPlaylist(3, spliceOut, "NOEXPIRATION", text);
    }

    // Declared before the service and therefore destroyed after it, so the fixture still holds the
    // transfer while the service's destructor detaches from it.
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> mTransfer;
    std::unique_ptr<StreamSplicingService> mService;
};

TEST_F(StreamSplicing, APlaylistReachesTheMediaTransferEntryByEntry)
{
    const std::string first = entry(11, "", "ClockPID", "258");
    // Cutting the last character removes the closing brace, so two more optional members can be
    // added before the object is closed again.
    const std::string withExtras =
        first.substr(0, first.size() - 1) + ", \"SubtitleInfo\": \"eng\", \"AuxStreamSize\": 1048576}";
    // A negative id is an integer like any other; an optional member of
    // another type is as good as absent.
    const std::string second = entry(-2, "", "ClockPID", "\"258\"");
    const UPnPReturn answer = setPlaylist(playlist(withExtras + ", " + second));
    EXPECT_EQ(0u, answer.failed);
    EXPECT_EQ("", answer.description);
    // The recorded call ends with the number of entries, not their contents; those are checked
    // below through the last playlist received.
    EXPECT_EQ(std::vector<std::string>{"setBreakAuxStreamPlaylist(3, \"0:10:00.000\", \"NOEXPIRATION\", 2)"},
              mTransfer->calls());

    const std::vector<AuxStreamPlaylist> items = mTransfer->lastPlaylist();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(11, items[0].auxStreamId);
    EXPECT_EQ("http://192.0.2.20/ad11.ts", items[0].auxStreamUrl);
    EXPECT_EQ(256u, items[0].auxStreamVideoPid);
    EXPECT_EQ(257u, items[0].auxStreamAudioPid);
    EXPECT_EQ("AVC_TS_HD_60_AC3_ISO", items[0].profileName);
    EXPECT_EQ(258u, items[0].clockPid);
    EXPECT_EQ("eng", items[0].subtitleInfo);
    EXPECT_EQ(1u, items[0].auxStreamLastPtsHigh);
    // 4000000000 is above 2147483647, so this fails if the low part is ever read through a signed
    // 32-bit integer.
    EXPECT_EQ(4000000000u, items[0].auxStreamLastPtsLow);
    EXPECT_EQ("0:00:30.000", items[0].auxStreamDuration);
    EXPECT_EQ(1048576u, items[0].auxStreamSize);
    // The index has no JSON member behind it: it is the entry's position in the list, 0 here and 1
    // for the second entry.
    EXPECT_EQ(0, items[0].playlistIndex);

    EXPECT_EQ(-2, items[1].auxStreamId);
    EXPECT_EQ("http://192.0.2.20/ad-2.ts", items[1].auxStreamUrl);
    // ClockPID was sent as the string "258", so it reads as 0 and the entry is still accepted. A
    // mandatory member of the wrong type refuses the playlist instead.
    EXPECT_EQ(0u, items[1].clockPid);
    EXPECT_EQ("", items[1].subtitleInfo);
    EXPECT_EQ(0u, items[1].auxStreamSize);
    EXPECT_EQ(1, items[1].playlistIndex);
}

TEST_F(StreamSplicing, ABreakWithoutStreamsIsAnEmptyList)
{
    // A missing list, an empty one and a null one all count as no streams, and unknown members are
    // ignored.
    for (const char* text : {"{}", "{\"AuxStreams\": []}", "{\"AuxStreams\": null}", "{\"Other\": 1}"}) {
        SCOPED_TRACE(text);
        mTransfer->clearCalls();
        // The splice-out position is the media transfer's to judge, empty too.
        EXPECT_EQ(0u, setPlaylist(text, "").failed);
        // The empty list is still handed over, with a count of 0, rather than the call being
        // skipped.
        EXPECT_EQ(std::vector<std::string>{"setBreakAuxStreamPlaylist(3, \"\", \"NOEXPIRATION\", 0)"},
                  mTransfer->calls());
    }
}

TEST_F(StreamSplicing, AnyBadEntryRefusesTheWholePlaylist)
{
    struct Case {
        std::string expiration;
        std::string text;
        unsigned int failed;
        unsigned int code;
        std::string description;
    };
    const std::string missing = "Missing or invalid AuxStreamPlaylist key ";
    // In this table, argument errors answer with 1 and 402, and unreadable playlists with 5 and
    // 501. The numeric cases sit just outside their ranges: 4294967296 is one past an unsigned
    // 32-bit value, 2147483648 one past a signed one, and -1 is below zero for an unsigned member.
    // The 50000 open braces must end in a parse failure, not exhaust the stack.
    std::vector<Case> cases = {
        {"", playlist(entry(1)), 1, 402, "Invalid ExpirationTime"},
        {"NOEXPIRATION", "", 1, 402, "Invalid AuxStreamPlaylist"},
        {"NOEXPIRATION", "{\"AuxStreams\": [", 5, 501, "Failure parsing AuxStreamPlaylist"},
        {"NOEXPIRATION", std::string(50000, '{'), 5, 501, "Failure parsing AuxStreamPlaylist"},
        // Shapes the entries cannot be read from.
        {"NOEXPIRATION", "[" + entry(1) + "]", 5, 501, missing + "AuxStreams"},
        {"NOEXPIRATION", "7", 5, 501, missing + "AuxStreams"},
        {"NOEXPIRATION", "{\"AuxStreams\": " + entry(1) + "}", 5, 501, missing + "AuxStreams"},
        {"NOEXPIRATION", "{\"AuxStreams\": \"ads\"}", 5, 501, missing + "AuxStreams"},
        {"NOEXPIRATION", playlist(entry(1) + ", 5"), 5, 501, missing + "AuxStreams"},
        {"NOEXPIRATION", playlist(entry(1) + ", []"), 5, 501, missing + "AuxStreams"},
        // A valid first entry is not handed over either.
        {"NOEXPIRATION", playlist(entry(1) + ", " + entry(2, "", "AuxStreamVideoPID", "\"256\"")), 5, 501,
         missing + "AuxStreamVideoPID"},
        {"NOEXPIRATION", playlist(entry(1, "", "AuxStreamAudioPID", "4294967296")), 5, 501,
         missing + "AuxStreamAudioPID"},
        {"NOEXPIRATION", playlist(entry(1, "", "AuxStreamLastPTSLow", "-1")), 5, 501, missing + "AuxStreamLastPTSLow"},
        {"NOEXPIRATION", playlist(entry(1, "", "AuxStreamID", "2147483648")), 5, 501, missing + "AuxStreamID"},
        {"NOEXPIRATION", playlist(entry(1, "", "AuxStreamURL", "null")), 5, 501, missing + "AuxStreamURL"},
        {"NOEXPIRATION", playlist(entry(1, "", "ProfileName", "{}")), 5, 501, missing + "ProfileName"},
    };
    // Each mandatory member is left out in turn from the second entry, behind a valid first one.
    // The description must name the missing key, so a new mandatory member belongs in this list
    // and in entry().
    for (const char* key : {"AuxStreamID", "AuxStreamURL", "AuxStreamVideoPID", "AuxStreamAudioPID", "ProfileName",
                            "AuxStreamLastPTSHigh", "AuxStreamLastPTSLow", "AuxStreamDuration"})
        cases.push_back({"NOEXPIRATION", playlist(entry(1) + ", " + entry(2, key)), 5, 501, missing + key});
    // Ads are fetched over http:// only, as the main stream is.
    for (const char* url : {"file:///data/secret.ts", "https://192.0.2.20/ad.ts", "rtsp://192.0.2.20/ad",
                            "ftp://192.0.2.20/ad.ts", "/ad.ts", "http://", ""})
        cases.push_back({"NOEXPIRATION", playlist(entry(1) + ", " + entry(2, "", "AuxStreamURL",
                                                                         "\"" + std::string(url) + "\"")),
                         1, 500, "Unsupported URI"});

    for (const Case& c : cases) {
        // The trace is clipped because one case is 50000 characters long.
        SCOPED_TRACE(c.text.substr(0, 200));
        const UPnPReturn answer = mService->SetBreakAuxStreamPlaylist(4, "0:01:00.000", c.expiration, c.text);
        EXPECT_EQ(c.failed, answer.failed);
        EXPECT_EQ(c.code, answer.errorCode);
        EXPECT_EQ(c.description, answer.description);
    }
    // Checked once after the loop: calls accumulate, so a handover by any single case would still
    // be found here.
    EXPECT_TRUE(mTransfer->calls().empty());
}

TEST_F(StreamSplicing, ABreakTriggerIsAThirtyThreeBitPts)
{
    // The high part holds bit 32 and above: 1 and 4294967295 together make 8589934591, the largest
    // 33-bit value. A high part of 2 would need a 34th bit, so it is refused below and leaves no
    // recorded call.
    EXPECT_EQ(0u, mService->SetBreakAuxStreamTrigger(3, 1, 4294967295u).failed);
    EXPECT_EQ(0u, mService->SetBreakAuxStreamTrigger(4, 0, 90000).failed);
    const UPnPReturn refused = mService->SetBreakAuxStreamTrigger(5, 2, 0);
    EXPECT_EQ(1u, refused.failed);
    EXPECT_EQ(402u, refused.errorCode);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ((std::vector<std::string>{"setBreakAuxStreamTrigger(3, 1, 4294967295)",
                                        "setBreakAuxStreamTrigger(4, 0, 90000)"}),
              mTransfer->calls());
}

// The fixture is not used since it always attaches a transfer. These arguments are accepted when
// one is attached, so the failure can come only from its absence.
TEST(StreamSplicingService, WithoutAMediaTransferEveryActionFails)
{
    StreamSplicingService service(nullptr, nullptr);
    UPnPReturn answer = service.SetBreakAuxStreamPlaylist(1, "", "NOEXPIRATION", "{}");
    EXPECT_EQ(2u, answer.failed);
    EXPECT_EQ(501u, answer.errorCode);
    EXPECT_EQ("SetBreakAuxStreamPlaylist failed", answer.description);
    answer = service.SetBreakAuxStreamTrigger(1, 0, 0);
    EXPECT_EQ(2u, answer.failed);
    EXPECT_EQ(501u, answer.errorCode);
}

TEST(StreamSplicingService, HoldsItsMediaTransferAndLeavesNoListenerBehind)
{
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> transfer(new rvu_test::MediaTransferDouble);
    {
        // The inner scope ends the service's life while the transfer lives on. Attaching again
        // after the detach gives the destructor a listener to remove.
        StreamSplicingService service(nullptr, nullptr);
        service.setMediaTransfer(transfer);
        EXPECT_EQ(&service, transfer->spliceListener());
        service.setMediaTransfer(nullptr);
        EXPECT_EQ(nullptr, transfer->spliceListener());
        service.setMediaTransfer(transfer);
    }
    EXPECT_EQ(nullptr, transfer->spliceListener());
    // Release returns the count that remains. After the matching AddRef, 1 means that only the
    // local pointer still holds the transfer; a reference kept by the service would make it 2.
    transfer->AddRef();
    EXPECT_EQ(1, transfer->Release());
    // No expectation follows: the report must simply not reach the destroyed service.
    transfer->reportSpliceActivity("{\"ID\": 1, \"Type\": \"SpliceIn\"}");
}

} // namespace
