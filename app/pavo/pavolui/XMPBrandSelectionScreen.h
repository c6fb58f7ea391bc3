#pragma once

#include "SearchPanelWidgets.h"
#include "XMPScreen.h"

#include "kz/EventAgent.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The brands of the device type being set up, sorted without regard to
// case, with the search panel that scrolls the list to the typed text. At
// the brand limit only the brands programmed lately are offered.
//
// Threads: the LUI thread; tripleTapTimedOut may come from any thread.
class XMPBrandSelectionScreen final : public XMPScreen, private SearchPanelWidgets::Owner
{
public:
    XMPBrandSelectionScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool storeForegroundRefs() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // The pause after the last digit is over: the pending letter stands and
    // the list follows the text.
    void tripleTapTimedOut();

    const std::vector<std::string>& brands() const { return mBrandList; }

protected:
    ~XMPBrandSelectionScreen() override;

private:
    void commitTap();
    void populateBrandList();
    void updateSearch() override;
    void selectListRow() override;
    void armTapTimeout() override;
    void cancelTapTimeout() override;
    uint64_t nowMs() override;

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<XMPBrandSelectionScreen>> mTripleTapTimeout;
    SearchPanelWidgets mPanel;
    std::vector<std::string> mBrandList;
};

} // namespace pavo_localui
