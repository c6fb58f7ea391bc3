// The image module beside the rendering module on the simulated box: MPEG
// stills handed on to the rendering service's I-frame decoder, pictures
// found by their first bytes, and decoding into a caller's buffer.

#include "RenderingBox.h"

#include "IDisplayService.h"
#include "IImageDecoder.h"
#include "IRenderingService.h"

#include "StatusManager.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/File.h"

#include <cstdlib>
#include <string>

using namespace pavo_rendering;

class KZImageBoxTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzimage.so"));
        // The rendering service has to come from a module already loaded, so both loads are
        // asserted first. An ASSERT that fails ends SetUp at once, which can leave mRendering and
        // mDisplay null.
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        mDisplay = mRendering->getDisplayService();
        ASSERT_TRUE(mDisplay);
    }

    // Undoes SetUp backwards: the display goes before its service is shut down, and the service
    // reference before the names are unregistered. The null check covers a SetUp that stopped
    // early.
    void TearDown() override
    {
        mDisplay = nullptr;
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterClass("KZImageDecoder");
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        RenderingBox::TearDown();
    }

    // A new decoder with the file loaded.
    Tolvane::SmartPtr<IImageDecoder> loaded(const std::string& path)
    {
        Tolvane::SmartPtr<IImageDecoder> decoder;
        decoder = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
        // A decoder that could not be made comes back null, and the caller has to check.
        EXPECT_TRUE(decoder);
        EXPECT_EQ(0, mFile.open(path, Tolvane::File::kRead));
        if (decoder) {
            EXPECT_TRUE(decoder->loadImage(&mFile));
        }
        return decoder;
    }

    Tolvane::File mFile;
    Tolvane::SmartPtr<IRenderingService> mRendering;
    Tolvane::SmartPtr<IDisplayService> mDisplay;
};

TEST_F(KZImageBoxTest, StillsOfEveryTypeDecodeNamedOrFoundByTheirBytes)
{
    const std::string still = root() + "/still.m2v";
    const std::string png = root() + "/still.png";
    // A lone MPEG-2 frame has no earlier frame to predict from, so it is an I-frame. The && makes
    // the assertion fail if either ffmpeg run fails.
    ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144 -frames:v 1 -c:v mpeg2video -q:v 2 " +
                         still + " && ffmpeg -v error -y -f lavfi -i testsrc2=size=40x30 -frames:v 1 " + png)
                            .c_str()));
    struct Case {
        std::string path;
        IImageDecoder::ImageType named, found;
        uint32_t width, height;
    };
    // The I-frame decoder makes its pictures at the user interface's size.
    const Case cases[] = {
        {still, IImageDecoder::kImageTypeIFrame, IImageDecoder::kImageTypeIFrame, 1280, 720},
        {png, IImageDecoder::kImageTypePNG, IImageDecoder::kImageTypePNG, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each file gets a fresh decoder for the named type and another for the unknown type, and
        // both must give the same picture.
        for (IImageDecoder::ImageType type : {c.named, IImageDecoder::kImageTypeUnknown}) {
            SCOPED_TRACE(int(type));
            Tolvane::SmartPtr<IImageDecoder> decoder = loaded(c.path);
            ASSERT_TRUE(decoder);
            EXPECT_EQ(c.found, decoder->getImageType());
            Tolvane::SmartPtr<IGraphicsBuffer> picture(decoder->decode(mDisplay, type));
            ASSERT_TRUE(picture);
            EXPECT_EQ(c.width, picture->getSize().width);
            EXPECT_EQ(c.height, picture->getSize().height);

            // Into a buffer of the caller's: the picture fills it.
            Tolvane::SmartPtr<IGraphicsBuffer> target(
                mDisplay->allocateGfxBuffer(RectSize{64, 48}, PixelFormatEnum::kPixelFormatARGB32));
            ASSERT_TRUE(target);
            // The count below takes an alpha of 255 to mean drawn, so old opaque bytes must not be
            // there to pass for the picture.
            ASSERT_TRUE(target->clear());
            ASSERT_TRUE(decoder->decode(mDisplay, target, type));
            uint8_t* pixels = nullptr;
            uint32_t pitch = 0;
            ASSERT_TRUE(target->lockBuffer(pixels, pitch));
            // Counts pixels whose first byte, the alpha, is not 255. Rows are pitch bytes apart,
            // which may exceed 64 * 4; with a pitch of 256, pixel (2, 1) starts at byte 264.
            int clear = 0;
            for (uint32_t y = 0; y < 48; ++y)
                for (uint32_t x = 0; x < 64; ++x)
                    clear += pixels[size_t(y) * pitch + x * 4] != 255;
            target->unlockBuffer();
            EXPECT_EQ(0, clear);
        }
    }
    // A PNG named an I-frame, and an I-frame named a PNG, are not pictures.
    EXPECT_FALSE(loaded(png)->decode(mDisplay, IImageDecoder::kImageTypeIFrame));
    // A named type is taken at its word. If decode fell back on the file's first bytes, this call
    // and the one above would both give a picture.
    EXPECT_FALSE(loaded(still)->decode(mDisplay, IImageDecoder::kImageTypePNG));
}
