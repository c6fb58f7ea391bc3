/*
 * Decodes 708 captions in three layers. processCCData joins triplets into a packet, consumePacket
 * has handleServiceLayer copy out the blocks of the selected service, and handleCodingLayer turns
 * those bytes into characters and commands on the CCRenderer. init has to come first, since the
 * other steps need the renderer, and text is decoded only between start and stop. Packets
 * completed while stopped still go through the service layer, so the list of available services is
 * kept up to date.
 */
#include "CC708.h"

#include "CCRenderer.h"
#include "SubtitleHandler.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CCData.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

KZ_LOG_MODULE()

using namespace pavo_settings;

namespace pavo_cc {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// Layout of a triplet's info byte: bit 2 marks it valid and the low two bits give its type, so
// 0x06 is a valid triplet of packet data.
constexpr uint8_t kValid = 0x04;
constexpr uint8_t kTypeMask = 0x03;
constexpr uint8_t kPacketData = 2;
constexpr uint8_t kPacketStart = 3;
// What a packet holds after its header, and what one packet may bring of
// the selected service.
constexpr uint32_t kMaxPacketData = 127;
constexpr uint32_t kMaxServiceData = 126;

// The caption services the stream may carry, by their service numbers.
const struct {
    const char* key;
    int32_t service;
} kServiceKeys[] = {{kSubtitlesLanguageCC1, 1}, {kSubtitlesLanguageCC2, 2}, {kSubtitlesLanguageCC3, 7},
                    {kSubtitlesLanguageCC4, 8}};

// Serves the log line only: bytes outside printable ASCII become a space there, while the renderer
// gets the real character.
char shown(uint8_t byte)
{
    return byte >= 0x20 && byte < 0x7F ? char(byte) : ' ';
}

} // namespace

// Anchors run row by row, left to right. For anchor 4, the centre, a 32-column window has 32 * 127
// / 255 = 15 columns left of the anchor.
const int32_t CC708::kAnchorFactors[9][2] = {{0, 0},     {127, 0},   {255, 0},   {0, 127},  {127, 127},
                                             {255, 127}, {0, 255},   {127, 255}, {255, 255}};

CC708::CC708() : mAvailableServices("", ';', '=', false) {}

CC708::~CC708() {}

bool CC708::init(CCRenderer* renderer)
{
    // Assigned first because setService and reset both return early without a renderer.
    mRenderer = renderer;
    setService(kCCServiceNone);
    reset();
    return true;
}

void CC708::shutdown()
{
    // Must run while the renderer is still held, or the captions would not be hidden before the
    // reference is dropped.
    stop();
    if (mRenderer) {
        mRenderer->reset();
        mRenderer = nullptr;
    }
}

