#include "LegacyRCSScreen.h"

#include "LegacyRCSProvider.h"

namespace pavo_localui {

LegacyRCSScreen::LegacyRCSScreen(std::string screenName, LegacyRCSProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mRCSProvider(provider)
{
}

} // namespace pavo_localui
