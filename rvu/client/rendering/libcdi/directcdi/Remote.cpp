/*
 * Drives the infrared receiver node and, in programRemote, runs a whole XMP2 exchange on the
 * caller's thread. The caller sends a message and sleeps on mXmp2Condition; on the selector,
 * processFileEvents fetches the event word and processKeyInputPriEvents stores its XMP2 bits and
 * signals. A timer on the same selector ends the wait through xmp2TimedOut if nothing arrives.
 * mXmp2Mutex guards the stored word and the timeout flag, while mLock covers the driver requests.
 */
#include "directcdi/Remote.h"

#include "directcdi/IRBlaster.h"

#include "cdi/cdi_irblaster.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "kz/Log.h"
#include "kz/Path.h"

#include <fcntl.h>
#include <poll.h>

#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

Remote::Remote()
    : KeyInput(CDI_NODE_USERINPUT_REMOTE, 0),
      mXmp2Events(0),
      mXmp2TimedOut(false),
      mSavedSubscription(0),
      mSelector("pavodirectcdi::keyinput", 0)
{
}

Remote::~Remote()
{
    // Timers still aimed at this object are dropped and the selector is ended while the mutex and
    // condition used by their handlers still exist.
    mSelector.removeAgentsByReceiver(this);
    mSelector.shutdown();
}

bool Remote::supportsGetKeyEvents()
{
    return true;
}

bool Remote::isRemote()
{
    return true;
}

std::string Remote::getRemoteType()
{
    return "IR";
}

int Remote::getInputType()
{
    int id = 0;
    if (!getRemoteControlModelId(id)) {
        KZ_LOG(2, "Can't get remote type return LEGACY as default");
        return kKeyInputLegacyIR;
    }
    // XMP2 is tested first, so a model id with both bits set counts as XMP2 and not as two-way.
    if (id & USER_INPUT_RCMID_XMP2)
        return kKeyInputXMP2IR;
    if (id & USER_INPUT_RCMID_TWO_WAY)
        return kKeyInputTwoWayIR;
    return kKeyInputLegacyIR;
}

bool Remote::isAutoProgrammable()
{
    // True needs a readable model id with the XMP2 bit and an existing IR blaster node. A two-way
    // id without XMP2 is turned down before the file system is asked.
    int id = 0;
    if (!getRemoteControlModelId(id))
        return false;
    if ((id & USER_INPUT_RCMID_TWO_WAY) && !(id & USER_INPUT_RCMID_XMP2))
        return false;
    if (!Tolvane::Path(Tolvane::boxPath(CDI_NODE_IRBLASTER)).exists())
        return false;
    return (id & USER_INPUT_RCMID_XMP2) != 0;
}

bool Remote::setInputFilter(uint32_t filter)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(USER_INPUT_SET_FILTER, filter) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

void Remote::shutdown()
{
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
    mSelector.shutdown();
}

