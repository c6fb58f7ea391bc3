/*
 * Keeps the provider for the derived screens and asks the service for its program state afresh on
 * each call.
 */
#include "LegacyRCSScreen.h"

#include "LegacyRCSProvider.h"
#include "LocalUI.h"
#include "RCS.h"

namespace pavo_localui {

LegacyRCSScreen::LegacyRCSScreen(std::string screenName, LegacyRCSProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mRCSProvider(provider)
{
}

int LegacyRCSScreen::programState()
{
    // A missing local UI counts as no service.
    pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
    return rcs ? int(rcs->getProgramState()) : 0;
}

} // namespace pavo_localui
