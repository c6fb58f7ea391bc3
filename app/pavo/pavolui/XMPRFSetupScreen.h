#pragma once

#include "XMPScreen.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

namespace pavo_localui {

// "XMP_RFSetup": directions for switching the remote to RF. The service
// holds "RF" only provisionally while the screen shows; leaving it with
// Back, Left or Select keeps it, and a user who does nothing for
// kRFTimeoutMs is put back on IR and shown the IR directions.
class XMPRFSetupScreen : public XMPScreen
{
public:
    static constexpr unsigned kRFTimeoutMs = 120000;

    XMPRFSetupScreen(std::string screenName, XMPRCSProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void handleRFTimeout();

protected:
    ~XMPRFSetupScreen() override;

private:
    void dropTimeout();

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<XMPRFSetupScreen>> mRFTimeout;
};

} // namespace pavo_localui
