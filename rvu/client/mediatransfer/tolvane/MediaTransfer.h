#pragma once

#include "IMediaTransfer.h"
#include "MediaPlayer.h"

#include "directcdi/StreamDefinition.h"

#include <mutex>
#include <string>
#include <vector>

namespace pavo_mediatransfer {

// The media-transfer service "MediaTransfer": the only way into the media
// pipeline from outside the module. A thin facade over its player: it turns
// what a server tells of a stream (the MIME type and the fourth protocolInfo
// field of its metadata) into the stream definition the player builds its
// pipeline from, publishing on the way the stream's audio languages and
// subtitle streams as statuses; it keeps the media-state listeners and the
// status "Media State", and the two activity listeners.
//
// Threads: the operations run on the caller's thread and hand their work to
// the player's thread. Listeners are called on the player's thread; the
// listener list and the two listener pointers are guarded, so listeners may
// come and go from any thread, and once a remove or a replacing set has
// returned the old listener is not called again.
class MediaTransfer final : public IMediaTransfer
{
public:
    MediaTransfer();

    // KZCOM::ISupports
    int AddRef() override;
    int Release() override;
    void* QueryInterface(KZCOM::ComId iid, KZCOM::ErrorCode* error) override;

    // IMediaTransfer
    bool init(pavo_rendering::IRenderingService* renderingService) override;
    void getSinkProtocolInfo(std::string& info) override;
    void setAVTransportURI(const std::string& uri, const std::string& dlnaParameters, const std::string& mimeType,
                           bool dlnaRequest) override;
    void updateAudioSelection(uint32_t pid, const std::string& encoding) override;
    void updateVideoSelection(uint32_t pid, const std::string& encoding) override;
    void pause() override;
    void play(int32_t speed) override;
    void seek(bool isAbsolute, int32_t positionMsec) override;
    void stop() override;
    void mute(bool on) override;
    void getAbsTime(std::string& absTime, std::string& duration) override;
    void getMediaState(bool& hasUri, MediaState& state) override;
    void addMediaStateListener(IMediaStateListener* listener) override;
    void removeMediaStateListener(IMediaStateListener* listener) override;
    void informStateChange(MediaState state) override;
    void setBookmarkActivityListener(IBookmarkActivityListener* listener) override;
    void setBookmark(const BookmarkTrigger& trigger) override;
    void clearBookmarks() override;
    void setNewSpliceActivityListener(INewSpliceActivityListener* listener) override;
    void setBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                   const std::string& expirationTime,
                                   Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>>& playlist) override;
    void setBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow) override;
    bool shutdown() override;
    void setDefaultAudio(const std::string& language) override;
    void setVideoAutoBlind(bool on) override;

    // Called by the player on its thread.
    void informBookmarkActivity(const std::string& json);
    void informNewSpliceActivity(const std::string& json);

    // The encoding names a server gives for an audio stream, as the decoders
    // know them; an unknown one (or E-AC-3 where the platform has none) is
    // taken for AC-3.
    static pavo_rendering::AudioTypes audioTypeOf(uint32_t pid, const std::string& encoding);
    // "Stopped", "Playing Normal" ...; null outside the table.
    static const char* mediaStateText(MediaState state);

    // Never fails: what cannot be read keeps the default of a new definition
    // (transport type 5 when nothing describes the stream at all).
    // `dlnaRequest` as given with the transport URI.
    static pavo_rendering::StreamDefinition getStreamDefinition(const std::string& parameters,
                                                                const std::string& mimeType,
                                                                bool dlnaRequest);
    // From the definition's DLNA profile name: HD, TTS, TTS pacing, video and
    // audio types and, for a known video type, the transport type.
    static void parseProfileName(pavo_rendering::StreamDefinition& definition);
    // "lang-DVB|SBTVD-pid" entries separated by '/': caption entries, one per
    // language, and the status "Display.CC.Subtitle.PIDs" after each
    // accepted entry. Malformed entries are logged and skipped.
    static void parseSubtitleInfo(const std::string& subInfo, pavo_rendering::StreamDefinition& definition);

private:
    ~MediaTransfer() override;   // only Release() deletes

    int mRefCount;
    MediaPlayer mPlayer;
    std::string mCurrentUri;                          // the last accepted transport URI
    std::recursive_mutex mListenerLock;               // held while a listener is called
    std::vector<IMediaStateListener*> mStateListeners;   // borrowed, in order, duplicates allowed
    IBookmarkActivityListener* mBookmarkListener;     // borrowed
    INewSpliceActivityListener* mSpliceListener;      // borrowed
};

} // namespace pavo_mediatransfer
