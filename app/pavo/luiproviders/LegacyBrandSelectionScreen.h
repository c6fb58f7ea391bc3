#pragma once

#include "BrandSelectionScreen.h"

#include <string>

namespace pavo_localui {

// The brand list of a Legacy remote with its search panel; a brand leads
// to the list of its codes.
class LegacyBrandSelectionScreen final : public BrandSelectionScreen<LegacyRCSScreen>
{
public:
    LegacyBrandSelectionScreen(std::string screenName, LegacyRCSProvider* provider);

protected:
    ~LegacyBrandSelectionScreen() override = default;

private:
    bool brandLimitReached() override;
    const char* nextScreen() const override { return "Legacy_RemoteControlCodes"; }
};

} // namespace pavo_localui
