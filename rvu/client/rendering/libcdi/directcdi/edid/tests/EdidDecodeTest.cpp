// Reads each fixture with the Debian tool edid-decode and checks that the
// parser finds the same sink facts: the fixtures are not only read the way
// their script meant them to be.
#include "directcdi/edid/EEDIDInformation.h"
#include "directcdi/edid/VideoCodes.h"

#include "EdidTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace edidtest;
using DirectCDI::EEDIDInformation;

namespace {

// What edid-decode printed for one fixture. A fact whose line is missing keeps its zero or empty
// value here, and the test then expects the same from the parser.
struct Decoded {
    // True only when the tool exited with status 0 and printed something, so a missing tool is not
    // taken for a sink without facts.
    bool ran = false;
    std::string maker;
    unsigned model = 0;
    std::string version;
    std::string made;          // "week W of Y"
    std::string name;
    uint32_t resolutions = 0;
    // Bit (code - 1) for each audio format code, so AC-3 with code 2 gives 0x2.
    uint32_t audio = 0;
    bool cec = false;
    uint16_t cecAddress = 0;
    unsigned tmdsClock = 0;
    unsigned tmdsRate = 0;
    std::set<std::string> facts;   // flags found, by our own getter's name
    std::vector<std::string> unknownAudio;
};

// The prefix may stand anywhere in the line, so a caller can pass just its tail: "Revision: "
// picks "1.3" out of "EDID Structure Version & Revision: 1.3". Returns an empty string when the
// prefix is absent.
std::string afterPrefix(const std::string& line, const std::string& prefix)
{
    const size_t at = line.find(prefix);
    return at == std::string::npos ? std::string() : line.substr(at + prefix.size());
}

// Collects the tool's whole output first, then scans it line by line, using the indentation and
// the last data block heading to tell apart lines that look alike.
Decoded decode(const std::string& path)
{
    Decoded d;
    FILE* pipe = popen(("edid-decode '" + path + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return d;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // pclose gives the status of the shell, which is nonzero too when the shell cannot find the
    // command.
    d.ran = pclose(pipe) == 0 && !text.empty();

    // The keys are whole lines without their indentation, colon included, since they are looked up
    // by exact match.
    static const std::map<std::string, unsigned> kAudioCodes = {
        {"Linear PCM:", 1}, {"AC-3:", 2}, {"MPEG 1 (Layers 1 & 2):", 3}, {"MPEG 1 Layer 3 (MP3):", 4},
        {"MPEG2 (multichannel):", 5}, {"AAC LC:", 6}, {"DTS:", 7}, {"ATRAC:", 8},
        {"One Bit Audio:", 9}, {"Enhanced AC-3 (DD+):", 10}, {"DTS-HD:", 11},
        {"MAT (MLP):", 12}, {"DST:", 13}, {"WMA Pro:", 14},
    };
    // The values must be spelled exactly as the names in factsOf, because the test compares the
    // two sets of strings.
    static const std::map<std::string, std::string> kFlags = {
        {"Supports YCbCr 4:4:4", "YCbCr444"}, {"Supports YCbCr 4:2:2", "YCbCr422"},
        {"DC_48bit", "DeepColor48"}, {"DC_36bit", "DeepColor36"}, {"DC_30bit", "DeepColor30"},
        {"DC_Y444", "DeepColorYCbCr444"},
        {"Supports 16-bits/component Deep Color 4:2:0 Pixel Encoding", "DeepColor420_48"},
        {"Supports 12-bits/component Deep Color 4:2:0 Pixel Encoding", "DeepColor420_36"},
        {"Supports 10-bits/component Deep Color 4:2:0 Pixel Encoding", "DeepColor420_30"},
        {"BT2020RGB", "BT2020RGB"}, {"BT2020YCC", "BT2020YCC"}, {"BT2020cYCC", "BT2020cYCC"},
        {"xvYCC709", "xvYCC709"}, {"xvYCC601", "xvYCC601"},
        {"Traditional gamma - SDR luminance range", "TraditionalSDR"},
        {"Traditional gamma - HDR luminance range", "TraditionalHDR"},
        {"SMPTE ST2084", "SMPTE2084"}, {"Hybrid Log-Gamma", "HLG"},
        {"3D present", "3D"},
        {"YCbCr 4:2:0 Capability Map Data Block:", "YCbCr420"},
    };

    std::istringstream lines(text);
    std::string line;
    std::string section;   // the data block being listed
    while (std::getline(lines, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;
        const std::string body = line.substr(indent);
        // A heading stays in force until the next line with two spaces of indentation and a colon
        // at its end. The line then goes on to the checks below, as a heading can itself be a
        // flag: the YCbCr 4:2:0 Capability Map is one.
        if (indent == 2 && !body.empty() && body.back() == ':')
            section = body;
        auto it = kFlags.find(body);
        if (it != kFlags.end())
            d.facts.insert(it->second);

        // rfind with position 0 can match only at the start of the line, so these are prefix tests
        // and the order of the branches decides just between lines sharing a prefix.
        if (body.rfind("Manufacturer: ", 0) == 0)
            d.maker = afterPrefix(body, "Manufacturer: ");
        else if (body.rfind("Model: ", 0) == 0)
            d.model = static_cast<unsigned>(std::stoul(afterPrefix(body, "Model: ")));
        else if (body.rfind("EDID Structure Version & Revision: ", 0) == 0)
            d.version = afterPrefix(body, "Revision: ");
        else if (body.rfind("Made in: ", 0) == 0)
            d.made = afterPrefix(body, "Made in: ");
        else if (body.rfind("Display Product Name: '", 0) == 0) {
            // The prefix takes in the opening quote, and pop_back drops the closing one.
            d.name = afterPrefix(body, "Name: '");
            d.name.pop_back();
        } else if (body.rfind("VIC ", 0) == 0 &&
                   (section == "Video Data Block:" || section == "YCbCr 4:2:0 Video Data Block:")) {
            // stoi skips leading spaces and stops at the first character that is no digit, so "VIC
            // 16: ..." gives 16. The section test keeps out VIC lines listed under other headings.
            d.resolutions |= DirectCDI::convertVICtoResolution(std::stoi(body.substr(4)));
        } else if (section == "Audio Data Block:" && indent == 4) {
            // Only lines indented by four name a format; deeper ones give its details. An unknown
            // name is kept so that the test fails on it instead of silently losing an audio bit.
            auto code = kAudioCodes.find(body);
            if (code != kAudioCodes.end())
                d.audio |= 1u << (code->second - 1);
            else
                d.unknownAudio.push_back(body);
        } else if (body.rfind("Source physical address: ", 0) == 0) {
            unsigned a, b, c, e;
            if (sscanf(body.c_str(), "Source physical address: %u.%u.%u.%u", &a, &b, &c, &e) == 4) {
                d.cec = true;
                d.cecAddress = static_cast<uint16_t>(a << 12 | b << 8 | c << 4 | e);
            }
        } else if (body.rfind("Maximum TMDS clock: ", 0) == 0) {
            // stoul stops at the unit, so "300 MHz" gives 300.
            d.tmdsClock = static_cast<unsigned>(std::stoul(afterPrefix(body, "clock: ")));
        } else if (body.rfind("Maximum TMDS Character Rate: ", 0) == 0) {
            d.tmdsRate = static_cast<unsigned>(std::stoul(afterPrefix(body, "Rate: ")));
        }
    }
    return d;
}

// Gives the names of the getters that return true. Comparing whole sets catches a flag the parser
// missed as well as one it made up, so a new flag needs an entry both here and in kFlags.
std::set<std::string> factsOf(const EEDIDInformation& e)
{
    const std::pair<bool, const char*> all[] = {
        {e.supportsYCbCr444(), "YCbCr444"}, {e.supportsYCbCr422(), "YCbCr422"},
        {e.supportsYCbCr420(), "YCbCr420"},
        {e.supportsDeepColor48(), "DeepColor48"}, {e.supportsDeepColor36(), "DeepColor36"},
        {e.supportsDeepColor30(), "DeepColor30"}, {e.supportsDeepColorYCbCr444(), "DeepColorYCbCr444"},
        {e.supportsDeepColor420_48(), "DeepColor420_48"}, {e.supportsDeepColor420_36(), "DeepColor420_36"},
        {e.supportsDeepColor420_30(), "DeepColor420_30"},
        {e.supportsBT2020RGB(), "BT2020RGB"}, {e.supportsBT2020YCC(), "BT2020YCC"},
        {e.supportsBT2020cYCC(), "BT2020cYCC"}, {e.supportsxvYCC709(), "xvYCC709"},
        {e.supportsxvYCC601(), "xvYCC601"},
        {e.supportsTraditionalSDR(), "TraditionalSDR"}, {e.supportsTraditionalHDR(), "TraditionalHDR"},
        {e.supportsSMPTE2084(), "SMPTE2084"}, {e.supportsHLG(), "HLG"},
        {e.supports3D(), "3D"},
    };
    std::set<std::string> facts;
    for (const auto& f : all)
        if (f.first)
            facts.insert(f.second);
    return facts;
}

TEST(EdidDecode, ParserAgreesWithEdidDecode)
{
    for (const char* file : {"hd_tv.bin", "uhd_hdr_tv.bin", "tv_3d.bin", "dvi_monitor.bin", "rvu_tv.bin"}) {
        SCOPED_TRACE(file);
        TempBox box;
        const Decoded d = decode(fixturePath(file));
        // An ASSERT leaves the whole test, so without the tool the remaining fixtures are not
        // tried, and the test fails instead of being skipped.
        ASSERT_TRUE(d.ran) << "edid-decode is needed (scripts/deps.sh installs it)";
        EXPECT_TRUE(d.unknownAudio.empty());

        const Bytes image = readFixture(file);
        EEDIDInformation edid;
        edid.addEdid(image.data());
        // Hands over each full 128-byte block after the base block: a 384-byte image gives offsets
        // 128 and 256. A shorter tail is left out.
        for (size_t offset = kBlock; offset + kBlock <= image.size(); offset += kBlock)
            edid.addExtension(image.data() + offset);

        EXPECT_EQ(d.maker, edid.getManufacturerId());
        const unsigned product = edid.getDeviceId() & 0xFFFF;   // byte 10 high
        // The tool reads the product code with byte 11 high, the parser with byte 10 high, so the
        // bytes are swapped before comparing: 0x0156 becomes 0x5601, which is 22017.
        EXPECT_EQ(d.model, (product & 0xFF) << 8 | product >> 8);
        EXPECT_EQ(d.version, std::to_string(edid.getVersion()) + "." + std::to_string(edid.getRevision()));
        EXPECT_EQ(d.name, edid.getMonitorName());
        EXPECT_EQ(d.resolutions, edid.getSupportedVideoResolutions());
        EXPECT_EQ(d.audio, edid.getSupportedAudioCodings());
        EXPECT_EQ(d.cec, edid.hasCECSourceAddress());
        EXPECT_EQ(d.cecAddress, edid.getCECSourceAddress());
        EXPECT_EQ(d.tmdsClock, edid.getMaxTmdsClock());
        EXPECT_EQ(d.tmdsRate, edid.getMaxTmdsCharacterRate());
        EXPECT_EQ(d.facts, factsOf(edid));

        // Year and week as the summary gives them.
        unsigned week = 0, year = 0;
        // Both numbers must be read, or the date built below would hold the zeros they start from.
        ASSERT_EQ(2, sscanf(d.made.c_str(), "week %u of %u", &week, &year));
        char date[64];
        // The order turns round here: "week 33 of 2019" has to appear in the JSON as "2019, 33".
        snprintf(date, sizeof date, "\"Manufactured date (year, week)\": \"%04u, %u\"", year, week);
        EXPECT_NE(std::string::npos, edid.getJsonString().find(date));
    }
}

} // namespace
