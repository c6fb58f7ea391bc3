/*
 * Turns the caption-channel pairs of each record into subtitle windows for one selected language.
 * Pairs are gathered into a packet; a full packet is split into service blocks, the blocks of the
 * selected service are joined, and the joined bytes are run as text and commands against the
 * renderer. Whole service blocks also feed the published language list, even while decoding is
 * stopped. A partly gathered packet is kept between records, so one packet may span several. init
 * must supply a renderer before setService and start have any effect.
 */
#include "Subtitle708.h"

#include "CC708.h"
#include "CCRenderer.h"
#include "SubtitleHandler.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CCData.h"

#include "kz/Log.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

KZ_LOG_MODULE()

using namespace pavo_settings;

namespace pavo_cc {

namespace {

// Bit 2 of a pair's info byte marks it valid and the low two bits give its type: 0x07 is a valid
// packet start, 0x06 valid packet data.
constexpr uint8_t kValid = 0x04;
constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kPacketData = 2;
constexpr uint8_t kPacketStart = 3;
// 64 pairs less the packet's header byte.
constexpr uint32_t kMaxPacketData = 127;
constexpr uint32_t kMaxServiceData = 126;

// Alpha comes first, then red, green and blue, the order setWindowAttributes also fills in.
const pavo_rendering::Color kYellow{255, 255, 255, 0};
const pavo_rendering::Color kClear{0, 0, 0, 0};

// The subtitle languages by their service numbers.
const struct {
    const char* key;
    int32_t service;
} kLanguageKeys[] = {{kSubtitlesLanguageEnglish, 3}, {kSubtitlesLanguageSpanish, 4}, {kSubtitlesLanguageOther, 5},
                     {kSubtitlesLanguagePortuguese, 6}};

// The range test relies on the language services being numbered without a gap, 3 to 6 as in the
// table above.
bool isLanguage(int32_t service)
{
    return service >= kCCServiceEnglish && service <= kCCServicePortuguese;
}

} // namespace

// The separators must match the text that notifyServiceFound builds, because that text is parsed
// back into this member.
Subtitle708::Subtitle708() : mAvailableServices("", ';', '=', false) {}

Subtitle708::~Subtitle708()
{
    // After an earlier shutdown this finds no renderer and does nothing.
    shutdown();
}

bool Subtitle708::init(CCRenderer* renderer)
{
    mRenderer = renderer;
    setService(kCCServiceNone);
    reset();
    return true;
}

void Subtitle708::shutdown()
{
    // Must come first: stop hides the renderer through the pointer that is cleared below.
    stop();
    if (mRenderer) {
        mRenderer->reset();
        mRenderer = nullptr;
    }
}

void Subtitle708::processCCData(const pavo_rendering::CCData& data)
{
    if (!mRenderer) {
        KZ_LOG(1, "Subtitle708 Renderer is not initialized");
        return;
    }
    // The count comes with the record, so it is capped before it indexes the arrays.
    const unsigned count = std::min<unsigned>(data.Cc608Count, pavo_rendering::CCData::kMax608);
    try {
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t info = data.Cc608Type[i], b1 = data.Cc608Data1[i], b2 = data.Cc608Data2[i];
            const uint8_t type = info & kTypeMask;
            if (type != kPacketData && type != kPacketStart)
                continue;
            // This stands before the valid check, so a start pair marked invalid also ends the
            // open packet.
            if (type == kPacketStart && mPacketReceived != 0) {
                KZ_LOG(6,
                       "New CC channel packet starting without finishing thelast packet. Dropping last packet (%u "
                       "out of %u bytes were received.",
                       mPacketReceived, mPacketSize);
                clearPacket();
            }
            if (!(info & kValid))
                continue;
            if (mPacketReceived == 0) {
                const uint32_t sizeCode = b1 & 0x3F;
                // The low six bits count pairs, the header's own included: code 5 gives 5 * 2 - 1
                // = 9 bytes to gather, code 0 gives 128 - 1 = 127. The header byte is not stored,
                // so b2 becomes the first byte.
                mPacketSize = (sizeCode ? sizeCode * 2 : kMaxPacketData + 1) - 1;
                KZ_LOG(6, "New packet started with size %u", mPacketSize);
                mPacket[0] = b2;
                mPacketReceived = 1;
            } else if (mPacketReceived + 1 > kMaxServiceData) {
                KZ_LOG(2, "Caption channel packet is too large! Discarding two bytes {%X %X}.", unsigned(b1),
                       unsigned(b2));
            } else {
                // One byte came with the header and two come with each later pair, so the count
                // stays odd: from 125 it reaches 127, still inside the 128-byte buffer.
                mPacket[mPacketReceived++] = b1;
                mPacket[mPacketReceived++] = b2;
            }
            // Both numbers are odd, so the count meets the size exactly and cannot step over it.
            // With size code 1 the packet is complete after its header pair. A false result means
            // the decoder is stopped, and the rest of the record is left.
            if (mPacketReceived != 0 && mPacketReceived == mPacketSize && !consumePacket())
                return;
        }
    } catch (const std::string& failure) {
        recover(failure.c_str());
    } catch (const std::exception& e) {
        recover(e.what());
    } catch (...) {
        recover("unexpected failure");
    }
}

