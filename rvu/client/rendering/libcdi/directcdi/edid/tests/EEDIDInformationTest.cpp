/*
 * Tests how EEDIDInformation turns E-EDID blocks into answers about a sink. Most tests load a
 * fixture or build blocks from raw bytes, pass them through feed(), which gives block 0 first and
 * the extensions in order, and compare the getters; TempBox collects the log lines that some tests
 * also check. The cases run from ordinary sinks through single data blocks, false lengths and
 * refused extensions to several blocks adding up, reset, the JSON text, the hash and the dump.
 */
#include "directcdi/edid/EEDIDImage.h"
#include "directcdi/edid/EEDIDInformation.h"
#include "directcdi/edid/VideoCodes.h"

#include "EdidTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace edidtest;
using DirectCDI::EEDIDInformation;

namespace {

// Feeds block 0 and every whole block after it, as the HDMI output would.
std::unique_ptr<EEDIDInformation> feed(const Bytes& image)
{
    std::unique_ptr<EEDIDInformation> edid(new EEDIDInformation);
    edid->addEdid(image.data());
    // A last piece shorter than a block is left out, so addExtension() is handed a full block each
    // time.
    for (size_t offset = kBlock; offset + kBlock <= image.size(); offset += kBlock)
        edid->addExtension(image.data() + offset);
    return edid;
}

// Block 0 announcing one extension, then that extension.
std::unique_ptr<EEDIDInformation> withExtension(const Bytes& extension)
{
    Base base;
    // The count must match the single block passed on, because isParsed() stays false while an
    // announced extension is missing.
    base.extensions = 1;
    return feed(join({base.build(), extension}));
}

// What a sink of each kind tells the output.
TEST(EEDIDInformation, FixturesGiveTheSinksCapabilities)
{
    struct Case {
        const char* file;
        const char* maker;
        // Maker code in the high half, product code in the low half with byte 10 high: 0x62343412
        // is maker 0x6234 and product 0x3412.
        uint32_t deviceId;
        const char* name;
        uint32_t resolutions;
        // Bit n - 1 stands for CEA audio format code n: 0x0243 has bits 0, 1, 6 and 9 set, so
        // codes 1, 2, 7 and 10.
        uint32_t audio;
        bool cec;
        // Each hexadecimal digit is one part of the physical address, so 0x1000 is 1.0.0.0.
        uint16_t cecAddress;
        // In MHz. The HDMI VSDB holds it in steps of 5, so 165 is stored as 33; the character rate
        // below comes from the HF-VSDB and is 0 for a sink without one.
        uint32_t tmdsClock;
        uint32_t tmdsRate;
        bool y444, y422, y420;
        const char* threeD;   // null: no 3D
    };
    const Case cases[] = {
        {"hd_tv.bin", "XQT", 0x62343412, "HD TV", 0x001E, 0x0003, true, 0x1000, 165, 0,
         true, true, false, nullptr},
        {"uhd_hdr_tv.bin", "XQU", 0x62350156, "UHD HDR TV", 0x1C1E, 0x0243, true, 0x2000, 300, 600,
         true, true, true, nullptr},
        {"tv_3d.bin", "XQD", 0x62240203, "3D TV", 0x001E, 0x0001, true, 0x1000, 225, 0,
         true, true, false, "05,05,05,05,05"},
        {"dvi_monitor.bin", "XQM", 0x622D0122, "DVI Monitor", 0, 0, false, 0, 0, 0,
         false, false, false, nullptr},
        {"rvu_tv.bin", "NRK", 0x3A4B0105, "Norvik TV RVU", 0x001E, 0x0003, true, 0x3000, 165, 0,
         true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempBox box;
        const Bytes image = readFixture(c.file);
        // feed() takes block 0 without looking at the size, so a short fixture has to stop the
        // test here.
        ASSERT_GE(image.size(), kBlock);
        std::unique_ptr<EEDIDInformation> edid = feed(image);
        EXPECT_TRUE(edid->isParsed());
        EXPECT_FALSE(box.loggedError());
        EXPECT_EQ(1, edid->getVersion());
        EXPECT_EQ(3, edid->getRevision());
        EXPECT_EQ(c.maker, edid->getManufacturerId());
        EXPECT_EQ(c.deviceId, edid->getDeviceId());
        EXPECT_EQ(c.name, edid->getMonitorName());
        EXPECT_EQ(c.resolutions, edid->getSupportedVideoResolutions());
        EXPECT_EQ(c.audio, edid->getSupportedAudioCodings());
        EXPECT_EQ(c.cec, edid->hasCECSourceAddress());
        EXPECT_EQ(c.cecAddress, edid->getCECSourceAddress());
        EXPECT_EQ(c.tmdsClock, edid->getMaxTmdsClock());
        EXPECT_EQ(c.tmdsRate, edid->getMaxTmdsCharacterRate());
        EXPECT_EQ(c.y444, edid->supportsYCbCr444());
        EXPECT_EQ(c.y422, edid->supportsYCbCr422());
        EXPECT_EQ(c.y420, edid->supportsYCbCr420());
        EXPECT_EQ(c.threeD != nullptr, edid->supports3D());
        // A sink without 3D still gives five pairs of zeros, not an empty string.
        EXPECT_EQ(c.threeD ? c.threeD : "00,00,00,00,00", edid->get3DDescription());
    }
}

TEST(EEDIDInformation, UhdTvDeclaresHdrColourAndDeepColour)
{
    TempBox box;
    std::unique_ptr<EEDIDInformation> edid = feed(readFixture("uhd_hdr_tv.bin"));
    EXPECT_TRUE(edid->supports4K());
    // The 2160p60 bit is set even though this sink takes VIC 97 in 4:2:0 only, as the log line
    // checked below says.
    EXPECT_TRUE(edid->supportsResolution(pavo_rendering::kExtendedVideoResolution_2160p60));
    EXPECT_TRUE(edid->supportsAC3());
    EXPECT_TRUE(edid->supportsEAC3());
    EXPECT_TRUE(edid->supportsBT2020RGB());
    EXPECT_TRUE(edid->supportsBT2020YCC());
    EXPECT_FALSE(edid->supportsBT2020cYCC());
    EXPECT_TRUE(edid->supportsxvYCC709());
    EXPECT_TRUE(edid->supportsxvYCC601());
    EXPECT_TRUE(edid->supportsTraditionalSDR());
    EXPECT_FALSE(edid->supportsTraditionalHDR());
    EXPECT_TRUE(edid->supportsSMPTE2084());
    EXPECT_TRUE(edid->supportsHLG());
    EXPECT_FALSE(edid->supportsDeepColor48());
    EXPECT_TRUE(edid->supportsDeepColor36());
    EXPECT_TRUE(edid->supportsDeepColor30());
    EXPECT_TRUE(edid->supportsDeepColorYCbCr444());
    EXPECT_FALSE(edid->supportsDeepColor420_48());
    EXPECT_TRUE(edid->supportsDeepColor420_36());
    EXPECT_TRUE(edid->supportsDeepColor420_30());
    EXPECT_TRUE(box.logged(2, "VIC 97 only supported in 4:2:0"));

    edid->logDebug();
    EXPECT_TRUE(box.logged(5, "HLG EOTF supported"));
    EXPECT_TRUE(box.logged(5, "HF-VSDB reported maximum TMDS Character Rate: [600]"));
    // 36-bit 4:2:0 fits in 600 MHz; 12-bit RGB at 2160p60 would need 891.
    EXPECT_TRUE(box.logged(5, "2160p60 YCbCr 4:2:0: 36-bit supported (TMDS character rate 600 >= 445)"));
    // The needed rate grows with the bits per pixel, and 4:2:0 halves it: 594 / 2 * 36 / 24 is
    // 445.5, logged as 445. For 1080p60 in 36 bits, 148.5 * 1.5 is 222.75, logged as 222.
    EXPECT_TRUE(box.logged(5, "2160p60 RGB 4:4:4: 24-bit supported (TMDS character rate 600 >= 594)"));
    EXPECT_TRUE(box.logged(5, "1080p60 RGB 4:4:4: 36-bit supported (TMDS rate 600 >= 222)"));
}

TEST(EEDIDInformation, EmptyObjectAnswersNothing)
{
    TempBox box;
    EEDIDInformation edid;
    EXPECT_FALSE(edid.isParsed());
    EXPECT_EQ(0, edid.getVersion());
    EXPECT_EQ(0, edid.getNumExtensions());
    EXPECT_EQ(0u, edid.getDeviceId());
    EXPECT_EQ("", edid.getManufacturerId());
    EXPECT_EQ("", edid.getJsonString());
    EXPECT_EQ("", edid.getHash());
    EXPECT_TRUE(box.logged(2, "EDID is NULL, nothing to hash"));
    // With no block held, the dump must fail before it creates the file, or an empty dump.bin
    // would be left behind.
    EXPECT_FALSE(edid.dumpToFile(box.root() + "/dump.bin"));
    EXPECT_FALSE(std::filesystem::exists(box.root() + "/dump.bin"));
    EXPECT_EQ("00,00,00,00,00", edid.get3DDescription());
}

TEST(EEDIDInformation, MonitorNameIsCutAtLineFeedOrZero)
{
    struct Case {
        // Exactly 13 characters, the size of the name field in its descriptor, so the shorter
        // names are padded.
        std::string text13;
        const char* name;
    };
    // The first name fills the field with no terminator, so reading must stop at the field's end.
    // The third needs its length spelled out, because a plain literal would end at the zero byte.
    const Case cases[] = {
        {"Norvik TV RVU", "Norvik TV RVU"},
        {"ABC\n         ", "ABC"},
        {std::string("AB\0CDEFGHIJK\n", 13), "AB"},
        {"\n            ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Base base;
        base.name13 = c.text13;
        EEDIDInformation edid;
        // The built block is gone after this statement and the name is read later, so addEdid()
        // must keep its own copy of what it needs.
        edid.addEdid(base.build().data());
        EXPECT_EQ(c.name, edid.getMonitorName());
    }
}

TEST(EEDIDInformation, ShortVideoDescriptors)
{
    struct Case {
        std::initializer_list<uint8_t> svds;
        uint32_t mask;
        // True when the list holds one of the low codes; here 1, 6 and 16 count, while 31 and the
        // larger ones do not.
        bool lowVic;
    };
    // For codes 1 to 64 the top bit only marks a native format, so 0x90 is 16, but 0xC1 is code
    // 193 as it stands. The last list sets one bit per entry: 6, 57, 62, 46 and 34 give 0x01,
    // 0x02, 0x04, 0x08 and 0x10, together 0x1F.
    const Case cases[] = {
        {{0x90}, 0x10, true},        // native 16
        {{0xC1}, 0, false},          // 193 is itself a VIC: none we output
        {{0x81}, 0, true},           // native 1: no bit, still a low VIC
        {{31, 33, 97}, 0x1000, false},
        {{96, 94, 93, 95}, 0x0C00, false},
        {{6, 57, 62, 46, 34}, 0x1F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        TempBox box;
        // The first argument of dataBlock() is the CEA tag: 1 for audio, 2 for video, 3 for vendor
        // data, and 7 for extended blocks, whose first payload byte is a second tag.
        std::unique_ptr<EEDIDInformation> edid = withExtension(ceaBlock({dataBlock(2, c.svds)}));
        EXPECT_EQ(c.mask, edid->getSupportedVideoResolutions());
        EXPECT_EQ(c.lowVic, edid->hasLowVIC());
    }
}

TEST(EEDIDInformation, VicConversionBothWays)
{
    using namespace pavo_rendering;
    const struct {
        ExtendedVideoResolution resolution;
        int vic;
    } sent[] = {
        {kExtendedVideoResolution_480i, 6},   {kExtendedVideoResolution_480p, 2},
        {kExtendedVideoResolution_720p, 4},   {kExtendedVideoResolution_1080i, 5},
        {kExtendedVideoResolution_1080p, 16}, {kExtendedVideoResolution_2160p25_50, 94},
        {kExtendedVideoResolution_2160p24_30, 93}, {kExtendedVideoResolution_2160p60, 97},
    };
    // Only the codes that the output sends survive the round trip; others such as 19 come back as
    // a different code with the same bit.
    for (const auto& s : sent) {
        EXPECT_EQ(s.vic, DirectCDI::convertResolutionToVIC(s.resolution));
        EXPECT_EQ(s.resolution, DirectCDI::convertVICtoResolution(s.vic));
    }
    // 576p has a bit of its own but no VIC to send, so 0 is the expected answer.
    EXPECT_EQ(0, DirectCDI::convertResolutionToVIC(kExtendedVideoResolution_576p));
    // The cast is valid because the enum has a fixed uint32_t base. 0x18 joins 1080i and 1080p and
    // so matches neither.
    EXPECT_EQ(0, DirectCDI::convertResolutionToVIC(static_cast<ExtendedVideoResolution>(0x18)));
    // 17, 31 and 33 are real CEA formats without a bit in the table; the negative and oversized
    // values must end in the same default.
    for (int vic : {0, 1, 17, 31, 33, 98, 255, -1, 1000})
        EXPECT_EQ(0u, DirectCDI::convertVICtoResolution(vic)) << vic;
}

// The 3D description from the HDMI VSDB's 3D fields.
TEST(EEDIDInformation, ThreeDDescription)
{
    // VSDB: address 1.0.0.0, no deep colour, 165 MHz, HDMI video present.
    auto vsdb3d = [](std::initializer_list<uint8_t> videoBytes) {
        // The vendor id 0x000C03 is stored lowest byte first. The final 0x20 announces video
        // fields but no latencies, so the 3D byte follows directly.
        Bytes payload = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 33, 0x20};
        payload.insert(payload.end(), videoBytes);
        // The tag takes the top three bits and the length the lower five: four video bytes make a
        // payload of 12 and a header of 0x6C. A payload over 31 bytes would spill into the tag.
        Bytes block = {static_cast<uint8_t>(3 << 5 | payload.size())};
        block.insert(block.end(), payload.begin(), payload.end());
        return block;
    };
    struct Case {
        const char* what;
        Bytes video;
        Bytes vsdb;
        bool supported;
        const char* text;
    };
    // In the first video byte 0x80 means 3D present and the next two bits hold the multi value, so
    // 0xA0, 0xC0 and 0xE0 are multi 1, 2 and 3, while 0x60 lacks the present bit. The top three
    // bits of the second byte count the HDMI VICs: 0x40 means two, so the structure is read two
    // bytes further on. Structure 0x0001 gives 01 and 0x0041 gives 05, so bit 6 adds 4.
    const Case cases[] = {
        {"multi 1, all 0x0041", dataBlock(2, {16}), vsdb3d({0xA0, 0x00, 0x00, 0x41}), true,
         "05,05,05,05,05"},
        {"multi 2, all 0x0100, mask 0x0006", dataBlock(2, {16}),
         vsdb3d({0xC0, 0x00, 0x01, 0x00, 0x00, 0x06}), true, "00,03,00,00,00"},
        {"HDMI VICs skipped", dataBlock(2, {16}), vsdb3d({0xA0, 0x40, 0x01, 0x02, 0x00, 0x01}), true,
         "01,01,01,01,01"},
        {"no multi after VIC 4", dataBlock(2, {4}), vsdb3d({0x80}), true, "00,00,05,02,05"},
        {"no multi, no low VIC, no 1080p", dataBlock(2, {31, 93}), vsdb3d({0x80}), true,
         "00,00,00,00,00"},
        {"multi 3", dataBlock(2, {16}), vsdb3d({0xE0, 0x00, 0x00, 0x41}), true, "00,00,00,00,00"},
        {"3D not present", dataBlock(2, {16}), vsdb3d({0x60, 0x00, 0x00, 0x41}), false,
         "00,00,00,00,00"},
        // The fields the VSDB does not hold read as 0: frame packing absent.
        {"structure cut off", dataBlock(2, {16}), vsdb3d({0xA0, 0x00}), true, "00,00,00,00,00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempBox box;
        std::unique_ptr<EEDIDInformation> edid = withExtension(ceaBlock({c.video, c.vsdb}));
        // Support and text are checked apart, because multi 3 and the cut-off structure count as
        // 3D sinks yet have nothing but zeros to describe.
        EXPECT_EQ(c.supported, edid->supports3D());
        EXPECT_EQ(c.text, edid->get3DDescription());
    }
}

TEST(EEDIDInformation, LatencyFieldsMoveTheHdmiVideoByte)
{
    struct Case {
        // Bit 7 announces two latency bytes and bit 6 two more for interlaced video, so 0xA0 moves
        // the 3D byte by two and 0xE0 by four.
        uint8_t present;
        size_t videoIndex;   // of the 3D byte within the VSDB payload after byte 8
    };
    // Bytes 9.. of the VSDB; the 3D-present byte is placed at the index.
    const Case cases[] = {{0x20, 0}, {0xA0, 2}, {0xE0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        Bytes payload = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 33, c.present};
        Bytes tail(c.videoIndex + 4, 0x11);   // latencies that would read as 3D bits
        tail[c.videoIndex] = 0xA0;            // 3D present, multi 1
        tail[c.videoIndex + 1] = 0x00;
        tail[c.videoIndex + 2] = 0x00;
        tail[c.videoIndex + 3] = 0x41;
        payload.insert(payload.end(), tail.begin(), tail.end());
        Bytes vsdb = {static_cast<uint8_t>(3 << 5 | payload.size())};
        vsdb.insert(vsdb.end(), payload.begin(), payload.end());
        std::unique_ptr<EEDIDInformation> edid = withExtension(ceaBlock({vsdb}));
        // All three layouts must find the same structure 0x0041. Starting too early would take
        // 0x11 as the 3D byte, whose clear top bit means no 3D.
        EXPECT_EQ("05,05,05,05,05", edid->get3DDescription());
    }
}

// Data blocks that claim more than their block holds, or less than their
// kind needs, never make the parser read a neighbour's bytes.
TEST(EEDIDInformation, LengthsFromTheSinkAreChecked)
{
    TempBox box;
    {
        // A VSDB of only the address, followed by an HF-VSDB of only its id.
        // Neither may borrow the following block's bytes.
        std::unique_ptr<EEDIDInformation> edid = withExtension(ceaBlock({
            dataBlock(3, {0x03, 0x0C, 0x00, 0x21, 0x00}),
            dataBlock(3, {0xD8, 0x5D, 0xC4}),
            dataBlock(2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
        }));
        EXPECT_TRUE(edid->hasCECSourceAddress());
        EXPECT_EQ(0x2100, edid->getCECSourceAddress());
        // Reading on past the five bytes would take the next header, 0x63, as the deep colour
        // flags and 0xD8 as a clock of 216 * 5 = 1080 MHz. The HF-VSDB would likewise take 0xFF
        // from the video block as a rate of 1275.
        EXPECT_EQ(0u, edid->getMaxTmdsClock());
        EXPECT_EQ(0u, edid->getMaxTmdsCharacterRate());
        EXPECT_FALSE(edid->supportsDeepColor48());
        EXPECT_FALSE(edid->supportsDeepColor420_48());
        EXPECT_FALSE(edid->supports3D());
    }
    {
        // The audio block claims 9 bytes but the collection ends after 5;
        // the video block before it counts, the audio block does not.
        Bytes ext = ceaBlock({dataBlock(2, {4}), Bytes{0x29, 0x09, 0x07, 0x07, 0x15, 0x07}}, 0, 4 + 2 + 6);
        // The header 0x29 is tag 1 with length 9. The collection ends at 4 + 2 + 6 = 12, which
        // leaves that block only five payload bytes.
        std::unique_ptr<EEDIDInformation> edid = withExtension(ext);
        EXPECT_TRUE(edid->isParsed());
        EXPECT_EQ(0x4u, edid->getSupportedVideoResolutions());
        // The first three payload bytes would make a whole descriptor, yet a block that overruns
        // the collection is dropped entirely.
        EXPECT_EQ(0u, edid->getSupportedAudioCodings());
    }
    {
        // Partial audio descriptors and payload-less extended blocks.
        std::unique_ptr<EEDIDInformation> edid = withExtension(ceaBlock({
            dataBlock(1, {0x09, 0x07, 0x07, 0x15, 0x07}),   // one whole descriptor
            Bytes{0xE0},                                      // extended, no tag
            dataBlock(7, {5}),                                // colorimetry, no payload
            dataBlock(7, {6}),                                // HDR, no payload
            dataBlock(7, {14}),                               // 4:2:0 VDB, empty
            dataBlock(1, {0x00, 0, 0, 0x78, 0, 0}),            // codes 0 and 15 ignored
        }));
        // Here the length is true, so the first descriptor counts: 0x09 is code 1 and sets bit 0.
        // The two bytes left over start one for code 2 but lack its third byte; counting it would
        // give 0x3.
        EXPECT_EQ(0x1u, edid->getSupportedAudioCodings());
        EXPECT_FALSE(edid->supportsBT2020RGB());
        EXPECT_FALSE(edid->supportsTraditionalSDR());
        EXPECT_EQ(0u, edid->getSupportedVideoResolutions());
    }
    {
        // A collection running to the last byte before the checksum: three
        // full-length blocks and one of 24 bytes before the video block.
        const Bytes full(32, 4 << 5 | 31);
        // The sizes add up to 4 + 3 * 32 + 25 + 2 = 127, so the video block ends right before the
        // checksum in byte 127. A bound one byte too strict would lose its 1080p bit.
        const Bytes part(25, 4 << 5 | 24);
        std::unique_ptr<EEDIDInformation> edid =
            withExtension(ceaBlock({full, full, full, part, dataBlock(2, {16})}, 0, 127));
        EXPECT_TRUE(edid->isParsed());
        EXPECT_EQ(0x10u, edid->getSupportedVideoResolutions());
    }
}

TEST(EEDIDInformation, RejectedExtensionChangesNothing)
{
    struct Case {
        const char* what;
        Bytes block;
        const char* error;
    };
    // If read, each of these blocks would add 1080p and, through 0x30, both YCbCr formats. Each
    // has one wrong field: the revision, the tag or the data block offset.
    const Case cases[] = {
        {"revision 2", ceaBlock({dataBlock(2, {16})}, 0x30, -1, 2),
         "E-EDID block CEA revision (2) is < required (3)"},
        {"block map", ceaBlock({dataBlock(2, {16})}, 0x30, -1, 3, 0xF0),
         "E-EDID block is not a CEA E-EDID"},
        {"offset past the block", ceaBlock({dataBlock(2, {16})}, 0x30, 200),
         "E-EDID block data block offset (200) lies outside the block"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempBox box;
        Base base;
        base.extensions = 1;
        EEDIDInformation edid;
        edid.addEdid(base.build().data());
        EXPECT_FALSE(edid.addExtension(c.block.data()));
        EXPECT_TRUE(box.logged(0, c.error));
        // The refused block is not counted, so the announced extension is still missing.
        EXPECT_FALSE(edid.isParsed());
        EXPECT_EQ(0u, edid.getSupportedVideoResolutions());
        EXPECT_FALSE(edid.supportsYCbCr444());
        // The hash covers only what was accepted.
        const Bytes alone = base.build();
        EEDIDInformation baseOnly;
        baseOnly.addEdid(alone.data());
        EXPECT_EQ(baseOnly.getHash(), edid.getHash());
    }
}

TEST(EEDIDInformation, CollectionWithoutDataBlocks)
{
    TempBox box;
    // The line checked below has level 6 and needs a higher limit while the block is parsed. The
    // limit is set back to 5 right after, so that later tests do not run with 7.
    logging_set_level("rvu/client/rendering/libcdi/directcdi/edid", 7);
    std::unique_ptr<EEDIDInformation> edid = withExtension(ceaBlock({}, 0x20));
    logging_set_level("rvu/client/rendering/libcdi/directcdi/edid", 5);
    EXPECT_TRUE(edid->isParsed());
    // YCbCr support comes from the flag byte in the extension's header, so it counts even without
    // a single data block.
    EXPECT_TRUE(edid->supportsYCbCr444());
    EXPECT_TRUE(box.logged(6, "E-EDID block does not contain any CEA Data Blocks"));
}

// Over several extension blocks the capabilities add up, while the address,
// the TMDS values and the 3D text are those of the last block that has them.
TEST(EEDIDInformation, BlocksAccumulate)
{
    TempBox box;
    Base base;
    base.extensions = 2;
    const Bytes image = join({
        base.build(),
        ceaBlock({dataBlock(2, {4}), dataBlock(1, {0x15, 0x07, 0x50}),
                  dataBlock(3, {0x03, 0x0C, 0x00, 0x10, 0x00, 0x40, 60})}, 0x20),
        ceaBlock({dataBlock(2, {97}), dataBlock(3, {0x03, 0x0C, 0x00, 0x20, 0x00, 0x00, 40})}, 0x10),
    });
    std::unique_ptr<EEDIDInformation> edid = feed(image);
    EXPECT_TRUE(edid->isParsed());
    // VIC 4 of the first block gives 0x0004 and VIC 97 of the second gives 0x1000.
    EXPECT_EQ(0x1004u, edid->getSupportedVideoResolutions());
    EXPECT_TRUE(edid->supportsAC3());
    // The first block sets only the 4:4:4 flag, 0x20, and the second only 4:2:2, 0x10, so having
    // both shows that the flags are joined.
    EXPECT_TRUE(edid->supportsYCbCr444());
    EXPECT_TRUE(edid->supportsYCbCr422());
    EXPECT_TRUE(edid->supportsDeepColor48());   // bits are never taken back
    EXPECT_EQ(0x2000, edid->getCECSourceAddress());
    // The last value wins, not the largest: the first block says 60 * 5 = 300 MHz and the second
    // 40 * 5 = 200.
    EXPECT_EQ(200u, edid->getMaxTmdsClock());
}

TEST(EEDIDInformation, ResetAndSecondBaseBlockStartAfresh)
{
    TempBox box;
    std::unique_ptr<EEDIDInformation> edid = feed(readFixture("uhd_hdr_tv.bin"));
    // No reset() is called first: block 0 alone has to clear what the earlier sink left.
    edid->addEdid(readFixture("dvi_monitor.bin").data());
    EXPECT_TRUE(box.logged(2, "Received edid block 0, forcing reset"));
    // This is the count of the sink being dropped, since the new one has no extension and is
    // complete with its base block.
    EXPECT_TRUE(box.logged(2, "There are 1 extension blocks"));
    EXPECT_TRUE(edid->isParsed());
    EXPECT_EQ("DVI Monitor", edid->getMonitorName());
    EXPECT_EQ(0u, edid->getSupportedVideoResolutions());
    EXPECT_FALSE(edid->hasCECSourceAddress());
    EXPECT_FALSE(edid->supportsHLG());
    EXPECT_EQ(0u, edid->getMaxTmdsCharacterRate());

    Base base;
    base.extensions = 2;
    edid = feed(join({base.build(), ceaBlock({}), ceaBlock({})}));
    // Clears the lines logged while parsing, so that the counts matched below can come from
    // reset() alone.
    box.log.clear();
    edid->reset();
    EXPECT_TRUE(box.logged(2, "There are 2 extension blocks"));
    // With two extensions held, reset() logs the count for two and again for one.
    EXPECT_TRUE(box.logged(2, "There are 1 extension blocks"));
    EXPECT_FALSE(edid->isParsed());
    EXPECT_EQ(0, edid->getVersion());
}

TEST(EEDIDInformation, JsonSummary)
{
    TempBox box;
    std::unique_ptr<EEDIDInformation> edid = feed(readFixture("hd_tv.bin"));
    // The whole text is compared, line breaks and uneven spacing included, so a change of layout
    // must be made here as well. Codes appear in decimal and hexadecimal: 25140 is 0x6234 and
    // 13330 is 0x3412.
    EXPECT_EQ("{\n"
              "\"EDID version\":\"1.3\",\n"
              "\"Manufacturer code\": \"25140 [6234]\",\n"
              "\"Manufacturer ID\": \"[XQT]\",\n"
              "\"Product code\": \"13330 [3412]\",\n"
              "\"Manufactured date (year, week)\": \"2012, 20\",\n"
              "\"Is RVU TV\": \"no\",\n"
              "\"4K\": \"N\",\n"
              "\"Resolutions Mask\": \"001E\",\n"
              "\"Supported Resolutions\":\"0x0002:480p/60,0x0004:720p/60,0x0008:1080i/30,"
              "0x0010:1080p/24/60\"\n"
              "}\n",
              edid->getJsonString());

    edid = feed(readFixture("uhd_hdr_tv.bin"));
    const std::string json = edid->getJsonString();
    // 0x1C1E is the HD mask 0x001E with the three 2160p bits 0x0400, 0x0800 and 0x1000 added, the
    // same three that end the list below.
    EXPECT_NE(std::string::npos, json.find("\"4K\": \"Y\",\n\"Resolutions Mask\": \"1C1E\",\n"));
    EXPECT_NE(std::string::npos,
              json.find("0x0400:2160p/25/50,0x0800:2160p/24/30,0x1000:2160p/60\"\n}\n"));

    // Letters of code 28 are backslashes: the text must stay valid JSON.
    Base odd;
    // 28 + 0x40 is 0x5C, the backslash, in all three letters.
    odd.maker = 28 << 10 | 28 << 5 | 28;
    edid->addEdid(odd.build().data());
    // Three backslashes become six when escaped for JSON, and this literal doubles them again to
    // twelve.
    EXPECT_NE(std::string::npos, edid->getJsonString().find("\"Manufacturer ID\": \"[\\\\\\\\\\\\]\""));
}

std::string md5sumOf(const std::string& path)
{
    // The quotes keep a path with spaces in one piece for the shell; the path itself must hold no
    // single quote.
    std::string command = "md5sum '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char line[256] = {0};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    // md5sum prints 32 hexadecimal digits before the file name, and only those are kept. A failed
    // run gives an empty string, which cannot equal a real hash, so the comparison fails instead
    // of passing by accident.
    return read ? std::string(line).substr(0, 32) : "";
}

TEST(EEDIDInformation, HashAndDumpMatchTheBlocks)
{
    for (const char* file : {"hd_tv.bin", "uhd_hdr_tv.bin", "tv_3d.bin", "dvi_monitor.bin", "rvu_tv.bin"}) {
        SCOPED_TRACE(file);
        TempBox box;
        std::unique_ptr<EEDIDInformation> edid = feed(readFixture(file));
        const std::string hash = edid->getHash();
        EXPECT_EQ(32u, hash.size());
        // The fixtures consist of whole blocks, all of which are fed, so hashing the held blocks
        // in order must equal hashing the file with a separate tool.
        EXPECT_EQ(md5sumOf(fixturePath(file)), hash);
        EXPECT_TRUE(box.logged(5, "HDMI encoded md5 hash is [" + hash + "]"));

        const std::string dump = box.root() + "/edid.bin";
        ASSERT_TRUE(edid->dumpToFile(dump));
        std::ifstream in(dump, std::ios::binary);
        // The empty braces stand for the end-of-stream iterator, so the dump is read to its end
        // and surplus bytes would show as well as missing ones.
        EXPECT_EQ(readFixture(file), Bytes(std::istreambuf_iterator<char>(in), {}));
        EXPECT_FALSE(box.loggedError());
    }
}

TEST(EEDIDInformation, DumpToAnUnwritablePathFails)
{
    TempBox box;
    std::unique_ptr<EEDIDInformation> edid = feed(readFixture("hd_tv.bin"));
    // The parent folders do not exist, and dumpToFile() is expected to fail rather than create
    // them.
    EXPECT_FALSE(edid->dumpToFile(box.root() + "/no/such/folder/edid.bin"));
    bool opened = false;
    // rfind() with position 0 tests for a prefix, so the rest of the message after the bracket is
    // left open.
    for (const TempBox::Line& l : box.log)
        opened |= l.level == 0 && l.message.rfind("Error opening EEDID dump file: [", 0) == 0;
    EXPECT_TRUE(opened);
}

} // namespace
