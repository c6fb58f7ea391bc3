/*
 * Draws closed captions into a window's graphics buffer from a set of row buffers that hold styled
 * characters in a grid. Incoming characters go into the current buffer at its cursor and reach the
 * screen word by word, or on a flush, newline or cursor move; changes to buffers, fonts or
 * geometry erase and redraw everything. Grid positions become pixels through the safe area and the
 * global row and column counts, so the window must be set before anything can be drawn. An idle
 * time-out on a second thread flushes pending text and later clears it. Entry points take mLock
 * and call one another with it held, so it has to be recursive; helpers that take no lock rely on
 * the caller's.
 */
#include "CCRenderer.h"

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IFontManager.h"
#include "IGraphicsBuffer.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IWindow.h"

#include "kz/Clock.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <algorithm>
#include <climits>
#include <mutex>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_cc {

// Ceilings for the caption geometry, chosen by maxResolution(). A larger output is drawn at the
// ceiling, and cleanScreen() erases up to it.
const RectSize CCRenderer::MAX_SD_RESOLUTION{1280, 720};
const RectSize CCRenderer::MAX_HD_RESOLUTION{1920, 1080};

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// The caption window's own picture, not one of its layers.
const char kWindow[] = "";
// Buffer masks carry one bit per buffer: bit i stands for mRowBuffers[i], so 0x05 selects buffers
// 0 and 2.
constexpr uint8_t kAllBuffers = 0xFF;
// Larger than any real index; drawRow() cuts it to the last column and moveRows() to the last row.
constexpr uint32_t kToEndOfRow = 0xFFFFFFFF;
constexpr unsigned kLongTimeoutMs = 5000;
constexpr unsigned kShortTimeoutMs = 250;
// The short mode flushes after 250 ms and clears 4750 ms later, so its text goes after 5000 ms in
// all, the same as in the long mode.
constexpr unsigned kClearAfterFlushMs = 4750;
// The clock stays below this value, so idleTimeoutDue() drops a delivery that arrives while no
// expiry is set.
constexpr uint64_t kNoExpiry = UINT64_MAX;

// Throws a std::string by value, which a handler for std::exception does not catch.
[[noreturn]] void assertionFailure()
{
    throw std::string("Assertion Failure");
}

// Saturates instead of wrapping: a position that overflows 32 bits ends at the nearest limit and
// stays on the correct side of the screen.
int32_t clamp32(int64_t value)
{
    return int32_t(std::min<int64_t>(std::max<int64_t>(value, INT32_MIN), INT32_MAX));
}

// A negative extent becomes 0, which callers treat as nothing to draw. The upper limit is
// INT32_MAX, not UINT32_MAX, so that a size also fits a signed coordinate.
uint32_t clampSize(int64_t value)
{
    return uint32_t(std::min<int64_t>(std::max<int64_t>(value, 0), INT32_MAX));
}

// The part of rect inside the buffer.
Rect withinBuffer(const Rect& rect, IGraphicsBuffer* buffer)
{
    // Edges are compared in 64 bits because x + width can pass the 32-bit range. With x = -10 and
    // width 50 the result starts at 0 and is 40 wide. A rect wholly outside comes back with zero
    // width and height.
    const RectSize size = buffer->getSize();
    const int64_t left = std::max<int64_t>(rect.x, 0);
    const int64_t top = std::max<int64_t>(rect.y, 0);
    const int64_t right = std::min<int64_t>(int64_t(rect.x) + rect.width, size.width);
    const int64_t bottom = std::min<int64_t>(int64_t(rect.y) + rect.height, size.height);
    if (left >= right || top >= bottom)
        return Rect{int32_t(left), int32_t(top), 0, 0};
    return Rect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
}

// The font colour laid over the panel colour: what the text looks like
// where it covers the panel, worked out from both alphas.
Color textColorOver(const Color& font, const Color& panel)
{
    // Font alpha 128 over an opaque panel gives a = (127 * 255 + 255 * 128) / 255 = 255; a font
    // channel of 255 over a panel channel of 0 then mixes to 128. Over a fully transparent panel
    // the font colour comes out unchanged with its own alpha.
    const unsigned aF = font.alpha, aP = panel.alpha;
    const unsigned a = ((255 - aF) * aP + 255 * aF) / 255;
    // Both colours are fully transparent here; without this return mix would divide by zero.
    if (a == 0)
        return Color{0, 0, 0, 0};
    const auto mix = [&](unsigned f, unsigned p) { return uint8_t(((255 - aF) * p * aP + aF * f * 255) / a / 255); };
    return Color{uint8_t(a), mix(font.red, panel.red), mix(font.green, panel.green), mix(font.blue, panel.blue)};
}

// Colours are kept straight; a premultiplied buffer takes them multiplied.
Color asStoredIn(IGraphicsBuffer* buffer, const Color& c)
{
    if (buffer->getPixelFormat() == PixelFormatEnum::kPixelFormatARGB32_NPM)
        return c;
    // Adding 127 rounds to the nearest value instead of down. Alpha 255 leaves a channel as it is,
    // and 200 at alpha 128 becomes 100.
    const auto mul = [&](unsigned v) { return uint8_t((v * c.alpha + 127) / 255); };
    return Color{c.alpha, mul(c.red), mul(c.green), mul(c.blue)};
}

// For log lines only: control and non-ASCII characters show as a question mark, while the cell
// keeps the real character.
char printable(wchar_t c)
{
    return c >= 0x20 && c < 0x7F ? char(c) : '?';
}

} // namespace

// The idle time-out's delivery on the time-out thread. It holds the renderer
// only by pointer, so that a pending time-out does not keep a renderer
// alive; the renderer detaches it first thing when it goes, which waits for
// a delivery under way.
class CCRenderer::IdleTimeout final : public Tolvane::AsyncEventAgent
{
public:
    explicit IdleTimeout(CCRenderer* renderer) : mRenderer(renderer), mTarget(renderer) {}

    // Must be called without the renderer's mLock held: a delivery under way holds this lock while
    // it waits for the renderer's, so the two threads would wait for each other.
    void detach()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mRenderer = nullptr;
    }

protected:
    void deliver() override
    {
        // Held through the whole call into the renderer, not just the null check, so the renderer
        // cannot finish being destroyed in the middle of a delivery.
        std::lock_guard<std::mutex> guard(mLock);
        if (mRenderer)
            mRenderer->idleTimeoutDue(kAllBuffers);
    }
    // The renderer's agents are removed together, this one included.
    void* getDeliveryTarget() const override { return mTarget; }

