#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_NoCodeAvailable": the brand has no further code to try; Select
// returns to the programming menu, taking the screens above it away.
class XMPNoCodeAvailableScreen : public XMPScreen
{
public:
    XMPNoCodeAvailableScreen(std::string screenName, XMPRCSProvider* provider);

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPNoCodeAvailableScreen() override;
};

} // namespace pavo_localui
