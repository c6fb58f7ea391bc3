#pragma once

// ccplay's DVB subtitle player: a transport stream's subtitle PES data fed
// to the DVB decoder in the pieces a demultiplexer delivers (one TS
// payload each), with the video clock following the stream's video PTS
// and the test clock stepped with it, so that each display is drawn at
// its own time; the shown and cleared displays reported.

#include "kz/SmartPtr.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Tolvane {
class EventThread;
} // namespace Tolvane
namespace pavo_rendering {
class IRenderingService;
}
namespace pavo_windowmanager {
class IWindow;
}

namespace ccplay {

struct DvbPlayOptions {
    std::string ts;
    bool events = false;
    uint32_t width = 0, height = 0;   // the plane; 0: the output's
    // Moves the box's clock on by that many milliseconds.
    std::function<bool(uint64_t ms)> advance;
    // Called each time the clock moved on and what fell due was drawn, with
    // the stream's time in milliseconds (its PTS over 90).
    std::function<bool(uint64_t streamMs)> reached;
};

// Plays the stream on the box's caption window; false (with the reason on
// standard error) when the file cannot be read or has no subtitle stream.
bool playDvb(const DvbPlayOptions& options, pavo_rendering::IRenderingService* rendering,
             pavo_windowmanager::IWindow* window, Tolvane::EventThread* rvu);

} // namespace ccplay
