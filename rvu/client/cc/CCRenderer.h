#pragma once

#include "GridPoint.h"
#include "RowBuffer.h"

#include "IFont.h"
#include "RenderingTypes.h"

#include "kz/Mutex.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Tolvane {
class EventThread;
}
namespace pavo_rendering {
class IBlitter;
class IDisplayService;
class IGraphicsBuffer;
class IRenderingService;
} // namespace pavo_rendering
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

// A point of the caption window, in its pixels.
struct ScreenPoint {
    int32_t x;
    int32_t y;
};

// Draws the text of closed captions and text subtitles into the caption
// window. It keeps characters, not pictures: eight row buffers of styled
// characters, each placed on one grid of 42 columns by 15 rows laid over
// the safe captioning area. Words are drawn as they end, each row on a
// panel; a redraw wipes the window and draws every shown buffer again; a
// roll-up moves a buffer's pixels one row up with one copy; an idle
// time-out draws what waits and later clears the text when the decoders
// fall silent.
//
// The decoders and the handler write the style attributes below directly;
// a change shows in what is drawn next (they follow it with redraw(0, 0)).
//
// Every pixel it writes stays inside the window's buffer, whatever the
// grid, the font or the offsets say.
//
// Broken invariants and bad indices log an error and throw the std::string
// "Assertion Failure"; the decoders catch it and reset.
//
// Threads: the decoders and the handler call on "Caption Handler"; the idle
// time-out runs on the thread given to initCCTimeout ("pavo::rvu"). Every
// operation holds the renderer's lock, so the time-out's flush and clear
// never interleave with a decoder's call; nothing holding the lock waits
// for another thread's queue. A caller that works on currentRowBuffer()
// holds getLock() for as long as it uses the reference.
class CCRenderer final : public Tolvane::RefCount
{
public:
    static const pavo_rendering::RectSize MAX_SD_RESOLUTION;   // 1280 x 720
    static const pavo_rendering::RectSize MAX_HD_RESOLUTION;   // 1920 x 1080
    static constexpr uint8_t kBufferCount = 8;
    static constexpr uint8_t kCurrentBuffer = 255;             // flush's index for the current buffer

    // Both may be null (logged): without a rendering service nothing is drawn.
    CCRenderer(pavo_rendering::IRenderingService* renderingService, Tolvane::EventThread* applicationThread);

    // True when an application thread was given.
    bool init();
    // The idle time-out runs on this thread (borrowed); false for none.
    bool initCCTimeout(Tolvane::EventThread* thread);
    // Keeps the window (null lets it go) and takes the output's size.
    void setWindow(pavo_windowmanager::IWindow* window);
    // The output's size: grid, window bounds and fonts follow, then a redraw.
    void setResolution(uint32_t width, uint32_t height);
    // Asset names of the regular and the italic font, and the size at 480
    // lines; false (all kept as they were) when a font does not load.
    bool setFont(const std::string& standardFileName, const std::string& italicsFileName, uint8_t size);
    bool setFontSize(uint8_t size);

    void show();   // arms the idle time-out and shows the window
    void hide();   // cancels the idle time-out and hides the window
    // Every buffer without cells, buffer 0 current, no italics, the grid
    // 42 x 15; window, fonts, colours and time-out flags stay. Draws nothing.
    void reset();
    void dumpState();

    // Buffers by index (0 to 7) or by mask (bit n: buffer n). xOff and yOff
    // are further columns and rows added to a buffer's origin when drawn.
    void defineBuffer(uint8_t index, GridPoint offset, uint32_t columns, uint32_t rows, const uint32_t& xOff,
                      const uint32_t& yOff);
    void setCurrentBuffer(uint8_t index);
    uint8_t getCurrentBuffer()
    {
        Tolvane::AutoLock hold(mLock);
        return mCurrentRowBuffer;
    }
    RowBuffer& currentRowBuffer();
    const RowBuffer& currentRowBuffer() const;
    void showBuffers(uint8_t mask);
    void hideBuffers(uint8_t mask);
    void toggleBuffers(uint8_t mask);
    void clearBuffers(uint8_t mask);
    void destroyBuffers(uint8_t mask);
    void setCenter();   // the current buffer's rows centred on the screen

    // Wipes the window and draws every visible buffer.
    void redraw(const uint32_t& xOff, const uint32_t& yOff);
    // The window's whole drawing area transparent.
    void cleanScreen();

