/*
 * Turns pixels from a graphics buffer or a PNG into one in-memory form, straight ARGB colours row
 * after row, and compares them there. capture and readPng fill that form, writePng encodes it, and
 * both comparisons go through at and channelDelta, so the source of a picture makes no difference
 * to them. The encoder builds its chunks by hand on zlib, while reading goes through PngFile.h, so
 * a mistake in the writer is not mirrored by a matching one in the reader. matchesReference has
 * two modes chosen by an environment variable: it either overwrites the reference and succeeds, or
 * compares and describes the first differences.
 */
#include "Picture.h"

// The reader the display models' tests use, written apart from any writer.
#include "PngFile.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using pavo_rendering::Color;
using pavo_rendering::Rect;
namespace PixelFormatEnum = pavo_rendering::PixelFormatEnum;

namespace kz_widgets_test {

namespace {

// Undoes premultiplication with rounding: adding alpha / 2 before dividing rounds to nearest, so
// 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 has no colour to recover and would
// divide by zero, hence the early 0. A value greater than its alpha would exceed 255 and wrap in
// the cast, so it is capped first.
uint8_t unpremultiply(uint8_t value, uint8_t alpha)
{
    return alpha == 0 ? 0 : uint8_t(std::min(255u, (value * 255u + alpha / 2u) / alpha));
}

// PNG stores its integers most significant byte first, whatever the host's order: 1920 becomes 00
// 00 07 80.
void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Lays out a chunk as length, four-letter type, data and checksum. The length counts the data
// alone, while the checksum covers type and data, so start is taken after the length has been
// appended. Empty data is valid, as for IEND: length 0 and a checksum over the type.
void putChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    putBe32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, uint32_t(crc32(0L, out.data() + start, uInt(out.size() - start))));
}

// Unset, empty and exactly "0" mean compare; any other value, even "no", switches to writing.
bool referencesToBeWritten()
{
    const char* update = std::getenv("PAVO_UPDATE_REFERENCES");
    return update && *update && std::strcmp(update, "0") != 0;
}

// The largest difference among the four channels, not their sum, so a tolerance applies to each
// channel by itself. Subtracting the smaller from the larger keeps the unsigned result from
// wrapping: 200 against 203 gives 3 either way round.
unsigned channelDelta(const Color& a, const Color& b)
{
    const auto d = [](uint8_t x, uint8_t y) { return unsigned(x > y ? x - y : y - x); };
    return std::max(std::max(d(a.alpha, b.alpha), d(a.red, b.red)), std::max(d(a.green, b.green), d(a.blue, b.blue)));
}

} // namespace

std::string describe(const Color& color)
{
    char text[40];
    snprintf(text, sizeof text, "argb(%u, %u, %u, %u)", color.alpha, color.red, color.green, color.blue);
    return text;
}

