#include "LegacyBrandSelectionScreen.h"

#include "LocalUI.h"
#include "RCS.h"

namespace pavo_localui {

LegacyBrandSelectionScreen::LegacyBrandSelectionScreen(std::string screenName, LegacyRCSProvider* provider)
    : BrandSelectionScreen(std::move(screenName), provider)
{
}

bool LegacyBrandSelectionScreen::brandLimitReached()
{
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    return rcs && rcs->getProgramState() == pavo_rcs::RCS::kBrandLimitReached;
}

} // namespace pavo_localui
