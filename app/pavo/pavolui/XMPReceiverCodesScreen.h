#pragma once

#include "XMPScreen.h"

namespace pavo_localui {

// "XMP_ReceiverCodes": after the multi-box code was set, the code the user
// enters on the remote for it; Select returns to the first setup screen.
class XMPReceiverCodesScreen : public XMPScreen
{
public:
    XMPReceiverCodesScreen(std::string screenName, XMPRCSProvider* provider);

    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPReceiverCodesScreen() override;
};

} // namespace pavo_localui