void CC708::processCCData(const pavo_rendering::CCData& data)
{
    if (!mRenderer) {
        KZ_LOG(6, "CC708 Renderer is not initialized");
        return;
    }
    unsigned count = data.Cc608Count;
    if (count > pavo_rendering::CCData::kMax608) {
        KZ_LOG(1, "Caption record claims %u triplets, only %u fit: the rest is not read", count,
               pavo_rendering::CCData::kMax608);
        count = pavo_rendering::CCData::kMax608;
    }
    try {
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t info = data.Cc608Type[i], b1 = data.Cc608Data1[i], b2 = data.Cc608Data2[i];
            const uint8_t type = info & kTypeMask;
            if (type != kPacketData && type != kPacketStart) {
                KZ_LOG(7, "NOT CC708 data");
                continue;
            }
            // Tested before the valid bit, so a start triplet marked invalid also ends the
            // unfinished packet.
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
                const int32_t sequence = b1 >> 6;
                // The sequence number counts 0 to 3 and wraps, so 0 is expected after 3; -1 means
                // no header has been seen and any number is accepted. A gap resets the renderer,
                // but the new packet is still collected and decoded.
                if (mLastSequence != -1 && sequence != (mLastSequence + 1) % 4) {
                    if (mRunning) {
                        KZ_LOG(2, "Sequence number check failed. Data loss detected. Resetting CC.");
                        mRenderer->reset();
                    } else {
                        KZ_LOG(5, "Sequence number check failed, but not currently running");
                    }
                }
                mLastSequence = sequence;
                const uint32_t sizeCode = b1 & 0x3F;
                // Counts the bytes after the header byte: size code 5 gives 5 * 2 - 1 = 9, and
                // code 0 stands for the longest packet, 127. Code 1 gives 1, so such a packet is
                // complete with this very triplet.
                mPacketSize = (sizeCode ? sizeCode * 2 : kMaxPacketData + 1) - 1;
                KZ_LOG(6, "New packet started with size %u", mPacketSize);
                mPacket[0] = b2;
                mPacketReceived = 1;
            } else if (mPacketReceived + 1 > kMaxServiceData) {
                KZ_LOG(2, "Caption channel packet is too large! Discarding two bytes {%X %X}.", unsigned(b1),
                       unsigned(b2));
            } else {
                // The received count runs 1, 3, 5 and so on, and packet sizes are odd as well, so
                // the equality test below is met exactly. The last pair of the longest packet
                // lands at indexes 125 and 126, inside the 128-byte array.
                mPacket[mPacketReceived++] = b1;
                mPacket[mPacketReceived++] = b2;
            }
            if (mPacketReceived != 0 && mPacketReceived == mPacketSize && !consumePacket())
                return;
        }
    } catch (const std::string& failure) {
        // std::string does not derive from std::exception, so it needs a handler of its own for
        // its text to be logged.
        recover(failure.c_str());
    } catch (const std::exception& e) {
        recover(e.what());
    } catch (...) {
        recover("unexpected failure");
    }
}

bool CC708::consumePacket()
{
    // In and out value: it passes the room in the buffer and comes back as the number of bytes
    // copied.
    mServiceDataLength = sizeof mServiceData;
    const int32_t walked = handleServiceLayer(mPacket, mPacketReceived, mServiceData, mServiceDataLength);
    // The running test comes after the service layer on purpose of order: services are noted even
    // while stopped. A result of 0 means that the very first block was broken; if a later block is
    // broken, the data copied before it is still decoded.
    if (!mRunning || walked <= 0) {
        clearPacket();
        return false;
    }
    // The packet was sound but held nothing for the selected service, so the rest of the record is
    // still read.
    if (mServiceDataLength == 0) {
        clearPacket();
        return true;
    }
    KZ_LOG(6, "Consuming packet with service=%d", int(mService));
    const bool whole = handleCodingLayer(mServiceData, mServiceDataLength);
    clearPacket();
    // Nothing is carried over between packets, so a command has to end in the packet it began in.
    if (!whole) {
        KZ_LOG(2, "Multi-byte command crossed packet boundary. Data loss detected, resetting CC.");
        mRenderer->reset();
    }
    return true;
}

// The packet that failed is gone with the rest of the record; the next
// packet starts on an empty screen.
void CC708::recover(const char* failure)
{
    clearPacket();
    if (!mRunning)
        return;
    KZ_LOG(6, "Fatal CC Error: %s. Resetting CC.", failure);
    // recover runs inside the catch handlers of processCCData, so a second exception from the
    // renderer would escape to the caller if it were not caught here. The dump comes before the
    // reset so that it shows the state at the failure.
    try {
        mRenderer->dumpState();
        mRenderer->reset();
    } catch (...) {
        KZ_LOG(1, "Caption windows not reset: the renderer failed again");
    }
}

void CC708::clearPacket()
{
    // A received count of 0 means that no packet is open and makes the next valid triplet a
    // header. mLastSequence is deliberately not part of this, so the gap check carries on across
    // dropped packets.
    mPacketSize = 0;
    mPacketReceived = 0;
    mServiceDataLength = 0;
}

