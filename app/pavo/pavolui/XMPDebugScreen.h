#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_Debug": a plain screen for trying layouts; its arrow keys only
// redraw. No screen of the setup opens it.
class XMPDebugScreen : public XMPScreen
{
public:
    XMPDebugScreen(std::string screenName, XMPRCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPDebugScreen() override;
};

} // namespace pavo_localui
