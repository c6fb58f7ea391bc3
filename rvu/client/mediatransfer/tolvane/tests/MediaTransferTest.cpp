/*
 * Checks how the parameters of a protocolInfo become a StreamDefinition, and which statuses are
 * posted on the way. The tests call the static parsing functions of MediaTransfer directly, with
 * no renderer or network, and most of them run through tables of input and expected result.
 * Results are read from the definition itself, from a StatusRecorder for the posted statuses and
 * from a LogCapture for rejected input. Statuses go through a shared StatusManager, so a recorder
 * has to exist before the call it observes.
 */
#include "MediaTransfer.h"
#include "MediaTransferTestSupport.h"

#include "StatusNames.h"

using mediatransfer_test::LogCapture;
using mediatransfer_test::StatusRecorder;
using pavo_mediatransfer::MediaTransfer;
using pavo_rendering::StreamDefinition;

// Covers the choice of stream type, codecs and PIDs from the profile name, the MIME type and the
// plain DLNA flag, which is the third argument of getStreamDefinition.
TEST(StreamDefinitionFromProtocolInfo, ProfilesAndPids)
{
    struct Case { const char* parameters; const char* mime; bool dlna; const char* text; };
    // PIDs are read in C notation: 0x1011 is 4113, 0100 is 64 and 0x44 is 68. A missing PID shows
    // as 4294967295, the largest 32-bit value. The clock PID is the explicit one if given, as 0x20
    // = 32 in the HEVC row, otherwise the video PID, and without that the audio PID.
    const Case cases[] = {
        {"DLNA.ORG_PN=AVC_TS_MP_HD_AC3_T;RVUALLIANCE.ORG_VPID=0x1011;RVUALLIANCE.ORG_APID=4114", "video/mpeg", false,
         "TsType=0, HD=1, TTS=1, VideoPid=4113, AudioPid=4114, ClockPid=4113, VideoMode=H264, AudioMode=AC3 "
         "ProfileName=AVC_TS_MP_HD_AC3_T, ContentType=0"},
        // Octal after a leading 0; what follows a number is ignored.
        {"DLNA.ORG_PN=MPEG_TS_SD_NA;RVUALLIANCE.ORG_VPID=0100;RVUALLIANCE.ORG_APID=4113abc", "video/mpeg", false,
         "TsType=0, HD=0, TTS=0, VideoPid=64, AudioPid=4113, ClockPid=64, VideoMode=MPEG2/ATSC, AudioMode=AC3 "
         "ProfileName=MPEG_TS_SD_NA, ContentType=0"},
        // A video PID that is no number is missing: the clock is on the audio PID.
        {"DLNA.ORG_PN=VEXACOM_MPEG1_L2;RVUALLIANCE.ORG_VPID=abc;RVUALLIANCE.ORG_APID=0x44", "video/mpeg", false,
         "TsType=3, HD=0, TTS=0, VideoPid=4294967295, AudioPid=68, ClockPid=68, VideoMode=QRT, AudioMode=MPEG1 "
         "ProfileName=VEXACOM_MPEG1_L2, ContentType=0"},
        {"DLNA.ORG_PN=AVC_TS_MP_HD_AC3_T;RVUALLIANCE.ORG_VPID=8191;RVUALLIANCE.ORG_APID=4114", "video/mpeg", false,
         "TsType=0, HD=1, TTS=1, VideoPid=8191, AudioPid=4114, ClockPid=8191, VideoMode=H264, AudioMode=AC3 "
         "ProfileName=AVC_TS_MP_HD_AC3_T, ContentType=0"},
        {"DLNA.ORG_PN=HEVC_TS_HD_EAC3;RVUALLIANCE.ORG_VPID=100;RVUALLIANCE.ORG_APID=101;RVUALLIANCE.ORG_CPID=0x20",
         "video/mpeg", false,
         "TsType=0, HD=1, TTS=0, VideoPid=100, AudioPid=101, ClockPid=32, VideoMode=H265, AudioMode=EAC3 "
         "ProfileName=HEVC_TS_HD_EAC3, ContentType=0"},
        // "AAC" is a whole token of its own, not part of "HEAAC".
        {"DLNA.ORG_PN=AVC_TS_HEAAC;RVUALLIANCE.ORG_VPID=1;RVUALLIANCE.ORG_APID=2", "video/mpeg", false,
         "TsType=0, HD=0, TTS=0, VideoPid=1, AudioPid=2, ClockPid=1, VideoMode=H264, AudioMode=HEAAC "
         "ProfileName=AVC_TS_HEAAC, ContentType=0"},
        // MP4 and plain DLNA requests come first; the profile name is kept.
        {"", "video/mp4", false,
         "TsType=2, HD=0, TTS=0, VideoPid=4294967295, AudioPid=4294967295, ClockPid=4294967295, VideoMode=H264, "
         "AudioMode=AC3 ProfileName=, ContentType=0"},
        {"DLNA.ORG_PN=AVC_TS_MP_HD_AC3_T", "video/mpeg", true,
         "TsType=4, HD=0, TTS=0, VideoPid=4294967295, AudioPid=4294967295, ClockPid=4294967295, VideoMode=H264, "
         "AudioMode=AC3 ProfileName=AVC_TS_MP_HD_AC3_T, ContentType=0"},
        {"DLNA.ORG_PN=HEAAC_L2_ADTS", "audio/mpeg", false,
         "TsType=5, HD=0, TTS=0, VideoPid=4294967295, AudioPid=4294967295, ClockPid=4294967295, VideoMode=NONE, "
         "AudioMode=ADTS ProfileName=HEAAC_L2_ADTS, ContentType=0"},
        {"", "audio/vnd.dlna.adts", false,
         "TsType=5, HD=0, TTS=0, VideoPid=4294967295, AudioPid=4294967295, ClockPid=4294967295, VideoMode=NONE, "
         "AudioMode=ADTS ProfileName=, ContentType=0"},
        // Nothing describes the stream: all defaults.
        {"RVUALLIANCE.ORG_VPID=10", "video/mpeg", false,
         "TsType=5, HD=0, TTS=0, VideoPid=4294967295, AudioPid=4294967295, ClockPid=4294967295, VideoMode=H264, "
         "AudioMode=AC3 ProfileName=, ContentType=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const StreamDefinition definition = MediaTransfer::getStreamDefinition(c.parameters, c.mime, c.dlna);
        // The table holds the whole text, and the cut is applied here. The plain DLNA row with its
        // three missing PIDs is 161 characters long, so its final "=0" is not compared, while the
        // first row has 143 and is compared in full.
        EXPECT_EQ(std::string(c.text).substr(0, 159), definition.toString());   // the text form's cut
        EXPECT_EQ(1u, definition.Reserved1);   // one frame per trick-play request
    }
    const StreamDefinition parsed = MediaTransfer::getStreamDefinition(cases[0].parameters, "video/mpeg", false);
    EXPECT_TRUE(parsed.ProfileParsed);
}

// Entries have the form language-type-PID and are separated by slashes. The status is posted again
// after each accepted entry with everything gathered so far, so two entries give two posts and the
// second one begins with the first.
TEST(StreamDefinitionFromProtocolInfo, SubtitleInfoPostsCumulativeStatus)
{
    StatusRecorder recorder({pavo_status::kDisplayCCSubtitlePIDs});
    StreamDefinition definition;
    MediaTransfer::parseSubtitleInfo("eng-DVB-2001/spa-SBTVD-2002", definition);

    const std::vector<std::string> expected = {
        "Subtitles.Language.English=DVB2001;DVB=Common.Yes;",
        "Subtitles.Language.English=DVB2001;DVB=Common.Yes;Subtitles.Language.Spanish=SBTVD2002;SBTVD=Common.Yes;",
    };
    EXPECT_EQ(expected, recorder.posted(pavo_status::kDisplayCCSubtitlePIDs));
    ASSERT_EQ(2u, definition.CaptionLanguages.size());
    EXPECT_EQ("eng", definition.CaptionLanguages[0].Language);
    // Types is a set of bits, 4 for DVB and 8 for SBTVD, and each type has its own PID field.
    EXPECT_EQ(4, definition.CaptionLanguages[0].Types);
    EXPECT_EQ(2001u, definition.CaptionLanguages[0].DvbPid);
    EXPECT_EQ("spa", definition.CaptionLanguages[1].Language);
    EXPECT_EQ(8, definition.CaptionLanguages[1].Types);
    EXPECT_EQ(2002u, definition.CaptionLanguages[1].SbtvdPid);
}

// Two entries for one language share a single element, while an entry that can't be used is logged
// and skipped without stopping the ones after it.
TEST(StreamDefinitionFromProtocolInfo, SubtitleEntriesMergeAndBadOnesAreSkipped)
{
    // The entries column lists language:types:DVB PID:SBTVD PID, each followed by a blank, with 0
    // for a PID that was not given.
    struct Case { const char* info; const char* status; const char* entries; const char* log; };
    // Types 4 and 8 for the same language add up to 12. French keeps its entry although its status
    // text names no language. "100" is read as decimal but "7D1" as hexadecimal, 7 * 256 + 13 * 16
    // + 1 = 2001, and the status repeats the spelling received. 8191 is the highest PID accepted.
    const Case cases[] = {
        {"eng-DVB-100/eng-SBTVD-200",
         "Subtitles.Language.English=DVB100;DVB=Common.Yes;Subtitles.Language.English=SBTVD200;SBTVD=Common.Yes;",
         "eng:12:100:200 ", ""},
        {"fre-DVB-300", "DVB=Common.Yes;", "fre:4:300:0 ", ""},
        {"eng-DVB-7D1", "Subtitles.Language.English=DVB7D1;DVB=Common.Yes;", "eng:4:2001:0 ", ""},
        {"eng-DVB-8192", "", "", "received caption pid [8192] greater than max [8191]"},
        {"eng-DVB", "", "", "invalid subtitle token format"},
        {"english-DVB-1", "", "", "invalid lang string[english]"},
        {"eng-CEA-1", "", "", "invalid type caption type string[CEA]"},
        {"eng-DVB-1g/spa-DVB-5", "Subtitles.Language.Spanish=DVB5;DVB=Common.Yes;", "spa:4:5:0 ",
         "can not parse pid from string[1g]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        // The log, the recorder and the definition are new for each row, so nothing from an
        // earlier row can satisfy a later one.
        LogCapture log;
        StatusRecorder recorder({pavo_status::kDisplayCCSubtitlePIDs});
        StreamDefinition definition;
        MediaTransfer::parseSubtitleInfo(c.info, definition);
        const std::vector<std::string> posted = recorder.posted(pavo_status::kDisplayCCSubtitlePIDs);
        // Only the last post is compared, because it contains the earlier ones. A row whose
        // entries are all rejected posts nothing, which counts as an empty text here.
        EXPECT_EQ(c.status, posted.empty() ? std::string() : posted.back());
        std::string entries;
        for (unsigned i = 0; i < definition.CaptionLanguages.size(); ++i) {
            const pavo_rendering::CaptionLanguage& e = definition.CaptionLanguages[i];
            entries += e.Language + ":" + std::to_string(e.Types) + ":" + std::to_string(e.DvbPid) + ":" +
                       std::to_string(e.SbtvdPid) + " ";
        }
        EXPECT_EQ(c.entries, entries);
        // An empty log column means that the log is not looked at, not that it has to be empty.
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
    }
}

// Both statuses are by-products of getStreamDefinition, so the first part of the test ignores the
// definition it returns.
TEST(StreamDefinitionFromProtocolInfo, AudioMapAndAbrStatuses)
{
    StatusManager* statuses = StatusManager::getInstance(true);
    StatusRecorder recorder({pavo_status::kAudioMapPIDs, pavo_status::kAbrStreamStatus});
    const std::string base = "DLNA.ORG_PN=AVC_TS_MP_HD_AC3_T;RVUALLIANCE.ORG_VPID=4113;RVUALLIANCE.ORG_APID=4114";

    LogCapture log;
    // English and Spanish end up in the audio map, in the order given and each closed by a
    // semicolon. French is only logged and left out.
    MediaTransfer::getStreamDefinition(base + ";RVUALLIANCE.ORG_AUDIO_INFO=eng-4114,spa-4115,fre-4116", "video/mpeg",
                                       false);
    const std::vector<std::string> audio = recorder.posted(pavo_status::kAudioMapPIDs);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ("eng-4114;spa-4115;", audio.back());
    EXPECT_TRUE(log.contains("Received fre"));

    // ABR is announced only once the previous stream said it was not set.
    statuses->postStatus(pavo_status::kAbrStreamStatus, "");
    recorder.posted(pavo_status::kAbrStreamStatus);
    recorder.clear();
    // The ABR field follows the parameter at once, whatever the status says. Only the announcement
    // depends on the status before it, so this first stream posts nothing.
    EXPECT_TRUE(MediaTransfer::getStreamDefinition(base + ";RVUALLIANCE.ORG_ABR=1", "video/mpeg", false).ABR);
    EXPECT_EQ(std::vector<std::string>(), recorder.posted(pavo_status::kAbrStreamStatus));
    EXPECT_FALSE(MediaTransfer::getStreamDefinition(base, "video/mpeg", false).ABR);
    EXPECT_TRUE(MediaTransfer::getStreamDefinition(base + ";RVUALLIANCE.ORG_ABR=1", "video/mpeg", false).ABR);
    EXPECT_FALSE(MediaTransfer::getStreamDefinition(base + ";RVUALLIANCE.ORG_ABR=x", "video/mpeg", false).ABR);
    // Three calls lead to two posts: the stream without the parameter posts "Abr.Not.Set", which
    // allows the next one to post "Abr.Set". The value "x" gives false and adds no post.
    EXPECT_EQ(std::vector<std::string>({"Abr.Not.Set", "Abr.Set"}), recorder.posted(pavo_status::kAbrStreamStatus));
}
