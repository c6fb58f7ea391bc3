// The HDMI module's reading of a TV's E-EDID, over the client's E-EDID
// fixtures: the formats the TV takes, its name, and the pixel format an
// automatic choice settles on. The module on the simulated transmitter:
// plugs and unplugs, the video configuration, CEC vendor queries.

#include "SimulatedDisplay.h"

#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_hdmi_edid.h"

#include "library/bist_status.h"

#include "cdisim/HdmiNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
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

using selftest_test::sim;

cdisim::HdmiNode* hdmi()
{
    return sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi");
}

// The event task looks every 100 ms and lets a plug settle for 100 ms.
bool eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

size_t traced(const std::string& name)
{
    size_t n = 0;
    for (const std::string& line : sim().traceLines()) {
        const size_t at = line.find(name);
        if (at != std::string::npos && !isalnum(static_cast<unsigned char>(line.c_str()[at + name.size()])) &&
            line.c_str()[at + name.size()] != '_')
            ++n;
    }
    return n;
}

class HdmiHal : public selftest_test::SimulatedDisplay
{
protected:
    void TearDown() override
    {
        HAL_HDMI_Term();
        SimulatedDisplay::TearDown();
    }

    static void plug(const char* fixtureName)
    {
        std::string why;
        u8 before = 0, ignored = 0;
        HAL_HDMI_GetHotplugCounters(&before, &ignored);
        ASSERT_TRUE(hdmi()->plugFile(std::string(EDID_FIXTURES) + "/" + fixtureName, why)) << why;
        ASSERT_TRUE(eventually([&] {
            u8 formats[HAL_HDMI_FORMATS], connects = 0, disconnects = 0;
            HAL_HDMI_GetHotplugCounters(&connects, &disconnects);
            return connects != before && HAL_HDMI_GetTVVIC(formats) == BIST_OK && hdmi()->state().started;
        }));
    }
};

} // namespace

TEST_F(HdmiHal, EdidFixturesGiveTheirFormatsNameAndPixelFormat)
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

TEST_F(HdmiHal, ShortOrOddBlocksAreReadInsideTheirBytes)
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

// Without a TV the module still starts; a TV plugged later is read and the
// output configured for it; an unplug forgets it.
TEST_F(HdmiHal, APluggedTvIsReadAndForgottenWhenPulled)
{
    ASSERT_EQ(0u, HAL_HDMI_Init());
    u8 formats[HAL_HDMI_FORMATS];
    char name[32];
    EXPECT_EQ(HAL_HDMI_ERR_NOT_ATTACHED, HAL_HDMI_GetTVVIC(formats));
    EXPECT_EQ(HAL_HDMI_ERR_CHIP, HAL_HDMI_I2CTest());
    const DVIHDMIAttach_cdi sources = hdmi()->state().attachedSources;
    EXPECT_EQ(1u, sources.bytes[0]);   // the only video source; audio 0 from the third list's first id
    EXPECT_EQ(0u, sources.bytes[1]);
    EXPECT_EQ(0u, sources.bytes[2]);
    EXPECT_EQ(0x20003u, hdmi()->state().subscribed);

    plug("full_hd_only_tv.bin");
    ASSERT_EQ(0u, HAL_HDMI_GetTVVIC(formats));
    std::vector<u32> accepted;
    for (u32 f = 0; f < HAL_HDMI_FORMATS; ++f)
        if (formats[f])
            accepted.push_back(f);
    EXPECT_EQ((std::vector<u32>{2, 3, 15}), accepted);
    ASSERT_EQ(0u, HAL_HDMI_GetTVName(name, sizeof name));
    EXPECT_STREQ("Full HD TV", name);
    char shortName[5];
    ASSERT_EQ(0u, HAL_HDMI_GetTVName(shortName, sizeof shortName));
    EXPECT_STREQ("Full", shortName);
    EXPECT_EQ(0u, HAL_HDMI_I2CTest());
    EXPECT_EQ(3u, hdmi()->state().videoCode);   // format 3, 480p 16:9
    EXPECT_EQ(32u, hdmi()->state().aspect.pictureAspect);
    EXPECT_EQ(15u, hdmi()->logicalAddress());

    hdmi()->unplug();
    ASSERT_TRUE(eventually([&] { return HAL_HDMI_GetTVName(name, sizeof name) == HAL_HDMI_ERR_NOT_ATTACHED; }));
    EXPECT_EQ(HAL_HDMI_ERR_NOT_ATTACHED, HAL_HDMI_GetTVVIC(formats));
    u8 connects = 9, disconnects = 9;
    ASSERT_EQ(0u, HAL_HDMI_GetHotplugCounters(&connects, &disconnects));
    EXPECT_EQ(1u, connects);
    EXPECT_EQ(1u, disconnects);
    HAL_HDMI_ResetHotplugCounters();
    HAL_HDMI_GetHotplugCounters(&connects, &disconnects);
    EXPECT_EQ(0u, connects + disconnects);
}

