#pragma once

#include "RF4CEScreen.h"
#include "SearchPanelWidgets.h"

#include "kz/EventAgent.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The brand list of an RF4CE remote with its search panel. Within the brand
// limit it offers only the brands programmed in the last 30 days.
class RF4CEBrandSelectionScreen final : public RF4CEScreen, private SearchPanelWidgets::Owner
{
public:
    RF4CEBrandSelectionScreen(std::string screenName, RF4CERCSProvider* provider);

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
    ~RF4CEBrandSelectionScreen() override;

private:
    void populateBrandList();
    void updateSearch() override;
    void selectListRow() override;
    void armTapTimeout() override;
    void cancelTapTimeout() override;
    uint64_t nowMs() override;

    SearchPanelWidgets mPanel;
    std::vector<std::string> mBrands;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<RF4CEBrandSelectionScreen>> mTapTimeout;
};

} // namespace pavo_localui
