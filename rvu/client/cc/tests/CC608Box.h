#pragma once

// A CEA-608 decoder on a caption renderer that draws into a window of plain
// memory, in a box of its own (platform values, the log), started on CC1.
// Statuses go to the in-process status manager (pavo_inprocess_status),
// which the binary must make before anything asks for the stub.

#include "CC608Pairs.h"
#include "FixedFonts.h"
#include "MemoryWindow.h"
#include "RenderingBox.h"
#include "ScreenText.h"

#include "CC608.h"
#include "CC608Middleware.h"
#include "CCRenderer.h"
#include "SubtitleHandler.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/ComponentManagerUtils.h"

#include <string>
#include <vector>

namespace cc_test {

class CC608Box : public RenderingBox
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

    // A new decoder on the renderer, started on CC1.
    void freshDecoder()
    {
        if (mDecoder)
            mDecoder->shutdown();
        mDecoder = new pavo_cc::CC608();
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

    void send(const Pairs& pairs, uint8_t field = 1) { sendPairs(*mDecoder, pairs, field); }

    std::vector<std::string> screen(bool markItalics = true) { return screenRows(*mRenderer, markItalics); }

    // The grid cell of the current buffer's cursor.
    pavo_cc::GridPoint cursor()
    {
        Tolvane::AutoLock hold(mRenderer->getLock());
        const pavo_cc::RowBuffer& buffer = mRenderer->currentRowBuffer();
        return pavo_cc::GridPoint{buffer.mOffset.x + buffer.mCursorPosition.x,
                                  buffer.mOffset.y + buffer.mCursorPosition.y};
    }

    // What the decoders last published as the available services.
    static std::string published()
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->sync(10000);
        return status->getClientInfoValue(pavo_status::kDisplayCCAvailableCCServices);
    }

    pavo_cc::CC608Middleware::RenderMode mode() { return mDecoder->getMiddleware()->getMode(); }

    FontLog mFontLog;
    Tolvane::SmartPtr<FixedFontManager> mFonts;
    Tolvane::SmartPtr<MemoryWindow> mWindow;
    Tolvane::SmartPtr<MemoryRendering> mRendering;
    Tolvane::SmartPtr<pavo_cc::CCRenderer> mRenderer;
    Tolvane::SmartPtr<pavo_cc::CC608> mDecoder;
};

} // namespace cc_test
