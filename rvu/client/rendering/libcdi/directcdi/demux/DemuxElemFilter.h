#pragma once

#include "directcdi/ICCDataHandler.h"
#include "directcdi/demux/DemuxCommon.h"

#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

namespace DirectCDI {

// An elementary filter ("/dev/vaz/demux0/elementaryfilter"; every open is a
// filter of its own): the data of one TPID filter towards a decoder, or,
// for captions, towards the process, which reads each PES packet on the
// caption selector and hands it to the caption data handler.
//
// Threads: requests hold the device lock; processFileEvents runs on the
// caption selector and holds the device lock for the whole event. The
// listener state has a mutex of its own; the handler is called without it,
// holding a reference of its own.
class DemuxElemFilter : public DemuxCommon, public Tolvane::SelectorListener
{
public:
    static constexpr size_t kCaptionBufferSize = 131072;
    static constexpr int kCaptionEvents = DEMUX_EVENT_DATA_DISCARDED | DEMUX_EVENT_HIGH_THRESHOLD_CROSSED;

    DemuxElemFilter();
    // A listening filter stops listening first: its selector must outlive it.
    ~DemuxElemFilter() override;

    void processFileEvents(int fd, short events, void* data) override;

    bool start() override;
    bool stop() override;   // true at once when not started
    bool getBufferState(size_t* bytes);
    bool setFilter(DemuxElementaryfilter_cdi* filter);
    bool setQrtFilter(QrtDemuxElementaryfilter* filter);
    // Enabling watches the node on the selector and hands every caption PES
    // packet to the handler with this generation; disabling stops that.
    bool setCaptionPIDListener(bool enable, Tolvane::Selector* selector, pavo_rendering::ICCDataHandler* handler,
                               uint8_t generation);

private:
    // Waits for a callback under way on the selector (when called from
    // another thread), so that none runs after this returns.
    void drainSelector(Tolvane::Selector* selector);
    void nothing() {}

    bool mStarted;
    Tolvane::Mutex mListenerMutex;
    bool mListening;                                           // under mListenerMutex
    Tolvane::Selector* mSelector;                              // under mListenerMutex; borrowed
    Tolvane::SmartPtr<pavo_rendering::ICCDataHandler> mHandler;  // under mListenerMutex
    uint8_t mGeneration;                                       // under mListenerMutex
};

} // namespace DirectCDI
