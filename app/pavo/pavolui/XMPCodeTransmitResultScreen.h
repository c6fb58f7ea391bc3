#pragma once

#include "XMPScreen.h"

#include "Button.h"
#include "DynamicGridContainer.h"
#include "TextBox.h"

namespace pavo_localui {

// What came of the last code sent to the remote, with the next steps: the
// same code again, the brand's next code, back, or finish at the
// programming menu. A failed settings copy or volume-lock assignment shows
// here too, with fewer options. While a code is being sent the
// acquire-code notice covers the menu until the attempt's result arrives.
class XMPCodeTransmitResultScreen final : public XMPScreen
{
public:
    enum ResultType {
        kCopyFailure = 0,
        kVolumeLockFailure = 1,
        kModelFailure = 2,
        kModelSuccess = 3,
        kBrandFailure = 4,
        kBrandSuccess = 5,
    };
    static const uint32_t kOptions = 6;

    XMPCodeTransmitResultScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateTransmitResultOptions();
    void updateAcquireCodeLabel(bool next);
    void clearAcquireCodeOsd();

    ResultType getResultType() const { return mResultType; }
    bool isAcquireCodeShown() const { return mAcquireCodeShown; }

protected:
    ~XMPCodeTransmitResultScreen() override;

private:
    void showAcquireCode(bool next);
    std::string localised(const char* key);
    std::string failureDirections(const std::string& brand, const std::string& device);
    int focusedOption() const;

    bool mAcquireCodeShown = false;
    ResultType mResultType = kCopyFailure;
    Tolvane::SmartPtr<kz_widgets::Container> mAcquireCodeOsd;
    Tolvane::SmartPtr<kz_widgets::TextBox> mAcquireCodeLabel;
    Tolvane::SmartPtr<kz_widgets::TextBox> mTitle;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::DynamicGridContainer> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mOptions[kOptions];
    Tolvane::SmartPtr<kz_widgets::Widget> mDefaultFocus;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
};

} // namespace pavo_localui
