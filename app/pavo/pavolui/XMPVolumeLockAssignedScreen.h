#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_VolumeLockAssigned": which device the remote's volume keys now
// work, or that the lock is off; Back or Select returns.
class XMPVolumeLockAssignedScreen : public XMPScreen
{
public:
    XMPVolumeLockAssignedScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;   // nothing: no clock on this screen
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPVolumeLockAssignedScreen() override;
};

} // namespace pavo_localui
