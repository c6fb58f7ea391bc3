#pragma once

#include "LegacyRCSScreen.h"
#include "SearchPanelWidgets.h"

#include "kz/EventAgent.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The brand list of a Legacy remote with its search panel. Within the brand
// limit it offers only the brands programmed in the last 30 days.
class LegacyBrandSelectionScreen final : public LegacyRCSScreen, private SearchPanelWidgets::Owner
{
public:
    LegacyBrandSelectionScreen(std::string screenName, LegacyRCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    const std::vector<std::string>& brands() const { return mBrands; }
    size_t searchPosition() { return mPanel.panel().searchPosition(); }
    // The committing pause, as the LUI thread's timer delivers it.
    void tripleTapTimedOut();

protected:
    ~LegacyBrandSelectionScreen() override;

private:
    void populateBrandList();
    void updateSearch() override;
    void selectListRow() override;
    void armTapTimeout() override;
    void cancelTapTimeout() override;
    uint64_t nowMs() override;

    SearchPanelWidgets mPanel;
    std::vector<std::string> mBrands;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<LegacyBrandSelectionScreen>> mTapTimeout;
};

} // namespace pavo_localui