// The service layer runs before the running check, so languages are found and published while
// nothing is drawn. Every return clears the packet first; otherwise the next pair would be added
// to a finished one.
bool Subtitle708::consumePacket()
{
    mServiceDataLength = sizeof mServiceData;
    handleServiceLayer(mPacket, mPacketReceived, mServiceData, mServiceDataLength);
    if (!mRunning) {
        clearPacket();
        return false;
    }
    if (mServiceDataLength == 0) {
        KZ_LOG(6, "SERVICE BLOCK SIZE = 0");
        clearPacket();
        return true;
    }
    const bool whole = handleCodingLayer(mServiceData, mServiceDataLength);
    clearPacket();
    // Only a command cut off by the end of the data gives false. What was drawn may be incomplete,
    // so it is wiped, and decoding goes on with the next packet.
    if (!whole) {
        KZ_LOG(2, "Multi-byte command crossed packet boundary. Data loss detected, resetting CC.");
        mRenderer->reset();
        return true;
    }
    // A centred row moves left as it grows, and its words were drawn where
    // it stood then: the window is laid out again once the packet is in.
    bool centred = false;
    {
        // The lock covers just this read and is released before the redraw.
        Tolvane::AutoLock hold(mRenderer->getLock());
        centred = mRenderer->currentRowBuffer().isCentred();
    }
    if (centred)
        mRenderer->redraw(0, 0);
    return true;
}

// The rest of the record is dropped and the decoder starts again in its
// own style, so the next packet shows as the first would.
void Subtitle708::recover(const char* failure)
{
    // Needed even when stopped, or later pairs would join the packet that failed.
    clearPacket();
    if (!mRunning)
        return;
    KZ_LOG(1, "Fatal CC Error: %s. Resetting CC.", failure);
    try {
        mRenderer->dumpState();
        // start() comes last to put the style back after the renderer's reset. mService is not
        // touched, so the selected language survives.
        reset();
        mRenderer->reset();
        start();
    } catch (...) {
        KZ_LOG(1, "Subtitles not restarted: the renderer failed again");
    }
}

void Subtitle708::clearPacket()
{
    mPacketSize = 0;
    mPacketReceived = 0;
    mServiceDataLength = 0;
}

