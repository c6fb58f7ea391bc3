/*
 * Reads keys from an input node, either one 32-bit word at a time with getKey or several events
 * per driver request with getKeyEvents; configure selects the driver's key-word mode. Much of the
 * rest is default answers for a device that is no remote: pairing, programming and filtering
 * report false, zero or -1. A device class replaces what differs, as FrontPanel does with
 * getRemoteType.
 */
#include "directcdi/KeyInput.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

KeyInput::KeyInput(const std::string& name, int index) : Device(name, index), mListener(nullptr) {}

KeyInput::~KeyInput() = default;

bool KeyInput::configure()
{
    Tolvane::AutoLock lock(mLock);
    uint32_t mode = USER_INPUT_MODE_KEY_WORDS;
    if (request(USER_INPUT_CONFIGURE, &mode) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool KeyInput::getKey(uint32_t& key)
{
    Tolvane::AutoLock lock(mLock);
    unsigned char bytes[4];
    size_t got = 0;
    // A read may return fewer than four bytes, so the loop goes on until the word is whole. The
    // lock is held throughout, so two callers of getKey can't split one word between them.
    while (got < sizeof bytes) {
        const ssize_t n = cdi_read(mFd, bytes + got, sizeof bytes - got);
        if (n < 0) {
            KZ_LOG(2, "read returned failure");
            return false;
        }
        if (n == 0) {
            KZ_LOG(2, "read returned 0 bytes");
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // The first byte is the lowest: the bytes 21 01 0C 00 in hex give 0x000C0121.
    key = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

bool KeyInput::getKeyEvents(UserInputKeyEvents& events)
{
    Tolvane::AutoLock lock(mLock);
    // count goes in as the room in the caller's array and comes back as the number filled, so it
    // is saved before the request overwrites it.
    const uint32_t capacity = events.count;
    if (request(USER_INPUT_GET_KEY_EVENTS, &events) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (events.count > capacity) {
        // The caller walks `count` entries of its array.
        KZ_LOG(1, "driver filled %u key events into room for %u", events.count, capacity);
        // With room for 8 and a reported 9, the caller gets false and a count of 0, so a loop over
        // count can't pass the end of its array.
        events.count = 0;
        return false;
    }
    if (events.count == 0) {
        KZ_LOG(2, "read returned 0 bytes");
        return false;
    }
    return true;
}

bool KeyInput::isAutoProgrammable()
{
    return false;
}

bool KeyInput::programRemote(uint8_t*, uint16_t, uint8_t*, uint16_t&)
{
    return false;
}

bool KeyInput::isPairable()
{
    return false;
}

bool KeyInput::supportsGetKeyEvents()
{
    return false;
}

bool KeyInput::hasNonBlockingPoll()
{
    return false;
}

bool KeyInput::pairRemote()
{
    return false;
}

bool KeyInput::unpairRemote()
{
    return false;
}

bool KeyInput::resetRemote(int)
{
    return false;
}

int KeyInput::getPairedDeviceId()
{
    return -1;
}

uint32_t KeyInput::getNumberOfPairedDevices()
{
    return 0;
}

int KeyInput::getPairingTableMax()
{
    return 0;
}

int KeyInput::getInputType()
{
    return kKeyInputFrontPanel;
}

bool KeyInput::isRemote()
{
    return false;
}

bool KeyInput::setInputFilter(uint32_t)
{
    return false;
}

void KeyInput::shutdown() {}

bool KeyInput::getRemoteControlModelId(int& id)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t word = 0;
    if (request(USER_INPUT_GET_RCMID, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Written only after success; a failed request leaves the caller's value alone.
    id = static_cast<int>(word);
    KZ_LOG(7, "getRemoteControlModelId 0x%08X", word);
    return true;
}

void KeyInput::setListener(pavo_rendering::IKeyInputListener* listener)
{
    Tolvane::AutoLock lock(mLock);
    mListener = listener;
}

// Does nothing here, so this default doesn't pass the notice on to a listener given to
// setListener.
void KeyInput::notifyVendorData() {}

std::string KeyInput::getRemoteType()
{
    return "";
}

void KeyInput::processFileEvents(int, short, void*) {}

} // namespace DirectCDI
