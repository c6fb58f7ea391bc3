#pragma once

#include <string>

namespace kz_widgets {

// Told when a screen goes on or comes off the screen manager's stack (the
// local-UI controller follows the elements it shows this way).
//
// Threads: called on the screen manager's thread only.
class ScreenStackListener
{
public:
    virtual ~ScreenStackListener() {}

    // After the screen was enabled as the new top.
    virtual void screenPushed(const std::string& /*screen*/, bool /*hasPiG*/, bool /*isOverlay*/) {}
    // For each screen taken off, in the order they go.
    virtual void screenPopped(const std::string& /*screen*/) {}
};

} // namespace kz_widgets
