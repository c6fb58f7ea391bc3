#pragma once

#include <string>

#include "IMediaTransfer.h"
#include "INewSpliceActivityListener.h"
#include "LocalService.h"
#include "MediaTransferLink.h"

namespace pavo_rvu_upnp {

// The renderer's StreamSplicing service: the server has ads (auxiliary
// streams) spliced into the stream it plays here. For each ad break it sends
// the playlist with the break's splice-out position and expiration, and the
// PTS at which the break begins; the service checks the playlist entry by
// entry and hands the whole list, or nothing, to the media transfer, which
// splices. Splice events the media transfer reports are published in the
// evented NewSpliceActivity.
//
// Threads: actions run on the stack's thread (the service's dispatcher).
// Activity reports may come from any thread and move to the dispatcher
// before they touch NewSpliceActivity. setMediaTransfer may be called from
// any thread.
class StreamSplicingService final : public pavo_upnp::LocalService,
                                    public pavo_mediatransfer::INewSpliceActivityListener
{
public:
    StreamSplicingService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    ~StreamSplicingService() override;

    // Holds a reference and becomes its splice-activity listener.
    void setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer);

    // INewSpliceActivityListener: a text equal to the one published last is
    // not sent again.
    void handleNewSpliceActivity(const std::string& json) override;
    void clearStreamSplicingActivity() override;

    // Actions.
    pavo_upnp::UPnPReturn SetBreakAuxStreamPlaylist(unsigned int breakId, std::string spliceOutPosition,
                                                    std::string expirationTime, std::string playlist);
    pavo_upnp::UPnPReturn SetBreakAuxStreamTrigger(unsigned int breakId, unsigned int triggerHigh,
                                                   unsigned int triggerLow);

private:
    MediaTransferLink<pavo_mediatransfer::INewSpliceActivityListener> mMediaTransfer;
};

} // namespace pavo_rvu_upnp
