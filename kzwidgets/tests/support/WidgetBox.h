#pragma once

// A simulated box with the rendering module loaded, for widget tests: the
// toolkit is given the service's real blitter and display service, and
// window buffers come from the display service at the size the
// application makes the local-UI windows (1920 x 1080 with the HD widget
// UI, else 1280 x 720). useWindowSize switches between them through the
// box's platform.json, so one build tries both.
//
// Linking kzwidgets_test_support brings the module and MODULE_DIR along.

#include "Picture.h"
#include "RenderingBox.h"

#include "Drawable.h"
#include "Icon.h"
#include "IRenderingService.h"
#include "StatusManager.h"
#include "Widget.h"

#include "kz/ComponentManagerUtils.h"
#include "pavocommon/PavoAssets.h"
#include "pavotest/BoxAssets.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace kz_widgets_test {

class WidgetBox : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        startRendering();
        if (HasFatalFailure())
            return;
        kz_widgets::Drawable::setDefaultCanvasSize(pavo_rendering::RectSizeI{1920, 1080});
        useWindowSize(true);
    }

    void TearDown() override
    {
        if (mFontModule) {
            KZCOM::getComponentManager()->unregisterClass("KZFontManager");
            KZCOM::getComponentManager()->unregisterService("KZFontManager");
        }
        if (mImageModule)
            KZCOM::getComponentManager()->unregisterClass("KZImageDecoder");
        stopRendering();
        RenderingBox::TearDown();
    }

    // The rendering module's service made, started and handed to the
    // toolkit, as the local UI's start-up does.
    void startRendering()
    {
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        ASSERT_NE(nullptr, mRendering->getBlitter());
        ASSERT_NE(nullptr, mRendering->getDisplayService());
        kz_widgets::Drawable::setBlitterInterface(mRendering->getBlitter());
        kz_widgets::Drawable::setDisplayServiceInterface(mRendering->getDisplayService());
    }

    // The toolkit let go of the service, and the service shut down and
    // forgotten, so that the next startRendering opens the devices again.
    void stopRendering()
    {
        kz_widgets::Drawable::setBlitterInterface(nullptr);
        kz_widgets::Drawable::setDisplayServiceInterface(nullptr);
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterService("RenderingService");
    }

    // The HD widget UI (1920 x 1080 windows) or not (1280 x 720).
    void useWindowSize(bool hdWidgets)
    {
        setPlatform(std::string("\"hasWidgetsHDUI\": ") + (hdWidgets ? "true" : "false"));
    }

    // The size of the local UI's windows as the application makes them on
    // this box's platform.
    static pavo_rendering::RectSize windowSize()
    {
        return Tolvane::Q600BcmPlatformSettings().hasWidgetsHDUI() ? pavo_rendering::RectSize{1920, 1080}
                                                                   : pavo_rendering::RectSize{1280, 720};
    }

    // A transparent buffer of a local-UI window's size, from the display
    // service, as the window manager gives the screens to draw into.
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> newWindowBuffer()
    {
        const pavo_rendering::RectSize size = windowSize();
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer(
            display()->allocateGfxBuffer(size, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32));
        EXPECT_TRUE(buffer) << "no " << size.width << "x" << size.height << " buffer";
        if (buffer) {
            EXPECT_TRUE(buffer->clear());
        }
        return buffer;
    }

    // The tree drawn into a new window buffer, as the screen manager draws
    // its root, and what came out.
    Picture drawTree(kz_widgets::Widget& root)
    {
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer = newWindowBuffer();
        Picture picture;
        if (!buffer)
            return picture;
        root.setBuffer(buffer);
        root.draw();
        std::string why;
        EXPECT_TRUE(picture.capture(buffer, why)) << why;
        return picture;
    }

    // The application's assets installed in this box and found first by the
    // process's asset locator (made once, for the first test's box).
    void installAssets()
    {
        const std::string folder = Tolvane::Q600BcmPlatformSettings().getAssetsPath();
        ASSERT_TRUE(pavo_test::installBoxAssets(folder)) << folder;
        pavo_common::PavoAssets::getSingleton()->addSearchPath(folder);
    }

    // Image files under this box's assets, each holding its own name, found
    // first by the asset locator: enough for a scripted image decoder.
    void installImageFiles(std::initializer_list<const char*> names)
    {
        const std::string assets = Tolvane::Q600BcmPlatformSettings().getAssetsPath();
        std::filesystem::create_directories(assets + "/pngs");
        for (const char* name : names)
            std::ofstream(assets + "/pngs/" + name) << name;
        pavo_common::PavoAssets::getSingleton()->addSearchPath(assets);
    }

    // Replaces this box's copy of an installed image by the same picture
    // scaled to `size` through the rendering service, for a box whose UI
    // ships that image at another size. Needs the image module; empties the
    // icons' image cache.
    void scaleInstalledImage(const std::string& name, pavo_rendering::RectSize size)
    {
        kz_widgets::Icon::clearAllCachedImages();
        pavo_rendering::IGraphicsBuffer* original =
            kz_widgets::Icon::getIconBuff(name, pavo_rendering::IImageDecoder::kImageTypePNG);
        ASSERT_NE(nullptr, original) << name;
        const pavo_rendering::RectSize from = original->getSize();
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> scaled(
            display()->allocateGfxBuffer(size, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32));
        ASSERT_TRUE(scaled);
        ASSERT_TRUE(scaled->clear());
        ASSERT_TRUE(blitter()->resizeBlit(scaled, pavo_rendering::Rect{0, 0, size.width, size.height}, original,
                                          pavo_rendering::Rect{0, 0, from.width, from.height}));
        Picture picture;
        std::string why;
        ASSERT_TRUE(picture.capture(scaled, why)) << why;
        ASSERT_TRUE(picture.writePng(Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/pngs/" + name, why))
            << why;
        kz_widgets::Icon::clearAllCachedImages();
    }

    // The font module ("KZFontManager") and the image module
    // ("KZImageDecoder") as the application loads them.
    void loadFontModule()
    {
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary(KZFONT_MODULE));
        mFontModule = true;
    }
    void loadImageModule()
    {
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary(KZIMAGE_MODULE));
        mImageModule = true;
    }

    pavo_rendering::IBlitter* blitter() { return mRendering->getBlitter(); }
    pavo_rendering::IDisplayService* display() { return mRendering->getDisplayService(); }

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    bool mFontModule = false;
    bool mImageModule = false;
};

} // namespace kz_widgets_test
