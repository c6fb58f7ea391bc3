#pragma once

// The caption renderer on a simulated box as the application gives it its
// parts: the real rendering service (its blitter seen through a recorder),
// the window-manager module's "CCWindow" with the local UI's layer, the
// test clock and a "pavo::rvu" thread for the idle time-out. Glyphs come
// from a font of fixed widths that notes every string it draws and paints
// its box in the colour, so that tests count draws and read pixels.

#include "LuiWindowsBox.h"
#include "RecordingBlitter.h"

#include "CCRenderer.h"

#include "IFont.h"
#include "IFontManager.h"
#include "IGraphicsBuffer.h"
#include "IOutputService.h"
#include "IRenderingService.h"

#include "kz/Supports.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace cc_test {

using namespace pavo_rendering;

struct DrawnString {
    std::wstring text;
    Color color;
    Point baseline;
    EdgeType edge;
    Color edgeColor;
    double size;
};

// What the fixed fonts were asked, from any thread.
class FontLog
{
public:
    void drew(const DrawnString& drawn)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDrawn.push_back(drawn);
    }
    void loaded(const std::string& path, double size)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLoaded.push_back(path + "@" + std::to_string(int(size)));
    }
    std::vector<DrawnString> takeDrawn()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<DrawnString> out;
        out.swap(mDrawn);
        return out;
    }
    std::vector<std::string> takeLoaded()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> out;
        out.swap(mLoaded);
        return out;
    }

private:
    std::mutex mLock;
    std::vector<DrawnString> mDrawn;
    std::vector<std::string> mLoaded;
};

// The characters of a drawn sequence as one text: "HELLO ".
inline std::wstring textOf(const std::vector<DrawnString>& drawn)
{
    std::wstring text;
    for (const DrawnString& d : drawn)
        text += d.text;
    return text;
}

// Every character size * 5 / 9 wide (20 pixels at 36), size high, with the
// baseline three quarters down; its box is painted in the colour.
class FixedFont final : public IFont
{
public:
    FixedFont(FontLog& log, double size) : mLog(log), mSize(size) {}

    int charWidth() const { return int(mSize) * 5 / 9; }
    int ascent() const { return int(mSize) * 3 / 4; }

    bool getLineSpace(int& lineSpace) override
    {
        lineSpace = int(mSize);
        return true;
    }
    bool getStringSize(const std::wstring& text, RectSizeI& size, int& ascentOut) override
    {
        size = RectSizeI{int32_t(text.size()) * charWidth(), int32_t(mSize)};
        ascentOut = ascent();
        return true;
    }
    bool getFittingLength(const std::wstring&, uint32_t, int, int& width, uint32_t& count) override
    {
        width = 0;
        count = 0;
        return false;
    }
    bool drawString(IGraphicsBuffer* target, const std::wstring& text, Color color, Point baseline, EdgeType edge,
                    Color edgeColor) override
    {
        mLog.drew(DrawnString{text, color, baseline, edge, edgeColor, mSize});
        uint8_t* pixels = nullptr;
        uint32_t pitch = 0;
        if (!target || !target->lockBuffer(pixels, pitch))
            return false;
        const RectSize size = target->getSize();
        const int64_t left = std::max<int64_t>(baseline.x, 0);
        const int64_t right = std::min<int64_t>(int64_t(baseline.x) + int64_t(text.size()) * charWidth(), size.width);
        const int64_t top = std::max<int64_t>(int64_t(baseline.y) - ascent(), 0);
        const int64_t bottom = std::min<int64_t>(int64_t(baseline.y) - ascent() + int64_t(mSize), size.height);
        const auto mul = [&](unsigned v) { return uint8_t((v * color.alpha + 127) / 255); };
        for (int64_t y = top; y < bottom; ++y)
            for (int64_t x = left; x < right; ++x) {
                uint8_t* p = pixels + size_t(y) * pitch + size_t(x) * 4;
                p[0] = color.alpha;
                p[1] = mul(color.red);
                p[2] = mul(color.green);
                p[3] = mul(color.blue);
            }
        target->setDirty(true);
        target->unlockBuffer();
        return true;
    }
    void setScaling(int, int) override {}

private:
    ~FixedFont() override {}
    FontLog& mLog;
    const double mSize;
};

// "KZFontManager" with fixed fonts; as the real one, a file path that is
// empty (an asset not found) gives no font, and so does a refused name.
class FixedFontManager final : public KZCOM::Supports<IFontManager>
{
public:
    explicit FixedFontManager(FontLog& log) : mLog(log) {}

    std::string refuse;   // a path ending in this gives no font

    IFont* findFont(const std::string& path, double size) override
    {
        if (path.empty() || (!refuse.empty() && path.size() >= refuse.size() &&
                             path.compare(path.size() - refuse.size(), refuse.size(), refuse) == 0))
            return nullptr;
        mLog.loaded(path.substr(path.rfind('/') + 1), size);
        mFonts.push_back(new FixedFont(mLog, size));
        return mFonts.back().get();
    }

private:
    ~FixedFontManager() override {}
    FontLog& mLog;
    std::vector<Tolvane::SmartPtr<IFont>> mFonts;   // the manager keeps what it made
};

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
