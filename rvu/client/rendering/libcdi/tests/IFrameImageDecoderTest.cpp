// The still-picture decoder of the rendering service over the simulated
// I-frame decoder, surfaces and blitter: what it decodes is compared with
// ffmpeg's own decode of the same file.

#include "RenderingBox.h"

#include "DisplayFakes.h"

#include "GraphicsBuffer.h"
#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "IImageDecoder.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "StreamTools.h"
#include "directcdi/presentation/Presentation.h"
#include "kz/IReaderWriter.h"
#include "kz/SmartPtr.h"

#include <cstring>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

// Encoded bytes in memory.
class MemoryReader : public Tolvane::IReaderWriter
{
public:
    // Takes the bytes by value and moves them in, so the reader owns its data and a test can hand
    // it a temporary.
    explicit MemoryReader(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}

    // Hands out what is left, up to length bytes, and returns that count: a reader of three bytes
    // asked for four returns 3, and 0 on the next call. The end of the data is a short count, not
    // an error.
    int read(void* buffer, int length) override
    {
        // mAt grows only by what was copied, so it stays within the size and this subtraction
        // cannot wrap.
        const size_t n = std::min(mBytes.size() - mAt, static_cast<size_t>(length));
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (n > 0)
            memcpy(buffer, mBytes.data() + mAt, n);
        mAt += n;
        return static_cast<int>(n);
    }
    int write(const void*, int) override { return -1; }
    int close() override { return 0; }
    // Rewinds without touching the bytes, so one reader can serve several passes over the same
    // picture.
    void reset() override { mAt = 0; }

private:
    std::vector<uint8_t> mBytes;
    size_t mAt = 0;
};

} // namespace

class IFrameImageDecoderTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        start();
    }

    // The decoder and the buffer source came from the service, so they are let go before it, and
    // the base's teardown runs last.
    void TearDown() override
    {
        mDecoder = nullptr;
        mDisplay = nullptr;
        mService = nullptr;
        RenderingBox::TearDown();
    }

    // Also called in the middle of a test, after a change of platform settings, to get a service
    // built under the new ones. The fixture's old objects are dropped first, in the order of
    // TearDown().
    void start()
    {
        mDecoder = nullptr;
        mDisplay = nullptr;
        mService = nullptr;
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
        mDecoder = mService->getIFrameImageDecoder();
        ASSERT_NE(nullptr, mDecoder.get());
        mDisplay = new BufferSource(mService->getPresentation());
    }

    // An MPEG-2 still of that size made by ffmpeg, and ffmpeg's decode of it
    // as RGB bytes.
    std::vector<uint8_t> still(unsigned width, unsigned height, std::vector<uint8_t>& reference)
    {
        // For 1280 by 720 this gives "1280x720" and the file still1280x720.m2v. A second call with
        // the same size overwrites the file, which -y allows.
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string file = root() + "/still" + size + ".m2v";
        // EXPECT rather than ASSERT: a fatal assertion returns no value, so it cannot be used in a
        // function that must return one.
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                                     " -frames:v 1 -c:v mpeg2video -q:v 2 " + file));
        // The reference is decoded from the encoded file, not taken from the source pattern, so
        // the loss of encoding does not count against the decoder under test. The result holds
        // three bytes a pixel, 2764800 for 1280x720.
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + file + " -f rawvideo -pix_fmt rgb24 " + file +
                                     ".rgb"));
        reference = streamtools::readFile(file + ".rgb");
        return streamtools::readFile(file);
    }

    // The buffer's pixels as RGB bytes (ARGB-32 keeps alpha, red, green, blue).
    static std::vector<uint8_t> rgb(IGraphicsBuffer* buffer)
    {
        uint8_t* pixels = nullptr;
        uint32_t pitch = 0;
        std::vector<uint8_t> out;
        // A failed lock gives an empty result and leaves nothing to unlock.
        if (!buffer->lockBuffer(pixels, pitch))
            return out;
        const RectSize size = buffer->getSize();
        for (uint32_t y = 0; y < size.height; ++y)
            for (uint32_t x = 0; x < size.width; ++x) {
                // Rows are stepped by the pitch, which may be larger than width * 4. With a pitch
                // of 5120, pixel 2 of row 1 starts at byte 5128; p[0] is its alpha, left out to
                // match ffmpeg's rgb24.
                const uint8_t* p = pixels + y * pitch + x * 4;
                out.insert(out.end(), {p[1], p[2], p[3]});
            }
        buffer->unlockBuffer();
        return out;
    }

    Tolvane::SmartPtr<RenderingService> mService;
    Tolvane::SmartPtr<IImageDecoder> mDecoder;
    Tolvane::SmartPtr<IDisplayService> mDisplay;
};