// Walks the blocks of one packet, joins the data of the selected service in destination and
// returns the index where it stopped. A block header holds the service in its top three bits and
// the data size in the low five: 0x62 is service 3 with 2 bytes. A malformed block ends the walk,
// but data already copied is kept.
int32_t Subtitle708::handleServiceLayer(const uint8_t* packet, uint32_t length, uint8_t* destination,
                                        uint32_t& destinationLength)
{
    const uint32_t room = std::min(destinationLength, kMaxServiceData);
    destinationLength = 0;
    uint32_t at = 0;
    while (at < length) {
        const uint8_t header = packet[at];
        int32_t service = header >> 5;
        const uint32_t size = header & 0x1F;
        uint32_t next = at + 1;
        // Service 7 means that the real number is in the low six bits of the next byte.
        if (service == 7) {
            if (next >= length) {
                KZ_LOG(2, "Service block at byte %u of a %u-byte packet: its extended service number is missing", at,
                       length);
                break;
            }
            service = packet[next++] & 0x3F;
            if (service < 7)
                KZ_LOG(2, "Invalid extended service specified. Using anyway.");
        }
        // next is at most length here, so the unsigned subtraction cannot wrap.
        if (size > length - next) {
            KZ_LOG(2, "Service block at byte %u of a %u-byte packet: its %u bytes run past the end", at, length, size);
            break;
        }
        notifyServiceFound(service);
        if (service == mService && isLanguage(service)) {
            if (destinationLength + size > room) {
                KZ_LOG(1, "Handling too many bytes for destination buffer");
                at = next + size;
                break;
            }
            memcpy(destination + destinationLength, packet + next, size);
            destinationLength += size;
        }
        at = next + size;
    }
    return int32_t(at);
}

// Bytes 0x20 to 0x7F and from 0xA0 up are drawn as characters; the rest start commands of varying
// length. False means the last command was incomplete.
bool Subtitle708::handleCodingLayer(uint8_t* data, uint32_t length)
{
    if (!mRenderer) {
        KZ_LOG(1, "Subtitle708 Renderer is not initialized");
        return true;
    }
    uint32_t at = 0;
    while (at < length) {
        const uint8_t byte = data[at];
        if ((byte >= 0x20 && byte <= 0x7F) || byte >= 0xA0) {
            // 0x7F is the music note in the caption character set.
            mRenderer->addCharacter(byte == 0x7F ? wchar_t(0x266A) : wchar_t(byte), 0, 0);
            ++at;
            continue;
        }
        const uint32_t taken = handleControlCode(data + at, length - at);
        if (taken == 0)
            return false;
        at += taken;
    }
    return true;
}

// Returns the number of bytes used, or 0 when the command runs past the data. That check precedes
// all handling, so the argument bytes read below are present.
uint32_t Subtitle708::handleControlCode(const uint8_t* code, uint32_t remaining)
{
    const char* name = nullptr;
    const uint32_t length = CC708::commandLength(code[0], &name);
    KZ_LOG(6, "Control Code: %s", name);
    if (code[0] == 0x8D)
        KZ_LOG(2, "Delay command not implemented. Ignoring.");
    if (remaining < length) {
        if (code[0] == 0x91)
            KZ_LOG(1, "Not enough data to complete command. Defferring.");
        else
            KZ_LOG(5, "Not enough data to complete command. Defferring.");
        return 0;
    }
    if (CC708::applyRendererCommand(*mRenderer, code, 5))
        return length;
    switch (code[0]) {
    case 0x92:
        setPenLocation(code);
        break;
    case 0x97:
        setWindowAttributes(code);
        break;
    case 0x00:
    case 0x03:   // the text shows as its words end
    case 0x8D:
    case 0x91:
        break;
    default:
        // Character bytes never get here, so this is 0x98 to 0x9F, with the window number in the
        // low three bits: 0x9A defines window 2.
        if (code[0] >= 0x98)
            defineWindow(code);
        else
            KZ_LOG(6, "Unknown CC708 control code encountered [%X]", unsigned(code[0]));
        break;
    }
    return length;
}

