/*
 * Reads key records from the RF4CE key node and passes pairing, unpairing, reset, programming and
 * table queries on to a control object that configure creates. Until configure has run, those
 * requests come back as false or 0. A key read stores the sender's pairing reference, which
 * getPairedDeviceId and unpairRemote use later and which the control is told as well. The device
 * lock guards the replacement of the control, but the old control is deleted outside it.
 */
#include "directcdi/RF4CERemote.h"

#include "directcdi/IKeyInputListener.h"
#include "directcdi/RF4CEControl.h"

#include "cdi/cdi_rf4ce.h"
#include "cdi/cdi_sys.h"
#include "cdi/cdi_userinput.h"
#include "kz/Log.h"

#include <fcntl.h>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

constexpr uint32_t kZrcMode = 2;

} // namespace

RF4CERemote::RF4CERemote()
    : KeyInput(CDI_NODE_RF4CE_ZRCINPUT, -1), mControl(nullptr), mRemoteIndex(0), mPairingTableMax(kPairingTableMax)
{
}

RF4CERemote::~RF4CERemote()
{
    // Comes before the pointer is cleared, because close() reaches the control only through
    // mControl.
    close();
    RF4CEControl* control;
    {
        Tolvane::AutoLock lock(mLock);
        control = mControl;
        mControl = nullptr;
    }
    // Not under our lock: ending the control's selector waits for an event
    // under way, which may be about to notify us.
    delete control;
}

bool RF4CERemote::isRemote()
{
    return true;
}

int RF4CERemote::getInputType()
{
    return kKeyInputRF4CE;
}

bool RF4CERemote::setInputFilter(uint32_t)
{
    return true;
}

std::string RF4CERemote::getRemoteType()
{
    return RFRemote::getRemoteType();
}

bool RF4CERemote::isAutoProgrammable()
{
    return true;
}

bool RF4CERemote::isPairable()
{
    return true;
}

bool RF4CERemote::hasNonBlockingPoll()
{
    return true;
}

bool RF4CERemote::programRemote(uint8_t* frame, uint16_t length, uint8_t* answer, uint16_t& answerLength)
{
    return mControl ? mControl->programRemote(frame, length, answer, answerLength) : false;
}

bool RF4CERemote::pairRemote()
{
    return mControl ? mControl->pairRemote() : false;
}

bool RF4CERemote::unpairRemote()
{
    // The target is the sender of the last key read. Before the first key the index is still 0, so
    // the request then names pairing reference 0.
    return mControl ? mControl->unpairRemote(mRemoteIndex) : false;
}

bool RF4CERemote::resetRemote(int mode)
{
    return mControl ? mControl->reset(mode) : false;
}

uint32_t RF4CERemote::getNumberOfPairedDevices()
{
    return mControl ? mControl->getNumPairedDevices() : 0;
}

int RF4CERemote::getPairingTableMax()
{
    return mPairingTableMax;
}

int RF4CERemote::getPairedDeviceId()
{
    const uint32_t index = mRemoteIndex;
    // References count from 0: with a table of 5, reference 4 is returned and 5 gives -1. The sign
    // test comes first because a negative limit cast to unsigned would let almost any reference
    // through.
    if (mPairingTableMax > 0 && index < static_cast<uint32_t>(mPairingTableMax))
        return static_cast<int>(index);
    KZ_LOG(2, "Remote has an invalid ID value of[%d]", static_cast<int>(index));
    return -1;
}

bool RF4CERemote::getKey(uint32_t& key)
{
    Tolvane::AutoLock lock(mLock);
    uint8_t bytes[sizeof(RF4CEKeyRecord_cdi)];
    size_t got = 0;
    // One read may deliver less than a record, so the loop goes on until all 6 bytes are there;
    // after 4 bytes it asks for the other 2. On failure or a read of 0 bytes the partial record is
    // dropped and key stays untouched.
    while (got < sizeof bytes) {
        const ssize_t n = cdi_read(mFd, bytes + got, sizeof bytes - got);
        if (n < 0) {
            KZ_LOG(2, "read returned failure");
            return false;
        }
        if (n == 0) {
            KZ_LOG(6, "read returned 0 bytes");
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // Fields are 16 bits, low byte first: the bytes 0x34 0x12 give 0x1234.
    const uint16_t pairingRef = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    const uint16_t code = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    const uint16_t kind = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    key = code;
    if (kind == RF4CE_KEY_PRESSED)
        key |= USER_INPUT_KEY_PRESSED;
    mRemoteIndex = pairingRef;
    if (mControl)
        mControl->updateRemoteId(pairingRef);
    KZ_LOG(7, "mRemoteIndex[%d] for Key Event[0x%08X]", static_cast<int>(pairingRef), key);
    return true;
}

bool RF4CERemote::configure()
{
    // Configured again: the old control goes first, so that one control
    // watches the node; not under our lock, as in the destructor.
    RF4CEControl* old;
    {
        Tolvane::AutoLock lock(mLock);
        old = mControl;
        mControl = nullptr;
    }
    delete old;

    // Told who its remote is before our lock is taken: the control's events
    // take its lock, then ours, to notify us.
    RF4CEControl* control = new RF4CEControl();
    control->setRemote(this);

    // Held until configure returns, so a getKey or close on another thread waits for the whole
    // setup.
    Tolvane::AutoLock lock(mLock);
    mControl = control;
    mControl->open(-1, O_RDWR);   // without it every request below fails, logged
    uint32_t version = 0;
    mControl->getCapsExVersions(&version);

    RF4CEZrcConfigure_cdi zrc{kZrcMode, 0};
    if (request(RF4CE_ZRC_CONFIGURE, &zrc) < 0)
        KZ_LOG(3, "ioctl failed");

    mControl->subscribeEvents(RF4CEControl::kNormalEvents);
    const uint32_t paired = mControl->getNumPairedDevices();
    // The limit is requested only while the count is 0, so a table that already has entries keeps
    // its size. A failed count request also reads as 0 and takes this path.
    if (paired == 0) {
        uint32_t size = kPairingTableMax;
        mControl->restrictPairingTableMaxSize(size);
    }
    // Read back instead of assumed. A size above 5 is logged but still used by getPairedDeviceId;
    // with 0 that method returns -1 for every reference.
    mPairingTableMax = static_cast<int>(mControl->getPairingTableMaxSize());
    if (mPairingTableMax > kPairingTableMax)
        KZ_LOG(0, "Pairing Table Max size[%d] is larger than the Max value we expect[%d]", mPairingTableMax,
               kPairingTableMax);
    else if (mPairingTableMax == 0)
        KZ_LOG(0, "Pairing Table Max size[%d] is invalid", mPairingTableMax);
    KZ_LOG(2, "Client currently has [%d] devices in the pairing table.\nAnd will only allow a max of [%d] devices ",
           static_cast<int>(paired), mPairingTableMax);
    mControl->addRF4CEControlListener();
    return true;
}

void RF4CERemote::shutdown()
{
    if (mControl)
        mControl->shutdown();
}

bool RF4CERemote::close()
{
    // Both nodes are closed even if the first one fails. The control object itself stays until the
    // destructor or the next configure deletes it.
    Tolvane::AutoLock lock(mLock);
    bool closed = true;
    if (mControl && !mControl->close())
        closed = false;
    if (!KeyInput::close())
        closed = false;
    return closed;
}

void RF4CERemote::notifyVendorData()
{
    // The listener runs with the device lock held, so a slow one also delays getKey and close.
    Tolvane::AutoLock lock(mLock);
    if (mListener)
        mListener->notifyVendorData();
}

} // namespace DirectCDI
