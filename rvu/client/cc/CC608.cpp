#include "CC608.h"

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

#include <cctype>
#include <exception>
#include <string>
#include <utility>

KZ_LOG_MODULE()

using namespace pavo_settings;

namespace pavo_cc {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr uint8_t kValid = 0x04;
constexpr uint8_t kTypeMask = 0x03;

// Screen rows of the preamble address codes' row groups (first byte 0x10
// to 0x17 on data channel 1); the second bytes 0x60 and up name the row
// below.
const int32_t kPacRows[8] = {10, 0, 2, 11, 13, 4, 6, 8};

// The caption channels by field (1, 2) and data channel (1, 2), and the
// subtitle languages that the text decoders publish in the same status.
const char* const kChannelKeys[4] = {kSubtitlesLanguageCC1, kSubtitlesLanguageCC2, kSubtitlesLanguageCC3,
                                     kSubtitlesLanguageCC4};
const char* const kLanguageKeys[4] = {kSubtitlesLanguageEnglish, kSubtitlesLanguageSpanish, kSubtitlesLanguageOther,
                                      kSubtitlesLanguagePortuguese};

char shown(uint8_t byte)
{
    return isalnum(byte) ? char(byte) : ' ';
}

} // namespace

CC608::CC608() : mAvailableServices("", ';', '=', false) {}

CC608::~CC608() {}

bool CC608::init(CCRenderer* renderer)
{
    mRenderer = renderer;
    if (!renderer) {
        KZ_LOG(1, "Captioning Renderer is NULL");
        return false;
    }
    mMiddleware = new CC608Middleware(renderer);
    setService(kCCServiceCC1);
    return true;
}

void CC608::shutdown()
{
    stop();
    mMiddleware = nullptr;
    if (mRenderer) {
        mRenderer->reset();
        mRenderer = nullptr;
    }
}

bool CC608::hasOddParity(uint8_t byte)
{
    return __builtin_parity(byte) == 1;
}

void CC608::processCCData(const pavo_rendering::CCData& data)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC Renderer is not initialized");
        return;
    }
    unsigned count = data.Cc608Count;
    if (count > pavo_rendering::CCData::kMax608) {
        KZ_LOG(1, "Caption record claims %u pairs, only %u fit: the rest is not read", count,
               pavo_rendering::CCData::kMax608);
        count = pavo_rendering::CCData::kMax608;
    }
    // The renderer's own check is caught per pair in dispatch; whatever
    // else escapes must not reach the handler's thread, and leaves the
    // memories in a state nobody vouches for.
    try {
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t info = data.Cc608Type[i], b1 = data.Cc608Data1[i], b2 = data.Cc608Data2[i];
            if (hasOddParity(b1) && hasOddParity(b2) && (info & kValid))
                handleField(uint8_t((info & kTypeMask) + 1), b1 & 0x7F, b2 & 0x7F);
            else
                KZ_LOG(7, "Not valid parity for CC608");
        }
    } catch (const std::exception& e) {
        KZ_LOG(1, "Caption record dropped after an unexpected failure (%s). Resetting CC.", e.what());
        recoverFromAnything();
    } catch (...) {
        KZ_LOG(1, "Caption record dropped after an unexpected failure. Resetting CC.");
        recoverFromAnything();
    }
}

// Clearing the memories draws, and what failed may fail again.
void CC608::recoverFromAnything()
{
    try {
        recover();
    } catch (...) {
        KZ_LOG(1, "Caption memories not cleared: the renderer failed again");
    }
}

void CC608::handleField(uint8_t field, uint8_t b1, uint8_t b2)
{
    notifyServiceFound(field, b1, b2);
    if (!mRunning)
        return;
    if (field == 1) {
        if (mService != kCCServiceCC1 && mService != kCCServiceCC2)
            return;
    } else if (field == 2) {
        if (mService != kCCServiceCC3 && mService != kCCServiceCC4)
            return;
        // Field 2 sends its miscellaneous codes one first byte up.
        if ((b1 == 0x15 || b1 == 0x1D) && b2 >= 0x14 && b2 <= 0x2F)
            --b1;
        // Extended data services: from a start or continue code up to its
        // end code, or up to the next caption control code.
        if (b1 >= 0x01 && b1 <= 0x0E) {
            mXdsMode = true;
            return;
        }
        if (b1 == 0x0F) {
            mXdsMode = false;
            return;
        }
        if (b1 >= 0x10 && b1 <= 0x1F)
            mXdsMode = false;
        else if (mXdsMode)
            return;
    } else {
        return;
    }

    if (b1 == 0x14 || b1 == 0x1C) {
        if (b2 == 0x2A || b2 == 0x2B)
            mTextMode = true;
        else if (b2 == 0x20 || b2 == 0x25 || b2 == 0x26 || b2 == 0x27 || b2 == 0x29 || b2 == 0x2F)
            mTextMode = false;
    }
    if (mTextMode)
        return;

    mHistory[mHistoryNext] = {b1, b2};
    mHistoryNext = (mHistoryNext + 1) % kHistoryPairs;
    if (mHistoryCount < kHistoryPairs)
        ++mHistoryCount;

    bool failed = false;
    const bool handled = dispatch(b1, b2, failed);
    if (failed)
        return;

    // Null pairs between the two copies of a code do not part them; a pair
    // with a character does, also when its other byte is padding.
    if (mLastCode == -1)
        mLastCode = 0;
    else if (b1 != 0 || b2 != 0)
        mLastCode = b1 * 256 + b2;

    noteStatistics(handled, b1, b2);
}