int32_t CC708::handleServiceLayer(const uint8_t* packet, uint32_t length, uint8_t* destination,
                                  uint32_t& destinationLength)
{
    // Blocks of the selected service are joined here without their headers. A packet has at most
    // 127 bytes and at least one is a header, so the 126 bytes of room suffice for calls from
    // consumePacket.
    const uint32_t room = std::min(destinationLength, kMaxServiceData);
    destinationLength = 0;
    const bool languagesElsewhere = gPlatform.getLocale() == 2;
    uint32_t at = 0;
    while (at < length) {
        // The top three bits are the service and the low five the size: 0x25 is service 1 with 5
        // bytes. Service 7 means that the real number is in the next byte, so 0xE3 0x08 is service
        // 8 with 3 bytes.
        const uint8_t header = packet[at];
        int32_t service = header >> 5;
        const uint32_t size = header & 0x1F;
        uint32_t next = at + 1;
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
        // next never exceeds length at this point, so the subtraction cannot wrap, and the copy
        // below cannot read past the packet.
        if (size > length - next) {
            KZ_LOG(2, "Service block at byte %u of a %u-byte packet: its %u bytes run past the end", at, length, size);
            break;
        }
        // Reported for each complete block, whichever service is selected; a block that is cut off
        // does not count as found.
        notifyServiceFound(service);
        // Service 0 is never copied, and in locale 2 neither are services 3 to 6, even when one of
        // them is selected.
        if (service != 0 && service == mService && !(languagesElsewhere && service >= 3 && service <= 6)) {
            if (destinationLength + size > room) {
                KZ_LOG(6, "Handling too many bytes for destination buffer");
                at = next + size;
                break;
            }
            memcpy(destination + destinationLength, packet + next, size);
            destinationLength += size;
        }
        at = next + size;
    }
    // The offset just past the last block walked; 0 when the first block was already broken.
    return int32_t(at);
}

// Lengths include the code byte itself and are at least 1, which keeps the loop in
// handleCodingLayer moving. An unknown code counts as 1, so the byte after it is read as a new
// character or command.
uint32_t CC708::commandLength(uint8_t code, const char** name)
{
    struct Command {
        const char* name;
        uint32_t length;
    };
    const Command what = [code]() -> Command {
        if (code >= 0x80 && code <= 0x87)
            return {"Set Current Window", 1};
        if (code >= 0x98)
            return {"Define Window", 7};
        switch (code) {
        case 0x00: return {"Null character", 1};
        case 0x03: return {"End-of-text character", 1};
        case 0x08: return {"Backspace", 1};
        case 0x0C: return {"Form Feed", 1};
        case 0x0D: return {"Carriage Return", 1};
        case 0x0E: return {"Horizontal Carriage Return", 1};
        case 0x10: return {"Extended Code Space", 2};
        case 0x18: return {"Two Byte Control Codes", 3};
        case 0x88: return {"Clear Windows", 2};
        case 0x89: return {"Display Windows", 2};
        case 0x8A: return {"Hide Window", 2};
        case 0x8B: return {"Toggle Windows", 2};
        case 0x8C: return {"Delete Windows", 2};
        case 0x8D: return {"Delay", 2};
        case 0x8E: return {"Delay Cancel", 1};
        case 0x8F: return {"Reset", 1};
        case 0x90: return {"Set Pen Attributes", 3};
        case 0x91: return {"Set Pen Color", 4};
        case 0x92: return {"Set Pen Location", 3};
        case 0x97: return {"Set Window Attributes", 5};
        default: return {"Unknown", 1};
        }
    }();
    if (name)
        *name = what.name;
    return what.length;
}

