#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_rf4ce.h"
#include "kz/EventAgent.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <atomic>

namespace DirectCDI {

class KeyInput;

// The RF4CE network controller ("/dev/vaz/rf4ce/control"): the pairing
// table, pairing and unpairing with their waits for the driver's answer,
// and vendor frames both ways. Every frame a remote sends is handed to the
// remote-control library (UAPIDeMultiplexer); the library sends frames
// through UAPI_RF4CESend, which uses the control made last.
//
// Threads: pairRemote, unpairRemote and programRemote run on the caller's
// thread; pairing and unpairing block it for up to kWaitMs. Control events,
// frame delivery and the key input's notification run on the control's own
// selector. The control lock guards the last event, the key-input pointer
// and the waits; lock order: control lock, then the key input's device
// lock.
class RF4CEControl : public Device, public Tolvane::SelectorListener
{
public:
    static constexpr unsigned kWaitMs = 6000;
    static constexpr int kNormalEvents = 0x1E0;
    static constexpr int kPairingEvents = 0x20F;
    static constexpr int kUnpairingEvents = 0x210;

    RF4CEControl();
    ~RF4CEControl() override;

    void processFileEvents(int fd, short events, void* data) override;
    void onClose() override;

    // The driver's requests: false (or 0 for the counts) after "ioctl failed".
    bool subscribeEvents(int mask);
    bool getEvents(int* events);
    bool getCapsExVersions(uint32_t* version);
    bool getCapsEx(RF4CECtrlCapsEx& caps);
    bool getSupportedProfiles(uint16_t& profiles);
    bool reset(int mode);   // non-zero: factory reset
    bool getNetworkInfo(RF4CECtrlNetworkInfo& info);
    bool pairDevice(RF4CECtrlPairDevice& record);
    uint32_t getNumPairedDevices();
    bool getPairingTable(RF4CECtrlPairedDeviceInfo& entry);   // the first entry
    bool unpairDevice(RF4CECtrlRemoteInputDevice& device);
    bool restrictPairingTableMaxSize(uint32_t& size);
    uint32_t getPairingTableMaxSize();
    bool getVendorFrameInfo(RF4CECtrlReceivedVendorFrame& info);
    // frame holds the length the frame information gave.
    bool getVendorFrame(uint8_t* frame);
    bool vendorFrameSend(RF4CECtrlSendVendorFrame& record);
    bool getPairingTableEx(RF4CECtrlPairedDeviceInfoEx* entry);
    bool unpairDeviceByRef(uint32_t* pairingReference);

    // Watches the node's events on the control's selector.
    void addRF4CEControlListener();
    // Stops watching and ends the selector's thread.
    void shutdown();
    bool pairRemote();
    bool unpairRemote(uint32_t pairingReference);
    // Sends one frame to the remote that sent the last vendor frame; the
    // answer arrives later as a vendor frame, so answer is not touched.
    bool programRemote(uint8_t* frame, uint16_t length, uint8_t* answer, uint16_t& answerLength);
    // The pairing reference of the remote that sent the last key.
    void updateRemoteId(int pairingReference);
    void setRemote(KeyInput* keyInput);

private:
    void printRF4CEEvent(int events);
    void handleRF4CEPairingEvent(int events);
    void handleVendorFrame();
    typedef Tolvane::AsyncEventAgent1<RF4CEControl, unsigned> WaitTimer;

    // With the control lock held, before the request: starts the time of a
    // wait that ends kWaitMs after the request goes out.
    Tolvane::SmartPtr<WaitTimer> armWaitLocked(uint64_t& deadline);
    // With the control lock held: waits until a pairing event is stored or
    // the time is up; true when one came.
    bool waitForPairingEventLocked(WaitTimer* timer, uint64_t deadline, const char* format);
    void waitTimedOut(unsigned wait);

    Tolvane::Condition mEventsCondition;
    Tolvane::Mutex mControlLock;
    int mLastEvent;                              // under mControlLock
    KeyInput* mKeyInput;                         // under mControlLock; borrowed
    unsigned mWait;                              // under mControlLock: the wait under way
    bool mWaitTimedOut;                          // under mControlLock
    std::atomic<uint8_t> mLastVendorFrameRef;    // the sender of the last frame
    std::atomic<uint32_t> mRemoteIndex;          // the sender of the last key
    Tolvane::Selector mSelector;                 // declared last: ends first
};

} // namespace DirectCDI
