#pragma once

#include "IInputDispatcherListener.h"

#include "kz/SmartPtr.h"

#include <cstdint>
#include <mutex>

namespace pavo_rui {

class Client;

// Sends the box's keys to the server and tells the key dispatcher whether
// the server took them. Keys go first as "CDIKeyEvent" with the device
// code; a server that refuses that form ("ERR_KEY_FAILED") before any key
// was taken gets the key again, and every later one, as "HDMIKeyEvent".
// The first key taken settles the form until resetFormat.
//
// Threads: handleEvent runs on the key dispatcher's thread and blocks it
// until the answer (3 s at most, twice that when the key is sent again);
// setClient and resetFormat may come from any thread.
class KeyListener final : public pavo_rendering::IInputDispatcherListener
{
public:
    static constexpr int kAnswerSeconds = 3;

    KeyListener();
    ~KeyListener() override;

    void setClient(Client* client);   // holds a reference; null lets go
    void resetFormat();               // back to the CDI form, not settled
    bool handleEvent(pavo_rendering::InputEvent event) override;

    // The key a server names by its HDMI code (the reverse of what we
    // send); kKeyNone for a code no key of ours sends.
    static pavo_rendering::InputEventEnums::Keys keyForHdmiCode(uint32_t code);

private:
    std::mutex mLock;
    Tolvane::SmartPtr<Client> mClient;   // guarded by mLock
    bool mHdmi = false;                  // guarded by mLock
    bool mSettled = false;               // guarded by mLock
};

} // namespace pavo_rui