private:
    // Private, so the agent cannot live on the stack or be deleted directly by the renderer.
    ~IdleTimeout() override {}

    std::mutex mLock;
    CCRenderer* mRenderer;
    // Kept apart from mRenderer so that it still names the renderer after detach(). It is const
    // and serves as an identity only, so it is read without the lock.
    void* const mTarget;
};

// A missing service is logged but does not stop construction. The object then exists without a
// blitter or display service, and the drawing code checks mBlitter for null before each use.
CCRenderer::CCRenderer(IRenderingService* renderingService, Tolvane::EventThread* applicationThread)
    : mApplicationThread(applicationThread), mTimeoutDueMs(kNoExpiry), mRenderingService(renderingService)
{
    if (!renderingService) {
        KZ_LOG(1, "CC failed to start: NULL renderingService supplied.");
    } else {
        mBlitter = renderingService->getBlitter();
        mDisplayService = renderingService->getDisplayService();
        if (!mDisplayService)
            KZ_LOG(1, "CC failed to start: Could not get display service.");
    }
    // Needed even when no service was given: it sets the non-zero grid that rowHeight() and
    // columnWidth() divide by.
    reset();
}

CCRenderer::~CCRenderer()
{
    // The queued expiry is withdrawn first, then detach() waits out one that is already running.
    // mLock is not taken here, because that running delivery may need it to finish.
    if (mIdleTimeout) {
        if (mTimeoutThread)
            mIdleTimeout->remove(mTimeoutThread);
        mIdleTimeout->detach();
    }
    if (mTimeoutThread)
        mTimeoutThread->removeAgentsByReceiver(this);
    if (mApplicationThread)
        mApplicationThread->removeAgentsByReceiver(this);
}

// Construction has already done the work; the result only tells whether there is an application
// thread.
bool CCRenderer::init()
{
    return mApplicationThread != nullptr;
}

// Turns on the idle time-out. Until this has succeeded once, restartTimeout() does nothing and
// captions stay until they are changed or cleared by a call.
bool CCRenderer::initCCTimeout(Tolvane::EventThread* thread)
{
    if (!thread) {
        KZ_LOG(1, "parsingThread == NULL, cannot initCCTimeout");
        return false;
    }
    Tolvane::AutoLock hold(mLock);
    // Has to come before the thread is replaced, as cancelTimeout() removes the expiry from
    // whatever mTimeoutThread names at that moment.
    cancelTimeout();
    mTimeoutThread = thread;
    // One agent serves for the renderer's whole life; a later call with another thread reuses it.
    if (!mIdleTimeout)
        mIdleTimeout = new IdleTimeout(this);
    return true;
}

// A null window switches drawing off while the row buffers go on holding their text. With a
// window, the geometry is taken from the output's present size.
void CCRenderer::setWindow(pavo_windowmanager::IWindow* window)
{
    Tolvane::AutoLock hold(mLock);
    // Stored before setResolution() is called, since that method returns at once without a window.
    mCCWindow = window;
    if (!window || !mRenderingService)
        return;
    IOutputService* output = mRenderingService->getOutputService();
    if (!output) {
        KZ_LOG(2, "No output service: the caption geometry waits for the output's size");
        return;
    }
    const RectSize size = output->getOutputSize();
    setResolution(size.width, size.height);
}

RectSize CCRenderer::maxResolution() const
{
    return gPlatform.hasWidgetsHDUI() ? MAX_HD_RESOLUTION : MAX_SD_RESOLUTION;
}

// Recomputes all that depends on the output size, in order: the clamped resolution, the safe area,
// the window bounds, the font size, then the picture.
void CCRenderer::setResolution(uint32_t width, uint32_t height)
{
    Tolvane::AutoLock hold(mLock);
    if (!mCCWindow) {
        KZ_LOG(6, "mCCWindow == NULL, DVB caption rendering not set.  This is normal without DVB.");
        return;
    }
    // The window's own bounds are compared too: a newly set window can have other bounds although
    // the resolution is unchanged, and must still be sized.
    if (width == mResolution.width && height == mResolution.height) {
        const Rect bounds = mCCWindow->getBounds();
        if (bounds.width == width && bounds.height == height)
            return;
    }
    const RectSize maximum = maxResolution();
    // Width and height are limited separately, so the proportions of an unusual output may change.
    mResolution = RectSize{std::min(width, maximum.width), std::min(height, maximum.height)};
    const uint32_t w = mResolution.width, h = mResolution.height;
    // The left margin is the mean of 10% and 16.875%, and the width is what both leave over,
    // 73.125%. For 1920x1080 that gives x = (192 + 324) / 2 = 258, y = 54 and an area of 1404x972.
    if (gPlatform.getLocale() == 2) {
        // A narrower area, centred: the mean of two margins.
        mSafeCaptioningArea = Rect{int32_t((w * 10000 / 100000 + w * 16875 / 100000) / 2), int32_t(h * 5000 / 100000),
                                   w * 73125 / 100000, h * 90000 / 100000};
    } else {
        // A margin of 5% on each side: 1920x1080 gives x = 96, y = 54 and an area of 1728x972.
        mSafeCaptioningArea = Rect{int32_t(w / 20), int32_t(h / 20), w * 9 / 10, h * 9 / 10};
    }
    // A refusal is not fatal, because fills and glyphs are checked against the real buffer size
    // before they are drawn.
    if (!mCCWindow->setBounds(Rect{0, 0, w, h}, kWindow))
        KZ_LOG(2, "Caption window not set to %ux%u; drawing stays within its buffer", w, h);
    // Must follow the new safe area, as scaleFont() limits the font to the row height derived from
    // it. On failure the earlier fonts stay and the redraw still happens.
    if (!scaleFont())
        KZ_LOG(2, "Could not scale font to new resolution.");
    redraw(0, 0);
}

// Whole pixels, rounded down: 972 / 15 gives 64, and the 12 pixels left over stay unused at the
// bottom. A zero row count throws; setGlobalSize() refuses zero to keep that from happening.
uint32_t CCRenderer::rowHeight()
{
    Tolvane::AutoLock hold(mLock);
    if (mGlobalRowCount == 0) {
        KZ_LOG(1, "mGlobalRowCount is zero which should be an impossible state.");
        assertionFailure();
    }
    return mSafeCaptioningArea.height / mGlobalRowCount;
}

// Rounded down like the row height: 1728 / 42 gives 41. This sets where a row starts; the
// characters in it advance by their own widths.
uint32_t CCRenderer::columnWidth()
{
    Tolvane::AutoLock hold(mLock);
    if (mGlobalColCount == 0) {
        KZ_LOG(1, "mGlobalCol Count is zero which should be an impossible state.");
        assertionFailure();
    }
    return mSafeCaptioningArea.width / mGlobalColCount;
}

