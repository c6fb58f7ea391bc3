#pragma once

#include "directcdi/KeyInput.h"

#include "kz/EventAgent.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

namespace DirectCDI {

// The infrared remote receiver ("/dev/vaz/userinputremote" with index 0).
// Besides keys it carries the XMP2 exchange that programs a two-way remote:
// a message goes out through the IR blaster and the remote's answer comes
// back through this node, announced by an event on the remote's own
// selector.
//
// Threads: key reads as KeyInput. programRemote blocks its caller for up to
// 15000 ms; the answer event arrives on "pavodirectcdi::keyinput", which
// only stores the event bits and wakes the caller. One exchange at a time.
class Remote : public KeyInput
{
public:
    static constexpr unsigned kXmp2WaitMs = 15000;

    Remote();
    ~Remote() override;

    bool isAutoProgrammable() override;
    bool programRemote(uint8_t* message, uint16_t length, uint8_t* answer, uint16_t& answerLength) override;
    bool supportsGetKeyEvents() override;
    int getInputType() override;
    bool isRemote() override;
    bool setInputFilter(uint32_t filter) override;
    void shutdown() override;
    std::string getRemoteType() override;
    void processFileEvents(int fd, short events, void* data) override;

    bool resetRemoteControlModelId();
    bool subscribeEvents(int mask);
    bool getEvents(int* events);
    bool sendXMP2Message(uint16_t length, uint8_t* data);
    // data must hold USER_INPUT_XMP2_MAX_LENGTH bytes; an answer longer than
    // that is refused.
    bool receiveXMP2Message(uint16_t& length, uint8_t* data);
    bool exitXMP2Mode();

private:
    void processKeyInputPriEvents(int events);
    void xmp2TimedOut();
    // Waits for XMP2 events until the deadline; 0 when the time ran out.
    uint32_t waitForXmp2Events(uint64_t deadline);

    Tolvane::Condition mXmp2Condition;
    Tolvane::Mutex mXmp2Mutex;
    uint32_t mXmp2Events;        // under mXmp2Mutex
    bool mXmp2TimedOut;          // under mXmp2Mutex
    int mSavedSubscription;
    Tolvane::Selector mSelector;
};

} // namespace DirectCDI
