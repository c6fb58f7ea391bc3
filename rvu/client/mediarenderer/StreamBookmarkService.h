#pragma once

#include <string>

#include "IBookmarkActivityListener.h"
#include "IMediaTransfer.h"
#include "LocalService.h"
#include "MediaTransferLink.h"

namespace pavo_rvu_upnp {

// The renderer's StreamBookmark service: the server marks points of the
// stream it plays here (a PTS or a play time) with what to do there, and is
// told through the evented BookmarkActivity when a bookmark fires or
// expires. The service checks each bookmark document and hands it to the
// media transfer, which watches the stream; the activity text the media
// transfer reports is published as it comes.
//
// Threads: actions run on the stack's thread (the service's dispatcher).
// Activity reports may come from any thread and move to the dispatcher
// before they touch BookmarkActivity. setMediaTransfer may be called from
// any thread.
class StreamBookmarkService final : public pavo_upnp::LocalService,
                                    public pavo_mediatransfer::IBookmarkActivityListener
{
public:
    StreamBookmarkService(pavo_upnp::LocalDevice* parent, pavo_upnp::RootDevice* root);
    ~StreamBookmarkService() override;

    // Holds a reference and becomes its bookmark-activity listener.
    void setMediaTransfer(pavo_mediatransfer::IMediaTransfer* mediaTransfer);

    // IBookmarkActivityListener: published unchanged, also when the same
    // text comes twice (each report is an event of its own).
    void handleBookmarkActivity(const std::string& json) override;
    void clearBookmarkActivity() override;

    // Actions.
    pavo_upnp::UPnPReturn SetBookmark(std::string bookmark);
    pavo_upnp::UPnPReturn ClearBookmarks();

private:
    MediaTransferLink<pavo_mediatransfer::IBookmarkActivityListener> mMediaTransfer;
};

} // namespace pavo_rvu_upnp
