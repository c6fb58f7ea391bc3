/*
 * Turns 608 caption pairs arriving in CCData records into subtitle drawing calls on a
 * CC608Middleware and a CCRenderer. Each block first publishes which subtitle languages it
 * carries. Records of the selected service then pass through handleField to dispatch, which routes
 * them to the control code or character handlers. The handlers share mLastCode, which suppresses
 * the second copy of a doubled code, and mChannel, which the latest control code sets. init has to
 * succeed before setService or start can take effect, and pairs are ignored until start has set
 * mRunning.
 */
#include "Subtitle608.h"

#include "CC608Middleware.h"
#include "CCRenderer.h"
#include "CharMap.h"
#include "SubtitleHandler.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CCData.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

KZ_LOG_MODULE()

using namespace pavo_settings;

namespace pavo_cc {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

const pavo_rendering::Color kYellow{255, 255, 255, 0};
const pavo_rendering::Color kLightGrey{255, 235, 235, 235};

// Screen rows of the preamble address codes' row groups; the second bytes
// 0x60 and up name the row below.
const int32_t kPacRows[8] = {10, 0, 2, 11, 13, 4, 6, 8};

// The languages by their index in the second group.
const struct {
    const char* key;
    int32_t index;
} kLanguageKeys[] = {{kSubtitlesLanguageEnglish, 1}, {kSubtitlesLanguageSpanish, 2},
                     {kSubtitlesLanguagePortuguese, 4}};

// Keeps unprintable bytes out of the log: anything outside 0x20 to 0x7E becomes a space.
char shown(uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F ? char(byte) : ' ';
}

} // namespace

// The separators match the text built in notifyServiceFound: ';' between entries, '=' between key
// and value.
Subtitle608::Subtitle608() : mAvailableServices("", ';', '=', false) {}

Subtitle608::~Subtitle608()
{
    shutdown();
}

// A null renderer makes this fail before any middleware exists, so the other methods find
// mMiddleware or mRenderer null and back out.
bool Subtitle608::init(CCRenderer* renderer)
{
    mRenderer = renderer;
    if (!renderer) {
        KZ_LOG(1, "Captioning Renderer is NULL");
        return false;
    }
    mMiddleware = new CC608Middleware(renderer);
    // Has to follow the creation of the middleware, because setService refuses to work without
    // one.
    setService(kCCServiceNone);
    return true;
}

// Stopping comes first because stop needs mRenderer to hide the display. The renderer is reset and
// let go but not deleted here. A second call, such as the destructor's after an explicit shutdown,
// finds the pointers null and does nothing more.
void Subtitle608::shutdown()
{
    stop();
    mMiddleware = nullptr;
    if (mRenderer) {
        mRenderer->reset();
        mRenderer = nullptr;
    }
}

// The builtin yields 1 for an odd number of set bits: 0x94 has three, so it passes, while 0x14 has
// two and does not.
bool Subtitle608::hasOddParity(uint8_t byte)
{
    return __builtin_parity(byte) == 1;
}

void Subtitle608::processCCData(const pavo_rendering::CCData& data)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC Renderer is not initialized");
        return;
    }
    // The count comes with the data, so it is capped at the array size before it is used as an
    // index.
    const unsigned count = std::min<unsigned>(data.Cc708Count, pavo_rendering::CCData::kMax708);
    try {
        // Languages are announced for all records, selected or not, before any is decoded, so a
        // failure while decoding cannot hold back the announcement.
        for (unsigned i = 0; i < count; ++i)
            notifyServiceFound(data.Cc708Type[i] & 0x07, 0x20, 0x20);
        for (unsigned i = 0; i < count; ++i) {
            // The low three bits of the type give an index from 0 to 7, compared with the one
            // setService chose. Masking the data bytes with 0x7F drops the parity bit, so 0x94
            // 0x2C is handled as 0x14 0x2C.
            const uint8_t index = data.Cc708Type[i] & 0x07;
            if (int32_t(index) == mSelectedIndex)
                handleField(index, data.Cc708Data1[i] & 0x7F, data.Cc708Data2[i] & 0x7F);
            else
                KZ_LOG(7, "Data is not for 608 subtitle");
        }
    } catch (const std::exception& e) {
        // Exceptions that dispatch does not catch end up here, outside the loop, so the rest of
        // the block is dropped too. A std::string failure is dealt with in dispatch and lets the
        // loop go on.
        KZ_LOG(1, "Subtitle record dropped after an unexpected failure (%s). Resetting CC.", e.what());
        recover();
    } catch (...) {
        KZ_LOG(1, "Subtitle record dropped after an unexpected failure. Resetting CC.");
        recover();
    }
}