// With a safe area at (96, 54), columns of 41 and rows of 64 pixels, column 2 of row 14 lands at
// (178, 950). The arguments are 64 bits wide so that callers can add offsets without overflow.
ScreenPoint CCRenderer::convertToScreenPoint(int64_t column, int64_t row)
{
    // The column width is divided out first: every column is as wide.
    const int64_t x = int64_t(mSafeCaptioningArea.x) + int64_t(columnWidth()) * column;
    const int64_t y = int64_t(mSafeCaptioningArea.y) + int64_t(rowHeight()) * row;
    return ScreenPoint{clamp32(x), clamp32(y)};
}

// A rect that starts before the area is moved in and keeps its size where there is room: with the
// area at x = 96, a rect at x = 76 and 100 wide becomes x = 96, still 100 wide. One that lies past
// the right or bottom edge comes back empty at the area's corner.
void CCRenderer::clipToSafeArea(Rect& rect) const
{
    const Rect& safe = mSafeCaptioningArea;
    const int64_t right = int64_t(safe.x) + safe.width, bottom = int64_t(safe.y) + safe.height;
    if (rect.x > right || rect.y > bottom) {
        rect = Rect{safe.x, safe.y, 0, 0};
        return;
    }
    // The far edges are measured from the new corner with the old size.
    const int64_t x = std::max<int64_t>(rect.x, safe.x), y = std::max<int64_t>(rect.y, safe.y);
    const int64_t width = std::min<int64_t>(x + rect.width, right) - x;
    const int64_t height = std::min<int64_t>(y + rect.height, bottom) - y;
    rect = Rect{int32_t(x), int32_t(y), clampSize(width), clampSize(height)};
}

// Loads both fonts at a size that follows the output height. It reads the file names and
// mFontSize, so callers set those first and put them back if this returns false; the loaded fonts
// are replaced only on success.
bool CCRenderer::scaleFont()
{
    Tolvane::AutoLock hold(mLock);
    // Font sizes are given for a height of 480 lines: size 24 on 1080 lines becomes 24 * 1080 /
    // 480 = 54.
    uint8_t scaled = uint8_t(uint32_t(mFontSize) * mResolution.height / 480 % 256);
    const uint32_t row = rowHeight();
    if (scaled > row) {
        KZ_LOG(2, "Scaled font height [%u] exceeds row height. Using row height as font size instead [%u].", scaled,
               row);
        // The cast loses nothing, since the row height is below scaled here and so below 256.
        scaled = uint8_t(row);
    }
    // Checked after the row limit, so that a row height of 0 is caught here as well.
    if (scaled == 0) {
        KZ_LOG(1, "Scaled font size is 0. Forcing it to 12.");
        scaled = 12;
    }
    // A font that is not among the assets leaves an empty path, which the
    // font manager answers with no font.
    std::string regularPath, italicPath;
    pavo_common::PavoAssets::getSingleton()->findFont(mRegularFontFile, regularPath);
    pavo_common::PavoAssets::getSingleton()->findFont(mItalicFontFile, italicPath);
    Tolvane::SmartPtr<IFontManager> fonts;
    fonts = KZCOM::GetServiceHelper("KZFontManager");
    if (!fonts) {
        KZ_LOG(1, "No KZFontManager: captions keep their fonts");
        return false;
    }
    Tolvane::SmartPtr<IFont> regular(fonts->findFont(regularPath, scaled));
    Tolvane::SmartPtr<IFont> italic(fonts->findFont(italicPath, scaled));
    if (!regular || !italic) {
        KZ_LOG(2, "Caption font %s not loaded at size %u: captions keep their fonts",
               (regular ? mItalicFontFile : mRegularFontFile).c_str(), scaled);
        return false;
    }
    // Assigned together and only once both have loaded, so that regular and italic text never
    // differ in size.
    mRegularFont = regular;
    mItalicFont = italic;
    mScaledFontSize = scaled;
    RectSizeI space{0, 0};
    int ascent = 0;
    // The padding at the ends of a row is one space of the regular font. If measuring fails, the
    // previous padding stays.
    if (regular->getStringSize(L" ", space, ascent))
        mHorizontalRowPadding = space.width;
    return true;
}

// The size in use returns true without loading anything. Otherwise the new size is tried, and the
// old one comes back if the fonts cannot be loaded.
bool CCRenderer::setFontSize(uint8_t size)
{
    Tolvane::AutoLock hold(mLock);
    if (size == mFontSize)
        return true;
    const uint8_t old = mFontSize;
    // Set before the call because scaleFont() takes its size from this member.
    mFontSize = size;
    if (scaleFont()) {
        redraw(0, 0);
        return true;
    }
    KZ_LOG(2, "Failed to set new font size [%u].", size);
    mFontSize = old;
    return false;
}

// Changes both files and the size as one step. Unlike setFontSize() it reloads even when nothing
// differs, and on failure all three old values return, so that a later resolution change does not
// scale from names that failed.
bool CCRenderer::setFont(const std::string& standardFileName, const std::string& italicsFileName, uint8_t size)
{
    Tolvane::AutoLock hold(mLock);
    const std::string oldRegular = mRegularFontFile, oldItalic = mItalicFontFile;
    const uint8_t oldSize = mFontSize;
    mRegularFontFile = standardFileName;
    mItalicFontFile = italicsFileName;
    mFontSize = size;
    if (scaleFont()) {
        redraw(0, 0);
        return true;
    }
    KZ_LOG(2, "Could not set font (standardFileName = %s, italicsFileName = %s, size = %u).", standardFileName.c_str(),
           italicsFileName.c_str(), size);
    mRegularFontFile = oldRegular;
    mItalicFontFile = oldItalic;
    mFontSize = oldSize;
    return false;
}

// Called with mLock held, after a batch of drawing and not per row, so that the screen changes in
// one step.
void CCRenderer::updateWindow()
{
    if (mCCWindow && !mCCWindow->update(kWindow, nullptr))
        KZ_LOG(2, "Caption window update failed; the screen keeps its last captions");
}

void CCRenderer::show()
{
    Tolvane::AutoLock hold(mLock);
    if (!mCCWindow) {
        KZ_LOG(1, "mCCWindow == NULL, can not display captioning");
        return;
    }
    // Showing counts as activity: the idle period starts anew, so captions are not cleared right
    // after they appear.
    if (mTimeoutThread) {
        cancelTimeout();
        // Picks what the next expiry does: true means flush first and clear later, false means
        // clear at once.
        mFlushPending = mShortTimeout;
        scheduleTimeout(mShortTimeout ? kShortTimeoutMs : kLongTimeoutMs);
    }
    mCCWindow->show(kWindow);
    // The screen changes on an update only.
    updateWindow();
}

