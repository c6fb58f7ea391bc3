#pragma once

// The caption renderer on a simulated box as the application gives it its
// parts: the real rendering service (its blitter seen through a recorder),
// the window-manager module's "CCWindow" with the local UI's layer, the
// test clock and a "pavo::rvu" thread for the idle time-out. Glyphs come
// from a font of fixed widths (FixedFonts.h).

#include "FixedFonts.h"
#include "LuiWindowsBox.h"
#include "RecordingBlitter.h"

#include "CCRenderer.h"

#include "IGraphicsBuffer.h"
#include "IOutputService.h"
#include "IRenderingService.h"

#include "kz/Supports.h"

#include <string>
#include <vector>

namespace cc_test {

using namespace pavo_rendering;

// The rendering service with its blitter seen through a recorder; the
// rest is the real service's.
class RecordingRendering final : public KZCOM::Supports<IRenderingService>
{
public:
    RecordingRendering(IRenderingService* real, kz_widgets_test::RecordingBlitter* blitter)
        : mReal(real), mBlitter(blitter)
    {
    }

    bool init() override { return mReal->init(); }
    bool getVersionInformation(Tolvane::map<std::string, std::string>& p) override
    {
        return mReal->getVersionInformation(p);
    }
    bool getTemperature(uint32_t& f) override { return mReal->getTemperature(f); }
    bool initLowPower() override { return mReal->initLowPower(); }
    bool closeLowPower() override { return mReal->closeLowPower(); }
    IInputDispatcher* getInputDispatcher(InputEventEnums::UserInputSource s) override
    {
        return mReal->getInputDispatcher(s);
    }
    IInputDispatcher* getInputDispatcherLowPower(InputEventEnums::UserInputSource s) override
    {
        return mReal->getInputDispatcherLowPower(s);
    }
    IBlitter* getBlitter() override { return mBlitter.get(); }
    IImageDecoder* getIFrameImageDecoder() override { return mReal->getIFrameImageDecoder(); }
    IAudioDecoder* openAudioDecoder(uint32_t i) override { return mReal->openAudioDecoder(i); }
    uint32_t getNumAudioDecoders() override { return mReal->getNumAudioDecoders(); }
    IDisplayService* getDisplayService() override { return mReal->getDisplayService(); }
    IVideoService* getVideoService() override { return mReal->getVideoService(); }
    IStreamingService* getStreamingService() override { return mReal->getStreamingService(); }
    IOutputService* getOutputService() override { return mReal->getOutputService(); }
    bool getAudioMemoryInfo(uint32_t& t, uint32_t& f) override { return mReal->getAudioMemoryInfo(t, f); }
    bool setPowerMode(uint32_t* m) override { return mReal->setPowerMode(m); }
    bool getPowerMode(uint32_t* m) override { return mReal->getPowerMode(m); }
    void setTempExceededListener(ITempExceededListener* l) override { mReal->setTempExceededListener(l); }
    IDmaMemService* getDmaMemService() override { return mReal->getDmaMemService(); }
    bool hasPtsTriggerNotifySupport() override { return mReal->hasPtsTriggerNotifySupport(); }
    void shutdown() override {}

private:
    ~RecordingRendering() override {}
    Tolvane::SmartPtr<IRenderingService> mReal;
    Tolvane::SmartPtr<kz_widgets_test::RecordingBlitter> mBlitter;
};

class CaptionBox : public kz_widgets_test::LuiWindowsBox
{
protected:
    void SetUp() override
    {
        LuiWindowsBox::SetUp();
        if (HasFatalFailure())
            return;
        installAssets();
        openLuiWindows();
        if (HasFatalFailure())
            return;
        mFonts = new FixedFontManager(mFontLog);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", mFonts.get()));
        mBlits = new kz_widgets_test::RecordingBlitter(blitter());
        mRecording = new RecordingRendering(mRendering.get(), mBlits.get());
    }

    void TearDown() override
    {
        // The renderer first: it takes its agents off the thread.
        mRenderer = nullptr;
        mRecording = nullptr;
        closeLuiWindows();
        KZCOM::getComponentManager()->unregisterService("KZFontManager");
        mFonts = nullptr;
        LuiWindowsBox::TearDown();
    }

    // A renderer with its time-out on "pavo::rvu", given the caption window
    // and set to an output of width x height.
    void makeRenderer(uint32_t width = 1280, uint32_t height = 720)
    {
        mRenderer = new pavo_cc::CCRenderer(mRecording.get(), mLui.get());
        ASSERT_TRUE(mRenderer->init());
        ASSERT_TRUE(mRenderer->initCCTimeout(mLui.get()));
        mRenderer->setWindow(mForeground.get());
        mRenderer->setResolution(width, height);
        mFontLog.takeDrawn();
        mFontLog.takeLoaded();
        mBlits->calls.clear();
    }

    // A visible buffer 0 of columns x rows at the grid cell, made current.
    void visibleBuffer(pavo_cc::GridPoint at, uint32_t columns, uint32_t rows)
    {
        mRenderer->defineBuffer(0, at, columns, rows, 0, 0);
        mRenderer->setCurrentBuffer(0);
        mRenderer->showBuffers(1);
        mFontLog.takeDrawn();
        mBlits->calls.clear();
    }

    void type(const std::wstring& text)
    {
        for (wchar_t c : text) {
            if (c == L'\n')
                mRenderer->newline(0, 0);
            else
                mRenderer->addCharacter(c, 0, 0);
        }
    }

    // The caption window's own picture.
    kz_widgets_test::Picture captions()
    {
        kz_widgets_test::Picture picture;
        std::string why;
        EXPECT_TRUE(picture.capture(mForeground->getGraphicsBuffer(""), why)) << why;
        return picture;
    }

    // The blits the renderer asked for since the last look.
    std::vector<std::string> takeBlits()
    {
        std::vector<std::string> calls;
        calls.swap(mBlits->calls);
        return calls;
    }

    FontLog mFontLog;
    Tolvane::SmartPtr<FixedFontManager> mFonts;
    Tolvane::SmartPtr<kz_widgets_test::RecordingBlitter> mBlits;
    Tolvane::SmartPtr<RecordingRendering> mRecording;
    Tolvane::SmartPtr<pavo_cc::CCRenderer> mRenderer;
};

} // namespace cc_test