bool CC708::handleCodingLayer(uint8_t* data, uint32_t length)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC708 Renderer is not initialized");
        return true;
    }
    uint32_t at = 0;
    while (at < length) {
        const uint8_t byte = data[at];
        // What is left for handleControlCode are the ranges 0x00 to 0x1F and 0x80 to 0x9F.
        if ((byte >= 0x20 && byte <= 0x7F) || byte >= 0xA0) {
            KZ_LOG(6, "Adding character [%X] with representation %c", unsigned(byte), shown(byte));
            // 0x7F is the music note in the caption character set.
            mRenderer->addCharacter(byte == 0x7F ? wchar_t(0x266A) : wchar_t(byte), 0, 0);
            ++at;
            continue;
        }
        const uint32_t taken = handleControlCode(data + at, length - at);
        // Zero only comes back when the command's parameters run past the end of the data; what
        // was drawn before it has already reached the renderer.
        if (taken == 0)
            return false;
        at += taken;
    }
    return true;
}

bool CC708::applyRendererCommand(CCRenderer& renderer, const uint8_t* code, int spaceLogLevel)
{
    // Parameters are read from code[1] and code[2] without a length check, so the caller must
    // first make sure that commandLength bytes are there. The low three bits pick the window: 0x85
    // selects buffer 5.
    if (code[0] >= 0x80 && code[0] <= 0x87) {
        renderer.setCurrentBuffer(code[0] & 7);
        return true;
    }
    switch (code[0]) {
    case 0x08:
        renderer.backspace();
        break;
    case 0x0C: {
        const uint8_t current = renderer.getCurrentBuffer();
        // There may be no valid current buffer; the test keeps the shift within the existing ones.
        // The cursor goes home in either case.
        if (current < CCRenderer::kBufferCount)
            renderer.clearBuffers(uint8_t(1u << current));
        renderer.setCursorPosition(GridPoint{0, 0}, 0, 0);
        break;
    }
    case 0x0D:
        renderer.newline(0, 0);
        break;
    case 0x0E: {
        const GridPoint cursor = renderer.getCursorPosition();
        // Moving by -x with no change in y brings the cursor to column 0 of the same row, so the
        // saved cursor.y still names the row to clear.
        renderer.offsetCursorPosition(GridPoint{-cursor.x, 0});
        // clearRow changes the row buffer directly, so the renderer's lock has to be held here.
        Tolvane::AutoLock hold(renderer.getLock());
        renderer.currentRowBuffer().clearRow(uint32_t(cursor.y), 0, 0xFFFFFFFF);
        break;
    }
    case 0x10:
        KZ_LOG(spaceLogLevel, "EXT1 space not implemented, adding space instead.");
        renderer.addCharacter(0x20, 0, 0);
        KZ_LOG(6, "EXT1 Pair: {%X %X}", unsigned(code[0]), unsigned(code[1]));
        break;
    case 0x18:
        KZ_LOG(spaceLogLevel, "P16 space not implemented, adding space instead.");
        renderer.addCharacter(0x20, 0, 0);
        break;
    case 0x88:
        renderer.clearBuffers(code[1]);
        break;
    case 0x89:
        renderer.showBuffers(code[1]);
        break;
    case 0x8A:
        renderer.hideBuffers(code[1]);
        break;
    case 0x8B:
        renderer.toggleBuffers(code[1]);
        break;
    case 0x8C:
        renderer.destroyBuffers(code[1]);
        break;
    case 0x8E:
        KZ_LOG(2, "Delay cancel command not implemented. Ignoring.");
        break;
    case 0x8F:
        renderer.reset();
        break;
    case 0x90:
        // Italics need both the high four bits of the first parameter to be 0 and bit 7 of the
        // second to be set: 0x05 0x80 turns them on, 0x15 0x80 turns them off.
        renderer.mItalics = (code[1] >> 4) == 0 && (code[2] & 0x80) ? 1 : 0;
        break;
    default:
        return false;
    }
    return true;
}