// Every failure returns before the members are touched, so an unsuccessful capture leaves the
// earlier picture in place. On success the pixels are a copy and no longer depend on the buffer.
bool Picture::capture(pavo_rendering::IGraphicsBuffer* buffer, std::string& why)
{
    if (!buffer) {
        why = "no buffer";
        return false;
    }
    const PixelFormatEnum::PixelFormat format = buffer->getPixelFormat();
    if (format != PixelFormatEnum::kPixelFormatARGB32 && format != PixelFormatEnum::kPixelFormatARGB32_NPM &&
        format != PixelFormatEnum::kPixelFormatARGB32_Swapped) {
        why = "pixel format " + std::to_string(int(format)) + " is not read here";
        return false;
    }
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    const pavo_rendering::RectSize size = buffer->getSize();
    if (!buffer->lockBuffer(memory, pitch) || !memory || pitch < size.width * 4) {
        why = "the buffer cannot be locked";
        return false;
    }
    mWidth = size.width;
    mHeight = size.height;
    mPixels.assign(size_t(mWidth) * mHeight, Color{0, 0, 0, 0});
    // Of the accepted formats only the NPM one already holds straight colours; the other two are
    // divided by their alpha below.
    const bool premultiplied = format != PixelFormatEnum::kPixelFormatARGB32_NPM;
    const bool swapped = format == PixelFormatEnum::kPixelFormatARGB32_Swapped;
    for (uint32_t y = 0; y < mHeight; ++y) {
        // Rows are stepped by pitch, which may be larger than width * 4 when the buffer pads its
        // rows; mPixels itself has no padding.
        const uint8_t* row = memory + size_t(y) * pitch;
        for (uint32_t x = 0; x < mWidth; ++x) {
            const uint8_t* p = row + size_t(x) * 4;
            // Bytes are picked by position in memory, A R G B or, swapped, B G R A, so the result
            // does not depend on the host's byte order.
            Color c = swapped ? Color{p[3], p[2], p[1], p[0]} : Color{p[0], p[1], p[2], p[3]};
            if (premultiplied)
                c = Color{c.alpha, unpremultiply(c.red, c.alpha), unpremultiply(c.green, c.alpha),
                          unpremultiply(c.blue, c.alpha)};
            mPixels[size_t(y) * mWidth + x] = c;
        }
    }
    buffer->unlockBuffer();
    return true;
}

Color Picture::at(uint32_t x, uint32_t y) const
{
    if (x >= mWidth || y >= mHeight)
        return Color{0, 0, 0, 0};
    return mPixels[size_t(y) * mWidth + x];
}

// Produces the whole file in memory before opening the path, so an empty picture or a compression
// failure leaves an existing file alone.
bool Picture::writePng(const std::string& path, std::string& why) const
{
    if (mWidth == 0 || mHeight == 0) {
        why = "empty picture";
        return false;
    }
    std::vector<uint8_t> raw;
    // Each row takes four bytes per pixel plus its leading filter byte: a 3 x 2 picture needs (3 *
    // 4 + 1) * 2 = 26 bytes.
    raw.reserve((size_t(mWidth) * 4 + 1) * mHeight);
    for (uint32_t y = 0; y < mHeight; ++y) {
        raw.push_back(0);   // no filter
        for (uint32_t x = 0; x < mWidth; ++x) {
            const Color& c = mPixels[size_t(y) * mWidth + x];
            raw.insert(raw.end(), {c.red, c.green, c.blue, c.alpha});
        }
    }
    // packedSize goes in as the capacity and comes back as the length used; the resize below drops
    // the unused tail, which would otherwise end up in the IDAT chunk.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9) != Z_OK) {
        why = "zlib could not compress the picture";
        return false;
    }
    packed.resize(packedSize);

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    putBe32(header, mWidth);
    putBe32(header, mHeight);
    header.insert(header.end(), {8, 6, 0, 0, 0});   // 8 bits, RGBA, deflate, no filter kinds, not interlaced
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", packed);
    putChunk(file, "IEND", {});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // A file that could not be opened leaves the stream failed and the write without effect, so
    // this one test covers both cases.
    if (!out) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

bool Picture::readPng(const std::string& path, std::string& why)
{
    PngImage png;
    // The leading :: is needed, since the plain name would find this member function instead of
    // the reader from PngFile.h. A failed read leaves the picture as it was.
    if (!::readPng(path, png, why))
        return false;
    mWidth = png.width;
    mHeight = png.height;
    mPixels.assign(size_t(mWidth) * mHeight, Color{0, 0, 0, 0});
    for (uint32_t y = 0; y < mHeight; ++y)
        for (uint32_t x = 0; x < mWidth; ++x) {
            // An image without a fourth channel is taken as fully opaque, so it can be compared
            // with a captured one.
            const uint8_t* p = png.at(x, y);
            mPixels[size_t(y) * mWidth + x] = Color{png.channels == 4 ? p[3] : uint8_t(255), p[0], p[1], p[2]};
        }
    return true;
}