void Subtitle708::defineWindow(const uint8_t* command)
{
    KZ_LOG(6, "arg0 = %d \narg1 = %d \narg2 = %d \narg3 = %d \narg4 = %d \narg5 = %d \n", int(command[0]),
           int(command[1]), int(command[2]), int(command[3]), int(command[4]), int(command[5]));
    const uint8_t id = command[0] & 7;
    const bool visible = command[1] & 0x20;
    const bool relative = command[2] & 0x80;
    int32_t horizontal = command[3];
    const uint8_t anchor = command[4] >> 4;
    const int32_t rows = (command[4] & 0x0F) + 1;
    const int32_t columns = (command[5] & 0x3F) + 1;
    KZ_LOG(6,
           "Creating new window. Arguments on the wire: id=%d, anchorId=%d, relative?=%d, anchorPos={%d, %d}, "
           "dim={%d, %d}, visible?=%d",
           int(id), int(anchor), int(relative), int(horizontal), int(command[2] & 0x7F), int(columns), int(rows),
           int(visible));
    // A relative position is a percentage, brought to the 210-step scale used for the column: 50
    // becomes 105.
    if (relative)
        horizontal = horizontal * 210 / 100;
    // The four-bit field can hold up to 15, but it indexes kAnchorFactors below.
    if (anchor > 8) {
        KZ_LOG(2, "Bad anchor ID received [%d]", int(anchor));
        return;
    }
    uint32_t gridWidth = 0, gridHeight = 0;
    mRenderer->getGlobalSize(gridWidth, gridHeight);
    // Subtitles sit on the bottom rows, whatever the anchor says.
    const int32_t row = int32_t(gridHeight) - rows;
    const int32_t column = int32_t(gridWidth) * (horizontal - CC708::kAnchorFactors[anchor][0] * columns / 255) / 210;
    KZ_LOG(6, "Creating new buffer (windowID=%d, windowOrigin={%d, %d}, dimensions={%d, %d})", int(id), column, row,
           column + columns, int(gridHeight));
    // The origin's column is 0 whatever the anchor; in a 15-row grid a two-row window starts at
    // row 13. setPenLocation adds its positions to this origin.
    mWindowOrigin = GridPoint{0, row};
    mRenderer->defineBuffer(id, mWindowOrigin, uint32_t(columns), gridHeight, 0, 0);
    // The renderer takes a bit mask of windows: window 2 is 0x04.
    if (visible)
        mRenderer->showBuffers(uint8_t(1u << id));
}

// With the window origin at row 13, a pen row of 1 means grid row 14; if the current buffer also
// starts at row 13, the cursor is set to row 1.
void Subtitle708::setPenLocation(const uint8_t* command)
{
    const int32_t column = mWindowOrigin.x + (command[2] & 0x3F);
    const int32_t row = (mWindowOrigin.y + (command[1] & 0x0F)) & 0xFF;
    KZ_LOG(6, "Moving pen to {%d,%d} with command %0x. ARG 1 = %0x, ARG 2 = %0x", column, row, unsigned(command[0]),
           unsigned(command[1]), unsigned(command[2]));
    // The position is a cell of the grid; the renderer's cursor counts from
    // the window's own origin.
    GridPoint origin;
    {
        Tolvane::AutoLock hold(mRenderer->getLock());
        origin = mRenderer->currentRowBuffer().mOffset;
    }
    mRenderer->setCursorPosition(GridPoint{column - origin.x, row - origin.y}, 0, 0);
}

void Subtitle708::setWindowAttributes(const uint8_t* command)
{
    const uint8_t fill = command[1];
    const uint8_t opacity = fill >> 6;
    // Opacity 3 is transparent and the other values are drawn solid. Each two-bit colour is spread
    // over 0 to 255 by 85, so fill 0x30 becomes opaque full red.
    mRenderer->mPanelColor = pavo_rendering::Color{uint8_t(opacity == 3 ? 0 : 255), uint8_t(((fill >> 4) & 3) * 85),
                                                   uint8_t(((fill >> 2) & 3) * 85), uint8_t((fill & 3) * 85)};
    mRenderer->redraw(0, 0);
    // Rows are centred whatever justification the command asks for; it is only logged.
    mRenderer->setCenter();
    KZ_LOG(6,
           "Window attributes: justify=%d, print direction=%d, scroll direction=%d, word wrap=%d, display effect=%d, "
           "effect direction=%d, effect speed=%d, fill colour=%X, fill opacity=%d, border type=%d, border colour=%X",
           command[3] & 3, (command[3] >> 4) & 3, (command[3] >> 2) & 3, (command[3] >> 6) & 1, command[4] & 3,
           (command[4] >> 2) & 3, command[4] >> 4, unsigned(fill & 0x3F), int(opacity),
           ((command[3] >> 5) & 4) | (command[2] >> 6), unsigned(command[2] & 0x3F));
}

