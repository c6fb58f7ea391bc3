#pragma once

// What a widget tree drew: the pixels of a graphics buffer copied out, to
// probe, to write as a PNG and to hold against a committed reference
// picture.
//
// References are never written on their own: a missing or different
// reference fails the comparison. Run the test with
// PAVO_UPDATE_REFERENCES=1 to (re)write the references it compares with,
// then look at them before committing them.

#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kz_widgets_test {

class Picture
{
public:
    // Copies the buffer's pixels (the three 32-bit ARGB formats) as
    // straight, not premultiplied, colours. False, with why, for a buffer
    // that cannot be read.
    bool capture(pavo_rendering::IGraphicsBuffer* buffer, std::string& why);

    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    // The pixel at (x, y); transparent black outside the picture.
    pavo_rendering::Color at(uint32_t x, uint32_t y) const;

    // 8-bit RGBA, not interlaced.
    bool writePng(const std::string& path, std::string& why) const;
    bool readPng(const std::string& path, std::string& why);

private:
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    std::vector<pavo_rendering::Color> mPixels;   // row after row
};

// The picture against the reference PNG at referencePath, each channel of
// each pixel within tolerance. On a difference the picture is written
// beside the test (the file named in the message) for a look.
::testing::AssertionResult matchesReference(const Picture& picture, const std::string& referencePath,
                                            unsigned tolerance);

// Every pixel of the rectangle (pixels) is the colour, within tolerance.
::testing::AssertionResult allPixelsAre(const Picture& picture, const pavo_rendering::Rect& rect,
                                        const pavo_rendering::Color& color, unsigned tolerance = 0);

std::string describe(const pavo_rendering::Color& color);

} // namespace kz_widgets_test