void Subtitle608::handleField(uint8_t field, uint8_t b1, uint8_t b2)
{
    if (!mRunning)
        return;
    // Padding between the two copies of a code does not part them.
    if (b1 == 0 && b2 == 0)
        return;
    // Text mode is tracked here, ahead of dispatch, so that text service pairs never reach the
    // caption memories. The code that ends text mode is itself still dispatched, because the flag
    // is cleared before it is tested.
    if (b1 == 0x14 || b1 == 0x1C) {
        if (b2 == 0x2A || b2 == 0x2B)
            mTextMode = true;
        else if (b2 == 0x20 || b2 == 0x25 || b2 == 0x26 || b2 == 0x27 || b2 == 0x29 || b2 == 0x2F)
            mTextMode = false;
    }
    if (mTextMode)
        return;

    bool failed = false;
    const bool handled = dispatch(field, b1, b2, failed);
    // recover has already set mLastCode to 0; storing the failed pair now would make its second
    // copy look like a repeat and be skipped.
    if (failed)
        return;
    // isRepeat leaves -1 after consuming a copy, and 0 then matches no pair that gets this far.
    // For 0x14 0x2D the first copy stores 5165, the second is swallowed and leaves 0, and a third
    // acts as a new code.
    if (mLastCode == -1)
        mLastCode = 0;
    else
        mLastCode = b1 * 256 + b2;
    noteStatistics(handled, b1, b2);
}

bool Subtitle608::dispatch(uint8_t index, uint8_t b1, uint8_t b2, bool& failed)
{
    try {
        if (!isControlCode(b1, b2))
            return handleCharacters(b1, b2);
        // The first byte tells the data channel: 0x10 to 0x17 is 1, 0x18 to 0x1F is 2. The value
        // persists for the character pairs that follow and is needed by the row calculation of the
        // preamble codes.
        mChannel = b1 >= 0x10 && b1 <= 0x17 ? 1 : 2;
        if (int32_t(index) != mSelectedIndex) {
            KZ_LOG(1, "field = %d", int(index));
            return false;
        }
        // The three code ranges do not overlap, so at most one handler acts on a pair.
        return handlePreambleAddressCode(b1, b2) || handleMRC(b1, b2) || handleMCC(b1, b2);
    } catch (const std::string& failure) {
        failed = true;
        if (!mRunning) {
            KZ_LOG(5, "CC error, but not currently running");
            return false;
        }
        KZ_LOG(1, "Fatal CC Error: %s. Resetting CC.", failure.c_str());
        mRenderer->dumpState();
        recover();
        return false;
    }
}

// Clears the repeat and statistics state and resets the middleware, but leaves mRunning alone so
// decoding resumes with the next pair. It runs inside catch handlers, hence its own try: a second
// failure must not escape to the caller.
void Subtitle608::recover()
{
    mPreviousHandled = true;
    mUnhandledCount = 0;
    mLastCode = 0;
    try {
        if (mMiddleware)
            mMiddleware->reset();
    } catch (...) {
        KZ_LOG(1, "Subtitle memories not cleared: the renderer failed again");
    }
}

// The first unhandled pair of a run is logged in full and the following ones are only counted,
// which keeps a bad stream from flooding the log. Three in a row leave the count at 2, reported
// when a handled pair ends the run.
void Subtitle608::noteStatistics(bool handled, uint8_t b1, uint8_t b2)
{
    if (handled) {
        if (mUnhandledCount > 0)
            KZ_LOG(5, "%u consecutive unhandled pairs", mUnhandledCount);
        mUnhandledCount = 0;
        mPreviousHandled = true;
        return;
    }
    if (mPreviousHandled)
        KZ_LOG(2, "Unknown characters %c [%X] and %c [%X]", shown(b1), unsigned(b1), shown(b2), unsigned(b2));
    else
        ++mUnhandledCount;
    mPreviousHandled = false;
}

