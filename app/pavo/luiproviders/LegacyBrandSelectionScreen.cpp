/*
 * Ties the shared brand screen to a Legacy remote, reading the brand limit from the current
 * program state.
 */
#include "LegacyBrandSelectionScreen.h"

#include "RCS.h"

namespace pavo_localui {

LegacyBrandSelectionScreen::LegacyBrandSelectionScreen(std::string screenName, LegacyRCSProvider* provider)
    : BrandSelectionScreen(std::move(screenName), provider)
{
}

bool LegacyBrandSelectionScreen::brandLimitReached()
{
    return programState() == pavo_rcs::RCS::kBrandLimitReached;
}

} // namespace pavo_localui
