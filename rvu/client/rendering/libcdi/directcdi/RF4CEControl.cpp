/*
 * Talks to the RF4CE control driver: plain requests, pairing and unpairing that wait for an
 * answer, and vendor frames in both directions. Requests take mLock, while mControlLock guards the
 * last event, the wait state and the key input. Driver events reach processFileEvents through the
 * selector, which stores the word, wakes a waiting pairRemote or unpairRemote, and passes a
 * received vendor frame to UAPIDeMultiplexer. Outgoing frames enter at UAPI_RF4CESend and leave
 * through programRemote. The device has to be open and addRF4CEControlListener called before
 * pairing, or no answer is ever seen and the wait times out.
 */
#include "directcdi/RF4CEControl.h"

#include "directcdi/KeyInput.h"

#include "cdi/cdi_sys.h"
#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"
#include "uapi/uapi.h"

#include <poll.h>

#include <cstring>
#include <memory>
#include <mutex>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

constexpr uint16_t kVendorId = 0x10EF;
constexpr uint8_t kTxOptions = 0x46;
constexpr uint16_t kPairMode = 1;
constexpr uint32_t kPairDuration = 5000000;

// The control UAPI_RF4CESend sends through: the one made last. The lock is
// held for a whole send, so a control is never destroyed under one.
std::mutex& registryLock()
{
    // Allocated once and never deleted, so the mutex still exists for a control that is destroyed
    // during static destruction at exit.
    static std::mutex* const lock = new std::mutex();
    return *lock;
}

// Borrowed, and read or written only under registryLock. Null means there is no control to send
// through.
RF4CEControl* gInstance = nullptr;

// Zero has to stay outside this list: pairRemote and unpairRemote store it in mLastEvent to mean
// that no answer has come yet.
bool isPairingEvent(int event)
{
    switch (static_cast<unsigned>(event)) {
    case RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED:
    case RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND:
    case RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND:
    case RF4CE_CTRL_EVENT_PAIRING_DUPLICATE_PAIR:
    case RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED:
    case RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE:
        return true;
    default:
        return false;
    }
}

} // namespace

RF4CEControl::RF4CEControl()
    : Device(CDI_NODE_RF4CE_CONTROL, -1),
      mControlLock(false),
      mLastEvent(0),
      mKeyInput(nullptr),
      mWait(0),
      mWaitTimedOut(false),
      mLastVendorFrameRef(0),
      mRemoteIndex(0),
      mSelector("", 0)
{
    // Published last, when the members are built, because another thread can send through this
    // control as soon as the lock is released.
    std::lock_guard<std::mutex> guard(registryLock());
    gInstance = this;
}

RF4CEControl::~RF4CEControl()
{
    {
        // Whichever control goes, sends stop until another is made.
        std::lock_guard<std::mutex> guard(registryLock());
        gInstance = nullptr;
    }
    // Pending wait timers hold a pointer to this object, so they are taken off the selector before
    // it shuts down and before the descriptor is closed.
    mSelector.removeAgentsByReceiver(this);
    mSelector.shutdown();
    close();
}

// Has to run while mFd still holds the open descriptor: the listener is looked up by that number,
// and the system may give a closed number to another file.
void RF4CEControl::onClose()
{
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
}

// ---------------------------------------------------------------------------
// Requests