TEST_F(IFrameImageDecoderTest, DecodedStillMatchesFfmpeg)
{
    std::vector<uint8_t> reference;
    MemoryReader reader(still(1280, 720, reference));
    ASSERT_TRUE(mDecoder->loadImage(&reader));
    // Whatever the caller calls it, the data says it is an I-frame.
    IGraphicsBuffer* picture = mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypePNG);
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(1280u, picture->getSize().width);
    EXPECT_EQ(720u, picture->getSize().height);
    EXPECT_EQ(PixelFormatEnum::kPixelFormatARGB32, picture->getPixelFormat());
    // Compared by signal-to-noise ratio, not byte by byte: two MPEG-2 decoders may round the
    // transform and the colour conversion differently.
    const double psnr = streamtools::psnr(reference, rgb(picture));
    EXPECT_GE(psnr, 30.0) << psnr;

    // The cache holds it until the caller takes its own reference and the
    // cache is dropped.
    Tolvane::SmartPtr<IGraphicsBuffer> kept(picture);
    // One reference is the cache's and one is kept's. The pointer decode() returned carries none
    // for the caller, so without kept the picture would go with the cache.
    EXPECT_EQ(2, picture->getRefCount());
    mDecoder->clearDecodeCache();
    EXPECT_EQ(1, picture->getRefCount());
}

TEST_F(IFrameImageDecoderTest, DecodesAtTheTargetsSizeOrTheUIsSize)
{
    // A caller's buffer: the picture at its size.
    std::vector<uint8_t> reference;
    MemoryReader small(still(640, 480, reference));
    Tolvane::SmartPtr<IGraphicsBuffer> target(
        mDisplay->allocateGfxBuffer(RectSize{640, 480}, PixelFormatEnum::kPixelFormatARGB32));
    ASSERT_NE(nullptr, target.get());
    ASSERT_TRUE(mDecoder->loadImage(&small));
    // This overload fills the caller's buffer and answers with a bool; the one without a target
    // returns a picture held by the cache.
    ASSERT_TRUE(mDecoder->decode(mDisplay.get(), target.get(), IImageDecoder::kImageTypeIFrame));
    const double psnr = streamtools::psnr(reference, rgb(target.get()));
    EXPECT_GE(psnr, 30.0) << psnr;

    // A box with the HD widget UI makes full-HD pictures.
    target = nullptr;
    setPlatform("\"hasWidgetsHDUI\": true");
    start();
    MemoryReader hd(still(1920, 1080, reference));
    ASSERT_TRUE(mDecoder->loadImage(&hd));
    IGraphicsBuffer* picture = mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame);
    ASSERT_NE(nullptr, picture);
    EXPECT_EQ(1920u, picture->getSize().width);
    EXPECT_EQ(1080u, picture->getSize().height);
}