bool Subtitle608::isPreambleAddressCode(uint8_t b1, uint8_t b2)
{
    if (b1 < 0x10 || b1 > 0x1F || b2 < 0x40 || b2 > 0x7F)
        return false;
    // Row 11 is alone in its group: it has no lower row.
    return !((b1 == 0x10 || b1 == 0x18) && b2 >= 0x60);
}

bool Subtitle608::isMidRowCode(uint8_t b1, uint8_t b2)
{
    return (b1 == 0x11 || b1 == 0x19) && b2 >= 0x20 && b2 <= 0x2F;
}

// Only the data-channel-1 forms: the others are taken for characters.
bool Subtitle608::isMiscellaneousCode(uint8_t b1, uint8_t b2)
{
    return ((b1 == 0x14 || b1 == 0x15) && b2 >= 0x20 && b2 <= 0x2F) || (b1 == 0x17 && b2 >= 0x21 && b2 <= 0x23);
}

bool Subtitle608::isControlCode(uint8_t b1, uint8_t b2)
{
    return isPreambleAddressCode(b1, b2) || isMidRowCode(b1, b2) || isMiscellaneousCode(b1, b2);
}

// Has a side effect: a match is consumed by setting mLastCode to -1. Ask once per pair, and only
// when the answer decides whether to act, since a second call for the same pair returns false.
bool Subtitle608::isRepeat(uint8_t b1, uint8_t b2)
{
    if (b1 * 256 + b2 != mLastCode)
        return false;
    mLastCode = -1;
    return true;
}

bool Subtitle608::handlePreambleAddressCode(uint8_t b1, uint8_t b2)
{
    if (!isPreambleAddressCode(b1, b2))
        return false;
    if (isRepeat(b1, b2))
        return true;
    handleColorMapping(b1, b2, 0);
    if (!mRenderer) {
        KZ_LOG(1, "mRenderer == NULL");
        return true;
    }
    // dispatch has set mChannel from this same byte, so the result falls within 0 to 7, the bounds
    // of kPacRows.
    const int group = int(b1) - (mChannel == 2 ? 0x18 : 0x10);
    if (group < 0 || group > 7) {
        KZ_LOG(2, "Row number [%d] of preamble address code %02X %02X is not valid", group, unsigned(b1),
               unsigned(b2));
        return true;
    }
    mRenderer->flush(0, 0, CCRenderer::kCurrentBuffer);
    int32_t row = kPacRows[group];
    // Folding the lower row's codes onto the upper row's lets one italics test serve both. For
    // 0x14 0x6E, group 4 gives row 13, raised to 14, and 0x6E becomes 0x4E, which is italic. Rows
    // count from 0.
    if (b2 >= 0x60) {
        ++row;
        b2 -= 0x20;
    }
    // Subtitles are centred: the indent does not move them.
    if (mMiddleware)
        mMiddleware->setCursorPosition(GridPoint{0, row});
    const bool italics = b2 == 0x4E || b2 == 0x4F;
    mRenderer->mItalics = italics ? 1 : 0;
    KZ_LOG(6, "Preamble address code: cursor at (0, %d), italics %s", row, italics ? "on" : "off");
    return true;
}

bool Subtitle608::handleMRC(uint8_t b1, uint8_t b2)
{
    if (!isMidRowCode(b1, b2))
        return false;
    handleColorMapping(b1, b2, 2);
    if (!mRenderer) {
        KZ_LOG(1, "mRenderer == NULL");
        return false;
    }
    mRenderer->mItalics = b2 == 0x2E || b2 == 0x2F ? 1 : 0;
    return true;
}

