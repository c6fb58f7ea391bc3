/*
 * Turns a key press or release into a command, sends it through the client and tells the caller
 * whether the server took it. Two flags under the mutex carry the command form from one key to the
 * next: a refusal before anything was accepted switches the form, an acceptance freezes it. One
 * code table serves both directions, indexed by key when sending and searched by value in
 * keyForHdmiCode.
 */
#include "KeyListener.h"

#include "Client.h"
#include "Command.h"
#include "RuiErrorCodes.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"

#include <cstdio>

KZ_LOG_MODULE()

using pavo_rendering::InputEvent;

namespace pavo_rui {

namespace {

constexpr uint32_t kNoHdmiCode = 0xFFFF;

// HDMI-CEC user-control codes of the keys from the first key value on.
constexpr int kFirstKey = 1000;
// The position is the key: entry i belongs to key 1000 + i, so an entry inserted in the middle
// shifts the codes of the keys after it. Key 1010 reads index 10 and gives 0x2B.
const uint32_t kHdmiCodes[] = {
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2B, 0x2A, 0x32, 0x30,
    0x31, 0x72, 0x73, 0x74, 0x71, 0x90, 0x0A, 0x35, 0x01, 0x02, 0x03, 0x04, 0x00, 0x53,
    0x91, 0x0B, 0x0D, kNoHdmiCode, kNoHdmiCode, kNoHdmiCode, 0x44, 0x46, 0x45, 0x49, 0x48, 0x47,
    0x4C, 0x4B,
};

uint32_t hdmiCode(int key)
{
    const int index = key - kFirstKey;
    if (index < 0 || index >= int(sizeof kHdmiCodes / sizeof kHdmiCodes[0]))
        return kNoHdmiCode;
    return kHdmiCodes[index];
}

std::string hex(uint32_t value)
{
    // At least two digits, so 0 becomes "00"; the longest 32-bit value takes eight and fits.
    char text[16];
    snprintf(text, sizeof text, "%02X", value);
    return text;
}

} // namespace

KeyListener::KeyListener() = default;

KeyListener::~KeyListener() = default;

void KeyListener::setClient(Client* client)
{
    std::lock_guard<std::mutex> guard(mLock);
    mClient = client;
}

pavo_rendering::InputEventEnums::Keys KeyListener::keyForHdmiCode(uint32_t code)
{
    // The table uses this value as a filler, so without the check the search would answer key
    // 1031, the first entry without a code.
    if (code == kNoHdmiCode)
        return pavo_rendering::InputEventEnums::kKeyNone;
    for (size_t i = 0; i < sizeof kHdmiCodes / sizeof kHdmiCodes[0]; ++i)
        if (kHdmiCodes[i] == code)
            return pavo_rendering::InputEventEnums::Keys(kFirstKey + int(i));
    return pavo_rendering::InputEventEnums::kKeyNone;
}

void KeyListener::resetFormat()
{
    std::lock_guard<std::mutex> guard(mLock);
    mHdmi = false;
    mSettled = false;
}

bool KeyListener::handleEvent(InputEvent event)
{
    const bool pressed = event.released == 0;
    for (;;) {
        Tolvane::SmartPtr<Client> client;
        bool hdmi;
        {
            // Only the copy is made under the lock: setClient and resetFormat need not wait for
            // the server's answer, and the local reference keeps the client alive if it is
            // replaced meanwhile.
            std::lock_guard<std::mutex> guard(mLock);
            client = mClient;
            hdmi = mHdmi;
        }
        Tolvane::SmartPtr<Command> command;
        if (hdmi) {
            command = new Command("HDMIKeyEvent");
            command->setAttribute("keyVal", hex(hdmiCode(event.key)));
            command->setAttribute("event", pressed ? "1" : "0");
            KZ_LOG(7, "Sending keyVal=%s event=%s", command->getAttribute("keyVal").c_str(),
                   command->getAttribute("event").c_str());
        } else {
            command = new Command("CDIKeyEvent");
            command->setAttribute("keyVal", hex(event.rawCode | (pressed ? InputEvent::kPressBit : 0)));
            KZ_LOG(7, "Sending keyVal=%s", command->getAttribute("keyVal").c_str());
        }
        if (!client) {
            KZ_LOG(2, "The client does not exist, cannot handle event");
            return false;
        }
        if (client->isShutdown()) {
            KZ_LOG(2, "Client is shutdown but not yet destroyed, Cannot handle event");
            return false;
        }
        Tolvane::SmartPtr<Command> response = client->getSync()->send(command, kAnswerSeconds);
        // Silence is not a refusal: the key is reported as dropped and the form stays as it was.
        if (!response) {
            KZ_LOG(2, "Sending key returned no response");
            StatusManager::getInstance(false)->postEvent(pavo_status::kKDXTrackedParameterEvent, "Dropped Key", 0);
            return false;
        }
        std::lock_guard<std::mutex> guard(mLock);
        if (response->getAttribute(kErrCode_Attribute) == kKeyFailed_ErrCode) {
            KZ_LOG(2, "Sending key returned an error");
            // The local hdmi is the form this attempt used, so a refused HDMI key ends here
            // instead of going round again.
            if (mSettled || hdmi)
                return false;
            KZ_LOG(4, "Retrying KeyEvent as HDMIKey");
            mHdmi = true;
            // Leaving the scope releases the guard, which the next pass needs because it locks the
            // same mutex at its start.
            continue;
        }
        // An answer with a code other than the key-failed one counts as taken and settles the
        // form.
        if (!mSettled) {
            mSettled = true;
            KZ_LOG(5, "The first successful KeyEvent used key format [%s]. All further KeyEvents will also use this "
                      "format.",
                   mHdmi ? "HDMIKeys" : "CDIKeys");
        }
        return true;
    }
}

} // namespace pavo_rui
