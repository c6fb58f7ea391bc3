#pragma once

// A caption decoder of any kind on a caption renderer that draws into a
// window of plain memory, in a box of its own (platform values, the log),
// started without a service chosen. Statuses go to the in-process status
// manager (pavo_inprocess_status), which the binary must make before
// anything asks for the stub.

#include "FixedFonts.h"
#include "MemoryWindow.h"
#include "RenderingBox.h"
#include "ScreenText.h"

#include "CCRenderer.h"
#include "SubtitleHandler.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/ComponentManagerUtils.h"

#include <algorithm>
#include <string>
#include <vector>

namespace cc_test {

template <class Decoder>
class DecoderBox : public RenderingBox
{
protected:
    void SetUp() override
    {
        RenderingBox::SetUp();
        StatusManager::getInstance(false)->resetStatus(pavo_status::kDisplayCCAvailableCCServices);
        clearSubtitleMap();
        mFonts = new FixedFontManager(mFontLog);
        mFonts->anyPath = true;
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", mFonts.get()));
        mWindow = new MemoryWindow(1280, 720);
        mRendering = new MemoryRendering();
        mRenderer = new pavo_cc::CCRenderer(mRendering.get(), nullptr);
        freshDecoder();
        mRenderer->setResolution(1280, 720);   // the memory box has no output to ask
    }

    // A new decoder on the renderer, started with service 0 (none).
    void freshDecoder()
    {
        if (mDecoder)
            mDecoder->shutdown();
        mDecoder = new Decoder();
        ASSERT_TRUE(mDecoder->init(mRenderer.get()));
        mDecoder->setWindow(mWindow.get());
        mDecoder->start();
    }

    void TearDown() override
    {
        if (mDecoder)
            mDecoder->shutdown();
        mDecoder = nullptr;
        mRenderer = nullptr;
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
        mFonts = nullptr;
        clearSubtitleMap();
        RenderingBox::TearDown();
    }

    static void clearSubtitleMap()
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        pavo_cc::subtitleHandler::subtitleLanguageTypePair.clear();
    }

    static int claimOf(const std::string& key)
    {
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        const auto& table = pavo_cc::subtitleHandler::subtitleLanguageTypePair;
        const auto found = table.find(key);
        return found == table.end() ? -1 : found->second;
    }

    std::vector<std::string> screen(bool markItalics = true) { return screenRows(*mRenderer, markItalics); }

    // What the decoders last published as the available services.
    static std::string published()
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->sync(10000);
        return status->getClientInfoValue(pavo_status::kDisplayCCAvailableCCServices);
    }

    // The log from here on only: for the cases of a table.
    void clearLog()
    {
        for (int level = 0; level < 8; ++level)
            mLogMark[level] = loggedAt(level).size();
    }

    // The messages at a level since clearLog.
    std::vector<std::string> recent(int level)
    {
        std::vector<std::string> lines = loggedAt(level);
        const size_t mark = level >= 0 && level < 8 ? std::min(mLogMark[level], lines.size()) : 0;
        lines.erase(lines.begin(), lines.begin() + long(mark));
        return lines;
    }

    bool logged(int level, const std::string& message)
    {
        for (const std::string& line : recent(level))
            if (line == message)
                return true;
        return false;
    }

    // The messages at a level that start so.
    size_t loggedStarting(int level, const std::string& start)
    {
        size_t n = 0;
        for (const std::string& line : recent(level))
            n += line.rfind(start, 0) == 0;
        return n;
    }

    FontLog mFontLog;
    Tolvane::SmartPtr<FixedFontManager> mFonts;
    Tolvane::SmartPtr<MemoryWindow> mWindow;
    Tolvane::SmartPtr<MemoryRendering> mRendering;
    Tolvane::SmartPtr<pavo_cc::CCRenderer> mRenderer;
    Tolvane::SmartPtr<Decoder> mDecoder;
    size_t mLogMark[8] = {};
};

} // namespace cc_test
