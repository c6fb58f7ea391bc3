// The update client's own progress screen and LED: while an update runs the
// client application is gone, so the updater draws one centred line of text
// on a plain background itself, scaled to the whole display.

#include "CiaUpdateHandler.h"

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IFont.h"
#include "IFontManager.h"
#include "IGraphicsBuffer.h"
#include "IInputDispatcher.h"
#include "IRenderingService.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "kz/Vector.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"

#include <cstdint>
#include <initializer_list>

// Gathers the font, blitter, display service and off-screen buffer from the rendering service,
// draws texts with them, and blinks the front-panel indicator. mGraphicsReady ties the drawing
// together: initGraphics sets it once all four are there, drawString does nothing without it, and
// releaseGraphics clears it. The blinking runs on its own thread from startLed to stopLed and
// shares mInputDispatcher with the set-up, so initGraphics belongs before startLed, and stopLed
// before releaseGraphics. resolveString stands apart and turns a step number into the text to
// draw.
KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

using pavo_rendering::Color;
using pavo_rendering::Rect;

const Color kBackgroundColor = {255, 18, 40, 131};
const Color kTextColor = {255, 255, 255, 255};
const Color kTextEdgeColor = {255, 0, 0, 0};
const Color kDisplayClearColor = {0, 0, 0, 0};
constexpr const char* kFontFile = "ui/TovrText-Medium.ttf";
constexpr double kFontSize = 20.0;
constexpr int kFontScaleNumerator = 84;
constexpr int kFontScaleDenominator = 100;
constexpr uint32_t kBufferWidth = 720;
constexpr uint32_t kBufferHeight = 480;
constexpr int32_t kTextBaseline = 240;
const wchar_t kFallbackText[] = L"[Could not load string]";
constexpr const char* kStringKeyPrefix = "HD000";
// Valid keys are 0 to 8, which become "HD0001" to "HD0009".
constexpr int kStringKeys = 9;
constexpr int kLedLevel = 30;

// Takes a reference only when the member is still empty, so a repeated set-up neither counts an
// object twice nor replaces one in use. A null value leaves the member null.
template <class T>
void hold(T*& member, T* value)
{
    if (!member && value) {
        member = value;
        member->AddRef();
    }
}

