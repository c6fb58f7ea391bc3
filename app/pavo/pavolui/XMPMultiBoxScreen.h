#pragma once

#include "RCSDropDown.h"
#include "XMPScreen.h"

#include <string>

namespace pavo_localui {

// "XMP_MultiBox": the receiver code this box answers to in a home with
// several. Closing the list with Select takes the choice, releasing Select
// on Continue sends it through the provider, and the result replaces the
// screen with the code to enter on the remote or with the failure report.
class XMPMultiBoxScreen : public XMPScreen
{
public:
    XMPMultiBoxScreen(std::string screenName, XMPRCSProvider* provider);

    // The list's string keys for the receiver codes; an unknown code or key
    // gives those of "0x0C", with a warning.
    static std::string receiverCodeToTextValue(const std::string& code);
    static std::string textValueToReceiverCode(const std::string& value);

    void screenEnabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void revertDropDownSetting();

protected:
    ~XMPMultiBoxScreen() override;

private:
    std::string mReceiverCode;   // taken when the list closes; sent by Continue
    bool mWaitingForResult;      // sent, and the result has not come
    RCSDropDown mDropDown;
};

} // namespace pavo_localui
