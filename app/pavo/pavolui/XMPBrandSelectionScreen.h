#pragma once

#include "XMPSearchPanelScreen.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The brands of the device type being set up, sorted without regard to
// case, with the search panel that scrolls the list to the typed text. At
// the brand limit only the brands programmed lately are offered.
//
// Threads: the LUI thread; tripleTapTimedOut may come from any thread.
class XMPBrandSelectionScreen final : public XMPSearchPanelScreen
{
public:
    XMPBrandSelectionScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

    bool modifyBackground(kz_widgets::Container* background) override;
    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    const std::vector<std::string>& brands() const { return mBrandList; }

protected:
    ~XMPBrandSelectionScreen() override;

private:
    void populateBrandList();
    void updateSearch() override;
    void selectListRow() override;

    std::vector<std::string> mBrandList;
};

} // namespace pavo_localui
