#pragma once

#include "LocalUIScreen.h"

#include <string>

namespace pavo_localui {

class RF4CERCSProvider;

// The base of the RF4CE remote-setup screens: each keeps its provider,
// whose flow state it reads while the flow runs and whose screen events
// tell it the service's results.
class RF4CEScreen : public LocalUIScreen
{
public:
    RF4CEScreen(std::string screenName, RF4CERCSProvider* provider);   // borrowed: it owns us

protected:
    RF4CERCSProvider* mRCSProvider;
};

} // namespace pavo_localui
