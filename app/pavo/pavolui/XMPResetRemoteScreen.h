#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_ResetRemote": the confirmation after the remote was reset. It leaves
// on the release of Select, so the press that reset the remote cannot
// carry through it.
class XMPResetRemoteScreen : public XMPScreen
{
public:
    XMPResetRemoteScreen(std::string screenName, XMPRCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPResetRemoteScreen() override;
};

} // namespace pavo_localui
