#pragma once

#include "LegacyRCSScreen.h"
#include "RCSDropDown.h"

namespace pavo_localui {

// The system code a single box and its legacy remote use: "0x0C" or
// "0x02". The choice is applied when the list closes; Continue only goes
// back.
class LegacyReceiverModeScreen final : public LegacyRCSScreen
{
public:
    LegacyReceiverModeScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    // Shows the stored mode; no clock.
    void screenEnabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    std::string receiverModeToTextValue(const std::string& mode);
    std::string textValueToReceiverMode(const std::string& text);
    void revertDropDownSetting();
    const std::string& currentValue() const { return mCurrentValue; }

protected:
    ~LegacyReceiverModeScreen() override;

private:
    // Sends the chosen mode; a refused one puts the stored mode back.
    void applyChoice();

    std::string mCurrentValue;
    RCSDropDown mDropDown;
};

} // namespace pavo_localui
