// The StreamBookmark service's actions called as the stack calls them: which
// bookmark documents reach the media transfer and as which trigger, and the
// faults for those that cannot.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MediaTransferDouble.h"
#include "StreamBookmarkService.h"

using pavo_mediatransfer::BookmarkTrigger;
using pavo_rvu_upnp::StreamBookmarkService;
using pavo_upnp::UPnPReturn;

namespace {

// Release returns the count that is left, so taking a reference and giving it back reads the count
// without changing it. A transfer held by nothing but the test's own pointer gives 1.
int references(pavo_mediatransfer::IMediaTransfer* transfer)
{
    transfer->AddRef();
    return transfer->Release();
}

class StreamBookmarks : public ::testing::Test
{
protected:
    StreamBookmarks() : mTransfer(new rvu_test::MediaTransferDouble), mService(new StreamBookmarkService(nullptr, nullptr))
    {
        mService->setMediaTransfer(mTransfer);
        // Handing over the transfer may already have made calls on it; the list is emptied so that
        // each test sees its own calls alone.
        mTransfer->clearCalls();
    }

    // Declared before the service, so the service is destroyed first and can still reach the
    // transfer while it lets go of it.
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> mTransfer;
    std::unique_ptr<StreamBookmarkService> mService;
};

TEST_F(StreamBookmarks, AcceptedBookmarksReachTheMediaTransferAsTriggers)
{
    // Holds the document and the trigger it should become. The defaults depend on the type:
    // without a time, a PTS bookmark gets "00:00:00.000" and a PlayTime bookmark an empty string.
    struct Case {
        const char* json;
        uint32_t id, high, low;
        const char* npt;
        const char* action;
        bool notify;
        const char* expiration;
    };
    // The last row has a number for Time and passes, because a PTS bookmark does not look at that
    // member; the same mistake in a PlayTime bookmark is refused in the next test. The unknown
    // member Extra is ignored, and 4294967295, the largest 32-bit value, is still accepted.
    const Case cases[] = {
        {R"({"ID": 7, "Trigger": {"Type": "PTS", "PTSHigh": 1, "PTSLow": 5000}, "Action": "Pause",
             "Notify": true, "Expiration": "NOEXPIRATION"})",
         7, 1, 5000, "00:00:00.000", "Pause", true, "NOEXPIRATION"},
        // A play-time bookmark fires on its time alone, whatever PTS words came along.
        {R"({"ID": 8, "Trigger": {"Type": "PlayTime", "Time": "00:10:00.000", "PTSHigh": 1, "PTSLow": 9},
             "Action": "Stop", "Notify": false, "Expiration": "WHENTRIGGERED"})",
         8, 0, 0, "00:10:00.000", "Stop", false, "WHENTRIGGERED"},
        // Only the trigger's type is required; null counts as absent.
        {R"({"Trigger": {"Type": "PTS"}})", 0, 0, 0, "00:00:00.000", "", false, ""},
        {R"({"Trigger": {"Type": "PlayTime"}, "Action": null, "ID": 4294967295})", 4294967295u, 0, 0, "", "", false,
         ""},
        {R"({"Trigger": {"Type": "PTS", "PTSLow": 4294967295, "Time": 5}, "Extra": [1]})", 0, 0, 4294967295u,
         "00:00:00.000", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        mTransfer->clearCalls();
        const UPnPReturn answer = mService->SetBookmark(c.json);
        EXPECT_EQ(0u, answer.failed);
        EXPECT_EQ(0u, answer.errorCode);
        EXPECT_EQ("", answer.description);
        // The whole list is compared, so a bookmark that was set twice would fail as well.
        EXPECT_EQ(std::vector<std::string>{"setBookmark(" + std::to_string(c.id) + ")"}, mTransfer->calls());
        const BookmarkTrigger trigger = mTransfer->lastBookmark();
        EXPECT_EQ(c.id, trigger.id);
        EXPECT_EQ(c.high, trigger.ptsTriggerHigh);
        EXPECT_EQ(c.low, trigger.ptsTriggerLow);
        EXPECT_EQ(c.npt, trigger.nptTrigger);
        EXPECT_EQ(c.action, trigger.action);
        EXPECT_EQ(c.notify, trigger.notify);
        EXPECT_EQ(c.expiration, trigger.expiration);
        // The three times stay at 0: the service passes on what the document says and fills in no
        // times of its own.
        EXPECT_EQ(0u, trigger.setTimeMs);
        EXPECT_EQ(0u, trigger.triggerTimeMs);
        EXPECT_EQ(0u, trigger.expirationTimeMs);
    }
}