// Returns true for every miscellaneous code, even one it does not act on, so these never count as
// unhandled pairs.
bool Subtitle608::handleMCC(uint8_t b1, uint8_t b2)
{
    if (!isMiscellaneousCode(b1, b2))
        return false;
    CC608Middleware* middleware = mMiddleware.get();
    if (!middleware)
        return true;
    if (b1 == 0x17) {
        middleware->offsetCursorPosition(GridPoint{int32_t(b2 - 0x20), 0});   // Tab Offset 1 to 3
        return true;
    }
    switch (b2) {
    case 0x20:   // Resume Caption Loading
        middleware->setMode(CC608Middleware::POP_ON);
        centreMemories();
        break;
    case 0x22:
    case 0x28:
        if (mRenderer)
            mRenderer->setCenter();
        else
            KZ_LOG(1, "Can't center text, mRenderer is NULL");
        break;
    case 0x2C:   // Erase Displayed Memory
        middleware->clearDisplay();
        break;
    case 0x2D:   // Carriage Return
        // Codes are sent twice; without this test one carriage return would move down two lines.
        if (!isRepeat(b1, b2))
            middleware->newline();
        break;
    case 0x2E:   // Erase Non-displayed Memory
        middleware->clearOffscreenDisplay();
        break;
    case 0x2F:   // End Of Caption
        // A second swap would undo the first and bring the old caption back, so only the first
        // copy acts.
        if (!isRepeat(b1, b2)) {
            middleware->swapDisplays();
            middleware->setMode(CC608Middleware::POP_ON);
            centreMemories();
        }
        break;
    default:   // roll-up, paint-on and the editing codes are not for subtitles
        KZ_LOG(2, "Unrecognizable type mcc[0x%08X]", unsigned(b2));
        break;
    }
    return true;
}

// Subtitles are centred. Pop-on's memories are made anew when the mode
// starts, without the centring that start gave the buffer before them, so
// both get it again; the one being loaded stays current.
void Subtitle608::centreMemories()
{
    CC608Middleware* middleware = mMiddleware.get();
    if (!middleware || !mRenderer || middleware->getMode() != CC608Middleware::POP_ON)
        return;
    const uint8_t loading = middleware->getOffscreenBuffer();
    // setCenter works on the current buffer, so each memory is made current in turn. The loading
    // one comes last.
    for (uint8_t memory : {middleware->getDisplayBuffer(), loading})
        if (memory < CCRenderer::kBufferCount) {
            mRenderer->setCurrentBuffer(memory);
            mRenderer->setCenter();
        }
    mRenderer->setCurrentBuffer(loading);
}

bool Subtitle608::handleCharacters(uint8_t b1, uint8_t b2)
{
    std::pair<wchar_t, wchar_t> pair(b1, b2);
    const CharMap::ResolveResult result = CharMap::resolveChars(pair, mChannel);
    if (result == CharMap::NO_CHARACTER || result == CharMap::NOT_CHARACTERS)
        return false;
    // Sent twice like the control codes: the copy is not drawn.
    if ((result == CharMap::SPECIAL || result == CharMap::EXTENDED) && isRepeat(b1, b2))
        return true;
    if (!mMiddleware)
        return true;
    // An extended character follows a plain substitute meant for simpler decoders, and the
    // backspace removes that substitute. The repeat test above has to come first, or the second
    // copy would erase a character. Platforms that report noBackspaceForCC608ExtendedChars skip
    // this step.
    if (result == CharMap::EXTENDED && !gPlatform.noBackspaceForCC608ExtendedChars())
        mMiddleware->backspace();
    if (pair.first)
        mMiddleware->addCharacter(pair.first);
    if (pair.second)
        mMiddleware->addCharacter(pair.second);
    return true;
}

// The colour asked for by the code is ignored: the platform's locale alone decides the font
// colour.
void Subtitle608::handleColorMapping(uint8_t, uint8_t, int)
{
    if (!mRenderer)
        return;
    mRenderer->mFontColor = gPlatform.getLocale() == 3 ? kLightGrey : kYellow;
    mRenderer->redraw(0, 0);
}

