#pragma once

#include "RCSWaitingNotice.h"
#include "SearchPanelScreen.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The models of the chosen brand that match the search text, between a
// "don't know" and a "not listed" row; choosing a row starts programming
// the remote and shows the waiting notice until the result screen covers
// this one.
class RF4CEModelSelectionScreen final : public SearchPanelScreen<RF4CEScreen>
{
public:
    RF4CEModelSelectionScreen(std::string screenName, RF4CERCSProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    bool noticeShown() const { return mNotice.shown(); }

protected:
    ~RF4CEModelSelectionScreen() override = default;

private:
    bool populateModelList(const std::string& search);
    // Fills the notice; false when the brand has no code to send.
    bool updateAcquireCodeLabel(bool modelChosen);
    void updateSearch() override;
    void selectListRow() override;

    std::vector<std::string> mModels;
    RCSWaitingNotice mNotice;
    pavo_rendering::InputEvent mLastKey;
};

} // namespace pavo_localui