// The time-out is stopped even without a window, as this comes before the check. The row buffers
// keep their text, so a later show() can bring it back.
void CCRenderer::hide()
{
    Tolvane::AutoLock hold(mLock);
    cancelTimeout();
    if (!mCCWindow) {
        KZ_LOG(2, "mCCWindow == NULL");
        return;
    }
    mCCWindow->hide(kWindow);
    updateWindow();
}

// Returns buffers, style and grid to their starting state. It draws nothing, so the screen changes
// with the next redraw.
void CCRenderer::reset()
{
    Tolvane::AutoLock hold(mLock);
    for (RowBuffer& buffer : mRowBuffers)
        buffer.destroy();
    mCurrentRowBuffer = 0;
    mItalics = 0;
    // Both counts must stay above zero, as they are divisors in rowHeight() and columnWidth().
    mGlobalRowCount = 15;
    mGlobalColCount = 42;
}

// Holds the lock throughout so that the logged values belong to one moment.
void CCRenderer::dumpState()
{
    Tolvane::AutoLock hold(mLock);
    KZ_LOG(2, ">>> Begin CCRenderer Metadata <<<");
    KZ_LOG(2, "mRowBuffers has %u buffers in it.", unsigned(kBufferCount));
    KZ_LOG(2, "mCurrentRowBuffer = %u", unsigned(mCurrentRowBuffer));
    for (unsigned i = 0; i < kBufferCount; ++i) {
        const RowBuffer& b = mRowBuffers[i];
        KZ_LOG(2, "mRowBuffers[%u].mCursorPosition = {%d, %d}", i, b.mCursorPosition.x, b.mCursorPosition.y);
        KZ_LOG(2, "mRowBuffers[%u].mCurrentChunkPos = {%d, %d}", i, b.mCurrentChunkPos.x, b.mCurrentChunkPos.y);
        KZ_LOG(2, "mRowBuffers[%u].mOffset = {%d, %d}", i, b.mOffset.x, b.mOffset.y);
        KZ_LOG(2, "mRowBuffers[%u].mVisible = %s", i, b.mVisible ? "true" : "false");
        KZ_LOG(2, "mRowBuffers[%u].{mColCount, mRowCount} = {%u, %u}", i, b.colCount(), b.rowCount());
    }
    const Rect& safe = mSafeCaptioningArea;
    KZ_LOG(2, "mSafeCaptioningArea = {position: {%d, %d}, size: {%d, %d}}", safe.x, safe.y, int(safe.width),
           int(safe.height));
    KZ_LOG(2, "mResolution = {%d, %d}", int(mResolution.width), int(mResolution.height));
    KZ_LOG(2, "mHorizontalRowPadding = %d", mHorizontalRowPadding);
    KZ_LOG(2, ">>> End CCRenderer Metadata <<<");
}

// Defining a buffer again with the same size and offset changes nothing and keeps its text, so a
// repeated definition causes no flicker. A new offset alone moves the text. An index out of range
// throws, whereas setCurrentBuffer() only logs it.
void CCRenderer::defineBuffer(uint8_t index, GridPoint offset, uint32_t columns, uint32_t rows, const uint32_t& xOff,
                              const uint32_t& yOff)
{
    Tolvane::AutoLock hold(mLock);
    if (index >= kBufferCount) {
        KZ_LOG(1, "Defining non-existant buffer [%u].", unsigned(index));
        assertionFailure();
    }
    RowBuffer& buffer = mRowBuffers[index];
    const bool sameSize = buffer.colCount() == columns && buffer.rowCount() == rows;
    if (sameSize && buffer.mOffset == offset)
        return;
    // A new size is a new, empty, hidden buffer.
    if (!sameSize)
        buffer.resize(columns, rows);
    buffer.mOffset = offset;
    // The whole screen is redrawn, since the buffer's old place has to be erased too.
    redraw(xOff, yOff);
}

// A bad index leaves the earlier selection in force, which keeps mCurrentRowBuffer valid for
// currentRowBuffer().
void CCRenderer::setCurrentBuffer(uint8_t index)
{
    Tolvane::AutoLock hold(mLock);
    if (index >= kBufferCount) {
        KZ_LOG(2, "Row buffer index [%u] is too large, only %u buffers exist.", unsigned(index),
               unsigned(kBufferCount));
        return;
    }
    mCurrentRowBuffer = index;
}

RowBuffer& CCRenderer::currentRowBuffer()
{
    // Casting const away is sound here because this overload runs on a non-const object; the
    // bounds check stays in one place.
    return const_cast<RowBuffer&>(static_cast<const CCRenderer&>(*this).currentRowBuffer());
}

// The reference points into mRowBuffers, so callers use it while they hold mLock.
const RowBuffer& CCRenderer::currentRowBuffer() const
{
    if (mCurrentRowBuffer >= kBufferCount) {
        KZ_LOG(1, "Current row buffer [%u] is out of bounds (mRowBuffers.size = [%u]).", unsigned(mCurrentRowBuffer),
               unsigned(kBufferCount));
        assertionFailure();
    }
    return mRowBuffers[mCurrentRowBuffer];
}

void CCRenderer::showBuffers(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    bool appears = false;
    for (unsigned i = 0; i < kBufferCount; ++i)
        if (mask & (1u << i)) {
            // Read before the flag is set; afterwards a buffer that was hidden could not be told
            // from one already shown. Without a change there is no redraw.
            appears = appears || !mRowBuffers[i].isVisible();
            mRowBuffers[i].mVisible = true;
        }
    if (appears)
        redraw(0, 0);
}

void CCRenderer::hideBuffers(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    bool disappears = false;
    for (unsigned i = 0; i < kBufferCount; ++i)
        if (mask & (1u << i)) {
            // As in showBuffers(), the old state must be read before the flag is cleared.
            disappears = disappears || mRowBuffers[i].isVisible();
            mRowBuffers[i].mVisible = false;
        }
    if (disappears)
        redraw(0, 0);
}

void CCRenderer::toggleBuffers(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    for (unsigned i = 0; i < kBufferCount; ++i)
        if (mask & (1u << i))
            mRowBuffers[i].mVisible = !mRowBuffers[i].mVisible;
    // A toggle changes each selected buffer, whichever way it goes, so a non-zero mask is reason
    // enough to redraw.
    if (mask)
        redraw(0, 0);
}