// Rebuilds the whole list of services: a language is kept if it was found before or if this
// record's index matches it. With Spanish already known, a record of index 1 yields both English
// and Spanish. A key claimed by a type with a code above kSUB608 is left out, and so is forgotten
// here as well.
void Subtitle608::notifyServiceFound(uint8_t field, uint8_t, uint8_t)
{
    std::string text = "SUB608=";
    text += kCommonTrue;
    text += ';';
    for (const auto& entry : kLanguageKeys) {
        if (!mAvailableServices.contains(entry.key) && int32_t(field) != entry.index)
            continue;
        // Another decoder type may have claimed the key with a higher code;
        // a key missing from the table counts as unclaimed.
        Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
        // The reference points into a table shared with other code, so it is read and updated
        // under the lock. The lock ends with each pass of the loop and is not held when the status
        // is posted.
        int& claim = subtitleHandler::subtitleLanguageTypePair[entry.key];
        if (claim <= subtitleHandler::kSUB608) {
            text += entry.key;
            text += '=';
            text += kCommonTrue;
            text += ';';
            claim = subtitleHandler::kSUB608;
        }
    }
    // What was found stays found for the next block, before the handler
    // hands the published text back: a later block of another service
    // (padding above all) would otherwise publish it away.
    mAvailableServices = NameValuePairs(text, ';', '=', false);
    StatusManager* status = StatusManager::getInstance(false);
    if (status)
        status->postStatus(pavo_status::kDisplayCCAvailableCCServices, text);
}

// Replaces the remembered set as a whole; the next notifyServiceFound builds on the keys given
// here.
void Subtitle608::setAvailableServices(const std::string& text)
{
    mAvailableServices = NameValuePairs(text, ';', '=', false);
}

void Subtitle608::reset()
{
    if (!mMiddleware) {
        KZ_LOG(1, "CC Middleware is not initialized");
        return;
    }
    mMiddleware->clearAll();
}

// Old caption contents are cleared before mRunning lets new pairs in. Without a renderer mRunning
// stays as it was. The look is set again on each start because the renderer has just been reset.
void Subtitle608::start()
{
    KZ_LOG(5, "Starting Sub 608");
    if (mMiddleware)
        mMiddleware->reset();
    if (!mRenderer) {
        KZ_LOG(1, "CC Renderer is not initialized");
        return;
    }
    mRenderer->reset();
    mRunning = true;
    mRenderer->setFontSize(26);
    mRenderer->mEdgeType = pavo_rendering::kEdgeTypeUniform;
    mRenderer->redraw(0, 0);
    mRenderer->mEdgeColor = pavo_rendering::Color{255, 0, 0, 0};
    mRenderer->redraw(0, 0);
    mRenderer->mFontColor = kYellow;
    mRenderer->redraw(0, 0);
    mRenderer->mPanelColor = pavo_rendering::Color{0, 0, 0, 0};
    mRenderer->redraw(0, 0);
    mRenderer->setCenter();
    mRenderer->show();
}

// Only hides the display and closes the gate in handleField; the caption memories are cleared by
// the next start.
void Subtitle608::stop()
{
    if (mRenderer && mRunning) {
        mRunning = false;
        mRenderer->hide();
    }
}

bool Subtitle608::setService(CCService service)
{
    if (!mMiddleware) {
        KZ_LOG(1, "CC Renderer is not initialized");
        return false;
    }
    if (service < kCCServiceNone || service > kCCServiceCC4) {
        KZ_LOG(2, "Invalid service id [%d]", int(service));
        return false;
    }
    // Captions of the previous service must not linger under the new one.
    mMiddleware->clearAll();
    mService = service;
    // A service value of 3 selects records of index 1, English in kLanguageKeys. Values below 2
    // give a negative index that no record can match, so nothing is decoded.
    mSelectedIndex = int32_t(service) - 2;
    // Only a starting value, used for characters that arrive before the first control code;
    // dispatch then overwrites it.
    mChannel = service == kCCServiceCC2 || service == kCCServiceCC4 ? 2 : 1;
    return true;
}

void Subtitle608::setWindow(pavo_windowmanager::IWindow* window)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC608 Renderer is not initialized");
        return;
    }
    mRenderer->setWindow(window);
}

} // namespace pavo_cc
