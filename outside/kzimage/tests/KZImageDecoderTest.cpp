// The image module: loaded by file name, its class made through the
// component manager, PNG pictures decoded exactly (premultiplied), JPEG
// pictures against ffmpeg's own decode, and hostile files refused.

#include "KZImageDecoder.h"
#include "PlainBuffer.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/IReaderWriter.h"

#include <gtest/gtest.h>
#include <png.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using pavo_rendering::IGraphicsBuffer;
using pavo_rendering::IImageDecoder;
using kz_image::KZImageDecoder;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing file only shows
// in the caller's own checks.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Hands out bytes in small pieces, then the end (or an error).
class PieceReader final : public Tolvane::IReaderWriter
{
public:
    // The bytes are copied into the reader, so a temporary such as the result of readFile may be
    // passed in.
    PieceReader(const std::vector<uint8_t>& bytes, bool failAtEnd = false) : mBytes(bytes), mFail(failAtEnd) {}
    int read(void* buffer, int length) override
    {
        // At most seven bytes a call, whatever was asked: a 20-byte request gets 7. A loader that
        // took one read for the whole file would fail. At the end n is 0, and only then does mFail
        // turn the end into an error, after every byte has been handed out.
        const int n = std::min<int>({length, 7, int(mBytes.size() - mAt)});
        if (n == 0)
            return mFail ? -1 : 0;
        memcpy(buffer, mBytes.data() + mAt, size_t(n));
        mAt += size_t(n);
        return n;
    }
    int write(const void*, int) override { return -1; }
    int close() override { return 0; }
    // Loading the same reader twice depends on this: without it the second load would start at the
    // end and get nothing.
    void reset() override { mAt = 0; }

private:
    std::vector<uint8_t> mBytes;
    size_t mAt = 0;
    bool mFail;
};

// Runs the decoder without a display or a component manager. The buffers come from
// PlainBuffer::allocate, which is what lets the tests cast the result to PlainBuffer. An empty
// vector may pass a null pointer with size 0.
Tolvane::SmartPtr<IGraphicsBuffer> decode(const std::vector<uint8_t>& bytes, IImageDecoder::ImageType type)
{
    return KZImageDecoder::decodeBytes(bytes.data(), bytes.size(), type, PlainBuffer::allocate, nullptr);
}

// Overwrites four bytes in PNG's big-endian order: 100000 is 0x000186A0 and goes in as 00 01 86
// A0. There is no bounds check, so at + 4 must not exceed the size.
void putBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

