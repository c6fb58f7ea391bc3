#pragma once

#include "IDmaMemService.h"

#include "directcdi/ICCDataHandler.h"
#include "directcdi/StreamDefinition.h"
#include "directcdi/decode/MuteOrigins.h"
#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_rendering {

// Hears how the stream is doing: the media transfer's rendering sink.
//
// Threads: called on the device threads (demux input, video decoder, clip
// audio decoder) with the streaming service's mutex held. A listener must
// not wait for another thread that calls into the streaming service.
class IStreamListener
{
public:
    virtual void streamingBufferLow() = 0;     // send more data
    virtual void streamingBufferEmpty() = 0;   // the demux input ran dry
    virtual void streamDrained() = 0;          // the decoder played everything
    virtual void ptsTriggered() = 0;
    virtual void streamingStarted() {}         // pictures (or streamed audio) are out
    virtual void streamCleared() {}            // the picture was blanked
    virtual ~IStreamListener() {}
};

// Hears the HDMI sink come and go: the client application.
//
// Threads: the HDMI device's thread, with the streaming service's mutex held.
class IHDMIHotPlugEventListener
{
public:
    virtual void handleHDMIPlugEvent() = 0;
    virtual void handleHDMIUnplugEvent() = 0;
    virtual ~IHDMIHotPlugEventListener() {}
};

// Where stream data leaves the media transfer and enters the hardware. Per
// stream: configure, play(1000), handleData again and again, then stop or
// end, with flush around seeks. A stream without video (no video PID and no
// video codec) plays through a clip audio decoder instead of the demux.
//
// Threads: any caller; one mutex serialises the calls and the device
// events. unmute, getPTS, the PTS trigger calls, enableCC, enableVBICC and
// setCCDataHandler take no lock.
class IStreamingService : public Tolvane::RefCount
{
public:
    virtual void setStreamListener(IStreamListener* listener) = 0;                    // borrowed
    virtual void setHDMIHotPlugEventListener(IHDMIHotPlugEventListener* listener) = 0;   // borrowed
    // False when any step failed, and when no caption data handler is set
    // (the stream is configured all the same).
    virtual bool configure(const StreamDefinition& definition) = 0;
    // Speed in thousandths of normal: 1000 normal, below 1000 slow. Fast and
    // backward speeds are the producer's business and leave the demux alone.
    virtual bool play(int32_t speed) = 0;
    virtual bool stepFrame() = 0;
    virtual bool stepIFrame() = 0;
    virtual bool stop() = 0;
    virtual bool flush() = 0;
    virtual bool end() = 0;
    // Hands length bytes from offset on in buffer to the hardware; answers
    // how many were taken (fewer when the input is full, 0 on failure). The
    // buffer's flags are read once the whole length is taken.
    virtual int handleData(const IDmaBuffer* buffer, int offset, int length) = 0;
    virtual bool updateVideoPid(uint32_t pid) = 0;
    virtual bool updateSubtitlePid(uint32_t pid) = 0;
    virtual bool updateAudioSelection(uint32_t pid, AudioTypes type) = 0;
    virtual void mute(MuteOrigins origin) = 0;
    virtual void unmute(MuteOrigins origin) = 0;
    virtual uint64_t getPTS() = 0;
    virtual bool setPtsTrigger(uint64_t pts, bool stopAtPts) = 0;
    virtual bool clearPtsTrigger() = 0;
    virtual IDmaMem* getDmaMem() = 0;                      // no reference added
    // The definition last configured, with the generation it was given.
    virtual const StreamDefinition& getStreamInfo() = 0;
    virtual bool isDecoderEmpty() = 0;
    // Bit 0 always, bit 1 CEA-708, bits 2 and 3 captions by PID.
    virtual uint32_t getCaptioningCapabilities() = 0;
    virtual void setCCDataHandler(ICCDataHandler* handler) = 0;   // reference held
    virtual bool enableVBICC(bool enable) = 0;
    virtual bool enableCC(bool enable) = 0;
    virtual int getMp4Duration() = 0;                      // -1: not known here
};

} // namespace pavo_rendering
