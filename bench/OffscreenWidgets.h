#pragma once

// The widget toolkit set up for the benchmarks that draw widgets off screen,
// into graphics buffers of plain memory through a software blitter.

#include "IBlitter.h"
#include "IDisplayService.h"
#include "MemoryBuffer.h"

#include "Drawable.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include "kz/KZCOM.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

namespace pavo_bench {

// Every graphics buffer it hands out is plain memory; nothing else of a
// display is used.
class BenchDisplay final : public pavo_rendering::IDisplayService
{
public:
    using RectSize = pavo_rendering::RectSize;
    using PixelFormat = pavo_rendering::PixelFormatEnum::PixelFormat;

    pavo_rendering::IGraphicsBuffer* getDisplay() override { return nullptr; }
    pavo_rendering::IGraphicsBuffer* getSdDisplay() override { return nullptr; }
    bool setDisplayPos(const pavo_rendering::Point&) override { return false; }
    bool configureDisplay(const RectSize&, const RectSize&, PixelFormat) override { return false; }
    bool update(const pavo_rendering::Rect*) override { return false; }
    bool setBackgroundColor(pavo_rendering::Color) override { return false; }
    pavo_rendering::Color getBackgroundColor() override { return pavo_rendering::Color{0, 0, 0, 0}; }
    pavo_rendering::IGraphicsBuffer* allocateGfxBuffer(const RectSize& size, PixelFormat format) override
    {
        return new pavo_rendering::testing::MemoryBuffer(size.width, size.height, format);
    }
    bool waitVSync(int) override { return false; }
    void* getNativeDisplay() override { return nullptr; }
    bool getGraphicsCapabilities(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, std::string&,
                                 bool&) override
    {
        return false;
    }
    bool getZList(Tolvane::vector<uint32_t>&) override { return false; }
    bool setZList(const Tolvane::vector<uint32_t>&) override { return false; }
    bool getGraphicsMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    void setRui3DStructure(uint32_t) override {}
    void startFrameTracking() override {}
    uint32_t stopFrameTracking() override { return 0; }
};

// The assets of the folders given, the English string table, the font and
// image modules of the paths given, the display above, the blitter given
// and a 1920x1080 canvas. Lives as long as the widgets it draws.
class OffscreenWidgets
{
public:
    // False, said on stderr under the tool's name, when a module does not load.
    bool start(const char* tool, std::initializer_list<const char*> assetFolders, const char* fontModule,
               const char* imageModule, pavo_rendering::IBlitter* blitter)
    {
        logging_set_level("all", 2);
        pavo_common::PavoAssets* assets = pavo_common::PavoAssets::getSingleton();
        for (const char* folder : assetFolders)
            assets->addSearchPath(folder);
        Tolvane::Path strings;
        pavo_common::StringManager* texts = pavo_common::StringManager::getSingleton();
        if (assets->findStrings("english_lui.xml", strings) && texts->addStringFile(strings.getString(), "english"))
            texts->setStringLibrary("english", pavo_common::StringParser::getStringsFromXML);
        KZCOM::IComponentManager* components = KZCOM::getComponentManager();
        if (components->loadLibrary(fontModule) != KZCOM::kOk || components->loadLibrary(imageModule) != KZCOM::kOk) {
            fprintf(stderr, "%s: the font or image module did not load\n", tool);
            return false;
        }
        // Loading the modules sets the levels of their own.
        logging_set_level("all", 2);
        mDisplay = new BenchDisplay();
        kz_widgets::Drawable::setBlitterInterface(blitter);
        kz_widgets::Drawable::setDisplayServiceInterface(mDisplay);
        kz_widgets::Drawable::setDefaultCanvasSize(pavo_rendering::RectSizeI{1920, 1080});
        kz_widgets::TextRenderer::setTextRendererHelper(&mHelper);
        return true;
    }

private:
    Tolvane::SmartPtr<BenchDisplay> mDisplay;
    kz_widgets::TextRendererHelper mHelper;
};

// A JSON document from a file; false when it cannot be read or parsed.
inline bool readJson(const std::string& path, Json::Value& root)
{
    std::ifstream in(path, std::ios::binary);
    Json::CharReaderBuilder reader;
    std::string why;
    try {
        return Json::parseFromStream(reader, in, &root, &why);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace pavo_bench