std::string tempDir()
{
    // mkdtemp writes the chosen name into this array, so it must be writable. The name is copied
    // into the returned string before the array goes. Failure gives an empty string, which callers
    // must refuse before building paths from it.
    char pattern[] = "/tmp/kzimage.XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

// A PNG of every kind libpng writes, and what each pixel must decode to.
struct PngKind {
    const char* what;
    int colorType;
    // Bits per sample, or per palette index for a palette picture, where it also sets the number
    // of entries.
    int bitDepth;
    bool interlaced;
    bool transparency;   // a tRNS chunk
};

// Nine is also no multiple of eight: a row of one-bit pixels takes two bytes, with a single bit
// used in the second.
constexpr uint32_t kKindWidth = 9, kKindHeight = 7;   // Adam7's passes all partial

// Scattered but repeatable values: the same arguments give the same sample, which the transparent
// colour in makePng depends on. The product wraps modulo 2^32, and the remainder keeps the result
// within the bit depth. For example, sampleOf(1, 0, 0, 8) is 167 and sampleOf(1, 0, 0, 2) is 3.
unsigned sampleOf(uint32_t x, uint32_t y, unsigned channel, int bitDepth)
{
    const unsigned top = (1u << bitDepth) - 1;
    return ((x * 7 + y * 13 + channel * 5) * 2654435761u >> 7) % (top + 1);
}

// Scales to 0..255, rounding to nearest. A two-bit 1 becomes (255 + 1) / 3 = 85. A sixteen-bit
// 0x00FF becomes 97792 / 65535 = 1, where dropping the low byte would give 0.
unsigned to8(unsigned value, int bitDepth)
{
    const unsigned top = (1u << bitDepth) - 1;
    return (value * 255 + top / 2) / top;
}

// Rounds to nearest: 200 at alpha 128 is 25727 / 255 = 100. Alpha 255 returns the colour unchanged
// and alpha 0 returns 0.
uint8_t premultiply(unsigned colour, unsigned alpha)
{
    return uint8_t((colour * alpha + 127) / 255);
}

// libpng calls this many times, in file order, so the bytes are appended. The io pointer is the
// vector that makePng passed to png_set_write_fn.
void writeToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The file, and the ARGB (premultiplied) each pixel must come out as.
std::vector<uint8_t> makePng(const PngKind& kind, std::vector<uint32_t>& expected)
{
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back here with a non-zero value. Both structures are freed and an empty
    // file is returned, which callers can tell from a real one.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write " << kind.what;
        return {};
    }
    png_set_write_fn(png, &file, writeToVector, nullptr);
    png_set_IHDR(png, info, kKindWidth, kKindHeight, kind.bitDepth, kind.colorType,
                 kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const bool palette = kind.colorType == PNG_COLOR_TYPE_PALETTE;
    // One entry for each index the depth can express, so 4 bits give 16. Other colour types get 0,
    // which leaves both tables empty.
    const unsigned entries = palette ? std::min(256u, 1u << kind.bitDepth) : 0;
    std::vector<png_color> colours(entries);
    std::vector<png_byte> alphas(entries);
    for (unsigned i = 0; i < entries; ++i) {
        // The casts wrap modulo 256, so the larger tables stay in range: entry 7 has red 283 - 256
        // = 27.
        colours[i] = png_color{png_byte(i * 40 + 3), png_byte(255 - i * 30), png_byte(i * 70 + 9)};
        alphas[i] = png_byte(i * 97 + 20);
    }
    if (palette)
        png_set_PLTE(png, info, colours.data(), int(entries));
    const unsigned channels = png_get_channels(png, info);
    // A palette type has the colour bit set too, so this is true for palettes. The code below
    // therefore has to ask about the palette first.
    const bool colour = kind.colorType & PNG_COLOR_MASK_COLOR;
    const bool alpha = kind.colorType & PNG_COLOR_MASK_ALPHA;
    // The transparent colour is that of pixel (1, 0).
    png_color_16 key{};
    // The key holds raw samples at the file's own depth, not scaled to eight bits. libpng reads
    // gray or the three colours according to the colour type, so all four are filled in.
    key.gray = png_uint_16(sampleOf(1, 0, 0, kind.bitDepth));
    key.red = png_uint_16(sampleOf(1, 0, 0, kind.bitDepth));
    key.green = png_uint_16(sampleOf(1, 0, 1, kind.bitDepth));
    key.blue = png_uint_16(sampleOf(1, 0, 2, kind.bitDepth));
    if (kind.transparency)
        png_set_tRNS(png, info, palette ? alphas.data() : nullptr, palette ? int(entries) : 0, palette ? nullptr : &key);
    png_write_info(png, info);
    // The rows below hold one sample per byte. Without packing, libpng would read those bytes as
    // several samples each.
    if (kind.bitDepth < 8)
        png_set_packing(png);
    if (kind.bitDepth == 16)
        png_set_swap(png);   // rows below in host (little-endian) order

    const size_t sampleBytes = kind.bitDepth == 16 ? 2 : 1;
    // Must not be resized once the rows are set, since each row is a pointer into it.
    std::vector<uint8_t> pixels(size_t(kKindWidth) * kKindHeight * channels * sampleBytes);
    std::vector<png_bytep> rows(kKindHeight);
    expected.assign(size_t(kKindWidth) * kKindHeight, 0);
    for (uint32_t y = 0; y < kKindHeight; ++y) {
        rows[y] = pixels.data() + size_t(y) * kKindWidth * channels * sampleBytes;
        for (uint32_t x = 0; x < kKindWidth; ++x) {
            unsigned v[4];
            for (unsigned c = 0; c < channels; ++c) {
                // A palette picture has one channel, the index: with four entries, pixel (5, 2)
                // uses 11 % 4 = 3. Other kinds use samples of their own depth, so v needs no
                // masking.
                v[c] = palette ? (x + 3 * y) % entries : sampleOf(x, y, c, kind.bitDepth);
                uint8_t* at = rows[y] + (size_t(x) * channels + c) * sampleBytes;
                // Low byte first: a sample of 0x1234 is stored as 34 12, and png_set_swap turns it
                // round for the file.
                at[0] = uint8_t(v[c]);
                if (sampleBytes == 2)
                    at[1] = uint8_t(v[c] >> 8);
            }
            unsigned r, g, b, a = 255;
            if (palette) {
                // Palette colours are eight bits wide already at every index depth, so they are
                // not scaled.
                r = colours[v[0]].red;
                g = colours[v[0]].green;
                b = colours[v[0]].blue;
                if (kind.transparency)
                    a = alphas[v[0]];
            } else {
                r = to8(v[0], kind.bitDepth);
                g = colour ? to8(v[1], kind.bitDepth) : r;
                b = colour ? to8(v[2], kind.bitDepth) : r;
                // Alpha is the last channel, which is v[1] for grey-alpha and v[3] for RGBA.
                if (alpha)
                    a = to8(v[channels - 1], kind.bitDepth);
                // Compared before scaling. The sixteen-bit samples 0x1234 and 0x1235 both scale to
                // 18, yet only the one equal to the key may turn transparent.
                const bool keyed = colour ? v[0] == key.red && v[1] == key.green && v[2] == key.blue : v[0] == key.gray;
                if (kind.transparency && keyed)
                    a = 0;
            }
            // Packed as 0xAARRGGBB. A keyed pixel has alpha 0, so premultiplying clears its
            // colours and the whole word is 0.
            expected[size_t(y) * kKindWidth + x] =
                uint32_t(a) << 24 | uint32_t(premultiply(r, a)) << 16 | uint32_t(premultiply(g, a)) << 8 | premultiply(b, a);
        }
    }
    // Takes all the rows at once because libpng then makes the Adam7 passes itself; an interlaced
    // file needs the whole picture several times over.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

// Other tests pick entries by position: 0 for a small plain file and 20 for RGBA 16 interlaced.
// Add new kinds at the end, or change those indexes as well.
const PngKind kPngKinds[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false},
    {"grey 4 interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false},
    {"grey 8 keyed", PNG_COLOR_TYPE_GRAY, 8, false, true},
    {"grey 2 keyed interlaced", PNG_COLOR_TYPE_GRAY, 2, true, true},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false},
    {"grey 16 keyed interlaced", PNG_COLOR_TYPE_GRAY, 16, true, true},
    {"grey-alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
    {"grey-alpha 16 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false},
    {"palette 2 with alphas", PNG_COLOR_TYPE_PALETTE, 2, false, true},
    {"palette 4 interlaced", PNG_COLOR_TYPE_PALETTE, 4, true, false},
    {"palette 8 with alphas interlaced", PNG_COLOR_TYPE_PALETTE, 8, true, true},
    {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, false},
    {"RGB 8 keyed interlaced", PNG_COLOR_TYPE_RGB, 8, true, true},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false, false},
    {"RGB 16 keyed", PNG_COLOR_TYPE_RGB, 16, false, true},
    {"RGBA 8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
    {"RGBA 16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
};

} // namespace

TEST(KZImageDecoder, EveryKindOfPngDecodesToPremultipliedArgb)
{
    for (const PngKind& kind : kPngKinds) {
        SCOPED_TRACE(kind.what);
        std::vector<uint32_t> expected;
        const std::vector<uint8_t> file = makePng(kind, expected);
        ASSERT_FALSE(file.empty());
        // Found by its signature as well as named.
        for (IImageDecoder::ImageType type : {IImageDecoder::kImageTypePNG, IImageDecoder::kImageTypeUnknown}) {
            Tolvane::SmartPtr<IGraphicsBuffer> picture = decode(file, type);
            ASSERT_TRUE(picture);
            ASSERT_EQ(kKindWidth, picture->getSize().width);
            ASSERT_EQ(kKindHeight, picture->getSize().height);
            const PlainBuffer* plain = static_cast<PlainBuffer*>(picture.get());
            int wrong = 0;
            for (uint32_t y = 0; y < kKindHeight; ++y)
                for (uint32_t x = 0; x < kKindWidth; ++x) {
                    const uint8_t* p = plain->at(x, y);
                    // The buffer's bytes run A, R, G, B in memory. Building the word by shifts
                    // gives the same value as expected on a machine of either byte order.
                    const uint32_t got = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                    const uint32_t want = expected[size_t(y) * kKindWidth + x];
                    // Every wrong pixel is counted but only the first three are printed, so a
                    // wholly wrong picture does not flood the log.
                    if (got != want && ++wrong <= 3)
                        ADD_FAILURE() << std::hex << "pixel " << std::dec << x << "," << y << ": " << std::hex << got
                                      << " instead of " << want;
                }
            EXPECT_EQ(0, wrong);
            // Column 9 is one past the last pixel, so a decoder that wrote too far along the row
            // would change this byte.
            EXPECT_EQ(0xAB, plain->at(kKindWidth, kKindHeight - 1)[0]);   // the padding after the last row
        }
    }
}

TEST(KZImageDecoder, TheModuleMakesADecoderPerPicture)
{
    KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
    ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzimage.so"));
    Tolvane::SmartPtr<IImageDecoder> first = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
    Tolvane::SmartPtr<IImageDecoder> second = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Both decoders are still held, so different addresses prove two objects and not one address
    // used again.
    EXPECT_NE(first.get(), second.get());

    PieceReader png(readFile(SEEDS "/rgb.png"));
    ASSERT_TRUE(first->loadImage(&png));
    EXPECT_EQ(IImageDecoder::kImageTypePNG, first->getImageType());
    PieceReader jpeg(readFile(SEEDS "/colour.jpg"));
    ASSERT_TRUE(second->loadImage(&jpeg));
    EXPECT_EQ(IImageDecoder::kImageTypeJPEG, second->getImageType());
    // This reader gives the complete file and then an error. The load must fail even though no
    // byte was missing, and even on a decoder that loaded well before.
    PieceReader broken(readFile(SEEDS "/rgb.png"), true);
    EXPECT_FALSE(first->loadImage(&broken));
}

// As a test box does at the end of each test: the class goes, and the next
// load of the module brings it back.
TEST(KZImageDecoder, TheModuleLoadsAgainAfterItsClassWasUnregistered)
{
    KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzimage.so"));
        Tolvane::SmartPtr<IImageDecoder> decoder = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
        ASSERT_TRUE(decoder);
        PieceReader png(readFile(SEEDS "/rgb.png"));
        EXPECT_TRUE(decoder->loadImage(&png));
        // The decoder is still held here and is released at the end of the round, after its class
        // has gone.
        EXPECT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->unregisterClass("KZImageDecoder"));
    }
}

TEST(KZImageDecoder, APngDecodesExactlyWithItsColoursPremultiplied)
{
    const std::string dir = tempDir();
    ASSERT_NE("", dir);
    std::vector<uint8_t> rgba;
    // Red follows the column, green the row, and only column 3 is half transparent. Pixel (3, 0)
    // is 108, 0, 200 at alpha 128 and must come out as 128, 54, 0, 100.
    for (unsigned y = 0; y < 5; ++y)
        for (unsigned x = 0; x < 7; ++x)
            for (uint8_t byte : {uint8_t(x * 36), uint8_t(y * 50), uint8_t(200), uint8_t(x == 3 ? 128 : 255)})
                rgba.push_back(byte);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before ffmpeg opens it.
    std::ofstream(dir + "/in.raw", std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    ASSERT_EQ(0, system(("ffmpeg -v error -f rawvideo -pix_fmt rgba -s 7x5 -i " + dir + "/in.raw -y " + dir +
                         "/in.png").c_str()));
    Tolvane::SmartPtr<IGraphicsBuffer> picture = decode(readFile(dir + "/in.png"), IImageDecoder::kImageTypePNG);
    ASSERT_TRUE(picture);
    ASSERT_EQ(7u, picture->getSize().width);
    ASSERT_EQ(5u, picture->getSize().height);
    const PlainBuffer* plain = static_cast<PlainBuffer*>(picture.get());
    for (unsigned y = 0; y < 5; ++y)
        for (unsigned x = 0; x < 7; ++x) {
            const uint8_t* in = &rgba[(y * 7 + x) * 4];
            const uint8_t* out = plain->at(x, y);
            const unsigned alpha = in[3];
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(alpha, out[0]);
            // The input is RGBA and the output ARGB, so colour c is found one byte later in the
            // output.
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ((in[c] * alpha + 127) / 255, out[1 + c]);
        }
    EXPECT_EQ(0xAB, plain->at(7, 0)[0]);   // the row's padding is left alone
    system(("rm -rf " + dir).c_str());
}

TEST(KZImageDecoder, AJpegIsWithin40DbOfFfmpegsDecode)
{
    const std::string dir = tempDir();
    ASSERT_NE("", dir);
    // The reference is ffmpeg's decode of the same JPEG, so loss from compression does not count.
    // With 4:4:4 sampling no chroma is scaled up, which keeps different upsampling filters out of
    // the comparison.
    ASSERT_EQ(0, system(("ffmpeg -v error -f lavfi -i testsrc=size=48x32:rate=1 -frames:v 1 -pix_fmt yuvj444p "
                         "-q:v 2 -y " + dir + "/in.jpg && ffmpeg -v error -i " + dir +
                         "/in.jpg -f rawvideo -pix_fmt rgb24 -y " + dir + "/oracle.rgb").c_str()));
    Tolvane::SmartPtr<IGraphicsBuffer> picture = decode(readFile(dir + "/in.jpg"), IImageDecoder::kImageTypeJPEG);
    ASSERT_TRUE(picture);
    ASSERT_EQ(48u, picture->getSize().width);
    const std::vector<uint8_t> oracle = readFile(dir + "/oracle.rgb");
    // Checked before the loops index into it; a short file would otherwise be read past its end.
    ASSERT_EQ(48u * 32 * 3, oracle.size());
    const PlainBuffer* plain = static_cast<PlainBuffer*>(picture.get());
    double squares = 0;
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 48; ++x) {
            EXPECT_EQ(255, plain->at(x, y)[0]);
            for (unsigned c = 0; c < 3; ++c) {
                const double d = double(plain->at(x, y)[1 + c]) - oracle[(y * 48 + x) * 3 + c];
                squares += d * d;
            }
        }
    const double mse = squares / (48 * 32 * 3);
    // This is the peak signal-to-noise ratio. 40 dB allows a mean square error of about 6.5, or
    // some 2.5 levels a sample. Identical pictures have an error of 0, which would divide by zero,
    // so they count as 99.
    EXPECT_GE(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 40.0);
    system(("rm -rf " + dir).c_str());
}

TEST(KZImageDecoder, HostileFilesGiveNoPicture)
{
    const std::vector<uint8_t> png = readFile(SEEDS "/rgb.png");
    const std::vector<uint8_t> jpeg = readFile(SEEDS "/colour.jpg");
    // The signature takes 8 bytes and the header chunk 25, so the edits below stay inside the
    // first 33.
    ASSERT_GT(png.size(), 33u);
    // A header that asks for 100000 x 100000 pixels, its checksum right.
    std::vector<uint8_t> huge = png;
    putBig32(huge, 16, 100000);
    putBig32(huge, 20, 100000);
    // The checksum covers the chunk's type and its 13 data bytes, from offset 12. With it right,
    // the refusal has to come from the size and not from a damaged header.
    putBig32(huge, 29, uint32_t(crc32(0, &huge[12], 17)));
    // A JPEG frame header of 65535 x 65535.
    std::vector<uint8_t> wide = jpeg;
    // FF C0 starts a baseline frame header. Two length bytes and one precision byte follow, so
    // height is at i + 5 and width at i + 7. The loop bound keeps i + 8 inside the file.
    for (size_t i = 0; i + 8 < wide.size(); ++i)
        if (wide[i] == 0xFF && wide[i + 1] == 0xC0) {
            wide[i + 5] = wide[i + 6] = wide[i + 7] = wide[i + 8] = 0xFF;
            break;
        }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        IImageDecoder::ImageType type;
    };
    // The swapped types and the PNG named an I-frame are sound files under the wrong type:
    // decodeBytes must not look for another type once one is named.
    const std::vector<Case> cases = {
        {"nothing", {}, IImageDecoder::kImageTypePNG},
        {"nothing as JPEG", {}, IImageDecoder::kImageTypeJPEG},
        {"text", std::vector<uint8_t>(100, 'x'), IImageDecoder::kImageTypePNG},
        {"text as JPEG", std::vector<uint8_t>(100, 'x'), IImageDecoder::kImageTypeJPEG},
        {"cut PNG", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2), IImageDecoder::kImageTypePNG},
        {"huge PNG", huge, IImageDecoder::kImageTypePNG},
        {"huge JPEG", wide, IImageDecoder::kImageTypeJPEG},
        {"JPEG as PNG", jpeg, IImageDecoder::kImageTypePNG},
        {"PNG as JPEG", png, IImageDecoder::kImageTypeJPEG},
        {"an I-frame", png, IImageDecoder::kImageTypeIFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decode(c.bytes, c.type));
    }
}

