#pragma once

#include "LegacyRCSScreen.h"
#include "RCSDropDown.h"

namespace pavo_localui {

// The receiver code of this box in a home with several: closing the list
// takes the choice, Continue sends it, and the service's answer leads to the
// code to key into the remote or to the failure screen.
class LegacyMultiBoxScreen final : public LegacyRCSScreen
{
public:
    LegacyMultiBoxScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    // Shows the provider's receiver code; no clock.
    void screenEnabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    std::string receiverCodeToTextValue(const std::string& code);
    std::string textValueToReceiverCode(const std::string& text);
    void revertDropDownSetting();
    const std::string& currentValue() const { return mCurrentValue; }
    bool isWaiting() const { return mWaiting; }

protected:
    ~LegacyMultiBoxScreen() override;

private:
    std::string mCurrentValue;
    bool mWaiting;
    RCSDropDown mDropDown;
};

} // namespace pavo_localui
