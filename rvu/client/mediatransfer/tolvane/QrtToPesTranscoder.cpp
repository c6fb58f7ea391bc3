/*
 * Connects the QRT demultiplexer to a TS multiplexer: configure registers a callback for each PID,
 * and handleQrtData then drives the demultiplexer, whose callbacks pass each PES on with its PID
 * and timestamp. configure has to succeed once before PID updates are accepted, and flush applies
 * the stored definition again. One lock covers these operations, callbacks included.
 */
#include "QrtToPesTranscoder.h"

#include "kz/Log.h"

#include <new>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::StreamDefinition;

// The allocation may fail without throwing. mApi then stays null, configure returns false and
// handleQrtData takes 0 bytes; mConfigured cannot become true, which is why the PID updates use
// mApi without a check.
QrtToPesTranscoder::QrtToPesTranscoder(TsMultiplexer* multiplexer)
    : mMultiplexer(multiplexer), mApi(new (std::nothrow) QrtTranscodeApi()), mConfigured(false),
      mLock("qrt-mutex", true)
{
    if (!mApi) {
        KZ_LOG(1, "Can not initialize transcode");
        return;
    }
    mApi->flush();
}

QrtToPesTranscoder::~QrtToPesTranscoder() {}

bool QrtToPesTranscoder::configure(const StreamDefinition& definition)
{
    Tolvane::AutoLock guard(mLock);
    if (definition.TsType != pavo_rendering::kTsQrt) {
        KZ_LOG(1, "Invalid stream to use multiplexer with! [%d]", static_cast<int>(definition.TsType));
        return false;
    }
    if (!mApi)
        return false;
    mApi->flush();
    mApi->set_tts(definition.TTS);
    // PIDs have 13 bits, so a value of 8192 or more means there is no video and no filter is
    // registered for it.
    if (definition.VideoPid < 8192) {
        if (mApi->set_videopid(static_cast<uint16_t>(definition.VideoPid), mMultiplexer, &videoCallbackFunction) != 0) {
            KZ_LOG(1, "Can not set transcode videopid.");
            return false;
        }
    } else {
        KZ_LOG(5, "audio only channel. skip setting of video pid");
    }
    if (mApi->set_audiopid(static_cast<uint16_t>(definition.AudioPid), mMultiplexer, &audioCallbackFunction) != 0) {
        KZ_LOG(1, "Can not set transcode audiopid.");
        return false;
    }
    // Stored only once the filters are accepted, so after a refused call flush still works from
    // the definition held before.
    mDefinition = definition;
    mConfigured = true;
    return true;
}

bool QrtToPesTranscoder::flush()
{
    Tolvane::AutoLock guard(mLock);
    if (mConfigured) {
        // configure assigns its argument to mDefinition, so it is given a copy instead of a
        // reference to that same member. It also takes mLock a second time on this thread, so the
        // lock has to allow re-entry.
        const StreamDefinition definition(mDefinition);
        configure(definition);
    }
    return true;
}

int QrtToPesTranscoder::handleQrtData(const uint8_t* data, uint32_t length)
{
    Tolvane::AutoLock guard(mLock);
    KZ_LOG(6, "Handling [%d] qrt data", static_cast<int>(length));
    return mApi ? mApi->handleData(data, length) : 0;
}

bool QrtToPesTranscoder::updateAudioPid(uint32_t pid)
{
    Tolvane::AutoLock guard(mLock);
    if (!mConfigured) {
        KZ_LOG(1, "can not update audio pid of unconfigured QrtToPesTranscoder");
        return false;
    }
    // A PID that has no filter (none since a refused update, or a video PID
    // of an audio-only stream) has nothing to remove: the update goes on.
    if (mDefinition.AudioPid <= QRT_MAX_PID && mApi->remove_pid(static_cast<uint16_t>(mDefinition.AudioPid)) != 0) {
        KZ_LOG(1, "can not remove previous audio pid");
        return false;
    }
    // Marked as none between removal and registration: if the new PID is refused, the next update
    // does not try to remove a filter that is already gone.
    mDefinition.AudioPid = pavo_rendering::StreamDefinition::kNoPid;
    if (mApi->set_audiopid(static_cast<uint16_t>(pid), mMultiplexer, &audioCallbackFunction) != 0) {
        KZ_LOG(1, "can not set new audio pid");
        return false;
    }
    mDefinition.AudioPid = pid;
    return true;
}

bool QrtToPesTranscoder::updateVideoPid(uint32_t pid)
{
    Tolvane::AutoLock guard(mLock);
    if (!mConfigured) {
        KZ_LOG(1, "can not update video pid of unconfigured QrtToPesTranscoder");
        return false;
    }
    // A PID that has no filter (none since a refused update, or a video PID
    // of an audio-only stream) has nothing to remove: the update goes on.
    if (mDefinition.VideoPid <= QRT_MAX_PID && mApi->remove_pid(static_cast<uint16_t>(mDefinition.VideoPid)) != 0) {
        KZ_LOG(1, "can not remove video pid");
        return false;
    }
    // Recorded as none until the new filter is accepted, as for audio.
    mDefinition.VideoPid = pavo_rendering::StreamDefinition::kNoPid;
    if (mApi->set_videopid(static_cast<uint16_t>(pid), mMultiplexer, &videoCallbackFunction) != 0) {
        KZ_LOG(1, "can not set video pid");
        return false;
    }
    mDefinition.VideoPid = pid;
    return true;
}

int QrtToPesTranscoder::audioCallbackFunction(void* context, uint16_t pid, uint8_t* pes, uint32_t length, uint64_t pts)
{
    // The context is the multiplexer pointer given to set_audiopid; its result goes back to the
    // demultiplexer.
    return static_cast<TsMultiplexer*>(context)->handlePesData(pes, length, pts, pid, true);
}

int QrtToPesTranscoder::videoCallbackFunction(void* context, uint16_t pid, uint8_t* pes, uint32_t length, uint64_t pts)
{
    return static_cast<TsMultiplexer*>(context)->handlePesData(pes, length, pts, pid, true);
}

} // namespace pavo_mediatransfer