    // Text at the current buffer's cursor.
    void addCharacter(wchar_t character, const uint32_t& xOff, const uint32_t& yOff);
    void backspace();
    void newline(const uint32_t& xOff, const uint32_t& yOff);
    // Draws a buffer's text from its chunk start (index 255: the current one).
    void flush(const uint32_t& xOff, const uint32_t& yOff, uint8_t index);
    void setCursorPosition(GridPoint point, const uint32_t& xOff, const uint32_t& yOff);
    void offsetCursorPosition(GridPoint delta);
    GridPoint getCursorPosition();
    void getGlobalSize(uint32_t& columns, uint32_t& rows);
    // The grid the buffers are laid on (42 x 15 unless a decoder needs
    // another); both above 0. Redraws.
    void setGlobalSize(uint32_t columns, uint32_t rows);

    // Set: text waiting after the last character is drawn 250 ms later.
    void setShortTimeout(bool shortTimeout);
    // What the idle time-out does when it expires.
    void timeoutHandler(uint8_t mask);

    Tolvane::Mutex& getLock() { return mLock; }

    // For tools and tests: the geometry now in use.
    pavo_rendering::Rect getSafeCaptioningArea();
    pavo_rendering::RectSize getResolution();
    uint32_t columnWidth();
    uint32_t rowHeight();
    uint8_t getScaledFontSize();
    int32_t getHorizontalRowPadding();
    // A buffer by index (below kBufferCount); hold getLock() while using it.
    const RowBuffer& rowBuffer(uint8_t index) const { return mRowBuffers[index % kBufferCount]; }

    // Written by the decoders and the handler; read when drawing.
    std::atomic<pavo_rendering::EdgeType> mEdgeType{pavo_rendering::kEdgeTypeNone};
    std::atomic<pavo_rendering::Color> mEdgeColor{pavo_rendering::Color{255, 0, 0, 0}};
    std::atomic<uint8_t> mItalics{0};   // copied into every new cell
    std::atomic<pavo_rendering::Color> mFontColor{pavo_rendering::Color{255, 0, 0, 0}};
    std::atomic<pavo_rendering::Color> mPanelColor{pavo_rendering::Color{255, 235, 235, 235}};

private:
    class IdleTimeout;

    ~CCRenderer() override;   // only Release() deletes

    // Under the lock, all of them.
    void drawRow(RowBuffer& buffer, uint32_t row, uint32_t xOff, uint32_t yOff, uint32_t first, uint32_t last);
    void rollUp(RowBuffer& buffer);
    void moveRows(RowBuffer& buffer, int32_t offset, uint32_t first, uint32_t last, bool clipToRows, bool smooth);
    void moveRegionFast(pavo_rendering::Rect region, int32_t dy, const pavo_rendering::Rect& clip);
    bool scaleFont();
    void clipToSafeArea(pavo_rendering::Rect& rect) const;
    ScreenPoint convertToScreenPoint(int64_t column, int64_t row);
    StyledChar createStyledChar(wchar_t character) const;
    pavo_rendering::RectSize maxResolution() const;
    void updateWindow();
    // The idle time-out: restarted by each character, armed by show.
    void restartTimeout();
    void scheduleTimeout(unsigned delayMs);
    void cancelTimeout();
    // The time-out's delivery: runs timeoutHandler unless a restart or a
    // cancel came after the delivery began.
    void idleTimeoutDue(uint8_t mask);

    Tolvane::EventThread* mApplicationThread;   // borrowed
    Tolvane::EventThread* mTimeoutThread = nullptr;   // borrowed
    Tolvane::SmartPtr<IdleTimeout> mIdleTimeout;
    uint64_t mTimeoutDueMs;                     // when the pending expiry is meant to come
    bool mFlushPending = false;
    bool mShortTimeout = false;
    Tolvane::Mutex mLock{true};

    uint32_t mGlobalRowCount = 15;
    uint32_t mGlobalColCount = 42;
    RowBuffer mRowBuffers[kBufferCount];
    uint8_t mCurrentRowBuffer = 0;

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplayService;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mCCWindow;

    Tolvane::SmartPtr<pavo_rendering::IFont> mRegularFont;
    Tolvane::SmartPtr<pavo_rendering::IFont> mItalicFont;
    std::string mRegularFontFile = "cc/CC_VXC_TG_BC.ttf";
    std::string mItalicFontFile = "cc/CC_VXC_TG_BCO.ttf";
    uint8_t mFontSize = 24;
    uint8_t mScaledFontSize = 24;

    pavo_rendering::Rect mSafeCaptioningArea{0, 0, 0, 0};
    pavo_rendering::RectSize mResolution{0, 0};
    int32_t mHorizontalRowPadding = 24;
};

} // namespace pavo_cc