// Empties the cells but keeps the buffers defined, with their size and visibility. Hidden buffers
// are cleared without a redraw.
void CCRenderer::clearBuffers(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    bool shown = false;
    for (unsigned i = 0; i < kBufferCount; ++i)
        if (mask & (1u << i)) {
            mRowBuffers[i].clearCells();
            shown = shown || mRowBuffers[i].isVisible();
        }
    if (shown)
        redraw(0, 0);
}

void CCRenderer::destroyBuffers(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    bool shown = false;
    for (unsigned i = 0; i < kBufferCount; ++i)
        if (mask & (1u << i)) {
            // Visibility is read before destroy(), so that a buffer that was on screen still
            // causes the redraw that removes it.
            shown = shown || mRowBuffers[i].isVisible();
            mRowBuffers[i].destroy();
        }
    if (shown)
        redraw(0, 0);
}

// Only marks the buffer; the text moves the next time drawRow() handles one of its rows.
void CCRenderer::setCenter()
{
    Tolvane::AutoLock hold(mLock);
    if (mCurrentRowBuffer >= kBufferCount) {
        KZ_LOG(1, "Centering non-existant buffer [%u].", unsigned(mCurrentRowBuffer));
        assertionFailure();
    }
    mRowBuffers[mCurrentRowBuffer].setCentred(true);
}

// Erases the screen, paints the visible buffers in index order, so that a higher index covers a
// lower one where they overlap, and updates the window once at the end. The offsets are counted in
// grid cells, not pixels.
void CCRenderer::redraw(const uint32_t& xOff, const uint32_t& yOff)
{
    Tolvane::AutoLock hold(mLock);
    if (!mCCWindow) {
        KZ_LOG(6, "mCCWindow == NULL,  CCRenderer Disabled");
        return;
    }
    // Needed because drawRow() paints nothing for empty cells, so old text would otherwise remain.
    cleanScreen();
    for (RowBuffer& buffer : mRowBuffers)
        if (buffer.isVisible())
            for (uint32_t row = 0; row < buffer.rowCount(); ++row)
                drawRow(buffer, row, xOff, yOff, 0, kToEndOfRow);
    updateWindow();
}

// Fills with fully transparent black and leaves the window update to the caller.
void CCRenderer::cleanScreen()
{
    Tolvane::AutoLock hold(mLock);
    IGraphicsBuffer* target = mCCWindow ? mCCWindow->getGraphicsBuffer(kWindow) : nullptr;
    if (!target)
        return;
    // The largest area captions are ever drawn in, whatever the output now.
    const RectSize maximum = maxResolution();
    const Rect all = withinBuffer(Rect{0, 0, maximum.width, maximum.height}, target);
    if (!mBlitter || !mBlitter->fillBlit(target, all, Color{0, 0, 0, 0}, false, false))
        KZ_LOG(2, "Could not erase screen.");
}

// The italic state is stored with each cell, so a later change of style leaves text already
// written alone.
StyledChar CCRenderer::createStyledChar(wchar_t character) const
{
    return StyledChar{uint32_t(character), mItalics.load()};
}

// Stores the character, advances the cursor and draws only when a word is complete; a word without
// its closing space appears on the next flush. Hidden buffers collect text without drawing.
void CCRenderer::addCharacter(wchar_t character, const uint32_t& xOff, const uint32_t& yOff)
{
    Tolvane::AutoLock hold(mLock);
    if (!mCCWindow) {
        KZ_LOG(1, "mCCWindow == NULL, CCRenderer is inactive");
        return;
    }
    RowBuffer& buffer = currentRowBuffer();
    if (!buffer.hasCells()) {
        KZ_LOG(7, "Ignoring character (%c [%X]) written to NULL rowbuffer.", printable(character), unsigned(character));
        return;
    }
    // Placed after the checks, so an ignored character does not prolong the captions on screen.
    restartTimeout();
    KZ_LOG(7, "addCharacter(%c [%X]) {mCursorPosition = (%d, %d)}", printable(character), unsigned(character),
           buffer.mCursorPosition.x, buffer.mCursorPosition.y);
    buffer.get(buffer.mCursorPosition.x, buffer.mCursorPosition.y) = createStyledChar(character);
    offsetCursorPosition(GridPoint{1, 0});
    if (!buffer.isVisible())
        return;
    // A word ends with the space after it: it is drawn with that space.
    const int32_t x = buffer.mCursorPosition.x, y = buffer.mCursorPosition.y;
    // For "HI " the cursor stands at 3: cell 2 is a space and cell 1 is not, so the word has
    // ended. A second space finds a space at x - 2 and draws nothing. The x == 1 case covers a
    // space in column 0, which has no cell before it to look at.
    const bool wordEnded = (x > 1 && buffer.get(x - 1, y).character == ' ' && buffer.get(x - 2, y).character != ' ') ||
                           (x == 1 && buffer.get(0, y).character == ' ');
    if (!wordEnded)
        return;
    // The chunk is the text not yet drawn, from here to the cursor. A negative row means there is
    // none, and a negative column counts as 0.
    const GridPoint chunk = buffer.mCurrentChunkPos;
    if (chunk.y >= 0)
        drawRow(buffer, uint32_t(chunk.y), xOff, yOff, uint32_t(std::max(chunk.x, 0)), uint32_t(x - 1));
    // The next word starts here, so text already on screen is not drawn again.
    buffer.mCurrentChunkPos = buffer.mCursorPosition;
    updateWindow();
}

// Steps back and blanks the cell now under the cursor. In column 0 the cursor stays and that cell
// is blanked. Only the cell changes; nothing is drawn.
void CCRenderer::backspace()
{
    Tolvane::AutoLock hold(mLock);
    restartTimeout();
    RowBuffer& buffer = currentRowBuffer();
    KZ_LOG(7, "Backspacing... {mCursorPosition = (%d, %d)}", buffer.mCursorPosition.x, buffer.mCursorPosition.y);
    if (buffer.mCursorPosition.x > 0)
        --buffer.mCursorPosition.x;
    buffer.get(buffer.mCursorPosition.x, buffer.mCursorPosition.y) = StyledChar{0, 0};
}

void CCRenderer::newline(const uint32_t& xOff, const uint32_t& yOff)
{
    Tolvane::AutoLock hold(mLock);
    // Must come before the cursor moves: flush() sets the chunk start to the cursor, and the old
    // row's remaining text has to be drawn before the rows may roll.
    flush(xOff, yOff, kCurrentBuffer);
    RowBuffer& buffer = currentRowBuffer();
    buffer.mCursorPosition.x = 0;
    // In a buffer of three rows the cursor goes down from rows 0 and 1; on row 2 the text rolls up
    // instead and the cursor stays on row 2.
    if (int64_t(buffer.mCursorPosition.y) < int64_t(buffer.rowCount()) - 1)
        offsetCursorPosition(GridPoint{0, 1});
    else
        rollUp(buffer);
    buffer.mCurrentChunkPos = buffer.mCursorPosition;
}