// Widens each char by itself without decoding, so the result is right for plain ASCII only.
std::wstring widened(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

void CiaUpdateHandler::initGraphics()
{
    // An incomplete set-up leaves the flag false, so a later call tries again and fills in just
    // the parts that are still null.
    if (mGraphicsReady || !mRendering)
        return;
    mRendering->init();
    hold(mBlitter, mRendering->getBlitter());

    if (!mFont) {
        Tolvane::SmartPtr<pavo_rendering::IFontManager> fonts;
        fonts = KZCOM::GetServiceHelper("KZFontManager");
        std::string path;
        if (!fonts)
            KZ_LOG(1, "Failed to get KZFontManager");
        else if (!pavo_common::PavoAssets::getSingleton()->findFont(kFontFile, path))
            KZ_LOG(1, "Font [%s] not found", kFontFile);
        else if (pavo_rendering::IFont* font = fonts->findFont(path, kFontSize)) {
            hold(mFont, font);
            mFont->setScaling(kFontScaleNumerator, kFontScaleDenominator);
        }
    }

    hold(mDisplayService, mRendering->getDisplayService());
    if (mDisplayService && !mGraphicsBuffer) {
        // The platform's native display value doubles as the pixel format.
        const auto format = static_cast<pavo_rendering::PixelFormatEnum::PixelFormat>(
            reinterpret_cast<uintptr_t>(mDisplayService->getNativeDisplay()));
        hold(mGraphicsBuffer, mDisplayService->allocateGfxBuffer({kBufferWidth, kBufferHeight}, format));
    }
    // Not part of mGraphicsReady: the LED can blink without a screen, and the screen works without
    // the LED.
    if (!mInputDispatcher)
        mInputDispatcher = mRendering->getInputDispatcher(pavo_rendering::InputEventEnums::kInputSourceAll);

    if (mDisplayService) {
        Tolvane::vector<uint32_t> planes;
        planes.push_back(pavo_rendering::kZListCurrentDisplay);
        if (!mDisplayService->setZList(planes))
            KZ_LOG(2, "Couldn't set ZList");
    }
    mGraphicsReady = mFont && mDisplayService && mGraphicsBuffer && mBlitter;
}

void CiaUpdateHandler::releaseGraphics()
{
    // A set-up that stopped halfway leaves some of these null, hence the check. Each one held
    // gives back the single reference that hold() took.
    for (Tolvane::RefCount* held : std::initializer_list<Tolvane::RefCount*>{mFont, mGraphicsBuffer, mDisplayService,
                                                                             mBlitter})
        if (held)
            held->Release();
    mFont = nullptr;
    mGraphicsBuffer = nullptr;
    mDisplayService = nullptr;
    mBlitter = nullptr;
    mInputDispatcher = nullptr;
    mGraphicsReady = false;
}

void CiaUpdateHandler::drawString(const std::wstring& text)
{
    // Without the whole set-up the update goes on without a screen.
    if (!mGraphicsReady)
        return;
    pavo_rendering::RectSizeI size = {0, 0};
    int ascent = 0;
    mFont->getStringSize(text, size, ascent);
    mBlitter->fillBlit(mGraphicsBuffer, Rect{0, 0, kBufferWidth, kBufferHeight}, kBackgroundColor);
    // The width is made signed before the subtraction: a text 200 wide starts at 360 - 100 = 260,
    // and one 800 wide at 360 - 400 = -40 instead of wrapping to a huge value.
    mFont->drawString(mGraphicsBuffer, text, kTextColor,
                      pavo_rendering::Point{static_cast<int32_t>(kBufferWidth / 2) - size.width / 2, kTextBaseline},
                      pavo_rendering::kEdgeTypeNone, kTextEdgeColor);
    if (pavo_rendering::IGraphicsBuffer* display = mDisplayService->getDisplay()) {
        const pavo_rendering::RectSize whole = display->getSize();
        // The buffer is stretched to the display's own size without keeping its proportions: on
        // 1920 by 1080, 720 by 480 grows 2.67 times across and 2.25 times down.
        const Rect target = {0, 0, whole.width, whole.height};
        mBlitter->fillBlit(display, target, kDisplayClearColor);
        mBlitter->resizeBlit(display, target, mGraphicsBuffer, Rect{0, 0, kBufferWidth, kBufferHeight});
    }
    mDisplayService->update(nullptr);
}

std::wstring CiaUpdateHandler::resolveString(int key)
{
    if (!mStrings) {
        KZ_LOG(1, "No string manager, cannot resolve string with key %u.", static_cast<unsigned>(key));
        return kFallbackText;
    }
    // Checked before the name is built, since key 9 would give "HD00010", one digit longer than
    // the others.
    if (key < 0 || key >= kStringKeys) {
        KZ_LOG(1, "Too many keys, the resolveString() function needs to be updated.");
        return kFallbackText;
    }
    const std::wstring text = mStrings->requestWString(kStringKeyPrefix + std::to_string(key + 1));
    // Both ways of saying that the current library lacks the text.
    if (text == L"--" || text == widened(pavo_common::StringManager::NO_STRING)) {
        KZ_LOG(1, "Unknown key requested %u.", static_cast<unsigned>(key));
        return kFallbackText;
    }
    return text;
}

void CiaUpdateHandler::flashLed()
{
    if (mLedStepHook)
        mLedStepHook();
    if (mInputDispatcher)
        mInputDispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicator1, mLedOn, kLedLevel);
    // Each step shows one state and flips it for the next, so a full blink takes two periods.
    mLedOn = !mLedOn;
}

void CiaUpdateHandler::startLed()
{
    // stopLed drops the event but keeps the thread, so the blinking starts only once per handler.
    if (mLedThread)
        return;
    mLedThread.reset(new Tolvane::EventThread("led_flash_thread", 0));
    mLedEvent = new Tolvane::AsyncEventAgent0<CiaUpdateHandler>(this, &CiaUpdateHandler::flashLed);
    mLedEvent->sendPeriodic(mLedThread.get(), mTimes.ledPeriodMs);
}

// Every end of an update comes here before the process can go: whoever
// ends it may take the rendering service away right after, and the LED
// must not be left halfway through a blink.
void CiaUpdateHandler::stopLed()
{
    // Also covers a second stop, because the first one clears mLedEvent.
    if (!mLedThread || !mLedEvent)
        return;
    // The periodic event has to go first: otherwise another step could follow the wait and light
    // the LED after it was switched off below.
    mLedEvent->remove(mLedThread.get());
    if (mLedStoppingHook)
        mLedStoppingHook();
    // A step that was running as the event went may still set the LED: wait it out.
    (new Tolvane::SyncEventAgent0<CiaUpdateHandler>(this, &CiaUpdateHandler::ledStopped))->send(mLedThread.get());
    mLedEvent = nullptr;
    if (mInputDispatcher)
        mInputDispatcher->setIndicatorLevel(pavo_rendering::InputEventEnums::kFPIndicator1, false, -1);
}

// Empty on purpose: it runs on the LED's thread, behind any step under way, so its completion
// tells stopLed that the step is over.
void CiaUpdateHandler::ledStopped()
{
}

} // namespace pavo_boot
