#pragma once

#include "LegacyRCSScreen.h"
#include "RCSButtonMenu.h"

#include "DynamicGridContainer.h"
#include "TextBox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pavo_localui {

// The chosen brand's code sets, 18 to a page, written as the user keys them
// into an IR remote: the device letter that begins each id becomes the
// digit the remote expects.
class LegacyRemoteControlCodesScreen final : public LegacyRCSScreen
{
public:
    static constexpr uint32_t kPageSize = 18;

    LegacyRemoteControlCodesScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    // Starts again at the first page.
    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateCodePage(bool moveFocus);
    void forwardOnePage();
    void backOnePage();

    // The codes line of a page: the ids as the remote takes them, those of
    // an unknown device letter left out (logged).
    static std::string codesText(const std::string& prefix, const std::vector<std::string>& ids, bool more);

protected:
    ~LegacyRemoteControlCodesScreen() override;

private:
    Tolvane::SmartPtr<kz_widgets::TextBox> mCodes;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::DynamicGridContainer> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mDoneButton;
    Tolvane::SmartPtr<kz_widgets::Button> mMoreButton;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocused;
    uint32_t mFirstPosition;
};

} // namespace pavo_localui