// The rows follow the order of the checks: empty text, parsing, a missing or non-text type, an
// unknown type, then the other members. A document with several mistakes gets the fault of the
// first check it fails.
TEST_F(StreamBookmarks, RefusedBookmarksLeaveTheMediaTransferAlone)
{
    struct Case {
        std::string json;
        unsigned int failed;
        unsigned int code;
        const char* description;
    };
    // Type names are compared exactly, so "pts" is unknown. Numbers must be whole and fit 32 bits:
    // 4294967295 passed above, while 4294967296, -5 and 1.5 are refused. The document of 100,000
    // nested brackets is balanced, so its depth is what makes it fail.
    const Case cases[] = {
        {"", 1, 402, "Empty Bookmark"},
        {"{\"Trigger\": ", 5, 402, "Failure parsing Bookmark"},
        {"not json", 5, 402, "Failure parsing Bookmark"},
        {std::string(100000, '[') + std::string(100000, ']'), 5, 402, "Failure parsing Bookmark"},
        {R"({"ID": 1})", 5, 501, "Missing or invalid Type"},
        {R"({"Trigger": {"PTSLow": 5}})", 5, 501, "Missing or invalid Type"},
        {R"({"Trigger": {"Type": 1}})", 5, 501, "Missing or invalid Type"},
        {R"({"Trigger": {"Type": null}})", 5, 501, "Missing or invalid Type"},
        {R"({"Trigger": "PTS"})", 5, 501, "Missing or invalid Type"},
        {R"([{"Trigger": {"Type": "PTS"}}])", 5, 501, "Missing or invalid Type"},
        {R"("PTS")", 5, 501, "Missing or invalid Type"},
        {R"({"Trigger": {"Type": "Chapter"}})", 1, 402, "Invalid Trigger type"},
        {R"({"Trigger": {"Type": "pts"}})", 1, 402, "Invalid Trigger type"},
        // Members of another type or out of range are refused rather than
        // guessed at.
        {R"({"Trigger": {"Type": "PTS", "PTSHigh": "1"}})", 1, 402, "Invalid Bookmark key PTSHigh"},
        {R"({"Trigger": {"Type": "PTS", "PTSLow": -5}})", 1, 402, "Invalid Bookmark key PTSLow"},
        {R"({"Trigger": {"Type": "PTS", "PTSLow": 4294967296}})", 1, 402, "Invalid Bookmark key PTSLow"},
        {R"({"Trigger": {"Type": "PTS", "PTSLow": 1.5}})", 1, 402, "Invalid Bookmark key PTSLow"},
        {R"({"Trigger": {"Type": "PlayTime", "Time": 600}})", 1, 402, "Invalid Bookmark key Time"},
        {R"({"Trigger": {"Type": "PTS"}, "ID": -1})", 1, 402, "Invalid Bookmark key ID"},
        {R"({"Trigger": {"Type": "PTS"}, "ID": "7"})", 1, 402, "Invalid Bookmark key ID"},
        {R"({"Trigger": {"Type": "PTS"}, "Action": ["Pause"]})", 1, 402, "Invalid Bookmark key Action"},
        {R"({"Trigger": {"Type": "PTS"}, "Notify": "true"})", 1, 402, "Invalid Bookmark key Notify"},
        {R"({"Trigger": {"Type": "PTS"}, "Notify": 1})", 1, 402, "Invalid Bookmark key Notify"},
        {R"({"Trigger": {"Type": "PTS"}, "Expiration": {}})", 1, 402, "Invalid Bookmark key Expiration"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters, since the nested document alone is 200,000 long.
        SCOPED_TRACE(c.json.substr(0, 80));
        const UPnPReturn answer = mService->SetBookmark(c.json);
        EXPECT_EQ(c.failed, answer.failed);
        EXPECT_EQ(c.code, answer.errorCode);
        EXPECT_EQ(c.description, answer.description);
    }
    // Checked once after the loop: the calls are not cleared in between, so a single call from any
    // of the cases would show here.
    EXPECT_TRUE(mTransfer->calls().empty());
}

TEST_F(StreamBookmarks, ClearBookmarksClearsTheMediaTransfer)
{
    const UPnPReturn answer = mService->ClearBookmarks();
    EXPECT_EQ(0u, answer.failed);
    // One call on the transfer is all it takes; the service doesn't remove bookmarks one by one.
    EXPECT_EQ(std::vector<std::string>{"clearBookmarks()"}, mTransfer->calls());
}

TEST(StreamBookmarkService, WithoutAMediaTransferEveryActionFails)
{
    StreamBookmarkService service(nullptr, nullptr);
    // The document is one that was accepted above, so the failure can come only from the missing
    // transfer.
    UPnPReturn answer = service.SetBookmark(R"({"Trigger": {"Type": "PTS"}})");
    EXPECT_EQ(2u, answer.failed);
    EXPECT_EQ(501u, answer.errorCode);
    EXPECT_EQ("SetBookmark failed", answer.description);
    answer = service.ClearBookmarks();
    EXPECT_EQ(2u, answer.failed);
    EXPECT_EQ(501u, answer.errorCode);
    EXPECT_EQ("ClearBookmarks failed", answer.description);
}

TEST(StreamBookmarkService, HoldsItsMediaTransferAndLeavesNoListenerBehind)
{
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> first(new rvu_test::MediaTransferDouble);
    Tolvane::SmartPtr<rvu_test::MediaTransferDouble> second(new rvu_test::MediaTransferDouble);
    {
        StreamBookmarkService service(nullptr, nullptr);
        service.setMediaTransfer(first);
        // Two references: the test's own pointer and the one the service holds.
        EXPECT_EQ(2, references(first));
        EXPECT_EQ(&service, first->bookmarkListener());

        service.setMediaTransfer(second);
        // Taking the second transfer gives back the reference to the first and withdraws the
        // service as its listener. Without that, the first would keep reporting to a service that
        // has moved on.
        EXPECT_EQ(1, references(first));
        EXPECT_EQ(nullptr, first->bookmarkListener());
        EXPECT_EQ(&service, second->bookmarkListener());
        EXPECT_EQ(2, references(second));
    }
    // The media transfer outlives the service: it must not report to it.
    EXPECT_EQ(nullptr, second->bookmarkListener());
    EXPECT_EQ(1, references(second));
    // The service was destroyed at the end of the block above, so this report goes out with no
    // listener set and has to pass without touching it.
    second->reportBookmarkActivity("{\"ID\": 1, \"Status\": \"Triggered\"}");
}

} // namespace
