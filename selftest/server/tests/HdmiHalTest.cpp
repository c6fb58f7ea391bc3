// The HDMI module's reading of a TV's E-EDID, over the client's E-EDID
// fixtures: the formats the TV takes, its name, and the pixel format an
// automatic choice settles on.

#include "server/hal/hal_hdmi_edid.h"

#include "library/bist_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct ReadTv {
    HDMI_EDID_TV tv;
    u32 pixelFormat = HDMI_PIXEL_FORMAT_AUTO;
    std::vector<u32> formats;   // the accepted ones, ascending
};

// Block by block, as the module reads them from the driver.
ReadTv readTv(const std::vector<u8>& edid)
{
    ReadTv r;
    HDMI_EDID_Clear(&r.tv);
    u32 blocks = 0;
    EXPECT_EQ(0u, HDMI_EDID_ParseBaseBlock(edid.data(), static_cast<u32>(edid.size()), &r.tv, &blocks));
    for (u32 i = 1; i < blocks && (i + 1) * HDMI_EDID_BLOCK_SIZE <= edid.size(); ++i)
        EXPECT_EQ(0u, HDMI_EDID_ParseExtension(edid.data() + i * HDMI_EDID_BLOCK_SIZE, HDMI_EDID_BLOCK_SIZE,
                                               &r.tv, &r.pixelFormat));
    for (u32 f = 0; f < HDMI_EDID_FORMATS; ++f)
        if (r.tv.formats[f])
            r.formats.push_back(f);
    return r;
}

std::vector<u8> fixture(const std::string& name)
{
    std::ifstream in(std::string(EDID_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(HdmiHal, EdidFixturesGiveTheirFormatsNameAndPixelFormat)
{
    struct Case {
        const char* file;
        std::vector<u32> formats;
        const char* name;
        u32 pixelFormat;
    };
    const Case cases[] = {
        // Block 0 lists only 1080p60 and nothing extends it: 480p and 1080p24
        // (the format its timing marks), not 1080p60.
        {"full_hd_only_tv.bin", {2, 3, 15}, "Full HD TV", HDMI_PIXEL_FORMAT_AUTO},
        // VICs 16 (native, 0x90), 4, 5, 3, 2, 19, 20, 31, 32, 34.
        {"hd_tv.bin", {2, 3, 11, 12, 13, 14, 15, 17, 18, 19}, "HD TV", 3},
        {"hd_ready_tv.bin", {2, 3, 12, 14}, "HD Ready TV", 3},
        {"dvi_monitor.bin", {2, 3}, "DVI Monitor", HDMI_PIXEL_FORMAT_AUTO},
    };
    for (const Case& c : cases) {
        const ReadTv r = readTv(fixture(c.file));
        EXPECT_EQ(c.formats, r.formats) << c.file;
        EXPECT_STREQ(c.name, r.tv.name) << c.file;
        EXPECT_EQ(c.pixelFormat, r.pixelFormat) << c.file;
    }
}

TEST(HdmiHal, ShortOrOddBlocksAreReadInsideTheirBytes)
{
    std::vector<u8> edid = fixture("hd_tv.bin");
    ASSERT_EQ(256u, edid.size());
    HDMI_EDID_TV tv;
    HDMI_EDID_Clear(&tv);
    u32 blocks = 0, pixel = HDMI_PIXEL_FORMAT_AUTO;
    EXPECT_EQ(BIST_ERR_PARAMETER, HDMI_EDID_ParseBaseBlock(edid.data(), 127, &tv, &blocks));
    EXPECT_EQ(BIST_ERR_PARAMETER, HDMI_EDID_ParseExtension(edid.data() + 128, 100, &tv, &pixel));

    // A video data block claiming to run past the extension, and a CEA block
    // whose timings offset lies beyond it: the walk stops at the block's end.
    std::vector<u8> cea(edid.begin() + 128, edid.end());
    cea[2] = 0xFF;
    cea[4] = (2u << 5) | 0x1F;
    for (size_t i = 5; i < cea.size(); ++i)
        cea[i] = 4;   // 720p
    EXPECT_EQ(0u, HDMI_EDID_ParseExtension(cea.data(), static_cast<u32>(cea.size()), &tv, &pixel));
    EXPECT_EQ(1u, tv.formats[12]);

    // A 13-byte name without a line feed fills the name and stays terminated;
    // trailing blanks and line feeds are not part of it.
    std::vector<u8> base(edid.begin(), edid.begin() + 128);
    const u8 name[13] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M'};
    std::copy(name, name + 13, base.begin() + 108 + 5);
    HDMI_EDID_Clear(&tv);
    EXPECT_EQ(0u, HDMI_EDID_ParseBaseBlock(base.data(), 128, &tv, &blocks));
    EXPECT_STREQ("ABCDEFGHIJKLM", tv.name);
    const u8 padded[13] = {'T', 'V', ' ', ' ', '\r', '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    std::copy(padded, padded + 13, base.begin() + 108 + 5);
    EXPECT_EQ(0u, HDMI_EDID_ParseBaseBlock(base.data(), 128, &tv, &blocks));
    EXPECT_STREQ("TV", tv.name);
    EXPECT_EQ(2u, blocks);
}
