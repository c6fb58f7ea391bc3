#pragma once

#include "LocalUIScreen.h"

#include <string>

namespace pavo_localui {

class LegacyRCSProvider;

// The base of the Legacy remote-setup screens: each keeps its provider,
// whose flow state it reads and sets while the flow runs.
class LegacyRCSScreen : public LocalUIScreen
{
public:
    LegacyRCSScreen(std::string screenName, LegacyRCSProvider* provider);   // borrowed: it owns us

protected:
    // The remote-control service's brand-limit state; 0 without a service.
    int programState();

    LegacyRCSProvider* mRCSProvider;
};

} // namespace pavo_localui
