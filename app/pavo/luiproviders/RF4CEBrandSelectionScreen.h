#pragma once

#include "BrandSelectionScreen.h"

#include <string>

namespace pavo_localui {

// The brand list of an RF4CE remote with its search panel; a brand leads
// to its models.
class RF4CEBrandSelectionScreen final : public BrandSelectionScreen<RF4CEScreen>
{
public:
    RF4CEBrandSelectionScreen(std::string screenName, RF4CERCSProvider* provider);

    void screenEnabled() override;

protected:
    ~RF4CEBrandSelectionScreen() override = default;

private:
    bool brandLimitReached() override;
    const char* nextScreen() const override { return "RF4CE_ModelSelection"; }
};

} // namespace pavo_localui
