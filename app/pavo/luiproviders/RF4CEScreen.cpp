/*
 * Hands the provider to the base screen and keeps a pointer of its concrete type.
 */
#include "RF4CEScreen.h"

#include "RF4CERCSProvider.h"

namespace pavo_localui {

RF4CEScreen::RF4CEScreen(std::string screenName, RF4CERCSProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mRCSProvider(provider)
{
}

} // namespace pavo_localui
