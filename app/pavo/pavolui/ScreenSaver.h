#pragma once

#include "IBlitter.h"
#include "IGraphicsBuffer.h"
#include "IScreenSaver.h"

#include "kz/SmartPtr.h"

#include <cstdint>

namespace pavo_localui {

class LocalUI;

// The local UI's screen saver: once the screens have been idle for the
// screen time-out, the elements that may be dismissed go, and over those
// that stay a small image jumps about a black screen so that nothing burns
// into the television.
//
// Threads: the screen manager calls it on the LUI thread only; Init runs in
// the controller's Init.
class ScreenSaver final : public kz_widgets::IScreenSaver
{
public:
    ScreenSaver();
    ~ScreenSaver() override;

    // False (logged) without a controller.
    bool Init(LocalUI* localUI);   // borrowed: the controller embeds us

    // kz_widgets::IScreenSaver
    bool handleScreenTimeout() override;
    void handleScreenSaverStopped() override;
    void handleScreenSaverTick(pavo_rendering::IGraphicsBuffer* target) override;

    // Where the last tick put the image's top-left corner.
    int32_t getX() const { return mX; }
    int32_t getY() const { return mY; }

private:
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    LocalUI* mLocalUI;
    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mImage;   // only while it runs
    int32_t mX;
    int32_t mY;
};

} // namespace pavo_localui
