#pragma once

#include "directcdi/StreamDefinition.h"

#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

class PlayControlListener;

// The control input of a stage of the media pipeline. The player calls the
// first stage after the streamer; a middle stage acts on what concerns it and
// passes every command on, unchanged and in order, to its next PlayControl,
// so that the commands reach the rendering sink as the player issued them.
// Without a next one a stage logs "No PlayControl set!" and drops the command
// (a query answers false).
//
// Threads: commands return at once where a stage acts on them. The queries,
// setStreamDefinition and updateStreamToken are synchronous: when they
// return, the whole chain below has run them. setPlayControlListener is
// called while the player assembles the pipeline.
// The order of the operations is the table's layout; keep it.
class PlayControl
{
public:
    enum Mode : uint32_t {
        kModeNormal = 0,
        kModeIFrame = 1,   // I-frame trick play
    };

    virtual ~PlayControl() {}

    virtual void setMode(Mode mode) = 0;
    // Queries about the complete I-frames of the current trick answer: false,
    // with the time 0, when none is ready or the stage is not in kModeIFrame.
    virtual bool isFrameQueueEmpty() = 0;
    virtual bool advanceIFrame(uint32_t& timeMs) = 0;   // presents the oldest frame
    virtual bool peekIFrame(uint32_t& timeMs) = 0;
    virtual void play(int32_t speed) = 0;               // thousandths of normal speed
    virtual void step() = 0;
    virtual void pause() = 0;
    virtual void blind() = 0;
    virtual void mute(bool on) = 0;
    virtual void setStreamDefinition(const pavo_rendering::StreamDefinition& definition) = 0;
    virtual void updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type) = 0;
    virtual void updateVideoPid(uint32_t pid) = 0;
    virtual void updateSubtitlePid(uint32_t pid) = 0;
    virtual void parseFrameMap(const std::string& frameMap, int frameCount, uint32_t currentTimeMs,
                               bool reverse) = 0;
    virtual void updateStreamToken(uint8_t token) = 0;
    virtual void setPlayControlListener(PlayControlListener* listener) = 0;   // borrowed
};

} // namespace pavo_mediatransfer