uint32_t CC708::handleControlCode(const uint8_t* code, uint32_t remaining)
{
    const char* name = nullptr;
    const uint32_t length = commandLength(code[0], &name);
    KZ_LOG(6, "Control Code: %s", name);
    if (code[0] == 0x8D)
        KZ_LOG(2, "Delay command not implemented. Ignoring.");
    // Checked before any command is applied, because both the shared commands and the ones below
    // read their parameters without looking at the remaining length.
    if (remaining < length) {
        KZ_LOG(5, "Not enough data to complete command. Defferring.");
        return 0;
    }
    CCRenderer& renderer = *mRenderer;
    if (applyRendererCommand(renderer, code, 2))
        return length;
    switch (code[0]) {
    case 0x03:
        renderer.flush(0, 0, CCRenderer::kCurrentBuffer);
        break;
    case 0x92:
        setPenLocation(code);
        break;
    // These have no effect, but their full length is still returned; otherwise their parameter
    // bytes would be read as text or commands.
    case 0x00:
    case 0x8D:
    case 0x91:
    case 0x97:
        break;
    default:
        if (code[0] >= 0x98)
            defineWindow(code);
        else
            KZ_LOG(6, "Unknown CC708 control code encountered [%X]", unsigned(code[0]));
        break;
    }
    return length;
}

void CC708::defineWindow(const uint8_t* command)
{
    const uint8_t id = command[0] & 7;
    const bool visible = command[1] & 0x20;
    const bool relative = command[2] & 0x80;
    int32_t vertical = command[2] & 0x7F;
    int32_t horizontal = command[3];
    const uint8_t anchor = command[4] >> 4;
    const int32_t rowCount = command[4] & 0x0F;
    const int32_t columnCount = command[5] & 0x3F;
    KZ_LOG(7,
           "Creating new window. Arguments on the wire: id=%d, anchorId=%d, relative?=%d, anchorPos={%d, %d}, "
           "dim={%d, %d}, visible?=%d",
           int(id), int(anchor), int(relative), int(horizontal), int(vertical), int(columnCount), int(rowCount),
           int(visible));
    if (relative) {
        // Relative positions are percentages and are scaled to the 210 by 75 units of absolute
        // ones: 50 across becomes 105, 80 down becomes 60.
        horizontal = horizontal * 210 / 100;
        vertical = vertical * 75 / 100;
    }
    // The anchor has four bits, so 9 to 15 can arrive, but the factor table has only nine rows.
    // The window is then not defined and the earlier origin stays.
    if (anchor >= 9) {
        KZ_LOG(2, "Bad anchor ID received [%d]", int(anchor));
        return;
    }
    uint32_t gridWidth = 0, gridHeight = 0;
    mRenderer->getGlobalSize(gridWidth, gridHeight);
    // Moves from the anchor to the window's left edge, then scales to grid cells. With a grid 42
    // wide, position 105, 32 columns and anchor 4: 42 * (105 - 15) / 210 = 18. Multiplying first
    // matters, as 42 / 210 alone would be 0 in integers.
    const int32_t column =
        int32_t(gridWidth) * (horizontal - columnCount * kAnchorFactors[anchor][0] / 255) / 210;
    const int32_t row = int32_t(gridHeight) * (vertical - rowCount * kAnchorFactors[anchor][1] / 255) / 75;
    KZ_LOG(7, "Creating new buffer (windowID=%d, windowOrigin={%d, %d}, dimensions={%d, %d})", int(id), column, row,
           column + columnCount, row + rowCount);
    // Kept for setPenLocation, which adds it to the pen position because the buffer itself starts
    // at the grid's corner.
    mWindowOrigin = GridPoint{column, row};
    // Every window is the whole grid: the pen locations place the text.
    mRenderer->defineBuffer(id, GridPoint{0, 0}, 42, 15, 0, 0);
    if (visible)
        mRenderer->showBuffers(uint8_t(1u << id));
}

