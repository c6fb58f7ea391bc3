#pragma once

#include "SearchPanelWidgets.h"
#include "XMPScreen.h"

#include "kz/EventAgent.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The models of the chosen brand that match the typed text, between a
// "don't know" row and a "not listed" row. A model programs its own code;
// either fixed row tries the brand's code sets one after another.
//
// Threads: the LUI thread; tripleTapTimedOut may come from any thread.
class XMPModelSelectionScreen final : public XMPScreen, private SearchPanelWidgets::Owner
{
public:
    static const char kDontKnow[];    // "RCS.ModelSelection.DontKnow"
    static const char kNotInList[];   // "RCS.ModelSelection.NotInList"

    XMPModelSelectionScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool storeForegroundRefs() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    void screenEnabled() override;
    void screenDisabled() override;
    void resetFocus() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void tripleTapTimedOut();

protected:
    ~XMPModelSelectionScreen() override;

private:
    void commitTap();
    bool populateModelList(const std::string& prefix);
    void updateSearch() override;
    void selectListRow() override;
    void armTapTimeout() override;
    void cancelTapTimeout() override;
    uint64_t nowMs() override;

    SearchPanelWidgets mPanel;
    std::vector<std::string> mModelList;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<XMPModelSelectionScreen>> mTripleTapTimeout;
};

} // namespace pavo_localui