TEST_F(HdmiHal, TheSameConfigurationAgainMakesNoDriverCall)
{
    ASSERT_EQ(0u, HAL_HDMI_Init());
    plug("hd_tv.bin");
    ASSERT_EQ(0u, HAL_HDMI_SetVideoConfiguration(19, 0, 1, 2));
    EXPECT_EQ(16u, hdmi()->state().videoCode);
    EXPECT_EQ(DVIHDMI_PIXEL_RGB, hdmi()->state().pixelFormat);
    EXPECT_EQ(DVIHDMI_DEPTH_10, hdmi()->state().componentDepth);
    EXPECT_EQ(0xC0u, hdmi()->state().colorimetry.colorimetry);
    EXPECT_TRUE(hdmi()->state().started);
    u32 value = 0;
    HAL_HDMI_GetVideoFormat(&value);
    EXPECT_EQ(19u, value);

    sim().clearTrace();
    EXPECT_EQ(0u, HAL_HDMI_SetVideoConfiguration(19, 0, 1, 2));
    EXPECT_EQ(0u, HAL_HDMI_SetVideoConfiguration(HAL_HDMI_KEEP, HAL_HDMI_KEEP, HAL_HDMI_KEEP, HAL_HDMI_KEEP));
    EXPECT_TRUE(sim().traceLines().empty());
    // Refused before the driver hears of it.
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_HDMI_SetVideoConfiguration(25, 0, 1, 2));
    EXPECT_EQ(BIST_ERR_DRV_NOT_SUPPORTED, HAL_HDMI_SetVideoConfiguration(8, 0, 1, 2));   // no VIC 60 listed
    EXPECT_TRUE(sim().traceLines().empty());
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_HDMI_GetColorimetry(nullptr));

    // Automatic colorimetry follows the format: HD formats get BT.709.
    ASSERT_EQ(0u, HAL_HDMI_SetVideoConfiguration(12, 4, 0, 5));
    HAL_HDMI_GetColorimetry(&value);
    EXPECT_EQ(1u, value);
    EXPECT_EQ(0x80u, hdmi()->state().colorimetry.colorimetry);
    EXPECT_EQ(4u, hdmi()->state().videoCode);
}

// A transmitter that offers no extended capabilities is configured by
// resolution bit, from its own list of them.
TEST_F(HdmiHal, ATransmitterWithoutVideoCodesIsConfiguredByResolution)
{
    hdmi()->setCaps(0);
    ASSERT_EQ(0u, HAL_HDMI_Init());
    EXPECT_EQ(1u, traced("DVIHDMI_GET_CAPS"));
    plug("hd_tv.bin");
    EXPECT_EQ(0x2u, hdmi()->state().videoStandard);
    ASSERT_EQ(0u, HAL_HDMI_SetVideoConfiguration(12, HAL_HDMI_KEEP, HAL_HDMI_KEEP, HAL_HDMI_KEEP));
    EXPECT_EQ(0x4000u, hdmi()->state().videoStandard);
    EXPECT_EQ(0u, hdmi()->state().videoCode);
    EXPECT_EQ(BIST_ERR_DRV_NOT_SUPPORTED, HAL_HDMI_SetVideoConfiguration(16, 255, 255, 255));   // 1080p25
    EXPECT_EQ(BIST_ERR_DRV_NOT_SUPPORTED, HAL_HDMI_SetVideoConfiguration(20, 255, 255, 255));   // no bit at all
    u32 index = 9, id = 9;
    EXPECT_EQ(BIST_ERR_DRV_NOT_SUPPORTED, HAL_HDMI_GetCECVendorID(&index, &id));   // CEC was not offered
}

