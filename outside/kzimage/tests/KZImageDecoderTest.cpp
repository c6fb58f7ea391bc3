// The image module: loaded by file name, its class made through the
// component manager, PNG pictures decoded exactly (premultiplied), JPEG
// pictures against ffmpeg's own decode, and hostile files refused.

#include "KZImageDecoder.h"
#include "PlainBuffer.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/IReaderWriter.h"

#include <gtest/gtest.h>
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

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Hands out bytes in small pieces, then the end (or an error).
class PieceReader final : public Tolvane::IReaderWriter
{
public:
    PieceReader(const std::vector<uint8_t>& bytes, bool failAtEnd = false) : mBytes(bytes), mFail(failAtEnd) {}
    int read(void* buffer, int length) override
    {
        const int n = std::min<int>({length, 7, int(mBytes.size() - mAt)});
        if (n == 0)
            return mFail ? -1 : 0;
        memcpy(buffer, mBytes.data() + mAt, size_t(n));
        mAt += size_t(n);
        return n;
    }
    int write(const void*, int) override { return -1; }
    int close() override { return 0; }

private:
    std::vector<uint8_t> mBytes;
    size_t mAt = 0;
    bool mFail;
};

Tolvane::SmartPtr<IGraphicsBuffer> decode(const std::vector<uint8_t>& bytes, IImageDecoder::ImageType type)
{
    return KZImageDecoder::decodeBytes(bytes.data(), bytes.size(), type, PlainBuffer::allocate, nullptr);
}

void putBig32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

std::string tempDir()
{
    char pattern[] = "/tmp/kzimage.XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? made : "";
}

} // namespace

TEST(KZImageDecoder, TheModuleMakesADecoderPerPicture)
{
    KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
    ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzimage.so"));
    Tolvane::SmartPtr<IImageDecoder> first = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
    Tolvane::SmartPtr<IImageDecoder> second = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get());

    PieceReader png(readFile(SEEDS "/rgb.png"));
    ASSERT_TRUE(first->loadImage(&png));
    EXPECT_EQ(IImageDecoder::kImageTypePNG, first->getImageType());
    PieceReader jpeg(readFile(SEEDS "/colour.jpg"));
    ASSERT_TRUE(second->loadImage(&jpeg));
    EXPECT_EQ(IImageDecoder::kImageTypeJPEG, second->getImageType());
    PieceReader broken(readFile(SEEDS "/rgb.png"), true);
    EXPECT_FALSE(first->loadImage(&broken));
}

TEST(KZImageDecoder, APngDecodesExactlyWithItsColoursPremultiplied)
{
    const std::string dir = tempDir();
    ASSERT_NE("", dir);
    std::vector<uint8_t> rgba;
    for (unsigned y = 0; y < 5; ++y)
        for (unsigned x = 0; x < 7; ++x)
            for (uint8_t byte : {uint8_t(x * 36), uint8_t(y * 50), uint8_t(200), uint8_t(x == 3 ? 128 : 255)})
                rgba.push_back(byte);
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
    ASSERT_EQ(0, system(("ffmpeg -v error -f lavfi -i testsrc=size=48x32:rate=1 -frames:v 1 -pix_fmt yuvj444p "
                         "-q:v 2 -y " + dir + "/in.jpg && ffmpeg -v error -i " + dir +
                         "/in.jpg -f rawvideo -pix_fmt rgb24 -y " + dir + "/oracle.rgb").c_str()));
    Tolvane::SmartPtr<IGraphicsBuffer> picture = decode(readFile(dir + "/in.jpg"), IImageDecoder::kImageTypeJPEG);
    ASSERT_TRUE(picture);
    ASSERT_EQ(48u, picture->getSize().width);
    const std::vector<uint8_t> oracle = readFile(dir + "/oracle.rgb");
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
    EXPECT_GE(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 40.0);
    system(("rm -rf " + dir).c_str());
}

TEST(KZImageDecoder, HostileFilesGiveNoPicture)
{
    const std::vector<uint8_t> png = readFile(SEEDS "/rgb.png");
    const std::vector<uint8_t> jpeg = readFile(SEEDS "/colour.jpg");
    ASSERT_GT(png.size(), 33u);
    // A header that asks for 100000 x 100000 pixels, its checksum right.
    std::vector<uint8_t> huge = png;
    putBig32(huge, 16, 100000);
    putBig32(huge, 20, 100000);
    putBig32(huge, 29, uint32_t(crc32(0, &huge[12], 17)));
    // A JPEG frame header of 65535 x 65535.
    std::vector<uint8_t> wide = jpeg;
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