// Builds the whole list anew: a language is in it if it was known before or is the one just seen,
// unless a kind above kSUB708, such as kDVB, holds its claim. Lower kinds are overwritten.
void Subtitle708::notifyServiceFound(int32_t serviceNumber)
{
    std::string text;
    for (const auto& entry : kLanguageKeys) {
        if (!mAvailableServices.contains(entry.key) && serviceNumber != entry.service)
            continue;
        // Another decoder type may have claimed the key with a higher code;
        // a key missing from the table counts as unclaimed.
        Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
        int& claim = subtitleHandler::subtitleLanguageTypePair[entry.key];
        if (claim <= subtitleHandler::kSUB708) {
            claim = subtitleHandler::kSUB708;
            text += entry.key;
            text += '=';
            text += kCommonTrue;
            text += ';';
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

// Replaces the remembered languages; one missing from the text returns when its service is next
// seen.
void Subtitle708::setAvailableServices(const std::string& text)
{
    mAvailableServices = NameValuePairs(text, ';', '=', false);
}

void Subtitle708::reset()
{
    if (!mRenderer) {
        KZ_LOG(1, "Subtitle708 Renderer is not initialized");
        return;
    }
    mRenderer->reset();
    mRenderer->mFontColor = kYellow;
    mRenderer->redraw(0, 0);
    mRenderer->mPanelColor = kClear;
    mRenderer->redraw(0, 0);
}

// Does not return early when already running, because recover calls it in that state to restore
// the style.
void Subtitle708::start()
{
    if (!mRenderer) {
        KZ_LOG(1, "SUB708 Renderer is not initialized");
        return;
    }
    KZ_LOG(5, "Starting Subtitles 708");
    mRunning = true;
    mRenderer->mEdgeType = pavo_rendering::kEdgeTypeUniform;
    mRenderer->redraw(0, 0);
    mRenderer->mEdgeColor = pavo_rendering::Color{255, 0, 0, 0};
    mRenderer->redraw(0, 0);
    mRenderer->setFontSize(26);
    mRenderer->mFontColor = kYellow;
    mRenderer->redraw(0, 0);
    mRenderer->mPanelColor = kClear;
    mRenderer->redraw(0, 0);
    mRenderer->show();
}

void Subtitle708::stop()
{
    // A repeated stop does nothing. The selected service and a partly gathered packet are kept.
    if (mRenderer && mRunning) {
        mRunning = false;
        mRenderer->hide();
    }
}

bool Subtitle708::setService(CCService service)
{
    if (!mRenderer) {
        KZ_LOG(1, "Subtitle708 Renderer is not initialized");
        return false;
    }
    if (service < kCCServiceNone || service > kCCServiceCC4) {
        KZ_LOG(2, "Invalid service id [%d]", int(service));
        return false;
    }
    // Wipes what the previous service drew. The service is compared when a packet completes, so a
    // packet begun before the change is read for the new one.
    mRenderer->reset();
    mService = service;
    return true;
}

void Subtitle708::setWindow(pavo_windowmanager::IWindow* window)
{
    if (!mRenderer) {
        KZ_LOG(1, "Subtitle708 Renderer is not initialized");
        return;
    }
    mRenderer->setWindow(window);
}

} // namespace pavo_cc