TEST_F(IFrameImageDecoderTest, RefusesWhatIsNoIFrame)
{
    // Must come before the first loadImage(), while the decoder from SetUp() has no reader.
    EXPECT_EQ(nullptr, mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame));
    EXPECT_TRUE(logged(2, "mReader is NULL"));

    MemoryReader png({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    // Loading succeeds whatever the bytes are; the type is judged from the header afterwards.
    ASSERT_TRUE(mDecoder->loadImage(&png));
    EXPECT_EQ(IImageDecoder::kImageTypeUnknown, mDecoder->getImageType());
    EXPECT_EQ(nullptr, mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame));
    EXPECT_TRUE(logged(2, "Image Type is not IFrame"));

    // One byte short of the four-byte header. The 3 that ends the expected message is the count
    // read() returned.
    MemoryReader shortOne({0x00, 0x00, 0x01});
    ASSERT_TRUE(mDecoder->loadImage(&shortOne));
    EXPECT_EQ(IImageDecoder::kImageTypeUnknown, mDecoder->getImageType());
    EXPECT_TRUE(logged(2, "Failed to read 4 bytes for header 3"));

    std::vector<uint8_t> reference;
    MemoryReader good(still(1280, 720, reference));
    ASSERT_TRUE(mDecoder->loadImage(&good));
    // Asking twice reads the same header.
    EXPECT_EQ(IImageDecoder::kImageTypeIFrame, mDecoder->getImageType());
    EXPECT_EQ(IImageDecoder::kImageTypeIFrame, mDecoder->getImageType());
    EXPECT_FALSE(mDecoder->decode(nullptr, nullptr, IImageDecoder::kImageTypeIFrame));
    EXPECT_TRUE(logged(0, "DisplayService is NULL"));

    // The start code and nothing the decoder can make a picture of.
    std::vector<uint8_t> broken = {0x00, 0x00, 0x01, 0xB3};
    // resize() fills only the 1996 added bytes, so the start code stays in front. The data
    // therefore passes the type check and fails in the decoder itself, unlike the PNG above.
    broken.resize(2000, 0x5A);
    MemoryReader garbage(broken);
    ASSERT_TRUE(mDecoder->loadImage(&garbage));
    EXPECT_EQ(nullptr, mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame));
    EXPECT_TRUE(logged(0, "Error: IFrame failed to decode occurred while trying to decode the image"));
    EXPECT_TRUE(logged(0, "Couldn't decode still iframe image"));

    // Each failure left the decoder and the surfaces ready for the next one.
    ASSERT_TRUE(mDecoder->loadImage(&good));
    EXPECT_NE(nullptr, mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame));
}

TEST_F(IFrameImageDecoderTest, NoFreeSurfaceIsAFailureUntilOneIsGivenBack)
{
    std::vector<uint8_t> reference;
    MemoryReader reader(still(1280, 720, reference));
    DirectCDI::Presentation* presentation = mService->getPresentation();
    std::vector<DirectCDI::Graphics*> taken;
    // Drains the pool: getIFrameGraphics() returns null once no surface is free, which ends the
    // loop.
    while (DirectCDI::Graphics* graphics = presentation->getIFrameGraphics())
        taken.push_back(graphics);
    // Without a surface taken the pool was never exhausted, and back() below would be undefined.
    ASSERT_FALSE(taken.empty());

    ASSERT_TRUE(mDecoder->loadImage(&reader));
    EXPECT_EQ(nullptr, mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame));
    EXPECT_TRUE(logged(0, "Could not initialize graphics buffer"));
    EXPECT_TRUE(logged(0, "Attempts to allocate the graphics buffers failed"));

    // Exactly one surface becomes free, so the next decode has a single one to work with. It
    // leaves the list too, or the closing loop would release it a second time.
    ASSERT_TRUE(presentation->releaseGraphics(taken.back()));
    taken.pop_back();
    // The image is not loaded again: the failed attempt left it in place.
    EXPECT_NE(nullptr, mDecoder->decode(mDisplay.get(), IImageDecoder::kImageTypeIFrame));
    // And the decode gave its surface back.
    DirectCDI::Graphics* again = presentation->getIFrameGraphics();
    // With the others still held by the test, this can only be the surface the decode used.
    EXPECT_NE(nullptr, again);
    taken.push_back(again);
    for (DirectCDI::Graphics* graphics : taken)
        presentation->releaseGraphics(graphics);
}

TEST_F(IFrameImageDecoderTest, AnswersItsOwnInterfacesOnly)
{
    // Starts as neither expected code, so the checks show that QueryInterface() wrote it.
    KZCOM::ErrorCode error = -1;
    void* decoder = mDecoder->QueryInterface(IImageDecoder::GetIID(), &error);
    EXPECT_EQ(KZCOM::kOk, error);
    ASSERT_NE(nullptr, decoder);
    // A successful query adds a reference, which is given back here and, for the ISupports query,
    // through mDecoder. The refused query returns null and owes nothing.
    static_cast<IImageDecoder*>(decoder)->Release();
    EXPECT_NE(nullptr, mDecoder->QueryInterface(KZCOM::ISupports::GetIID(), &error));
    mDecoder->Release();
    EXPECT_EQ(nullptr, mDecoder->QueryInterface(KZCOM::ComId("rendering::IRenderingService"), &error));
    EXPECT_EQ(KZCOM::kNoInterface, error);
}
