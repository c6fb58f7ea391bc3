#pragma once

#include "RCSDropDown.h"
#include "XMPScreen.h"

#include <string>

namespace pavo_localui {

// "XMP_ReceiverMode": the receiver code of a single box. The mode applies
// as soon as the list closes with Select; Continue only goes back.
class XMPReceiverModeScreen : public XMPScreen
{
public:
    XMPReceiverModeScreen(std::string screenName, XMPRCSProvider* provider);

    // The list's string keys for the two modes; an unknown mode or key
    // gives those of "0x0C", with a warning.
    static std::string receiverModeToTextValue(const std::string& mode);
    static std::string textValueToReceiverMode(const std::string& value);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void revertDropDownSetting();

protected:
    ~XMPReceiverModeScreen() override;

private:
    void applyChoice();

    std::string mReceiverMode;   // the mode in force, as the list shows it closed
    RCSDropDown mDropDown;
};

} // namespace pavo_localui
