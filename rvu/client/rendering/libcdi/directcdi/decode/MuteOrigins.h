#pragma once

#include <cstdint>

namespace pavo_rendering {

// Who asks for the audio to be muted, one bit each; the audio stays muted
// while any bit of the mask is set.
using MuteOrigins = uint32_t;

// The demux manager, while playing at another speed than normal.
constexpr MuteOrigins kMuteOriginSlowMotion = 0x04;
// Callers of the streaming service (the rendering sink, the remote-UI audio).
constexpr MuteOrigins kMuteOriginStreaming = 0x10;

} // namespace pavo_rendering
