#pragma once

#include "directcdi/Device.h"
#include "directcdi/decode/IAudioDecoderBufferLevelListener.h"
#include "directcdi/decode/MuteOrigins.h"

#include "cdi/cdi_audiodecoder.h"
#include "kz/Selector.h"

#include <atomic>
#include <cstdint>

class StatusManager;

namespace DirectCDI {

// One audio decoder ("/dev/vaz/audiodecoder<n>"). Instance 0 plays the
// programme audio the demux delivers; the others play clips written to
// them. It configures, starts, stops and flushes the decoder, keeps the
// mute requests of several parties as one mask, switches Dolby Digital
// transcoding (restarting a running decoder around it), can reset the node
// keeping its state, and reports the rate buffer's level to a listener.
//
// Threads: callers on any thread, serialised by the (recursive) device
// lock. Events are read on the decoder's own "pavodirectcdi::audiodecoder"
// thread and handed to the listener there, without the lock.
class AudioDecoder : public Device, public Tolvane::SelectorListener
{
public:
    static constexpr uint32_t kLowThreshold = 32768;   // bytes, unless PCM

    // The index comes with open(). statuses: where decoder errors are
    // posted; null for the process's status manager.
    explicit AudioDecoder(StatusManager* statuses = nullptr);
    ~AudioDecoder() override;   // unmutes, then ends the event thread

    // Borrowed; null stops the events. Not locked: the listener may be
    // changed from its own callback.
    void setBufferListener(IAudioDecoderBufferLevelListener* listener);
    bool getClockSyncConnectionIds(int* ids);
    bool getCaps(AudioDecoderCaps_cdi& caps) const;   // as read when the node opened
    bool attachClockSync(int connectionId);
    // Also while running; the record is kept for reset().
    bool configure(AudioDecoderConfiguration_cdi& config);
    bool start();               // false when already running
    bool stop();                // true when already stopped
    // Stops a running decoder, after letting its buffer play out when wait
    // is set, and empties the buffer; the decoder stays stopped.
    bool flush(bool wait);
    bool getRateBufferState(AudioDecoderRateBufferState_cdi& state);
    bool muteStream(bool mute);
    // The driver is told the state on every call, changed or not.
    bool setMuteRequest(pavo_rendering::MuteOrigins origin);
    bool clearMuteRequest(pavo_rendering::MuteOrigins origin);
    pavo_rendering::MuteOrigins getMuteRequests();
    bool useDolbyDigitalTranscode(bool enable);
    bool stopDolbyDigitalTranscode();
    // Bytes written, or -1 with errno set.
    int write(const uint8_t* data, int length);
    bool running();
    // Closes and reopens the node and brings back its configuration,
    // transcoding, running state and mute; listener events come again only
    // with the next setBufferListener.
    bool reset();
    // Ends the event thread; no listener call after return.
    void shutdown();

    void onOpen() override;
    void onClose() override;
    void processFileEvents(int fd, short events, void* data) override;

    bool isConfigured();
    bool isTranscoding();

private:
    bool setTranscode(bool enable);

    StatusManager* mStatuses;   // borrowed
    bool mRunning;
    bool mTranscoding;
    bool mConfigured;
    // Set without the lock, read on the event thread.
    std::atomic<IAudioDecoderBufferLevelListener*> mListener;
    AudioDecoderCaps_cdi mCaps;
    AudioDecoderTranscodeCaps_cdi mTranscodeCaps;
    AudioDecoderConfiguration_cdi mConfig;
    pavo_rendering::MuteOrigins mMuteMask;
    Tolvane::Selector mSelector;   // last: stopped before the rest goes
};

} // namespace DirectCDI
