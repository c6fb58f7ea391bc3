#pragma once

#include <mutex>

#include "Action.h"
#include "IMediaTransfer.h"
#include "kz/SmartPtr.h"

namespace pavo_rvu_upnp {

// The answer of an action that needs the media transfer before one is bound.
pavo_upnp::UPnPReturn noMediaTransfer();

// The media transfer a renderer service holds a reference to. Bound on the
// renderer's thread while actions run on the stack's thread, so each action
// takes its own reference for the length of the call.
class MediaTransferHolder
{
public:
    // The previous one, still referenced, so that the caller can unhook
    // itself from it.
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> set(pavo_mediatransfer::IMediaTransfer* mediaTransfer)
    {
        std::lock_guard<std::mutex> hold(mLock);
        Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> old = mMediaTransfer;
        mMediaTransfer = mediaTransfer;
        return old;
    }

    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> get() const
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mMediaTransfer;
    }

private:
    mutable std::mutex mLock;
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mMediaTransfer;
};

} // namespace pavo_rvu_upnp
