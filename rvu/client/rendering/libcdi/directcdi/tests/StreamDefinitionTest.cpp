/*
 * Pins down how StreamDefinition starts out, prints, names its codes, judges captions and copies.
 * The main path is a round trip: a definition is built field by field, written out by toString,
 * taken apart again by a small reader and compared member by member. That reader builds its codec
 * tables from the same name functions the text uses, so the literal strings in the other tests are
 * what fix the names themselves. The tests share no state and need no device or service.
 */
#include "directcdi/StreamDefinition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using pavo_rendering::AudioTypes;
using pavo_rendering::CaptionLanguage;
using pavo_rendering::StreamDefinition;
using pavo_rendering::TsTypes;
using pavo_rendering::VideoTypes;

namespace {

// The text between label and the next separator (or the end).
std::string field(const std::string& text, const std::string& label, const std::string& separator)
{
    // Takes the first place where the label occurs, so the reader depends on no earlier field
    // containing the same label text. A label that is not there gives "<missing>", which the
    // numeric readers turn into 0 and the codec lookups into -1.
    const size_t start = text.find(label);
    if (start == std::string::npos)
        return "<missing>";
    const size_t from = start + label.size();
    const size_t end = separator.empty() ? std::string::npos : text.find(separator, from);
    // When the separator does not follow, the field runs to the end of the text; a length of npos
    // tells substr just that.
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Text without leading digits gives 0. An unset PID prints as 4294967295, which is beyond a 32-bit
// int, so the conversion has to be the unsigned one.
uint32_t number(const std::string& text)
{
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
}

// Reads a text form back into the fields it shows; codec names become the
// codes they name.
StreamDefinition parse(const std::string& text)
{
    // Turns the names back into codes. The loop must stop at 4: code 5 also prints as "NONE" and
    // would replace the entry that leads back to 4.
    std::map<std::string, VideoTypes> videos;
    for (int v = 0; v <= 4; ++v)
        videos[pavo_rendering::toString(static_cast<VideoTypes>(v))] = static_cast<VideoTypes>(v);
    // Codes 0 to 8 have names of their own; from 9 on the text is "Unknown Audio Type", which is
    // left out so that it reads back as -1.
    std::map<std::string, AudioTypes> audios;
    for (int a = 0; a <= 8; ++a)
        audios[StreamDefinition::getAudioString(static_cast<AudioTypes>(a))] = static_cast<AudioTypes>(a);

    StreamDefinition d;
    d.TsType = static_cast<TsTypes>(atoi(field(text, "TsType=", ", ").c_str()));
    d.HD = field(text, "HD=", ", ") == "1";
    d.TTS = field(text, "TTS=", ", ") == "1";
    d.VideoPid = number(field(text, "VideoPid=", ", "));
    d.AudioPid = number(field(text, "AudioPid=", ", "));
    d.ClockPid = number(field(text, "ClockPid=", ", "));
    const std::string video = field(text, "VideoMode=", ", ");
    // A name the table lacks becomes -1, which equals no code used in the round trip, so a wrong
    // name shows up as a mismatch instead of passing for code 0.
    d.VideoMode = videos.count(video) ? videos[video] : static_cast<VideoTypes>(-1);
    // The text has no comma between the audio mode and the profile name, so the next label itself
    // is the separator here.
    const std::string audio = field(text, "AudioMode=", " ProfileName=");
    d.AudioMode = audios.count(audio) ? audios[audio] : static_cast<AudioTypes>(-1);
    // Ending at the whole next label, not at a bare comma, lets a profile name contain commas and
    // still come back complete.
    d.ProfileName = field(text, "ProfileName=", ", ContentType=");
    // The content type is the last field, so an empty separator asks for the rest of the text.
    d.ContentType = number(field(text, "ContentType=", ""));
    return d;
}

StreamDefinition make(TsTypes ts, bool hd, bool tts, VideoTypes video, uint32_t videoPid, AudioTypes audio,
                      uint32_t audioPid, uint32_t clockPid, const std::string& profile, uint32_t content)
{
    StreamDefinition d;
    d.TsType = ts;
    d.HD = hd;
    d.TTS = tts;
    d.VideoMode = video;
    d.VideoPid = videoPid;
    d.AudioMode = audio;
    d.AudioPid = audioPid;
    d.ClockPid = clockPid;
    d.ProfileName = profile;
    d.ContentType = content;
    return d;
}

} // namespace

TEST(StreamDefinition, NewDefinitionHoldsTheDefaults)
{
    const StreamDefinition d;
    EXPECT_EQ(pavo_rendering::kTsNone, d.TsType);
    EXPECT_FALSE(d.HD || d.TTS || d.ProfileParsed || d.ABR);
    EXPECT_EQ(pavo_rendering::kVideoH264, d.VideoMode);
    EXPECT_EQ(pavo_rendering::kAudioAc3, d.AudioMode);
    // All ones marks a PID that has not been set; toString prints it as 4294967295, as the text
    // below shows.
    for (uint32_t pid : {d.VideoPid, d.AudioPid, d.SubtitlePid, d.ClockPid})
        EXPECT_EQ(0xFFFFFFFFu, pid);
    EXPECT_EQ(1u, d.Reserved1);
    EXPECT_TRUE(d.CaptionLanguages.empty());
    // A new definition already has room for 32 caption languages although it holds none.
    EXPECT_EQ(32u, d.CaptionLanguages.capacity());
    EXPECT_EQ(0, d.Generation);
    EXPECT_EQ("", d.ProfileName);
    EXPECT_EQ(0u, d.ContentType);
    EXPECT_EQ("TsType=5, HD=0, TTS=0, VideoPid=4294967295, AudioPid=4294967295, ClockPid=4294967295, "
              "VideoMode=H264, AudioMode=AC3 ProfileName=, ContentType=0",
              d.toString());
}

TEST(StreamDefinition, TextFormReadsBackForATableOfDefinitions)
{
    const StreamDefinition table[] = {
        StreamDefinition(),
        make(pavo_rendering::kTsMpeg, true, true, pavo_rendering::kVideoH264, 4113, pavo_rendering::kAudioAc3, 4114,
             4115, "AVC_TS_MP_HD_AC3_T", 0),
        make(pavo_rendering::kTsMpeg, false, false, pavo_rendering::kVideoMpeg2, 49, pavo_rendering::kAudioMpeg1, 52,
             49, "MPEG_TS_SD_NA", 1),
        make(pavo_rendering::kTsMpegProgram, false, false, pavo_rendering::kVideoMpeg2, 0xE0,
             pavo_rendering::kAudioAc3, 0xBD, 0xE0, "MPEG_PS_NTSC", 0),
        make(pavo_rendering::kTsMp4, true, false, pavo_rendering::kVideoH265, 1, pavo_rendering::kAudioEac3, 2, 1,
             "HEVC_MP4_MP_L51", 0),
        make(pavo_rendering::kTsQrt, true, true, pavo_rendering::kVideoQrt, 4079, pavo_rendering::kAudioHeAac, 4078,
             4077, "QRT_HD", 0),
        make(pavo_rendering::kTsDlnaUnclassified, false, false, pavo_rendering::kVideoNone, 0xFFFFFFFF,
             pavo_rendering::kAudioAdts, 0x101, 0x102, "", 0xFFFFFFFF),
        make(pavo_rendering::kTsNone, false, false, pavo_rendering::kVideoNone, 0xFFFFFFFF,
             pavo_rendering::kAudioLcAac, 0xFFFFFFFF, 0xFFFFFFFF, "AAC_ADTS", 0),
    };
    for (const StreamDefinition& d : table) {
        const std::string text = d.toString();
        // Puts the printed form into each failure message below, which tells the rows of the table
        // apart.
        SCOPED_TRACE(text);
        const StreamDefinition back = parse(text);
        EXPECT_EQ(d.TsType, back.TsType);
        EXPECT_EQ(d.HD, back.HD);
        EXPECT_EQ(d.TTS, back.TTS);
        EXPECT_EQ(d.VideoPid, back.VideoPid);
        EXPECT_EQ(d.AudioPid, back.AudioPid);
        // An unset clock PID is printed as the video PID, so it does not read back as it was.
        // Video 256 with clock 0xFFFFFFFF prints ClockPid=256, the case spelled out in the next
        // test.
        EXPECT_EQ(d.ClockPid == 0xFFFFFFFF ? d.VideoPid : d.ClockPid, back.ClockPid);
        EXPECT_EQ(d.VideoMode, back.VideoMode);
        EXPECT_EQ(d.AudioMode, back.AudioMode);
        EXPECT_EQ(d.ProfileName, back.ProfileName);
        EXPECT_EQ(d.ContentType, back.ContentType);
    }
}

TEST(StreamDefinition, TextFormNamesOddValuesAndStopsAt159Characters)
{
    // Video code 7 and audio code 9 lie outside the named ranges. They must print as NONE and
    // Unknown Audio Type, and the unset clock PID must take over the 256 of the video.
    StreamDefinition d = make(pavo_rendering::kTsMpeg, false, false, static_cast<VideoTypes>(7), 256,
                              static_cast<AudioTypes>(9), 257, 0xFFFFFFFF, "P", 3);
    EXPECT_EQ("TsType=0, HD=0, TTS=0, VideoPid=256, AudioPid=257, ClockPid=256, VideoMode=NONE, "
              "AudioMode=Unknown Audio Type ProfileName=P, ContentType=3",
              d.toString());

    // With 200 characters the profile name alone is longer than the whole text may be. The cut
    // falls inside the name, so the start stays as it was and the content type after it is lost.
    d.ProfileName = std::string(200, 'x');
    const std::string text = d.toString();
    EXPECT_EQ(159u, text.size());
    EXPECT_EQ(0u, text.find("TsType=0, HD=0"));
    EXPECT_EQ(std::string::npos, text.find("ContentType"));
}

TEST(StreamDefinition, CodecAndTransportNames)
{
    const char* const audio[] = {"AAC", "EAC3", "AC3", "HEAAC", "MPEG1", "MP3", "PCM", "ADTS", "LCAAC",
                                 "Unknown Audio Type"};
    // Runs one step past the last named code, so the final entry checks the fallback text.
    for (int a = 0; a <= 9; ++a)
        EXPECT_STREQ(audio[a], StreamDefinition::getAudioString(static_cast<AudioTypes>(a)));
    EXPECT_STREQ("Unknown Audio Type", StreamDefinition::getAudioString(static_cast<AudioTypes>(-1)));

    const char* const video[] = {"MPEG2/ATSC", "QRT", "H264", "H265", "NONE", "NONE"};
    // Codes 4 and 5 both give NONE, the first as its own name and the second as the fallback.
    for (int v = 0; v <= 5; ++v)
        EXPECT_STREQ(video[v], pavo_rendering::toString(static_cast<VideoTypes>(v)));

    const char* const ts[] = {"Mpeg Transport Stream", "Mpeg Program Stream", "Mp4 Transport Stream",
                              "Qrt Transport Stream", "Dlna Unclassified Ts", "Ts Type None", "Unknown Ts Type"};
    for (int t = 0; t <= 6; ++t)
        EXPECT_STREQ(ts[t], StreamDefinition::getTsTypeString(static_cast<TsTypes>(t)));
}

TEST(StreamDefinition, OnlyTheFirstCaptionLanguageDecides)
{
    auto language = [](uint8_t types, const char* code) {
        CaptionLanguage l;
        l.Types = types;
        // The PID is the same in each case below, so only the type bits and their order can change
        // the answer.
        l.DvbPid = 0x500;
        l.Language = code;
        return l;
    };
    struct Case { std::vector<uint8_t> types; bool valid; };
    // Bits 4 and 8 count as captions, alone or together: 12 is 8 + 4 and passes, 1 has neither and
    // fails. An empty list is not valid either.
    const Case cases[] = {
        {{}, false},
        {{0, 8}, false},   // only the second has captions
        {{8}, true},
        {{4}, true},
        {{12, 0}, true},
        {{1}, false},
    };
    for (const Case& c : cases) {
        StreamDefinition d;
        for (uint8_t t : c.types)
            d.CaptionLanguages.push_back(language(t, "eng"));
        EXPECT_EQ(c.valid, d.hasValidCaptionPID()) << c.types.size();
    }
}

TEST(StreamDefinition, CopiesAreDeep)
{
    StreamDefinition original;
    original.ProfileName = "AVC_TS_MP_HD_AC3_T";
    CaptionLanguage english;
    english.Types = CaptionLanguage::kDvb;
    english.Language = "eng";
    original.CaptionLanguages.push_back(english);

    // Changes a string, a list element and the list's length in the copy, since shared storage
    // could show up in any of the three.
    StreamDefinition copy = original;
    copy.ProfileName += "_ISO";
    copy.CaptionLanguages[0].Language = "spa";
    copy.CaptionLanguages.push_back(english);
    EXPECT_EQ("AVC_TS_MP_HD_AC3_T", original.ProfileName);
    ASSERT_EQ(1u, original.CaptionLanguages.size());
    EXPECT_EQ("eng", original.CaptionLanguages[0].Language);

    // Assignment replaces the list and does not append: one entry before, the copy's two
    // afterwards, with "spa" in front.
    original = copy;
    EXPECT_EQ(2u, original.CaptionLanguages.size());
    EXPECT_EQ("spa", original.CaptionLanguages[0].Language);
}