void CC708::setPenLocation(const uint8_t* command)
{
    const int32_t column = (mWindowOrigin.x + (command[2] & 0x3F)) & 0xFF;
    const int32_t row = ((command[1] & 0x0F) + mWindowOrigin.y - 1) & 0xFF;
    // Each pen location moves the origin down a row. With the origin at row 11, a command for row
    // 0 gives 0 + 11 - 1 = 10, and the same command again gives 11.
    ++mWindowOrigin.y;
    KZ_LOG(6, "Moving pen to {%d,%d} with command %0x. ARG 1 = %0x, ARG 2 = %0x", column, row, unsigned(command[0]),
           unsigned(command[1]), unsigned(command[2]));
    mRenderer->setCursorPosition(GridPoint{column, row}, 0, 0);
}

void CC708::notifyServiceFound(int32_t serviceNumber)
{
    std::string text;
    for (const auto& entry : kServiceKeys) {
        // The list is rebuilt on each call from the keys already known plus the one matching this
        // service. With CC1 known, service 7 yields CC1 and CC3; a number outside the table only
        // publishes the known ones again.
        if (!mAvailableServices.contains(entry.key) && serviceNumber != entry.service)
            continue;
        // Another decoder type may have claimed the key with a higher code;
        // a key missing from the table counts as unclaimed.
        Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
        int& claim = subtitleHandler::subtitleLanguageTypePair[entry.key];
        // Equality is included so that a key this decoder claimed earlier is listed again; a key
        // held under a higher code drops out.
        if (claim <= subtitleHandler::kCC708) {
            text += entry.key;
            text += '=';
            text += kCommonTrue;
            text += ';';
            claim = subtitleHandler::kCC708;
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

void CC708::setAvailableServices(const std::string& text)
{
    // Replaces the known list rather than adding to it; the text has the key=value; form that
    // notifyServiceFound builds.
    mAvailableServices = NameValuePairs(text, ';', '=', false);
}

void CC708::reset()
{
    if (!mRenderer) {
        KZ_LOG(6, "CC708 Renderer is not initialized");
        return;
    }
    // Only the renderer is put back. The unfinished packet, the last sequence number, the selected
    // service and the running flag stay as they are.
    mRenderer->reset();
    mRenderer->mFontColor = pavo_rendering::Color{255, 235, 235, 235};
    mRenderer->redraw(0, 0);
    mRenderer->mPanelColor = pavo_rendering::Color{255, 0, 0, 0};
    mRenderer->redraw(0, 0);
}

void CC708::start()
{
    if (!mRenderer) {
        KZ_LOG(1, "CC708 Renderer is not initialized");
        return;
    }
    if (gPlatform.getLocale() == 2) {
        mRenderer->mPanelColor = pavo_rendering::Color{0, 0, 0, 0};
        mRenderer->redraw(0, 0);
        mRenderer->mFontColor = pavo_rendering::Color{255, 235, 235, 235};
        mRenderer->redraw(0, 0);
        mRenderer->mEdgeType = pavo_rendering::kEdgeTypeUniform;
        mRenderer->redraw(0, 0);
        mRenderer->mEdgeColor = pavo_rendering::Color{255, 0, 0, 0};
        mRenderer->redraw(0, 0);
    }
    // From here on consumePacket passes service data to the coding layer.
    mRunning = true;
    mRenderer->show();
}

void CC708::stop()
{
    // Does nothing when already stopped, so shutdown can call it at any time.
    if (mRenderer && mRunning) {
        mRunning = false;
        mRenderer->hide();
    }
}

bool CC708::setService(CCService service)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC708 Renderer is not initialized");
        return false;
    }
    if (service < kCCServiceNone || service > kCCServiceCC4) {
        KZ_LOG(2, "Invalid service id [%d]", int(service));
        return false;
    }
    // Removes what the previous service drew, also when the same service is chosen again. A
    // rejected id returns earlier and leaves both the screen and the selection alone.
    mRenderer->reset();
    mService = service;
    return true;
}

void CC708::setWindow(pavo_windowmanager::IWindow* window)
{
    if (!mRenderer) {
        KZ_LOG(1, "CC708 Renderer is not initialized");
        return;
    }
    mRenderer->setWindow(window);
}

} // namespace pavo_cc
