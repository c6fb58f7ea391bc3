#pragma once

#include "RCSWaitingNotice.h"
#include "RF4CEScreen.h"

#include "Button.h"
#include "DynamicGridContainer.h"
#include "Icon.h"
#include "TextBox.h"

namespace pavo_localui {

// What came of the last code set, volume lock or copy sent to the remote,
// with the next steps: try again, the next code set of the brand, back to
// programming. A retry or the next code set runs from here: the
// acquire-code notice covers the menu until its result arrives.
class RF4CECodeTransmitResultScreen final : public RF4CEScreen
{
public:
    // The result modes, each with its title, directions and rows.
    enum Mode {
        kCopyFailure = 0,
        kVolumeLockFailure = 1,
        kModelFailure = 2,
        kModelSuccess = 3,
        kBrandFailure = 4,
        kBrandSuccess = 5,
    };

    RF4CECodeTransmitResultScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateTransmitResultOptions();
    void updateAcquireCodeLabel(bool nextCode);
    void clearAcquireCodeOsd();

    Mode getMode() const { return mMode; }
    bool isAcquiring() const { return mNotice.shown(); }

protected:
    ~RF4CECodeTransmitResultScreen() override;

private:
    void startAttempt(const pavo_rendering::InputEvent& event, bool nextCode);
    std::string failureDirections(const std::string& first, const std::string& second);

    Tolvane::SmartPtr<kz_widgets::TextBox> mHeader;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::DynamicGridContainer> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mRows[6];
    Tolvane::SmartPtr<kz_widgets::Widget> mFocused;
    RCSWaitingNotice mNotice;
    Mode mMode;
};

} // namespace pavo_localui
