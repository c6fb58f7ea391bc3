// The parser on streams that ffmpeg makes and on hand-made byte patterns:
// container, packet size, programs, PIDs and codecs, and the probing bound.

#include "StreamParser.h"

#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using pavo_rendering::StreamDefinition;
using pavo_streaming::StreamParser;

namespace {

typedef std::vector<uint8_t> Bytes;

std::string gFolder;

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fixture(const std::string& name)
{
    return gFolder + "/" + name;
}

// "0x100" and so on, in ffprobe's stream order, for one codec type.
uint32_t probePid(const std::string& file, const char* type)
{
    const std::string command = "ffprobe -v error -select_streams " + std::string(type) +
                                " -show_entries stream=id -of csv=p=0 " + file;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[64] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? static_cast<uint32_t>(std::strtoul(line, nullptr, 0)) : 0;
}

// Bytes with neither a transport sync nor a start code among them.
Bytes noise(size_t size)
{
    Bytes bytes(size);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
        if (b == 0x47 || b == 0x00)
            b = 0x55;
    }
    return bytes;
}

// Every 188-byte packet with a 4-byte timestamp in front.
Bytes withTimestamps(const Bytes& ts)
{
    Bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t stamp[4] = {0x00, 0x01, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at)};
        out.insert(out.end(), stamp, stamp + 4);
        out.insert(out.end(), ts.begin() + at, ts.begin() + at + 188);
    }
    return out;
}

// One 188-byte packet of `pid` starting a unit, its payload `payload` (at
// most 184 bytes) padded with 0xFF.
Bytes unitStart(uint16_t pid, const Bytes& payload)
{
    Bytes packet = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)), static_cast<uint8_t>(pid), 0x10};
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.resize(188, 0xFF);
    return packet;
}

class StreamParserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/streamparser.XXXXXX";
        const char* folder = mkdtemp(pattern);
        if (!folder)
            return;
        gFolder = folder;
        const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 "
                                   "-f lavfi -i sine=frequency=440 -t 2 ";
        const bool made = run(source + "-c:v mpeg2video -c:a ac3 -f mpegts " + fixture("mpeg2ac3.ts")) &&
                          run(source + "-c:v libx264 -c:a aac -f mpegts " + fixture("h264aac.ts")) &&
                          run(source + "-an -c:v libx264 -f mpegts " + fixture("h264.ts")) &&
                          run(source + "-c:v mpeg2video -c:a mp2 -f vob " + fixture("program.vob"));
        if (!made)
            gFolder.clear();
    }
    static void TearDownTestSuite()
    {
        if (!gFolder.empty())
            run("rm -rf " + gFolder);
    }
    void SetUp() override
    {
        if (gFolder.empty())
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test streams");
    }
};

// Feeds `bytes` in chunks, classifying after each, as the classifier does.
std::unique_ptr<StreamDefinition> feed(StreamParser& parser, const Bytes& bytes, size_t chunk)
{
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const uint32_t length = static_cast<uint32_t>(std::min(chunk, bytes.size() - at));
        if (parser.addData(bytes.data() + at, length) != 0)
            return nullptr;
        if (StreamDefinition* result = parser.classify())
            return std::unique_ptr<StreamDefinition>(result);
    }
    return nullptr;
}

struct Expected {
    int tsType;
    bool tts;
    int videoMode;
    uint32_t videoPid;
    int audioMode;
    uint32_t audioPid;
};

struct Case {
    const char* name;
    std::string mime;
    std::function<Bytes()> bytes;
    size_t chunk;
    // Taken from ffprobe where the PIDs are the muxer's choice.
    std::function<Expected()> expected;
};

