/*
 * Passes filter settings, start and stop to the driver, and turns caption wakeups of the node into
 * buffers for a handler. setCaptionPIDListener stores the handler, registers with the selector,
 * subscribes and only then marks the filter as listening; processFileEvents then reads the node
 * and delivers. The event path takes the device lock first and the listener mutex inside it. The
 * listener code therefore lets go of the mutex before it makes a request or waits for the
 * selector, or the two threads could block each other.
 */
#include "directcdi/demux/DemuxElemFilter.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <poll.h>

KZ_LOG_MODULE()

namespace DirectCDI {

DemuxElemFilter::DemuxElemFilter()
    : DemuxCommon(CDI_NODE_DEMUX_ELEMENTARYFILTER, -1),
      mStarted(false),
      mListenerMutex(false),
      mListening(false),
      mSelector(nullptr),
      mGeneration(0)
{
}

// The state is copied out under the mutex and the mutex released, because setCaptionPIDListener
// locks it again itself.
DemuxElemFilter::~DemuxElemFilter()
{
    bool listening;
    Tolvane::Selector* selector;
    {
        Tolvane::AutoLock lock(mListenerMutex);
        listening = mListening;
        selector = mSelector;
    }
    if (listening && selector)
        setCaptionPIDListener(false, selector, nullptr, 0);
}

bool DemuxElemFilter::start()
{
    Tolvane::AutoLock lock(mLock);
    // Set before the request, so a stop() after a failed start still reaches the driver.
    mStarted = true;
    return DemuxCommon::start();
}

bool DemuxElemFilter::stop()
{
    Tolvane::AutoLock lock(mLock);
    if (!mStarted)
        return true;
    mStarted = false;
    return DemuxCommon::stop();
}

// The driver fills a 32-bit word, which is widened here; on failure *bytes keeps its old value.
bool DemuxElemFilter::getBufferState(size_t* bytes)
{
    uint32_t word = 0;
    if (!ask(DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE, &word))
        return false;
    *bytes = word;
    return true;
}

bool DemuxElemFilter::setFilter(DemuxElementaryfilter_cdi* filter)
{
    return ask(DEMUX_ELEMENTARY_FILTER_SET_FILTER, filter);
}

bool DemuxElemFilter::setQrtFilter(QrtDemuxElementaryfilter* filter)
{
    return ask(DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER, filter);
}

void DemuxElemFilter::drainSelector(Tolvane::Selector* selector)
{
    // On the selector's own thread a synchronous send would wait for itself, and the callback
    // under way is the caller's own. From other threads the device lock must not be held here,
    // since the callback being waited for may need it.
    if (selector->isThreadCurrent())
        return;
    // The selector runs one thing at a time: once this has run, a callback
    // that had started before the listener was removed has ended.
    Tolvane::SmartPtr<Tolvane::SyncEventAgent0<DemuxElemFilter>> agent(
        new Tolvane::SyncEventAgent0<DemuxElemFilter>(this, &DemuxElemFilter::nothing));
    agent->send(selector);
}

bool DemuxElemFilter::setCaptionPIDListener(bool enable, Tolvane::Selector* selector,
                                            pavo_rendering::ICCDataHandler* handler, uint8_t generation)
{
    Tolvane::SmartPtr<pavo_rendering::ICCDataHandler> old;
    {
        Tolvane::AutoLock lock(mListenerMutex);
        mSelector = selector;
        old = mHandler;
        mHandler = handler;
    }
    old = nullptr;   // released outside the mutex: its end may call anywhere

    if (!selector) {
        KZ_LOG(0, "Can not setDemuxEvents.  selector == NULL");
        return false;
    }
    if (enable && !handler) {
        KZ_LOG(0, "Can not setDemuxEvents.  CCDataHandler == NULL");
        return false;
    }
    // Events that arrive between this registration and the end of the method find mListening still
    // false and are ignored.
    if (enable) {
        selector->addListener(mFd, POLLPRI, this, nullptr);
        if (!subscribeEvents(kCaptionEvents)) {
            KZ_LOG(0, "can't subscribe to DEMUX_EVENT_DATA_DISCARDED and DEMUX_EVENT_HIGH_THRESHOLD_CROSSED");
            selector->removeListener(mFd, this);
            drainSelector(selector);
            return false;
        }
    } else {
        // Removal comes before the drain: the other way round, a new callback could start after
        // the wait had ended.
        selector->removeListener(mFd, this);
        drainSelector(selector);
        if (!subscribeEvents(0)) {
            KZ_LOG(0, "can't unsubscribe from DEMUX_EVENT_DATA_DISCARDED and DEMUX_EVENT_HIGH_THRESHOLD_CROSSED");
            return false;
        }
    }
    Tolvane::AutoLock lock(mListenerMutex);
    mListening = enable;
    mGeneration = generation;
    return true;
}

void DemuxElemFilter::processFileEvents(int, short events, void*)
{
    Tolvane::AutoLock lock(mLock);
    int pending = 0;
    // Taking the events also clears them in the driver, so whatever is returned here has to be
    // handled in this call.
    if (!takeEvents(events, pending))
        return;
    Tolvane::SmartPtr<pavo_rendering::ICCDataHandler> handler;   // held for the delivery
    uint8_t generation;
    {
        Tolvane::AutoLock listener(mListenerMutex);
        if (!mListening) {
            KZ_LOG(2, "DemuxElemFilter has not registered for events yet, ignoring all events");
            return;
        }
        handler = mHandler;
        generation = mGeneration;
    }
    // Either event leads to one read of at most kCaptionBufferSize bytes. The buffer is allocated
    // anew each time because the handler keeps it; it is freed here only when there is no handler.
    if (pending & kCaptionEvents) {
        uint8_t* buffer = new uint8_t[kCaptionBufferSize];
        const ssize_t read = readBuffer(buffer, kCaptionBufferSize);
        const int length = static_cast<int>(read);
        if (read < 1)
            KZ_LOG(0, "Failed to Read DemuxElementaryFilter Data.  Return Code[%d]", length);
        if (handler) {
            handler->handleESData(buffer, length, generation);   // the buffer is the handler's now
        } else {
            KZ_LOG(0, "Caption Data Handler == NULL.  Dropping %d bytes of data", length);
            delete[] buffer;
        }
    }
    if (pending & DEMUX_EVENT_DATA_DISCARDED)
        KZ_LOG(0, "Closed Caption PID Data has overrun the buffer and been discarded.  This should NEVER happen");
}

} // namespace DirectCDI