::testing::AssertionResult matchesReference(const Picture& picture, const std::string& referencePath,
                                            unsigned tolerance)
{
    std::string why;
    // In writing mode nothing is compared, so the test passes whatever was drawn.
    if (referencesToBeWritten()) {
        if (!picture.writePng(referencePath, why))
            return ::testing::AssertionFailure() << "cannot write the reference: " << why;
        fprintf(stderr, "reference written: %s\n", referencePath.c_str());
        return ::testing::AssertionSuccess();
    }
    Picture reference;
    if (!reference.readPng(referencePath, why))
        return ::testing::AssertionFailure() << "cannot read the reference " << referencePath << ": " << why
                                             << " (PAVO_UPDATE_REFERENCES=1 writes it)";

    // Only the stem is kept, so the file lands in the working directory: clip_tree_1280x720.png
    // gives clip_tree_1280x720.actual.png. References with the same stem in different folders
    // share that name.
    const std::string actualPath =
        std::filesystem::path(referencePath).stem().string() + ".actual.png";
    // Called only on a failing path. If the picture cannot be written, the note is simply left out
    // and the comparison's own message stands.
    const auto keepActual = [&]() {
        std::string ignored;
        return picture.writePng(actualPath, ignored) ? " (picture written to " +
                                                           std::filesystem::absolute(actualPath).string() + ")"
                                                     : std::string();
    };
    // Sizes must agree before the pixel loop: at returns transparent black outside a picture,
    // which would show up as misleading colour differences.
    if (reference.width() != picture.width() || reference.height() != picture.height())
        return ::testing::AssertionFailure() << "picture is " << picture.width() << "x" << picture.height()
                                             << ", reference " << reference.width() << "x" << reference.height()
                                             << keepActual();
    uint64_t wrong = 0;
    unsigned worst = 0;
    std::string first;
    for (uint32_t y = 0; y < picture.height(); ++y)
        for (uint32_t x = 0; x < picture.width(); ++x) {
            const unsigned delta = channelDelta(picture.at(x, y), reference.at(x, y));
            if (delta <= tolerance)
                continue;
            // worst and wrong cover all differing pixels, while the text lists just the first five
            // in row order to keep the message short.
            worst = std::max(worst, delta);
            if (++wrong <= 5)
                first += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + describe(picture.at(x, y)) +
                         " instead of " + describe(reference.at(x, y)) + ";";
        }
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels differ from " << referencePath << " by up to " << worst
                                         << " (tolerance " << tolerance << "):" << first << keepActual();
}

::testing::AssertionResult allPixelsAre(const Picture& picture, const Rect& rect, const Color& color,
                                        unsigned tolerance)
{
    // The sums are made in 64 bits so that a large width cannot wrap past the check. The sign
    // tests are still needed: x = -1 with width 3 wraps to 2 and would pass the first comparison.
    // A rectangle of no area inside the picture succeeds, as there is nothing to differ.
    if (uint64_t(rect.x) + rect.width > picture.width() || uint64_t(rect.y) + rect.height > picture.height() ||
        rect.x < 0 || rect.y < 0)
        return ::testing::AssertionFailure() << "rectangle reaches outside the " << picture.width() << "x"
                                             << picture.height() << " picture";
    uint64_t wrong = 0;
    std::string first;
    // The && order matters here: wrong is incremented only for a pixel beyond the tolerance, and
    // the first three of those are described.
    for (uint32_t y = uint32_t(rect.y); y < uint32_t(rect.y) + rect.height; ++y)
        for (uint32_t x = uint32_t(rect.x); x < uint32_t(rect.x) + rect.width; ++x)
            if (channelDelta(picture.at(x, y), color) > tolerance && ++wrong <= 3)
                first += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + describe(picture.at(x, y)) + ";";
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " pixels are not " << describe(color) << ":" << first;
}

} // namespace kz_widgets_test
