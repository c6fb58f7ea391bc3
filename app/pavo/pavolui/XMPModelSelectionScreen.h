#pragma once

#include "XMPSearchPanelScreen.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The models of the chosen brand that match the typed text, between a
// "don't know" row and a "not listed" row. A model programs its own code;
// either fixed row tries the brand's code sets one after another.
//
// Threads: the LUI thread; tripleTapTimedOut may come from any thread.
class XMPModelSelectionScreen final : public XMPSearchPanelScreen
{
public:
    static const char kDontKnow[];    // "RCS.ModelSelection.DontKnow"
    static const char kNotInList[];   // "RCS.ModelSelection.NotInList"

    XMPModelSelectionScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool modifyBackground(kz_widgets::Container* background) override;
    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~XMPModelSelectionScreen() override;

private:
    bool populateModelList(const std::string& prefix);
    void updateSearch() override;
    void selectListRow() override;

    std::vector<std::string> mModelList;
};

} // namespace pavo_localui
