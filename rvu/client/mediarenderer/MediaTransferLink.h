#pragma once

#include <mutex>

#include "IMediaTransfer.h"
#include "kz/Event.h"
#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

namespace pavo_rvu_upnp {

// The media transfer a renderer service hands its actions to, with the
// service as the media transfer's listener for the one kind of activity the
// service publishes (`Listener`, entered through `SetListener`). Holds a
// reference to the media transfer; one that is replaced loses the listener.
//
// Threads: set and get may be called from any thread. release is for the
// service's destructor, from any thread.
template <class Listener>
class MediaTransferLink
{
public:
    using SetListener = void (pavo_mediatransfer::IMediaTransfer::*)(Listener*);

    // `service` is the listener, and the receiver of the reports it queues
    // on its dispatcher.
    template <class Service>
    MediaTransferLink(Service* service, SetListener setListener)
        : mReceiver(service), mListener(service), mSetListener(setListener)
    {
    }

    MediaTransferLink(const MediaTransferLink&) = delete;
    MediaTransferLink& operator=(const MediaTransferLink&) = delete;

    void set(pavo_mediatransfer::IMediaTransfer* mediaTransfer)
    {
        Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> old;
        {
            std::lock_guard<std::mutex> guard(mLock);
            old = mMediaTransfer;
            mMediaTransfer = mediaTransfer;
        }
        if (old && old.get() != mediaTransfer)
            (old.get()->*mSetListener)(nullptr);
        if (mediaTransfer)
            (mediaTransfer->*mSetListener)(mListener);
    }

    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> get()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mMediaTransfer;
    }

    // (sync) The media transfer keeps its listener pointer, so it is taken
    // back; then the reports already queued for the service on `dispatcher`
    // have their turn (or, on the dispatcher's own thread, are dropped) and
    // any queued behind them are dropped: none reaches the service once it
    // is gone.
    void release(Tolvane::IEventDispatcher* dispatcher)
    {
        set(nullptr);
        (new Tolvane::SyncEventAgent1<MediaTransferLink, Tolvane::IEventDispatcher*>(
             this, &MediaTransferLink::dropQueued, dispatcher))
            ->send(dispatcher);
    }

private:
    void dropQueued(Tolvane::IEventDispatcher* dispatcher) { dispatcher->removeAgentsByReceiver(mReceiver); }

    const void* const mReceiver;   // the service, as its queued agents name it
    Listener* const mListener;     // the service itself
    const SetListener mSetListener;
    std::mutex mLock;              // guards mMediaTransfer
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mMediaTransfer;   // reference held
};

} // namespace pavo_rvu_upnp