TEST_F(HdmiHal, TheTvsCecVendorIsAskedForAndASilentTvTimesOut)
{
    ASSERT_EQ(0u, HAL_HDMI_Init());
    u32 index = 99, id = 99;
    EXPECT_EQ(HAL_HDMI_ERR_NOT_ATTACHED, HAL_HDMI_GetCECVendorID(&index, &id));
    plug("hd_tv.bin");
    hdmi()->setTvVendorId(0x00903E);
    ASSERT_EQ(0u, HAL_HDMI_GetCECVendorID(&index, &id));
    EXPECT_EQ(12u, index);
    EXPECT_EQ(0x00903Eu, id);
    hdmi()->setTvVendorId(0x123456);
    ASSERT_EQ(0u, HAL_HDMI_GetCECVendorID(&index, &id));
    EXPECT_EQ(0u, index);   // not a vendor of the list
    EXPECT_EQ(0x123456u, id);

    hdmi()->setTvVendorId(-1);
    index = id = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BIST_ERR_TIMEOUT, HAL_HDMI_GetCECVendorID(&index, &id));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(99u, index);
    EXPECT_EQ(99u, id);

    // A vendor message without its id bytes is passed over.
    hdmi()->deliverRaw(0x0F, {0x87, 0x00});
    hdmi()->setTvVendorId(0x00903E);
    ASSERT_EQ(0u, HAL_HDMI_GetCECVendorID(&index, &id));
    EXPECT_EQ(12u, index);
}

// Switching the output or its audio restarts the transmitter with what is
// wanted; a mute attaches no audio source and sends no audio mode.
TEST_F(HdmiHal, OutputAndAudioSwitchesRestartTheTransmitter)
{
    ASSERT_EQ(0u, HAL_HDMI_Init());
    plug("hd_tv.bin");
    EXPECT_EQ(1u, hdmi()->state().audioMode.bytes[0]);

    ASSERT_EQ(0u, HAL_HDMI_SetOutputEnable(1));
    u8 formats[HAL_HDMI_FORMATS];
    EXPECT_EQ(HAL_HDMI_ERR_NOT_ATTACHED, HAL_HDMI_GetTVVIC(formats));
    ASSERT_EQ(0u, HAL_HDMI_SetOutputEnable(0));
    EXPECT_EQ(0u, HAL_HDMI_GetTVVIC(formats));
    EXPECT_TRUE(hdmi()->state().started);

    sim().clearTrace();
    ASSERT_EQ(0u, HAL_HDMI_SetAudioMute(1));
    EXPECT_EQ(0u, traced("DVIHDMI_SET_AUDIO_MODE"));
    const DVIHDMIAttach_cdi muted = hdmi()->state().attachedSources;
    EXPECT_EQ(1u, muted.bytes[0]);
    EXPECT_EQ(DVIHDMI_NO_SOURCE, muted.bytes[1]);
    EXPECT_EQ(DVIHDMI_NO_SOURCE, muted.bytes[2]);
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_HDMI_SetAudioMute(1));   // already so
    EXPECT_TRUE(sim().traceLines().empty());
    ASSERT_EQ(0u, HAL_HDMI_SetAudioMute(0));
    EXPECT_EQ(1u, traced("DVIHDMI_SET_AUDIO_MODE"));
    EXPECT_EQ(0u, hdmi()->state().attachedSources.bytes[1]);
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_HDMI_SetAudioSource(2));   // mode 0 takes the mixer's audio whatever the source
    EXPECT_TRUE(sim().traceLines().empty());
}