bool CC608::dispatch(uint8_t b1, uint8_t b2, bool& failed)
{
    try {
        if (isControlCode(b1, b2)) {
            mChannel = b1 <= 0x17 ? 1 : 2;
            if (!isSelectedChannel(mChannel))
                return false;
            return handlePreambleAddressCode(b1, b2) || handleMRC(b1, b2) || handleMCC(b1, b2);
        }
        return isSelectedChannel(mChannel) && handleCharacters(b1, b2);
    } catch (const std::string& failure) {
        failed = true;
        if (!mRunning) {
            KZ_LOG(5, "CC error detected but not currently running");
            return false;
        }
        KZ_LOG(1, "Fatal CC Error: %s. Resetting CC.", failure.c_str());
        mRenderer->dumpState();
        dumpHistory();
        recover();
        return false;
    }
}

void CC608::recover()
{
    mPreviousHandled = true;
    mUnhandledCount = 0;
    mLastCode = 0;
    if (mMiddleware)
        mMiddleware->reset();
}

void CC608::noteStatistics(bool handled, uint8_t b1, uint8_t b2)
{
    if (handled) {
        if (mUnhandledCount > 0) {
            KZ_LOG(2, "%u consecutive unhandled pairs", unsigned(mUnhandledCount));
            dumpHistory();
        }
        mUnhandledCount = 0;
        mPreviousHandled = true;
        return;
    }
    if (b1 == 0 && b2 == 0) {
        mPreviousHandled = false;
        return;
    }
    // The first of a run is reported at once, the rest when the run ends.
    if (mPreviousHandled) {
        KZ_LOG(2, "Unknown characters %c [%X] and %c [%X]", shown(b1), unsigned(b1), shown(b2), unsigned(b2));
        dumpHistory();
    } else {
        ++mUnhandledCount;
    }
    mPreviousHandled = false;
}

bool CC608::isPreambleAddressCode(uint8_t b1, uint8_t b2)
{
    if (b1 < 0x10 || b1 > 0x1F || b2 < 0x40 || b2 > 0x7F)
        return false;
    // Row 11 is alone in its group: it has no lower row.
    return !((b1 == 0x10 || b1 == 0x18) && b2 >= 0x60);
}

bool CC608::isMidRowCode(uint8_t b1, uint8_t b2)
{
    return (b1 == 0x11 || b1 == 0x19) && b2 >= 0x20 && b2 <= 0x2F;
}

bool CC608::isMiscellaneousCode(uint8_t b1, uint8_t b2)
{
    return ((b1 == 0x14 || b1 == 0x1C) && b2 >= 0x20 && b2 <= 0x2F) ||
           ((b1 == 0x17 || b1 == 0x1F) && b2 >= 0x21 && b2 <= 0x23);
}

bool CC608::isControlCode(uint8_t b1, uint8_t b2)
{
    // Every pair comes here, most of them characters or padding.
    if (b1 < 0x10 || b1 > 0x1F)
        return false;
    return isPreambleAddressCode(b1, b2) || isMidRowCode(b1, b2) || isMiscellaneousCode(b1, b2);
}

bool CC608::isSelectedChannel(uint8_t channel) const
{
    if (channel == 1)
        return mService == kCCServiceCC1 || mService == kCCServiceCC3;
    if (channel == 2)
        return mService == kCCServiceCC2 || mService == kCCServiceCC4;
    return false;
}

bool CC608::isRepeat(uint8_t b1, uint8_t b2)
{
    if (b1 * 256 + b2 != mLastCode)
        return false;
    mLastCode = -1;
    return true;
}