TEST_F(StreamParserTest, ClassifiesStreamsItIsGiven)
{
    const uint32_t none = StreamDefinition::kNoPid;
    auto ts = [](const char* name) { return [name] { return readFile(fixture(name)); }; };
    auto pids = [](const char* name, int video, int audio) {
        return [=] {
            return Expected{0, false, video, probePid(fixture(name), "v"), audio, probePid(fixture(name), "a")};
        };
    };
    const std::vector<Case> cases = {
        {"first sync at offset 100", "video/mpeg",
         [] {
             Bytes bytes = noise(100);
             const Bytes stream = readFile(fixture("mpeg2ac3.ts"));
             bytes.insert(bytes.end(), stream.begin(), stream.end());
             return bytes;
         },
         4096, pids("mpeg2ac3.ts", 0, 2)},
        {"192-byte packets set TTS", "video/vnd.dlna.mpeg-tts", [] { return withTimestamps(readFile(fixture("mpeg2ac3.ts"))); },
         4096,
         [] {
             Expected e{0, true, 0, probePid(fixture("mpeg2ac3.ts"), "v"), 2, probePid(fixture("mpeg2ac3.ts"), "a")};
             return e;
         }},
        {"MPEG-2 with AC-3", "video/mpeg", ts("mpeg2ac3.ts"), 65536, pids("mpeg2ac3.ts", 0, 2)},
        {"H.264 with AAC", "video/mpeg", ts("h264aac.ts"), 65536, pids("h264aac.ts", 2, 0)},
        {"H.264 alone", "video/mpeg", ts("h264.ts"), 65536,
         [] { return Expected{0, false, 2, probePid(fixture("h264.ts"), "v"), 9, StreamDefinition::kNoPid}; }},
        {"program stream", "video/mpeg", ts("program.vob"), 65536, [] { return Expected{1, false, 0, 0xE0, 4, 0xC0}; }},
        {"audio/mpeg needs no probing", "audio/mpeg", [] { return Bytes(1, 0xFF); }, 1,
         [=] { return Expected{5, false, 4, none, 5, none}; }},
        {"other audio is PCM", "audio/L16", [] { return Bytes(1, 0xFF); }, 1,
         [=] { return Expected{5, false, 4, none, 6, none}; }},
        {"1152 bytes of noise are QRT", "video/mpeg", [] { return noise(1152); }, 1152,
         [=] { return Expected{3, false, 2, none, 2, none}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamParser parser(StreamParser::mimeClassOf(c.mime));
        std::unique_ptr<StreamDefinition> result = feed(parser, c.bytes(), c.chunk);
        ASSERT_TRUE(result);
        const Expected e = c.expected();
        EXPECT_EQ(e.tsType, result->TsType);
        EXPECT_EQ(e.tts, result->TTS);
        EXPECT_EQ(e.videoMode, result->VideoMode);
        EXPECT_EQ(e.videoPid, result->VideoPid);
        EXPECT_EQ(e.audioMode, result->AudioMode);
        EXPECT_EQ(e.audioPid, result->AudioPid);
    }
}

TEST_F(StreamParserTest, NeedsAtLeast1152BytesToChooseTheContainer)
{
    StreamParser parser(StreamParser::kMimeVideoMpeg);
    const Bytes bytes = noise(1152);
    ASSERT_EQ(0u, parser.addData(bytes.data(), 1151));
    EXPECT_EQ(nullptr, parser.classify());
    ASSERT_EQ(0u, parser.addData(bytes.data() + 1151, 1));
    std::unique_ptr<StreamDefinition> result(parser.classify());
    ASSERT_TRUE(result);
    EXPECT_EQ(pavo_rendering::kTsQrt, result->TsType);
}

TEST_F(StreamParserTest, GivesUpAfterTheProbingBound)
{
    Bytes nulls(188 * 1024);
    for (size_t at = 0; at < nulls.size(); at += 188) {
        nulls[at] = 0x47;
        nulls[at + 1] = 0x1F;
        nulls[at + 2] = 0xFF;
        nulls[at + 3] = 0x10;
    }
    StreamParser parser(StreamParser::kMimeVideoMpeg);
    uint64_t accepted = 0;
    uint32_t refusal = 0;
    while (accepted < 6u * 1024 * 1024 && refusal == 0) {
        refusal = parser.addData(nulls.data(), static_cast<uint32_t>(nulls.size()));
        if (refusal == 0) {
            accepted += nulls.size();
            ASSERT_EQ(nullptr, parser.classify());
        }
    }
    EXPECT_GT(accepted, StreamParser::kMaxProbeBytes);
    EXPECT_LE(accepted, StreamParser::kMaxProbeBytes + nulls.size());
    EXPECT_EQ(accepted, refusal);
    EXPECT_EQ(nullptr, parser.classify());
}

// A program stream whose first packet's payload holds a start code of a
// video id: however the bytes arrive, the payload is skipped whole and the
// real video packet behind it decides.
TEST_F(StreamParserTest, AProgramStreamClassifiesAlikeHoweverItsBytesArrive)
{
    Bytes stream = {0x00, 0x00, 0x01, 0xBA};
    stream.insert(stream.end(), 10, 0x44);                      // the rest of the pack header
    const Bytes audio = {0x00, 0x00, 0x01, 0xC0, 0x07, 0xD0};   // 2000 bytes follow
    stream.insert(stream.end(), audio.begin(), audio.end());
    Bytes payload(2000, 0x55);
    const uint8_t decoy[] = {0x00, 0x00, 0x01, 0xE5, 0x00, 0x10};
    std::copy(std::begin(decoy), std::end(decoy), payload.begin() + 1500);
    stream.insert(stream.end(), payload.begin(), payload.end());
    const Bytes video = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x64};
    stream.insert(stream.end(), video.begin(), video.end());
    stream.insert(stream.end(), 100, 0x55);

    for (size_t chunk : {stream.size(), size_t(1), size_t(600), size_t(1200), size_t(1600)}) {
        SCOPED_TRACE(chunk);
        StreamParser parser(StreamParser::kMimeVideoMpeg);
        std::unique_ptr<StreamDefinition> result = feed(parser, stream, chunk);
        ASSERT_TRUE(result);
        EXPECT_EQ(pavo_rendering::kTsMpegProgram, result->TsType);
        EXPECT_EQ(0xE0u, result->VideoPid);
        EXPECT_EQ(0xC0u, result->AudioPid);
    }
}

// A PAT of a thousand programs, each with a video and an audio PID on which
// nothing ever starts, then 5 MB of video PES starts on a PID that no
// program lists: probing goes through to its bound and gives up, in time
// that grows with the data, not with programs times PES starts. (The bound
// on the time only limits a failure.)
TEST_F(StreamParserTest, AThousandProgramsDoNotMakeProbingQuadratic)
{
    constexpr uint16_t kPrograms = 1000;
    Bytes stream(5 * 188, 0xFF);   // null packets first: the container is found before the PAT
    for (size_t at = 0; at < stream.size(); at += 188) {
        stream[at] = 0x47;
        stream[at + 1] = 0x1F;
        stream[at + 2] = 0xFF;
        stream[at + 3] = 0x10;
    }
    // The section runs on over the packets after its own: the parser reads
    // tables as one run of bytes.
    const uint32_t sectionLength = 5 + 4 * kPrograms + 4;
    Bytes pat = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, static_cast<uint8_t>(0xB0 | (sectionLength >> 8)),
                 static_cast<uint8_t>(sectionLength), 0x00, 0x01, 0xC1, 0x00, 0x00};
    for (uint16_t k = 0; k < kPrograms; ++k) {
        const uint16_t pmt = 0x100 + k;
        const Bytes entry = {static_cast<uint8_t>((k + 1) >> 8), static_cast<uint8_t>(k + 1),
                             static_cast<uint8_t>(0xE0 | (pmt >> 8)), static_cast<uint8_t>(pmt)};
        pat.insert(pat.end(), entry.begin(), entry.end());
    }
    pat.insert(pat.end(), 4, 0x00);   // the CRC, not checked
    pat.resize((pat.size() + 187) / 188 * 188, 0xFF);
    stream.insert(stream.end(), pat.begin(), pat.end());
    for (uint16_t k = 0; k < kPrograms; ++k) {
        const uint16_t video = 0x1000 + k;
        const uint16_t audio = 0x1400 + k;
        const Bytes pmt = {0x00, 0x02, 0xB0, 23, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE0, 0x00, 0xF0, 0x00,
                           0x02, static_cast<uint8_t>(0xE0 | (video >> 8)), static_cast<uint8_t>(video), 0xF0, 0x00,
                           0x81, static_cast<uint8_t>(0xE0 | (audio >> 8)), static_cast<uint8_t>(audio), 0xF0, 0x00,
                           0x00, 0x00, 0x00, 0x00};
        const Bytes packet = unitStart(0x100 + k, pmt);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    const Bytes pes = unitStart(0x1F00, {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00});
    while (stream.size() <= StreamParser::kMaxProbeBytes + 65536)
        stream.insert(stream.end(), pes.begin(), pes.end());

    StreamParser parser(StreamParser::kMimeVideoMpeg);
    const auto start = std::chrono::steady_clock::now();
    bool refused = false;
    for (size_t at = 0; at < stream.size() && !refused; at += 65536) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(65536, stream.size() - at));
        refused = parser.addData(stream.data() + at, length) != 0;
        if (!refused) {
            ASSERT_EQ(nullptr, parser.classify());
        }
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "at byte " << at;
    }
    EXPECT_TRUE(refused);
}

// Fields that would lie past the bytes held are not read: a PAT whose pointer
// field and section length point far beyond the packet, in the last packet
// held.
TEST_F(StreamParserTest, TablesReachingPastTheDataAreNotRead)
{
    Bytes bytes(188 * 7, 0xFF);
    for (size_t at = 0; at < bytes.size(); at += 188) {
        bytes[at] = 0x47;
        bytes[at + 1] = 0x40;   // PID 0 with a unit start
        bytes[at + 2] = 0x00;
        bytes[at + 3] = 0x10;
        bytes[at + 4] = 0xB0;   // pointer field
    }
    StreamParser parser(StreamParser::kMimeVideoMpeg);
    ASSERT_EQ(0u, parser.addData(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(nullptr, parser.classify());
}

} // namespace