TEST(KZImageDecoder, ALoadRewindsTheReaderSoARetryDecodesAgain)
{
    Tolvane::SmartPtr<IImageDecoder> decoder(new KZImageDecoder());
    std::vector<uint32_t> expected;
    const std::vector<uint8_t> file = makePng(kPngKinds[0], expected);
    PieceReader reader(file);
    char first[20];
    // Leaves the reader one byte short of the end of the eight-byte PNG signature. A load that
    // went on from here would not recognise the file.
    ASSERT_EQ(7, reader.read(first, sizeof first));   // the caller read some of it already
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(decoder->loadImage(&reader));
        EXPECT_EQ(IImageDecoder::kImageTypePNG, decoder->getImageType());
    }
    // Each load found the signature, so each read from the start.
}

TEST(KZImageDecoder, DamagedPngsGiveNoPictureAndLeakNothing)
{
    std::vector<uint32_t> expected;
    const std::vector<uint8_t> png = makePng(kPngKinds[20], expected);   // RGBA 16 interlaced
    ASSERT_GT(png.size(), 60u);
    // Works on a fresh copy each time and renews the header checksum, so only the size is wrong.
    auto withHeader = [&](uint32_t width, uint32_t height) {
        std::vector<uint8_t> bytes = png;
        putBig32(bytes, 16, width);
        putBig32(bytes, 20, height);
        putBig32(bytes, 29, uint32_t(crc32(0, &bytes[12], 17)));
        return bytes;
    };
    std::vector<uint8_t> signature = png;
    signature[1] = 'Q';
    std::vector<uint8_t> checksum = png;
    checksum[29] ^= 0xFF;
    std::vector<uint8_t> chunk = png;   // an IDAT that says it is 2 GB long
    // i stands on a chunk's length field and the type follows four bytes later. The new length is
    // still below PNG's limit of 2^31 - 1, so it is the missing data that must be noticed.
    for (size_t i = 8; i + 8 < chunk.size(); ++i)
        if (memcmp(&chunk[i + 4], "IDAT", 4) == 0) {
            putBig32(chunk, i, 0x7FFFFFF0);
            break;
        }
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
    };
    // 8193 is one over kMaxSide, while 8193 x 4 is far below kMaxPixels, so the side limit alone
    // refuses it. The cuts added below leave the bare signature (8), half a header (20), or
    // everything but the 12-byte end chunk and one byte before it.
    std::vector<Case> cases = {
        {"wrong signature", signature},
        {"header checksum wrong", checksum},
        {"8193 wide", withHeader(8193, 4)},
        {"8193 high", withHeader(4, 8193)},
        {"no width", withHeader(0, 4)},
        {"over 2^31 high", withHeader(4, 0x80000001u)},
        {"a chunk longer than the file", chunk},
    };
    // Cut anywhere: in the header, in the middle of a pass, before the end.
    for (size_t cut : {size_t(8), size_t(20), size_t(40), png.size() / 2, png.size() - 13})
        cases.push_back({"cut at " + std::to_string(cut), std::vector<uint8_t>(png.begin(), png.begin() + cut)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (IImageDecoder::ImageType type : {IImageDecoder::kImageTypePNG, IImageDecoder::kImageTypeUnknown})
            EXPECT_FALSE(decode(c.bytes, type));
    }
    // A size refused is refused before the buffer is asked for.
    int asked = 0;
    // Captures nothing, since only such a lambda converts to the plain function pointer Allocate.
    // The count is reached through the context pointer instead.
    auto counting = [](void* context, uint32_t width, uint32_t height) -> IGraphicsBuffer* {
        ++*static_cast<int*>(context);
        return PlainBuffer::allocate(nullptr, width, height);
    };
    const std::vector<uint8_t> wide = withHeader(8193, 4);
    EXPECT_FALSE(KZImageDecoder::decodeBytes(wide.data(), wide.size(), IImageDecoder::kImageTypePNG, counting, &asked));
    EXPECT_EQ(0, asked);
}