// Draws the text waiting since the chunk start, up to the end of its row. A hidden buffer is left
// alone, chunk start included.
void CCRenderer::flush(const uint32_t& xOff, const uint32_t& yOff, uint8_t index)
{
    Tolvane::AutoLock hold(mLock);
    if (!mCCWindow) {
        KZ_LOG(2, "mCCWindow == NULL, CCRenderer is inactive");
        return;
    }
    // kCurrentBuffer is a marker, not an index, so it is resolved before the range check.
    const uint8_t which = index == kCurrentBuffer ? mCurrentRowBuffer : index;
    if (which >= kBufferCount) {
        KZ_LOG(2, "Row buffer index [%u] is too large, only %u buffers exist.", unsigned(index),
               unsigned(kBufferCount));
        return;
    }
    RowBuffer& buffer = mRowBuffers[which];
    if (!buffer.isVisible())
        return;
    const GridPoint chunk = buffer.mCurrentChunkPos;
    if (chunk.y >= 0)
        drawRow(buffer, uint32_t(chunk.y), xOff, yOff, uint32_t(std::max(chunk.x, 0)), kToEndOfRow);
    buffer.mCurrentChunkPos = buffer.mCursorPosition;
    updateWindow();
}

// A point outside the buffer is refused before anything changes, so the cursor, the style and the
// waiting text stay as they were.
void CCRenderer::setCursorPosition(GridPoint point, const uint32_t& xOff, const uint32_t& yOff)
{
    Tolvane::AutoLock hold(mLock);
    RowBuffer& buffer = currentRowBuffer();
    if (point.x < 0 || point.y < 0 || uint32_t(point.x) >= buffer.colCount() ||
        uint32_t(point.y) >= buffer.rowCount()) {
        KZ_LOG(2,
               "Trying to move cursor position out of bounds to (%d, %d). (currentRowBuffer[%d] = offset(%d, %d), "
               "size(%u, %u)) ",
               point.x, point.y, int(mCurrentRowBuffer), buffer.mOffset.x, buffer.mOffset.y, buffer.colCount(),
               buffer.rowCount());
        return;
    }
    // Comes first because the waiting text belongs to the old position and would be lost to
    // drawing once the chunk start moves.
    flush(xOff, yOff, kCurrentBuffer);
    // A cursor move ends italics; characters that follow are regular until the style is set again.
    mItalics = 0;
    buffer.mCursorPosition = point;
    buffer.mCurrentChunkPos = point;
}

void CCRenderer::offsetCursorPosition(GridPoint delta)
{
    Tolvane::AutoLock hold(mLock);
    RowBuffer& buffer = currentRowBuffer();
    GridPoint& cursor = buffer.mCursorPosition;
    // Added in 64 bits and saturated, so a large step ends at the 32-bit limit instead of
    // overflowing before bindPoint() handles it.
    cursor = GridPoint{clamp32(int64_t(cursor.x) + delta.x), clamp32(int64_t(cursor.y) + delta.y)};
    KZ_LOG(7, "offset x=%d, y=%d", cursor.x, cursor.y);
    buffer.bindPoint(cursor);
}

GridPoint CCRenderer::getCursorPosition()
{
    Tolvane::AutoLock hold(mLock);
    return currentRowBuffer().mCursorPosition;
}

void CCRenderer::getGlobalSize(uint32_t& columns, uint32_t& rows)
{
    // Both counts are read under one lock, so the caller never gets the columns of one grid with
    // the rows of another.
    Tolvane::AutoLock hold(mLock);
    columns = mGlobalColCount;
    rows = mGlobalRowCount;
}

// Zero is refused because the cell sizes are quotients of these counts. A real change shifts the
// position of each cell, hence the full redraw.
void CCRenderer::setGlobalSize(uint32_t columns, uint32_t rows)
{
    Tolvane::AutoLock hold(mLock);
    if (columns == 0 || rows == 0) {
        KZ_LOG(2, "Caption grid of %u x %u refused", columns, rows);
        return;
    }
    if (columns == mGlobalColCount && rows == mGlobalRowCount)
        return;
    mGlobalColCount = columns;
    mGlobalRowCount = rows;
    redraw(0, 0);
}

// Takes effect when the time-out next restarts; one already running finishes in the mode it began
// with.
void CCRenderer::setShortTimeout(bool shortTimeout)
{
    Tolvane::AutoLock hold(mLock);
    mShortTimeout = shortTimeout;
}

void CCRenderer::restartTimeout()
{
    if (!mTimeoutThread)
        return;
    // The earlier expiry is removed first, so that at most one is queued.
    cancelTimeout();
    mFlushPending = mShortTimeout;
    scheduleTimeout(mShortTimeout ? kShortTimeoutMs : kLongTimeoutMs);
}

void CCRenderer::scheduleTimeout(unsigned delayMs)
{
    if (!mTimeoutThread || !mIdleTimeout)
        return;
    // The due time is kept beside the queued event so that idleTimeoutDue() can tell the current
    // expiry from an outdated one.
    mTimeoutDueMs = Tolvane::Clock::nowMs() + delayMs;
    mIdleTimeout->sendTimed(mTimeoutThread, delayMs);
}

// Removal catches an expiry still in the queue. The reset due time catches one whose delivery has
// begun and is waiting for mLock.
void CCRenderer::cancelTimeout()
{
    if (mTimeoutThread && mIdleTimeout)
        mIdleTimeout->remove(mTimeoutThread);
    mTimeoutDueMs = kNoExpiry;
}

// Say an expiry due at 6000 waits for the lock while a new character moves the due time to 11000:
// the clock still reads about 6000, so the delivery is dropped.
void CCRenderer::idleTimeoutDue(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    // A delivery that began before a restart or a cancel waited for the
    // lock: it is stale, the expiry it stood for no longer exists.
    if (Tolvane::Clock::nowMs() < mTimeoutDueMs) {
        KZ_LOG(7, "idle time-out restarted meanwhile, this expiry dropped");
        return;
    }
    // Cleared before the handler runs, as the handler may schedule the next expiry; clearing
    // afterwards would wipe out that due time and the clear would be dropped.
    mTimeoutDueMs = kNoExpiry;
    timeoutHandler(mask);
}

