#pragma once

#include <stdint.h>

#include <string>

#include "AuxStreamPlaylist.h"
#include "BookmarkTrigger.h"
#include "IBookmarkActivityListener.h"
#include "IMediaStateListener.h"
#include "INewSpliceActivityListener.h"
#include "kz/KZCOM.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

namespace pavo_rendering { class IRenderingService; }

namespace pavo_mediatransfer {

// Service name and interface id of the media transfer.
constexpr const char* kMediaTransferService = "MediaTransfer";

// The way into the media pipeline: the published renderer's services hand it
// the streams the server sends and drive their playback; outcomes come back
// as state reports and activity documents through the listeners.
//
// Threads: calls may come from any thread; nothing is returned as a failure
// except by init. Listeners are called on the media transfer's own threads.
// The order of the operations is the table's layout; keep it.
class IMediaTransfer : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("IMediaTransfer")

    virtual bool init(pavo_rendering::IRenderingService* renderingService) = 0;
    // "http-get:*:video/mp4:*"
    virtual void getSinkProtocolInfo(std::string& info) = 0;
    // Empty uri and parameters without the DLNA flag stop and forget the
    // current stream. Otherwise the parameters (the fourth protocolInfo
    // field) and the MIME type describe the stream at uri; a DLNA request is
    // reported as kMediaStateDlnaHeaderFinished once its route stands.
    virtual void setAVTransportURI(const std::string& uri, const std::string& dlnaParameters,
                                   const std::string& mimeType, bool dlnaRequest) = 0;
    virtual void updateAudioSelection(uint32_t pid, const std::string& encoding) = 0;
    virtual void updateVideoSelection(uint32_t pid, const std::string& encoding) = 0;
    virtual void pause() = 0;
    // Thousandths of normal speed; negative plays backwards.
    virtual void play(int32_t speed) = 0;
    // Absolute: to positionMsec. Otherwise one frame on, only while paused.
    virtual void seek(bool isAbsolute, int32_t positionMsec) = 0;
    virtual void stop() = 0;
    virtual void mute(bool on) = 0;
    // absTime "hh:mm:ss.mmm" or "END_OF_MEDIA"; duration empty when unknown.
    virtual void getAbsTime(std::string& absTime, std::string& duration) = 0;
    virtual void getMediaState(bool& hasUri, MediaState& state) = 0;
    // Borrowed: the listener must be removed before it goes.
    virtual void addMediaStateListener(IMediaStateListener* listener) = 0;
    virtual void removeMediaStateListener(IMediaStateListener* listener) = 0;
    virtual void informStateChange(MediaState state) = 0;
    // One listener each; a new one replaces the old, null clears.
    virtual void setBookmarkActivityListener(IBookmarkActivityListener* listener) = 0;
    virtual void setBookmark(const BookmarkTrigger& trigger) = 0;
    virtual void clearBookmarks() = 0;
    virtual void setNewSpliceActivityListener(INewSpliceActivityListener* listener) = 0;
    virtual void setBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                           const std::string& expirationTime,
                                           Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>>& playlist) = 0;
    // The PTS at which the break's ads are spliced in: bit 32 in triggerHigh.
    virtual void setBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow) = 0;
    virtual bool shutdown() = 0;
    virtual void setDefaultAudio(const std::string& language) = 0;
    // Whether the video is blanked when the stream ends.
    virtual void setVideoAutoBlind(bool on) = 0;
};

} // namespace pavo_mediatransfer
