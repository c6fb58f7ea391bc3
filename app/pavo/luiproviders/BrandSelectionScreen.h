#pragma once

#include "SearchPanelScreen.h"

#include <string>
#include <vector>

namespace pavo_localui {

// The brand list with its search panel, as both remote families show it:
// every brand of the code database sorted regardless of case or, at the
// brand limit, only the brands programmed within the last 30 days; a
// search moves the list to the first brand not below the text. The family's
// screen says where the brand limit comes from and what follows a choice.
//
// Threads: the LUI thread.
template <class Base>
class BrandSelectionScreen : public SearchPanelScreen<Base>
{
public:
    using SearchPanelScreen<Base>::SearchPanelScreen;

    // The list rebuilt, so that a brand limit reached since shows.
    void screenEnabled() override;
    bool modifyBackground(kz_widgets::Container* background) override;

protected:
    ~BrandSelectionScreen() override = default;

    virtual bool brandLimitReached() = 0;
    // The chosen brand goes to the provider; then the family's next screen.
    virtual const char* nextScreen() const = 0;

    void updateSearch() override;
    void selectListRow() override;

private:
    void populateBrandList();

    std::vector<std::string> mBrands;
};

extern template class BrandSelectionScreen<LegacyRCSScreen>;
extern template class BrandSelectionScreen<RF4CEScreen>;

} // namespace pavo_localui