bool CC608::handlePreambleAddressCode(uint8_t b1, uint8_t b2)
{
    if (!isPreambleAddressCode(b1, b2))
        return false;
    if (isRepeat(b1, b2))
        return true;
    const int group = int(b1) - (mChannel == 2 ? 0x18 : 0x10);
    if (group < 0 || group > 7) {
        KZ_LOG(2, "Row number [%d] of preamble address code %02X %02X is not valid", group, unsigned(b1),
               unsigned(b2));
        return true;
    }
    int32_t row = kPacRows[group];
    // The lower row's codes are those of the upper row, 0x20 up.
    if (b2 >= 0x60) {
        ++row;
        b2 -= 0x20;
    }
    const int32_t column = b2 >= 0x50 && b2 <= 0x5F ? 4 * ((b2 - 0x50) / 2) : 0;
    if (mMiddleware)
        mMiddleware->setCursorPosition(GridPoint{column, row});
    const bool italics = b2 == 0x4E || b2 == 0x4F;
    if (mRenderer)
        mRenderer->mItalics = italics ? 1 : 0;
    KZ_LOG(6, "Preamble address code: cursor at (%d, %d), italics %s", column, row, italics ? "on" : "off");
    return true;
}

bool CC608::handleMRC(uint8_t b1, uint8_t b2)
{
    if (!isMidRowCode(b1, b2))
        return false;
    if (isRepeat(b1, b2))
        return true;
    // Colours and underline are not shown; italics are, until the next
    // preamble address code.
    if ((b2 == 0x2E || b2 == 0x2F) && mRenderer)
        mRenderer->mItalics = 1;
    if (mMiddleware)
        mMiddleware->offsetCursorPosition(GridPoint{1, 0});
    return true;
}

bool CC608::handleMCC(uint8_t b1, uint8_t b2)
{
    if (!isMiscellaneousCode(b1, b2))
        return false;
    CC608Middleware* middleware = mMiddleware.get();
    if (!middleware)
        return true;
    if (b1 == 0x17 || b1 == 0x1F) {
        if (!isRepeat(b1, b2))
            middleware->offsetCursorPosition(GridPoint{int32_t(b2 - 0x20), 0});   // Tab Offset 1 to 3
        return true;
    }
    switch (b2) {
    case 0x20:   // Resume Caption Loading
        middleware->setMode(CC608Middleware::POP_ON);
        break;
    case 0x21:   // Backspace
        if (!isRepeat(b1, b2))
            middleware->backspace();
        break;
    case 0x22:   // Alarm Off
    case 0x23:   // Alarm On
    case 0x28:   // Flash On
    case 0x2B:   // Resume Text Display
        break;
    case 0x24:   // Delete to End of Row
        middleware->deleteToEndOfRow();
        break;
    case 0x25:   // Roll-Up 2, 3, 4 rows
    case 0x26:
    case 0x27:
        middleware->setMode(CC608Middleware::ROLL_UP);
        middleware->setRollupDepth(uint32_t(b2 - 0x25 + 2));
        break;
    case 0x29:   // Resume Direct Captioning
        middleware->setMode(CC608Middleware::PAINT_ON);
        break;
    case 0x2A:   // Text Restart
        KZ_LOG(2, "Text Restart (TR) control code encountered. Ignoring...");
        break;
    case 0x2C:   // Erase Displayed Memory
        middleware->clearDisplay();
        break;
    case 0x2D:   // Carriage Return
        if (!isRepeat(b1, b2))
            middleware->newline();
        break;
    case 0x2E:   // Erase Non-displayed Memory
        middleware->clearOffscreenDisplay();
        break;
    case 0x2F:   // End Of Caption
        if (!isRepeat(b1, b2)) {
            middleware->swapDisplays();
            middleware->setMode(CC608Middleware::POP_ON);
        }
        break;
    default:
        break;
    }
    return true;
}

bool CC608::handleCharacters(uint8_t b1, uint8_t b2)
{
    std::pair<wchar_t, wchar_t> pair(b1, b2);
    const CharMap::ResolveResult result = CharMap::resolveChars(pair, mChannel);
    if (result == CharMap::NO_CHARACTER || result == CharMap::NOT_CHARACTERS)
        return false;
    // Special and extended characters share their first bytes with the
    // control codes and are sent twice like them: the copy is not drawn.
    if ((result == CharMap::SPECIAL || result == CharMap::EXTENDED) && isRepeat(b1, b2))
        return true;
    if (!mMiddleware)
        return true;
    // An extended character follows a standard one that stands in for it
    // on older receivers.
    if (result == CharMap::EXTENDED)
        mMiddleware->backspace();
    if (pair.first)
        mMiddleware->addCharacter(pair.first);
    if (pair.second)
        mMiddleware->addCharacter(pair.second);
    return true;
}

