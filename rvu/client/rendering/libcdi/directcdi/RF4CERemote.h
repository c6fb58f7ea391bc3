#pragma once

#include "directcdi/RFRemote.h"

#include <atomic>

namespace DirectCDI {

class RF4CEControl;

// The RF4CE remotes' key input ("/dev/vaz/rf4ce/zrcinput"), which owns the
// RF4CE control through which it pairs, unpairs, resets and sends frames to
// the remotes. Keys are 6-byte records read one at a time.
//
// Threads: configure, getKey, close and notifyVendorData hold the device
// lock, which comes after the control's lock (the control notifies us under
// its own); pairing runs on the caller's thread and blocks it for up to
// 6000 ms per wait; the control's events arrive on its own selector.
class RF4CERemote : public RFRemote
{
public:
    static constexpr int kPairingTableMax = 5;

    RF4CERemote();
    ~RF4CERemote() override;   // closes, then deletes the control

    bool isRemote() override;
    int getInputType() override;
    bool setInputFilter(uint32_t filter) override;
    bool programRemote(uint8_t* frame, uint16_t length, uint8_t* answer, uint16_t& answerLength) override;
    std::string getRemoteType() override;
    bool isAutoProgrammable() override;
    bool isPairable() override;
    bool pairRemote() override;
    bool unpairRemote() override;   // the remote of the last key
    bool resetRemote(int mode) override;
    int getPairedDeviceId() override;
    uint32_t getNumberOfPairedDevices() override;
    int getPairingTableMax() override;
    bool getKey(uint32_t& key) override;
    // Creates and opens the control, configures the key node, limits the
    // pairing table and starts the control's event handling; true even when
    // the control cannot be opened.
    bool configure() override;
    void shutdown() override;
    bool hasNonBlockingPoll() override;
    bool close() override;   // the control, then the key node
    void notifyVendorData() override;

    RF4CEControl* getControl() const { return mControl; }

private:
    RF4CEControl* mControl;                 // owned; null until configure
    std::atomic<uint32_t> mRemoteIndex;     // the sender of the last key
    int mPairingTableMax;
};

} // namespace DirectCDI
