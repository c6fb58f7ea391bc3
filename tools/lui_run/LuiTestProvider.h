#pragma once

#include "ComponentProvider.h"
#include "LocalUIScreen.h"

#include "kz/SmartPtr.h"

#include <vector>

namespace lui_run {

// The tool's own provider: a full screen with a picture-in-graphics cut-out
// ("org.rvualliance.LuiTest") and a notice laid over it
// ("com.vexacom.rvu.LuiTestNotice"), both from "LuiTestProvider.json".
// Select on the full screen opens the notice.
class LuiTestProvider final : public pavo_localui::ComponentProvider
{
public:
    static constexpr const char* kScreen = "org.rvualliance.LuiTest";
    static constexpr const char* kNotice = "com.vexacom.rvu.LuiTestNotice";

    explicit LuiTestProvider(pavo_localui::LocalUI* localUI);

protected:
    void createScreens() override;

private:
    ~LuiTestProvider() override = default;

    std::vector<Tolvane::SmartPtr<pavo_localui::LocalUIScreen>> mScreens;
};

} // namespace lui_run