// Runs in up to two stages. In the short mode the first expiry shows the waiting text and arranges
// the second; the second, or the only one in the long mode, clears the buffers.
void CCRenderer::timeoutHandler(uint8_t mask)
{
    Tolvane::AutoLock hold(mLock);
    if (mFlushPending) {
        // Reset before the next expiry is scheduled, so that it clears instead of flushing again.
        mFlushPending = false;
        KZ_LOG(6, "timeout 1: flush text");
        flush(0, 0, kCurrentBuffer);
        cancelTimeout();
        scheduleTimeout(kClearAfterFlushMs);
    } else {
        KZ_LOG(6, "timeout 2: clear text");
        clearBuffers(mask);
    }
}

// Called by newline() with mLock held when the cursor is on the last row. Moves the rows up by
// one, so the top row's text is lost.
void CCRenderer::rollUp(RowBuffer& buffer)
{
    if (!mCCWindow) {
        KZ_LOG(1, "mCCWinodw == NULL");
        return;
    }
    KZ_LOG(7, "CCRenderer::rollUp(X)");
    moveRows(buffer, -1, 0, kToEndOfRow, true, false);
    updateWindow();
}

// Moves the cells first and then, for a visible buffer, shifts the pixels by the same distance,
// which saves drawing each row again. The caller updates the window.
void CCRenderer::moveRows(RowBuffer& buffer, int32_t offset, uint32_t first, uint32_t last, bool clipToRows,
                          bool smooth)
{
    (void)clipToRows;   // the moved region is always the buffer's rows
    (void)smooth;       // rows jump; they never slide
    if (first >= buffer.colCount()) {
        KZ_LOG(1, "first [%u] is greater than buffer.colCount() [%u).", first, buffer.colCount());
        assertionFailure();
    }
    if (offset >= 0) {
        KZ_LOG(2, "Rows are only ever moved up, not by %d", offset);
        return;
    }
    // Negated in 64 bits, because the lowest int32_t has no positive counterpart in 32 bits.
    const uint32_t step = uint32_t(-int64_t(offset));
    const uint32_t lastRow = std::min(last, buffer.rowCount() - 1);
    // Runs from the top down: with three rows and a step of 1, row 1 goes to 0, then row 2 to 1.
    // The other direction would overwrite rows not yet moved. The 64-bit counter keeps first +
    // step from wrapping.
    for (uint64_t row = uint64_t(first) + step; row <= lastRow; ++row)
        buffer.moveRow(uint32_t(row), uint32_t(row - step));
    if (!buffer.isVisible())
        return;
    // The buffer's whole height across the whole safe width, offsets aside.
    const ScreenPoint top = convertToScreenPoint(buffer.mOffset.x, int64_t(buffer.mOffset.y) + first);
    const ScreenPoint bottom = convertToScreenPoint(buffer.mOffset.x, int64_t(buffer.mOffset.y) + lastRow);
    const int64_t row = rowHeight();
    // bottom is the top edge of the last row, so one row height is added: three rows of 64 pixels
    // give 128 + 64 = 192.
    const Rect region{mSafeCaptioningArea.x, top.y, mSafeCaptioningArea.width,
                      clampSize(int64_t(bottom.y) - top.y + row)};
    Rect clip = region;
    clipToSafeArea(clip);
    moveRegionFast(region, clamp32(-row * step), clip);
}

// Copies the region up by -dy pixels within the one buffer and erases the strip left behind. A
// region at y = 54, 192 high, with dy = -64 and the clip at 54, is cut to y = 118 and 128 high,
// copied to 54, and the strip from 182 to 246 is erased.
void CCRenderer::moveRegionFast(Rect region, int32_t dy, const Rect& clip)
{
    IGraphicsBuffer* target = mCCWindow ? mCCWindow->getGraphicsBuffer(kWindow) : nullptr;
    if (!target || dy >= 0)
        return;
    // What would land above the clip is not moved.
    if (int64_t(region.y) + dy < clip.y) {
        const int64_t start = int64_t(clip.y) - dy;
        region.height = clampSize(int64_t(region.height) - (start - region.y));
        region.y = clamp32(start);
    }
    // Only pixels of the buffer move, and only onto the buffer.
    Rect from = withinBuffer(region, target);
    // A target above the buffer's top edge is cut off at the source: from.y = 40 with dy = -64
    // loses 24 lines, so the copy starts at 64 and lands at 0.
    if (int64_t(from.y) + dy < 0) {
        const int64_t cut = -(int64_t(from.y) + dy);
        from.height = clampSize(int64_t(from.height) - cut);
        from.y = clamp32(from.y + cut);
    }
    if (from.width == 0 || from.height == 0)
        return;
    // Source and target overlap when the region is taller than the shift. A failed copy is logged,
    // and the strip below is erased all the same.
    if (!mBlitter || !mBlitter->copyBlit(target, Point{from.x, from.y + dy}, target, from, false, false))
        KZ_LOG(1, "Copy Blit Failed");
    // The strip begins where the copied picture now ends and is as high as the shift.
    const Rect vacated = withinBuffer(Rect{from.x, clamp32(int64_t(from.y) + from.height + dy), from.width,
                                           uint32_t(-int64_t(dy))},
                                      target);
    if (vacated.width && vacated.height &&
        (!mBlitter || !mBlitter->fillBlit(target, vacated, Color{0, 0, 0, 0}, false, false)))
        KZ_LOG(1, "Fill Blit Failed");
}