namespace {

// A 16x16 grey JPEG made by libjpeg with the given scan script (none: the
// ordinary progressive one).
std::vector<uint8_t> progressiveJpeg(const std::vector<jpeg_scan_info>& script)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // errors. The standard one exits the process, so an invalid scan script would end the test
    // run.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null pointer and a zero size tell jpeg_mem_dest to allocate the output itself. The buffer
    // then belongs to this function.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // Comes after the defaults, which would otherwise replace it. A script given by the caller
    // then takes the place of the ordinary one and must stay alive until compression ends.
    jpeg_simple_progression(&info);
    if (!script.empty()) {
        info.scan_info = script.data();
        info.num_scans = int(script.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(16);
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 16; ++x)
            row[x] = uint8_t(x * 16 + y * 3);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // out and outSize are final only after jpeg_finish_compress. Destroying the compressor does
    // not free this buffer, hence the free once it is copied.
    std::vector<uint8_t> bytes(out, out + outSize);
    free(out);
    return bytes;
}

} // namespace

// Every scan of a progressive JPEG is a pass over the whole picture: a file
// of many tiny scans costs a pass each, thousands of them for a few bytes.
TEST(KZImageDecoder, AJpegOfHundredsOfScansIsRefusedAnOrdinaryProgressiveOneIsNot)
{
    // Each coefficient alone and then bit by bit: 640 scans, every one valid.
    std::vector<jpeg_scan_info> many;
    // The first scan of coefficient k leaves out its nine low bits, and each later scan adds one,
    // from 9 down to 0. That is 10 scans for each of 64 coefficients.
    for (int k = 0; k < 64; ++k) {
        many.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, 9});
        for (int bit = 9; bit > 0; --bit)
            many.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, bit, bit - 1});
    }
    const std::vector<uint8_t> ordinary = progressiveJpeg({});
    const std::vector<uint8_t> bomb = progressiveJpeg(many);
    ASSERT_FALSE(ordinary.empty());
    ASSERT_FALSE(bomb.empty());
    for (IImageDecoder::ImageType type : {IImageDecoder::kImageTypeJPEG, IImageDecoder::kImageTypeUnknown}) {
        SCOPED_TRACE(int(type));
        EXPECT_TRUE(decode(ordinary, type));
        // Every scan in this file is valid, so only a limit on their number can refuse it.
        EXPECT_FALSE(decode(bomb, type));
    }
}

