#pragma once

#include "XMPAcquireCodeScreen.h"

#include <cstdint>

namespace pavo_localui {

// "XMP_SetupInstructions": how to hold the remote, then the start of what
// the provider's flow prepared, a TV code or the volume lock, with the
// acquire-code notice over the screen until the result arrives. A code
// result puts the result screen on top (it may come back here); a
// volume-lock result replaces this screen.
class XMPSetupInstructionsScreen : public XMPAcquireCodeScreen
{
public:
    XMPSetupInstructionsScreen(std::string screenName, XMPRCSProvider* provider);

    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;   // the low-battery keys first

protected:
    ~XMPSetupInstructionsScreen() override;

private:
    enum ProgramTarget : int32_t { kProgramCode = 0, kProgramVolumeLock = 1, kProgramNothing = 2 };

    void selectPressed() override;

    int32_t mProgramTarget;    // ProgramTarget, from the provider's state when drawn
};

} // namespace pavo_localui
