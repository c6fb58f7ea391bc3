#include "RF4CEBrandSelectionScreen.h"

#include "RCS.h"
#include "RF4CERCSProvider.h"

namespace pavo_localui {

RF4CEBrandSelectionScreen::RF4CEBrandSelectionScreen(std::string screenName, RF4CERCSProvider* provider)
    : BrandSelectionScreen(std::move(screenName), provider)
{
}

void RF4CEBrandSelectionScreen::screenEnabled()
{
    BrandSelectionScreen::screenEnabled();
    // No list row looks chosen until the user moves into the list.
    if (kz_widgets::TextGrid* list = mPanel.list())
        if (kz_widgets::Widget* first = list->getWidgetAtRowColumn(0, 0))
            first->deselect();
}

bool RF4CEBrandSelectionScreen::brandLimitReached()
{
    return mRCSProvider->getProgramState() == pavo_rcs::RCS::kBrandLimitReached;
}

} // namespace pavo_localui