// Compressed text chunks are unpacked by libpng and kept until the decode
// ends: a few kilobytes of zeros each make megabytes, a thousand of them
// gigabytes. The picture needs none of them.
TEST(KZImageDecoder, CompressedTextChunksCostNoMemory)
{
    std::vector<uint32_t> expected;
    const std::vector<uint8_t> png = makePng(kPngKinds[0], expected);
    std::vector<uint8_t> text = {'k', 0, 0};   // keyword, its end, deflate
    const std::vector<uint8_t> zeros(4u << 20, 0);
    // compress2 uses packed both ways: the room available going in, the bytes written coming out.
    // The text is therefore sized to the bound first and trimmed afterwards.
    uLongf packed = compressBound(uLong(zeros.size()));
    text.resize(3 + packed);
    ASSERT_EQ(Z_OK, compress2(&text[3], &packed, zeros.data(), uLong(zeros.size()), 9));
    text.resize(3 + packed);
    std::vector<uint8_t> chunk(8);
    // The length counts the data alone, while the checksum added below also covers the four type
    // bytes.
    putBig32(chunk, 0, uint32_t(text.size()));
    memcpy(&chunk[4], "zTXt", 4);
    chunk.insert(chunk.end(), text.begin(), text.end());
    chunk.resize(chunk.size() + 4);
    putBig32(chunk, chunk.size() - 4, uint32_t(crc32(0, &chunk[4], uInt(4 + text.size()))));
    // 96 of them after the header (384 MB unpacked), and 96 after the picture.
    const size_t afterHeader = 8 + 25;
    std::vector<uint8_t> bomb(png.begin(), png.begin() + afterHeader);
    for (int i = 0; i < 96; ++i)
        bomb.insert(bomb.end(), chunk.begin(), chunk.end());
    // The last 12 bytes are the end chunk. The second batch goes in front of it, because a reader
    // may stop once it has met the end.
    bomb.insert(bomb.end(), png.begin() + afterHeader, png.end() - 12);
    for (int i = 0; i < 96; ++i)
        bomb.insert(bomb.end(), chunk.begin(), chunk.end());
    bomb.insert(bomb.end(), png.end() - 12, png.end());

    struct rusage before, after;
    // ru_maxrss is the highest memory use so far, in kilobytes on Linux, and never falls. The
    // difference is how far the decode pushed the process beyond its earlier peak.
    getrusage(RUSAGE_SELF, &before);
    Tolvane::SmartPtr<IGraphicsBuffer> picture = decode(bomb, IImageDecoder::kImageTypePNG);
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(picture);   // the picture itself is sound
    // The limit is 100 MB, about 25 unpacked chunks of 4 MB, so keeping either batch of 96 would
    // exceed it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kB more at the peak";
}