bool RF4CEControl::subscribeEvents(int mask)
{
    // The mask travels by value, not by address. pairRemote and unpairRemote set their own mask
    // before the request and go back to kNormalEvents on every way out.
    Tolvane::AutoLock lock(mLock);
    if (requestValue(RF4CE_CTRL_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getEvents(int* events)
{
    // processFileEvents calls this with mLock already held, so mLock has to be a recursive lock.
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_EVENTS, events) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getCapsExVersions(uint32_t* version)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_CAPS_EX_VERSIONS, version) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getCapsEx(RF4CECtrlCapsEx& caps)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_CAPS_EX, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getSupportedProfiles(uint16_t& profiles)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_SUPPORTED_PROFILES, &profiles) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::reset(int mode)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(RF4CE_CTRL_RESET, static_cast<uint32_t>(mode)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getNetworkInfo(RF4CECtrlNetworkInfo& info)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_NETWORK_INFO, &info) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::pairDevice(RF4CECtrlPairDevice& record)
{
    // pairRemote calls this while it holds mControlLock, which fixes the lock order: mControlLock
    // first, then mLock. Code that holds mLock must let go of it before it takes mControlLock, as
    // processFileEvents does.
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(2, "RF4CE_CTRL_PAIR_DEVICE dev %d, ioctl RF4CE_CTRL_PAIR_DEVICE 0x%08X ", mFd,
           static_cast<unsigned>(RF4CE_CTRL_PAIR_DEVICE));
    const int result = request(RF4CE_CTRL_PAIR_DEVICE, &record);
    KZ_LOG(2, "RF4CE_CTRL_PAIR_DEVICE dev %d, returned %d", mFd, result);
    if (result < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

uint32_t RF4CEControl::getNumPairedDevices()
{
    Tolvane::AutoLock lock(mLock);
    // Zero stands for an empty table and for a failed request alike. After a driver error
    // unpairRemote therefore reports that no devices are paired, and programRemote sends nothing.
    uint32_t count = 0;
    if (request(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &count) < 0) {
        KZ_LOG(3, "ioctl failed");
        return 0;
    }
    KZ_LOG(6, "Number of paired devices is [%d]", static_cast<int>(count));
    return count;
}

bool RF4CEControl::getPairingTable(RF4CECtrlPairedDeviceInfo& entry)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_PAIRING_TABLE, &entry) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::unpairDevice(RF4CECtrlRemoteInputDevice& device)
{
    Tolvane::AutoLock lock(mLock);
    RF4CECtrlRemoteInputDevice copy;   // packed: read through an aligned copy
    memcpy(&copy, &device, sizeof copy);
    // address[1] is the high half: 1 there and 2 in address[0] are logged as 0000000100000002. The
    // cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    const unsigned long long address = (static_cast<unsigned long long>(copy.address[1]) << 32) | copy.address[0];
    KZ_LOG(6, "unpairDevice: addr:%016llx \n", address);
    KZ_LOG(6, "unpairDevice: profileId:%02x \n", static_cast<unsigned>(copy.profileId));
    // The caller's own record goes to the driver; the copy serves only the log.
    if (request(RF4CE_CTRL_UNPAIR_DEVICE, &device) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    KZ_LOG(2, "ioctl RF4CE_CTRL_UNPAIR_DEVICE 0x%08X", static_cast<unsigned>(RF4CE_CTRL_UNPAIR_DEVICE));
    return true;
}

bool RF4CEControl::restrictPairingTableMaxSize(uint32_t& size)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, &size) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

uint32_t RF4CEControl::getPairingTableMaxSize()
{
    Tolvane::AutoLock lock(mLock);
    // As with the number of paired devices, a result of 0 can also mean that the request failed.
    uint32_t size = 0;
    if (request(RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE, &size) < 0) {
        KZ_LOG(3, "ioctl failed");
        return 0;
    }
    return size;
}

bool RF4CEControl::getVendorFrameInfo(RF4CECtrlReceivedVendorFrame& info)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_VENDOR_FRAME_INFO, &info) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getVendorFrame(uint8_t* frame)
{
    // The request carries no length, so the buffer must already hold as many bytes as
    // getVendorFrameInfo reported. handleVendorFrame sizes it that way.
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_VENDOR_FRAME, frame) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::vendorFrameSend(RF4CECtrlSendVendorFrame& record)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_VENDOR_FRAME_SEND, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::getPairingTableEx(RF4CECtrlPairedDeviceInfoEx* entry)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_GET_PAIRING_TABLE_EX, entry) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool RF4CEControl::unpairDeviceByRef(uint32_t* pairingReference)
{
    Tolvane::AutoLock lock(mLock);
    if (request(RF4CE_CTRL_UNPAIR_DEVICE_BY_REF, pairingReference) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Events

void RF4CEControl::addRF4CEControlListener()
{
    // Driver events are signalled as POLLPRI, the only condition processFileEvents acts on. mFd is
    // passed on unchecked, so the device must be open by now.
    mSelector.addListener(mFd, POLLPRI, this, nullptr);
}

void RF4CEControl::shutdown()
{
    // The descriptor stays open here. The destructor shuts the selector down again, so that call
    // has to bear being repeated.
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
    mSelector.shutdown();
}

void RF4CEControl::setRemote(KeyInput* keyInput)
{
    // processFileEvents calls the key input under this same lock. Once setRemote(nullptr) has
    // returned, no notification to the old key input is still running, and its owner can delete
    // it.
    Tolvane::AutoLock lock(mControlLock);
    mKeyInput = keyInput;
}

void RF4CEControl::updateRemoteId(int pairingReference)
{
    // Not under the control lock: the key reader holds the remote's lock,
    // which comes after ours.
    mRemoteIndex = static_cast<uint32_t>(pairingReference);
}

void RF4CEControl::printRF4CEEvent(int events)
{
    switch (static_cast<unsigned>(events)) {
    case RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED");
        break;
    case RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND");
        break;
    case RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND");
        break;
    case RF4CE_CTRL_EVENT_PAIRING_DUPLICATE_PAIR:
        KZ_LOG(7, "Received: FOUND DUPLICATE PAIR EVENT");
        break;
    case RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED");
        break;
    case RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED");
        break;
    case RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_OK:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_OK");
        break;
    case RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_FAILED:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_FAILED");
        break;
    case RF4CE_CTRL_EVENT_BAD_VENDOR_FRAME:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_BAD_VENDOR_FRAME");
        break;
    case RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE:
        KZ_LOG(7, "Received: RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE");
        break;
    default:
        KZ_LOG(7, "Got Unknown RF4CE Event[0x%08X]", static_cast<unsigned>(events));
        break;
    }
}

void RF4CEControl::handleRF4CEPairingEvent(int events)
{
    // The signal carries no data: the waiter wakes and tests mLastEvent itself, so the word must
    // be stored before this is called. With nobody waiting the signal has no effect.
    Tolvane::AutoLock lock(mControlLock);
    if (isPairingEvent(events))
        mEventsCondition.Signal();
    else
        KZ_LOG(6, "Got RF4CE Event[0x%08X]", static_cast<unsigned>(events));
}

void RF4CEControl::handleVendorFrame()
{
    RF4CECtrlReceivedVendorFrame info{};
    if (!getVendorFrameInfo(info)) {
        KZ_LOG(0, "Could not get Vendor Frame Info");
        return;
    }
    // Kept before the length checks, so even a frame that is dropped below decides which remote
    // programRemote sends to next.
    mLastVendorFrameRef = info.pairingRef;
    KZ_LOG(6, "FrameInfo.pairingRef is [%d]", info.pairingRef);
    // The length is the driver's word: a frame that cannot hold its header,
    // or that no frame buffer holds, is not read at all.
    if (info.length < UAPI_RF4CE_HEADER_SIZE) {
        KZ_LOG(1, "Vendor frame of %u bytes from pairing reference %u is shorter than its %u-byte header; dropped",
               info.length, static_cast<unsigned>(info.pairingRef), UAPI_RF4CE_HEADER_SIZE);
        return;
    }
    if (info.length > UAPI_RF4CE_FRAME_MAX) {
        KZ_LOG(1, "Vendor frame of %u bytes from pairing reference %u is longer than the %u a frame holds; dropped",
               info.length, static_cast<unsigned>(info.pairingRef), UAPI_RF4CE_FRAME_MAX);
        return;
    }
    // The trailing parentheses zero the buffer, so bytes the driver leaves unwritten read as 0 and
    // not as old heap contents.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[info.length]());
    if (!getVendorFrame(frame.get())) {
        KZ_LOG(1, "Could not read the vendor frame of pairing reference %u; dropped",
               static_cast<unsigned>(info.pairingRef));
        return;
    }
    UAPIDataPkt packet;
    memset(&packet, 0, sizeof packet);
    packet.remoteIndex = static_cast<uint8_t>(mRemoteIndex.load());
    // Cannot wrap below zero, thanks to the header check above. A frame exactly as long as its
    // header gives length 0 and a null payload.
    packet.length = static_cast<uint16_t>(info.length - UAPI_RF4CE_HEADER_SIZE);
    memcpy(packet.header, frame.get(), UAPI_RF4CE_HEADER_SIZE);
    // The library consumes the packet before it returns: the payload can
    // stay in the frame buffer.
    packet.payload = packet.length > 0 ? frame.get() + UAPI_RF4CE_HEADER_SIZE : nullptr;
    // Neither mLock nor mControlLock is held here, so the library's work on the frame does not
    // block requests or a pairing wait.
    UAPIDeMultiplexer(&packet);
}

void RF4CEControl::processFileEvents(int fd, short events, void*)
{
    int word = 0;
    {
        // A close may have overtaken this poll round: the descriptor is
        // compared and read under the lock the close takes.
        Tolvane::AutoLock lock(mLock);
        if (fd != mFd) {
            KZ_LOG(7, "My fd %d, %d Not my fd", mFd, fd);
            return;
        }
        if (!(events & POLLPRI))
            return;
        if (!getEvents(&word))
            return;
    }
    {
        // Stored first, because the signal sent by handleRF4CEPairingEvent makes the waiting
        // thread look at mLastEvent.
        Tolvane::AutoLock lock(mControlLock);
        mLastEvent = word;
    }
    printRF4CEEvent(word);
    handleRF4CEPairingEvent(word);
    // Tested as a single bit, so the frame is fetched even when the word carries other bits too.
    if (static_cast<unsigned>(word) & RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED)
        handleVendorFrame();
    // Held until the method returns, so setRemote cannot swap the key input during the call. The
    // notice goes out after every event word that was read, not just after vendor frames.
    Tolvane::AutoLock lock(mControlLock);
    if (mKeyInput)
        mKeyInput->notifyVendorData();
}

// ---------------------------------------------------------------------------
// Pairing

void RF4CEControl::waitTimedOut(unsigned wait)
{
    Tolvane::AutoLock lock(mControlLock);
    // Each wait has its own number. If the timer of wait 7 fires late, when wait 8 is already
    // armed, 7 differs from 8 and the new wait is left alone.
    if (wait != mWait)
        return;   // a wait that already ended
    mWaitTimedOut = true;
    mEventsCondition.Signal();
}

Tolvane::SmartPtr<RF4CEControl::WaitTimer> RF4CEControl::armWaitLocked(uint64_t& deadline)
{
    // Armed before the request goes out, so the time counts from the send.
    // The timer runs on the process's clock (a test clock too); the
    // condition's own bound is the same time in real time.
    mWaitTimedOut = false;
    deadline = Tolvane::Clock::nowMs() + kWaitMs;
    // The number is raised under mControlLock, which the caller holds. The returned pointer lets
    // the caller take the timer off the selector when the wait ends early.
    Tolvane::SmartPtr<WaitTimer> timer(new WaitTimer(this, &RF4CEControl::waitTimedOut, ++mWait));
    timer->sendTimed(&mSelector, kWaitMs);
    return timer;
}

bool RF4CEControl::waitForPairingEventLocked(WaitTimer* timer, uint64_t deadline, const char* format)
{
    // The request went out under the lock: an answer cannot have been
    // missed, and one that came already is seen before the first wait.
    while (!isPairingEvent(mLastEvent) && !mWaitTimedOut) {
        // Wait releases mControlLock while it sleeps, which lets processFileEvents store the
        // answer. A false result ends the loop only once the process clock has reached the
        // deadline: with a deadline of 10000, a return at 9990 waits again and one at 10000 gives
        // up.
        if (!mEventsCondition.Wait(mControlLock, kWaitMs) && Tolvane::Clock::nowMs() >= deadline)
            mWaitTimedOut = true;
    }
    timer->remove(&mSelector);
    // The event is tested again and not the timeout flag, so an answer that arrives together with
    // the timeout still counts.
    const bool answered = isPairingEvent(mLastEvent);
    KZ_LOG(2, format, answered ? 1 : 0, static_cast<void*>(this));
    return answered;
}

// Sends the pairing request and blocks until the driver answers or the time runs out, so it must
// not run on the selector's thread, which delivers both. A duplicate pairing counts as success.
bool RF4CEControl::pairRemote()
{
    KZ_LOG(2, "Pairing Table: paired %i\n", static_cast<int>(getNumPairedDevices()));
    subscribeEvents(kPairingEvents);

    const char* error = nullptr;
    mControlLock.Lock();
    // Cleared before the request goes out, or an event left from an earlier attempt would end the
    // wait at once.
    mLastEvent = 0;
    RF4CECtrlPairDevice record;
    memset(&record, 0, sizeof record);
    record.mode = kPairMode;
    record.duration = kPairDuration;
    uint64_t deadline = 0;
    Tolvane::SmartPtr<WaitTimer> timer = armWaitLocked(deadline);
    if (!pairDevice(record)) {
        // No wait follows a refused request, so the timer that waitForPairingEventLocked would
        // have removed is removed here.
        timer->remove(&mSelector);
        error = "Received a driver error during pairing attempt";
    } else if (!waitForPairingEventLocked(timer, deadline, "mEventsCondition.Wait returned %d this %p")) {
        error = "Timeout: No response from Driver";
    } else {
        switch (static_cast<unsigned>(mLastEvent)) {
        case RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED:
            KZ_LOG(2, "RECEIVED DEVICE PAIRED EVENT");
            break;
        case RF4CE_CTRL_EVENT_PAIRING_DUPLICATE_PAIR:
            KZ_LOG(2, "RECEIVED FOUND DUPLICATE PAIR EVENT");
            break;
        case RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND:
            error = "RECEIVED RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND";
            break;
        case RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND:
            error = "RECEIVED RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND";
            break;
        case RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE:
            error = "RECEIVED RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE";
            break;
        default:
            // Reached by an unpairing event, which isPairingEvent accepts and which therefore ends
            // the wait, though it does not answer a pairing request.
            error = "Error received unknown RF4CE Pairing event";
            break;
        }
    }
    if (!error) {
        subscribeEvents(kNormalEvents);
        mControlLock.Unlock();
        KZ_LOG(2, "Pairing Table: paired %i\n", static_cast<int>(getNumPairedDevices()));
        return true;
    }
    mControlLock.Unlock();
    subscribeEvents(kNormalEvents);
    KZ_LOG(0, "%s", error);
    return false;
}

// Follows the same steps as pairRemote, but first makes sure that something is paired, and blocks
// in the same way.
bool RF4CEControl::unpairRemote(uint32_t pairingReference)
{
    const uint32_t paired = getNumPairedDevices();
    KZ_LOG(2, "Pairing Table: paired %i\n", static_cast<int>(paired));
    const char* error = nullptr;
    if (paired == 0) {
        error = "No devices are paired with the client";
    } else {
        subscribeEvents(kUnpairingEvents);
        // The lock ends with this block, so the mask is set back and the outcome logged without
        // it.
        Tolvane::AutoLock lock(mControlLock);
        mLastEvent = 0;
        uint32_t reference = pairingReference;
        uint64_t deadline = 0;
        Tolvane::SmartPtr<WaitTimer> timer = armWaitLocked(deadline);
        if (!unpairDeviceByRef(&reference)) {
            timer->remove(&mSelector);
            error = "Drivers failed to unpair device";
        } else if (!waitForPairingEventLocked(timer, deadline,
                                              "============================== mEventsCondition.Wait returned %d, "
                                              "this %p")) {
            error = "Timeout: No response from Driver";
        } else if (static_cast<unsigned>(mLastEvent) != RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED) {
            // The wait ends on any pairing event, so a word other than the unpaired one still has
            // to be turned into an error here.
            error = "Received unexpected RF4CE unpairing event";
        }
    }
    if (!error) {
        KZ_LOG(2, "RECEIVED DEVICE UNPAIRED");
        subscribeEvents(kNormalEvents);
        return true;
    }
    subscribeEvents(kNormalEvents);
    KZ_LOG(0, "Error[%s] occurred while unpairing remote index[%d]:", error, static_cast<int>(pairingReference));
    return false;
}

// ---------------------------------------------------------------------------
// Frames to the remotes

bool RF4CEControl::programRemote(uint8_t* frame, uint16_t length, uint8_t*, uint16_t&)
{
    if (getNumPairedDevices() == 0)
        return false;
    // Only the first entry is read: it gives the profile to send with.
    RF4CECtrlPairedDeviceInfo entry;
    memset(&entry, 0, sizeof entry);
    if (!getPairingTable(entry))
        return false;
    RF4CECtrlSendVendorFrame record;
    memset(&record, 0, sizeof record);
    // The frame goes to the remote whose vendor frame came in last, which need not be the one in
    // the table entry just read.
    record.pairingRef = mLastVendorFrameRef;
    // Only the low byte is sent: a profileId of 0x1234 becomes 0x34.
    record.profileId = static_cast<uint8_t>(entry.profileId & 0xFF);
    record.vendorId = kVendorId;
    record.length = length;
    record.txOptions = kTxOptions;
    // Borrowed: the buffer has to stay valid until vendorFrameSend returns.
    record.frame = frame;
    return vendorFrameSend(record);
}

} // namespace DirectCDI

extern "C" uint16_t UAPI_RF4CESend(UAPIDataPkt* packet)
{
    // A std::mutex is not recursive, so nothing called below may come back into this function or
    // create or destroy a control.
    std::lock_guard<std::mutex> guard(DirectCDI::registryLock());
    DirectCDI::RF4CEControl* control = DirectCDI::gInstance;
    if (!control)
        return UAPI_RF4CE_SEND_OK;   // no RF4CE network: the frame is dropped
    if (!packet) {
        KZ_LOG(1, "No vendor frame to send");
        return UAPI_RF4CE_SEND_FAILED;
    }
    // Bounds the copy into the stack buffer below, which holds the header and the payload
    // together.
    if (packet->length > UAPI_RF4CE_PAYLOAD_MAX) {
        KZ_LOG(1, "Vendor frame payload of %u bytes is longer than the %u a frame holds; not sent",
               static_cast<unsigned>(packet->length), UAPI_RF4CE_PAYLOAD_MAX);
        return UAPI_RF4CE_SEND_FAILED;
    }
    if (packet->length > 0 && !packet->payload) {
        KZ_LOG(1, "Vendor frame payload of %u bytes has no address; not sent", static_cast<unsigned>(packet->length));
        return UAPI_RF4CE_SEND_FAILED;
    }
    uint8_t frame[UAPI_RF4CE_FRAME_MAX] = {};
    memcpy(frame, packet->header, UAPI_RF4CE_HEADER_SIZE);
    // An empty payload may have a null address, and memcpy must not be given null even for 0
    // bytes. Such a frame goes out as the header alone.
    if (packet->length > 0)
        memcpy(frame + UAPI_RF4CE_HEADER_SIZE, packet->payload, packet->length);
    uint8_t answer[UAPI_RF4CE_FRAME_MAX];
    uint16_t answerLength = 0;
    if (!control->programRemote(frame, static_cast<uint16_t>(packet->length + UAPI_RF4CE_HEADER_SIZE), answer,
                                answerLength)) {
        KZ_LOG(0, "Couldn't Send Vendor Frame");
        return UAPI_RF4CE_SEND_FAILED;
    }
    return UAPI_RF4CE_SEND_OK;
}