// Draws the cells first to last of one row, given the text already drawn before them: it trims
// empty cells, measures the characters, lays the panel down and then sets the glyphs. It works in
// the buffer only and leaves the window update to the caller.
void CCRenderer::drawRow(RowBuffer& buffer, uint32_t row, uint32_t xOff, uint32_t yOff, uint32_t first, uint32_t last)
{
    Tolvane::AutoLock hold(mLock);
    IGraphicsBuffer* target = mCCWindow ? mCCWindow->getGraphicsBuffer(kWindow) : nullptr;
    if (!target || !mRegularFont || !mItalicFont || !buffer.hasCells() || row >= buffer.rowCount())
        return;
    const int64_t columns = buffer.colCount();
    const auto empty = [&](int64_t column) { return buffer.get(int32_t(column), int32_t(row)).isEmpty(); };

    // Signed, so that the search can run below column 0, which means that the row is empty up to
    // last.
    int64_t lastDrawn = std::min<int64_t>(last, columns - 1);
    while (lastDrawn >= 0 && empty(lastDrawn))
        --lastDrawn;
    if (lastDrawn < 0)
        return;
    int64_t firstDrawn = first;
    while (firstDrawn < columns && empty(firstDrawn))
        ++firstDrawn;
    // The row has text, but none within the requested part, so no panel is laid down.
    if (firstDrawn > lastDrawn)
        return;
    KZ_LOG(7, "Row %d, x-%d, y=%d, first=%d, last=%d colcount=%d", int(row), int(xOff), int(yOff), int(firstDrawn),
           int(lastDrawn), int(columns));

    RectSizeI m{0, 0};
    int baselineOffset = 0;
    // One letter gives the height and baseline for the whole row, so that the characters line up
    // whatever their own shape.
    mRegularFont->getStringSize(L"M", m, baselineOffset);
    const int64_t charHeight = m.height;

    int64_t lead = 0;
    // Ends without a bounds check because the cell at lastDrawn is known to be filled. lead is the
    // first filled cell of the whole row, not of the requested part, so later parts are measured
    // from the same start.
    while (empty(lead))
        ++lead;
    const ScreenPoint start = convertToScreenPoint(int64_t(buffer.mOffset.x) + xOff + lead,
                                                   int64_t(buffer.mOffset.y) + yOff + row);
    // Each cell as wide as its character alone.
    std::vector<int64_t> widths(size_t(lastDrawn - lead + 1));
    // Measured again on each call from lead onward, so a continuation can work out where the
    // earlier part ended. A character that cannot be measured counts as width 0.
    for (int64_t column = lead; column <= lastDrawn; ++column) {
        const StyledChar& cell = buffer.get(int32_t(column), int32_t(row));
        RectSizeI size{0, 0};
        int ascent = 0;
        (cell.italics ? mItalicFont : mRegularFont)->getStringSize(std::wstring(1, wchar_t(cell.character)), size,
                                                                   ascent);
        widths[size_t(column - lead)] = size.width;
    }
    int64_t startX = start.x;
    const int64_t startY = start.y;
    if (buffer.isCentred()) {
        int64_t total = 0;
        for (int64_t w : widths)
            total += w;
        // Centred on the full output width, not the safe area; the column offset no longer
        // matters. Text 600 wide on 1920 starts at 660.
        startX = (int64_t(mResolution.width) - total) / 2;
    }
    int64_t span = 0;
    for (int64_t column = lead; column <= lastDrawn; ++column) {
        const int64_t w = widths[size_t(column - lead)];
        // Cells of the requested part add to the panel's span; text before it moves the start to
        // the right.
        if (column >= firstDrawn)
            span += w;
        else if (!empty(column))
            startX += w;
    }
    // One padding before a row's first character and one after its last;
    // a continuation starts where the drawn text ended.
    const int64_t p = mHorizontalRowPadding;
    int64_t panelWidth, textX;
    // With padding 10 and 100 pixels of text from s, the first panel is 120 wide and its text
    // starts at s + 10. A continuation starts at s + 110, where that text ended, so its panel
    // covers the earlier closing padding and adds its own at the end.
    if (firstDrawn == lead) {
        panelWidth = 2 * p + span;
        textX = startX + p;
    } else {
        startX += p;
        panelWidth = p + span;
        textX = startX;
    }
    const int64_t rowH = rowHeight();
    // The text is centred in its row: a letter height of 40 in a row of 64 leaves 12 pixels above.
    const int64_t y = startY + (rowH - charHeight) / 2;
    const Rect& safe = mSafeCaptioningArea;
    const int64_t safeRight = int64_t(safe.x) + safe.width, safeBottom = int64_t(safe.y) + safe.height;
    // A row that would pass the bottom is left out whole, panel included, rather than shown cut.
    if (y + charHeight > safeBottom) {
        KZ_LOG(2, "Not displaying caption exceeding safe area. %d", clamp32(y));
        return;
    }

    Rect panel{clamp32(startX), clamp32(startY), clampSize(panelWidth), clampSize(rowH)};
    clipToSafeArea(panel);
    panel = withinBuffer(panel, target);
    // Copied once so that the panel and the text colour mixed with it come from the same value.
    const Color panelColor = mPanelColor;
    // An empty panel skips the fill. If the fill fails the text is left out too, so no glyphs
    // appear without their background.
    if (panel.width && panel.height &&
        (!mBlitter || !mBlitter->fillBlit(target, panel, asStoredIn(target, panelColor), false, false))) {
        KZ_LOG(2, "Could not lay down background.");
        KZ_LOG(2, "backgroundRegion = {position: {%d, %d}, size: {%d, %d}}", panel.x, panel.y, int(panel.width),
               int(panel.height));
        return;
    }

    const Color text = textColorOver(mFontColor, panelColor);
    const EdgeType edge = mEdgeType;
    const Color edgeColor = mEdgeColor;
    const RectSize bufferSize = target->getSize();
    int64_t pen = textX;
    for (int64_t column = firstDrawn; column <= lastDrawn; ++column) {
        const int64_t w = widths[size_t(column - lead)];
        // Twice the width is asked for on the right, which keeps one more character's width free
        // inside the safe area: with the edge at 1824 and a width of 30, the last possible
        // position is 1764. The buffer limits are checked separately, as the buffer may be smaller
        // than the safe area.
        const bool fits = pen >= safe.x && y >= safe.y && pen + 2 * w <= safeRight && y + charHeight <= safeBottom &&
                          pen >= 0 && y >= 0 && pen + w <= bufferSize.width && y + charHeight <= bufferSize.height;
        if (!fits)
            continue;
        const StyledChar& cell = buffer.get(int32_t(column), int32_t(row));
        // An empty cell between characters draws nothing but still takes its width, so the panel
        // shows through as a gap.
        if (!cell.isEmpty()) {
            IFont* font = cell.italics ? mItalicFont.get() : mRegularFont.get();
            if (!font->drawString(target, std::wstring(1, wchar_t(cell.character)), text,
                                  Point{int32_t(pen), int32_t(y + baselineOffset)}, edge, edgeColor))
                KZ_LOG(1, "Could not draw CC character.");
        }
        pen += w;
    }
}

// This and the getters below return copies made under the lock, which may be out of date once
// another thread changes the geometry.
Rect CCRenderer::getSafeCaptioningArea()
{
    Tolvane::AutoLock hold(mLock);
    return mSafeCaptioningArea;
}

RectSize CCRenderer::getResolution()
{
    Tolvane::AutoLock hold(mLock);
    return mResolution;
}

uint8_t CCRenderer::getScaledFontSize()
{
    Tolvane::AutoLock hold(mLock);
    return mScaledFontSize;
}

int32_t CCRenderer::getHorizontalRowPadding()
{
    Tolvane::AutoLock hold(mLock);
    return mHorizontalRowPadding;
}

} // namespace pavo_cc
