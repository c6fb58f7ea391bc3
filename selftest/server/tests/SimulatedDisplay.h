#pragma once

// What the hardware-module tests share: the simulated devices under the
// test's fresh box root with the CDI layer up, and the composed picture of
// a blender compared pixel for pixel with a reference PNG in data/
// (PAVO_UPDATE_REFERENCES=1 writes the references instead).

#include "SelftestBox.h"

#include "PngFile.h"

#include "server/hal/cdi.h"

#include "cdisim/BlenderNode.h"
#include "cdisim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace selftest_test {

inline cdisim::Simulator& sim()
{
    return cdisim::Simulator::instance();
}

inline cdisim::BlenderNode* blender(unsigned index)
{
    return sim().model<cdisim::BlenderNode>("blender" + std::to_string(index));
}

class SimulatedDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim().reset();
        // The self test's driver lists its z-lists bottommost first.
        blender(0)->setBottomFirst(true);
        blender(1)->setBottomFirst(true);
        ASSERT_EQ(0u, CDI_Init());
    }

    void TearDown() override
    {
        CDI_Close(CDI_DEVICE_VIDEO_DECODER, 0);
        CDI_Term();
        sim().reset();
    }

    // What the video surface needs of the decoder module: decoder 0 open
    // and configured.
    static void decoderReady()
    {
        ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_VIDEO_DECODER, 0));
        ASSERT_EQ(0u, CDI_SetState(CDI_DEVICE_VIDEO_DECODER, 0, CDI_STATE_DECODER_CONFIGURED));
    }

    static PngImage picture(unsigned index)
    {
        const std::string path = boxFile("/picture.png");
        std::string why;
        EXPECT_TRUE(blender(index)->dumpPng(path, why)) << why;
        PngImage image;
        EXPECT_TRUE(readPng(path, image, why)) << why;
        return image;
    }

    // Every pixel of the blender's picture is the colour (0xRRGGBB).
    static bool allPixels(unsigned index, uint32_t rgb)
    {
        const PngImage image = picture(index);
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint8_t* p = image.at(x, y);
                if ((uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != rgb) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is not " << std::hex << rgb;
                    return false;
                }
            }
        return image.width > 0;
    }

    static ::testing::AssertionResult matchesReference(unsigned index, const std::string& name)
    {
        const std::string reference = std::string(SELFTEST_SERVER_TEST_DATA) + "/" + name;
        std::string why;
        if (const char* update = getenv("PAVO_UPDATE_REFERENCES"); update && std::string(update) == "1") {
            if (!blender(index)->dumpPng(reference, why))
                return ::testing::AssertionFailure() << why;
            return ::testing::AssertionSuccess();
        }
        const PngImage got = picture(index);
        PngImage want;
        if (!readPng(reference, want, why))
            return ::testing::AssertionFailure() << name << ": " << why;
        if (got.width != want.width || got.height != want.height)
            return ::testing::AssertionFailure() << name << ": " << got.width << "x" << got.height << " instead of "
                                                 << want.width << "x" << want.height;
        for (uint32_t y = 0; y < got.height; ++y)
            for (uint32_t x = 0; x < got.width; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    if (got.at(x, y)[c] != want.at(x, y)[c])
                        return ::testing::AssertionFailure() << name << ": differs at " << x << "," << y;
        return ::testing::AssertionSuccess();
    }
};

} // namespace selftest_test