bool Remote::resetRemoteControlModelId()
{
    Tolvane::AutoLock lock(mLock);
    if (request(USER_INPUT_RESET_RCMID, nullptr) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Remote::subscribeEvents(int mask)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(USER_INPUT_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Stored only after the driver accepted the mask, so programRemote later restores one that was
    // really in force.
    mSavedSubscription = mask;
    return true;
}

bool Remote::getEvents(int* events)
{
    Tolvane::AutoLock lock(mLock);
    if (request(USER_INPUT_GET_EVENTS, events) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Remote::sendXMP2Message(uint16_t length, uint8_t* data)
{
    // Tested before the copy, which would otherwise run past the record's data. A length of 0 is
    // accepted and skips the copy, so data is not read then.
    if (length > USER_INPUT_XMP2_MAX_LENGTH) {
        KZ_LOG(0, "Len too large: Max XMP2 Msg Len is %u, len passed in is %u", USER_INPUT_XMP2_MAX_LENGTH,
               static_cast<unsigned>(length));
        return false;
    }
    UserInputXMP2Message_cdi record{};
    record.length = length;
    if (length > 0)
        memcpy(record.data, data, length);
    Tolvane::AutoLock lock(mLock);
    if (request(USER_INPUT_XMP2_SEND, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool Remote::receiveXMP2Message(uint16_t& length, uint8_t* data)
{
    // The answer lands in a local record first, so the caller's length and buffer stay unchanged
    // when the request fails or the length is too large.
    UserInputXMP2Message_cdi record{};
    {
        Tolvane::AutoLock lock(mLock);
        if (request(USER_INPUT_XMP2_RECEIVE, &record) < 0) {
            KZ_LOG(3, "ioctl failed");
            return false;
        }
    }
    if (record.length > USER_INPUT_XMP2_MAX_LENGTH) {
        KZ_LOG(0, "XMP2 answer of %u bytes is longer than the %u a message holds",
               static_cast<unsigned>(record.length), USER_INPUT_XMP2_MAX_LENGTH);
        return false;
    }
    length = record.length;
    memcpy(data, record.data, record.length);
    return true;
}

bool Remote::exitXMP2Mode()
{
    Tolvane::AutoLock lock(mLock);
    if (request(USER_INPUT_XMP2_EXIT, nullptr) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

void Remote::processFileEvents(int fd, short events, void*)
{
    if (fd != mFd) {
        KZ_LOG(0, "end, Not my fd");
        return;
    }
    if (!(events & POLLPRI))
        return;
    int word = 0;
    if (getEvents(&word))
        processKeyInputPriEvents(word);
}

void Remote::processKeyInputPriEvents(int events)
{
    const uint32_t xmp2 = static_cast<uint32_t>(events) & USER_INPUT_EVENT_XMP2_MASK;
    // A later event word without XMP2 bits must not wipe an answer the
    // caller has not seen yet.
    if (xmp2 == 0)
        return;
    Tolvane::AutoLock lock(mXmp2Mutex);
    // The newest word with XMP2 bits replaces the one before it; the two are not merged.
    mXmp2Events = xmp2;
    mXmp2Condition.Signal();
}

void Remote::xmp2TimedOut()
{
    Tolvane::AutoLock lock(mXmp2Mutex);
    mXmp2TimedOut = true;
    mXmp2Condition.Signal();
}

uint32_t Remote::waitForXmp2Events(uint64_t deadline)
{
    Tolvane::AutoLock lock(mXmp2Mutex);
    // The word is tested before every wait: an answer that came before the
    // wait began is not lost.
    while (mXmp2Events == 0 && !mXmp2TimedOut) {
        // The timer on the remote's selector follows the process's clock (a
        // test clock too); the wait's own bound is the same time in real time.
        if (!mXmp2Condition.Wait(mXmp2Mutex, kXmp2WaitMs) && Tolvane::Clock::nowMs() >= deadline)
            mXmp2TimedOut = true;
    }
    // An event wins over a timeout that came at the same time, because the stored word is returned
    // either way; 0 means that no XMP2 bits arrived.
    return mXmp2Events;
}

bool Remote::programRemote(uint8_t* message, uint16_t length, uint8_t* answer, uint16_t& answerLength)
{
    // The blaster is opened and configured before anything on this node changes, so the two early
    // returns have nothing to undo.
    IRBlaster blaster;
    if (!blaster.open(-1, O_RDWR)) {
        KZ_LOG(0, "Error Opening IRBlaster device");
        return false;
    }
    if (!blaster.configure(IRBlaster::IRDevice)) {
        KZ_LOG(0, "Error Configuring IRBlaster device");
        return false;
    }

    // Copied now because subscribeEvents overwrites mSavedSubscription with the XMP2 mask;
    // restoring from the member afterwards would just set that mask again.
    const int savedSubscription = mSavedSubscription;
    // Listening and subscribing come before the send, so a quick answer finds its handler in
    // place.
    mSelector.addListener(mFd, POLLPRI, this, nullptr);
    subscribeEvents(USER_INPUT_EVENT_XMP2_MASK);
    {
        // Clears what an earlier exchange left behind; an old word or timeout flag would end the
        // new wait at once.
        Tolvane::AutoLock lock(mXmp2Mutex);
        mXmp2Events = 0;
        mXmp2TimedOut = false;
    }

    if (KZ_LOG_ON(5))
        print_buffer2("SEND", message, length);

    // Armed before the message leaves, so the time counts from the send.
    const uint64_t deadline = Tolvane::Clock::nowMs() + kXmp2WaitMs;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<Remote>> timer(
        new Tolvane::AsyncEventAgent0<Remote>(this, &Remote::xmp2TimedOut));
    timer->sendTimed(&mSelector, kXmp2WaitMs);

    const char* error = nullptr;
    if (!sendXMP2Message(length, message)) {
        error = "Error sending XMP2 message";
    } else {
        const uint32_t events = waitForXmp2Events(deadline);
        if (events == 0) {
            // The answer bit is tested before the failure bits, so a word that carries both still
            // has its answer read.
            error = "Timeout: No response from Driver";
        } else if (events & USER_INPUT_EVENT_XMP2_ANSWER) {
            if (!receiveXMP2Message(answerLength, answer))
                error = "Error reading XMP2 message from driver";
            else if (KZ_LOG_ON(5))
                print_buffer2("RECV", answer, answerLength);
        } else {
            // If several failure bits are set, the first match below names the error. The choice
            // affects only the log, as the call returns false in each case.
            KZ_LOG(0, "UserInput events = 0x%08x", events);
            if (events & USER_INPUT_EVENT_XMP2_SEND_TIMEOUT)
                error = "XMP2 SEND Timeout";
            else if (events & USER_INPUT_EVENT_XMP2_RECEIVE_TIMEOUT)
                error = "XMP2 RECEIVE timeout";
            else if (events & USER_INPUT_EVENT_XMP2_SEND_ERROR)
                error = "XMP2 Send Error";
            else if (events & USER_INPUT_EVENT_XMP2_RECEIVE_ERROR)
                error = "XMP2 Receive Error";
            else
                error = "Error receiving XMP2 message";
        }
    }
    // Success and failure after the send both pass through here. Removing the timer keeps it from
    // marking a later exchange as timed out; then the old subscription returns and XMP2 mode ends.
    // Failures of these steps do not change the result.
    timer->remove(&mSelector);

    subscribeEvents(savedSubscription);
    mSelector.removeListener(mFd, this);
    exitXMP2Mode();
    if (error) {
        KZ_LOG(0, "%s", error);
        return false;
    }
    return true;
}

} // namespace DirectCDI