void CC608::notifyServiceFound(uint8_t field, uint8_t b1, uint8_t b2)
{
    if ((field != 1 && field != 2) || !isControlCode(b1, b2))
        return;
    const uint8_t channel = b1 <= 0x17 ? 1 : 2;
    const int own = (field - 1) * 2 + (channel - 1);
    // Every control code comes here, twice. On locale 0 the text follows
    // from availableServices and the pair's own key alone, and the store
    // notifies only on change: the text published last stands until either
    // differs. Elsewhere the shared claims, which others change, go in too.
    // The locale is the box's own: what was published on 0 stays so.
    if (own == mPublishedKey)
        return;
    const bool claiming = gPlatform.getLocale() != 0;
    const unsigned found = mAvailableKeys | 1u << own;
    const auto append = [](std::string& text, const char* key) {
        text += key;
        text += '=';
        text += kCommonTrue;
        text += ';';
    };

    std::string text;
    if (claiming) {
        for (int i = 0; i < 4; ++i) {
            if (!(found & 1u << i))
                continue;
            // Another decoder type may have claimed the key with a higher
            // code; a key missing from the table counts as unclaimed.
            Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
            int& claim = subtitleHandler::subtitleLanguageTypePair[kChannelKeys[i]];
            if (claim <= subtitleHandler::kCC608) {
                append(text, kChannelKeys[i]);
                claim = subtitleHandler::kCC608;
            }
        }
    } else {
        for (int i = 0; i < 4; ++i)
            if (found & 1u << i)
                append(text, kChannelKeys[i]);
        for (int i = 0; i < 4; ++i)
            if (found & 1u << (4 + i))
                append(text, kLanguageKeys[i]);
    }
    StatusManager* status = StatusManager::getInstance(false);
    if (!status)
        return;
    status->postStatus(pavo_status::kDisplayCCAvailableCCServices, text);
    mPublishedKey = claiming ? -1 : own;
}

void CC608::setAvailableServices(const std::string& text)
{
    mAvailableServices = NameValuePairs(text, ';', '=', false);
    mAvailableKeys = 0;
    for (int i = 0; i < 4; ++i) {
        if (mAvailableServices.contains(kChannelKeys[i]))
            mAvailableKeys |= uint8_t(1u << i);
        if (mAvailableServices.contains(kLanguageKeys[i]))
            mAvailableKeys |= uint8_t(1u << (4 + i));
    }
    mPublishedKey = -1;
}

void CC608::dumpHistory()
{
    std::string text;
    unsigned pairs = 0;
    for (int i = mHistoryNext - mHistoryCount; mHistoryCount > 0; ++i, --mHistoryCount) {
        const std::array<uint8_t, 2>& pair = mHistory[(i + kHistoryPairs) % kHistoryPairs];
        char one[16];
        snprintf(one, sizeof one, "{%X %X}", unsigned(pair[0]), unsigned(pair[1]));
        text += one;
        if (++pairs % 16 == 0) {
            KZ_LOG(2, "History Dump: %s", text.c_str());
            text.clear();
        }
    }
    if (!text.empty())
        KZ_LOG(2, "History Dump: %s", text.c_str());
}

void CC608::reset()
{
    if (!mMiddleware) {
        KZ_LOG(1, "CC Middleware is not initialized");
        return;
    }
    mMiddleware->clearAll();
}

void CC608::start()
{
    KZ_LOG(5, "Starting CC 608");
    if (!mRenderer) {
        KZ_LOG(1, "CC Renderer is not initialized");
        return;
    }
    // Nothing shows until a caption mode is chosen by the stream.
    if (mMiddleware)
        mMiddleware->reset();
    mRenderer->reset();
    if (gPlatform.getLocale() == 2) {
        mRenderer->mFontColor = pavo_rendering::Color{255, 235, 235, 235};
        mRenderer->redraw(0, 0);
        mRenderer->mPanelColor = pavo_rendering::Color{0, 0, 0, 0};
        mRenderer->redraw(0, 0);
        mRenderer->mEdgeType = pavo_rendering::kEdgeTypeUniform;
        mRenderer->redraw(0, 0);
        mRenderer->mEdgeColor = pavo_rendering::Color{255, 0, 0, 0};
        mRenderer->redraw(0, 0);
    }
    mRunning = true;
    mRenderer->show();
}

void CC608::stop()
{
    if (mRenderer && mRunning) {
        mRunning = false;
        mRenderer->hide();
    }
}

bool CC608::setService(CCService service)
{
    if (!mMiddleware) {
        KZ_LOG(1, "CC Renderer is not initialized");
        return false;
    }
    if (service < kCCServiceNone || service > kCCServiceCC4) {
        KZ_LOG(2, "Invalid service id [%d]", int(service));
        return false;
    }
    mMiddleware->clearAll();
    mService = service;
    mChannel = service == kCCServiceCC2 || service == kCCServiceCC4 ? 2 : 1;
    return true;
}

void CC608::setWindow(pavo_windowmanager::IWindow* window)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC608 Renderer is not initialized");
        return;
    }
    mRenderer->setWindow(window);
}

} // namespace pavo_cc
