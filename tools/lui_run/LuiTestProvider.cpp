/*
 * Supplies two screens of one class, where pressing select on the first pushes the second through
 * the screen manager. createScreens() builds both and keeps those that initAndRegister() accepts.
 */
#include "LuiTestProvider.h"

#include "ScreenManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace lui_run {

namespace {

class TestScreen final : public pavo_localui::LocalUIScreen
{
public:
    TestScreen(const std::string& name, pavo_localui::ComponentProvider* provider) : LocalUIScreen(name, provider) {}

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override
    {
        // Acts on the press alone, so the release doesn't push the notice again. The name check is
        // needed because the notice shares this class and would otherwise push itself.
        if (!event.released && event.key == pavo_rendering::InputEventEnums::kKeySelect &&
            getScreenName() == LuiTestProvider::kScreen) {
            mScreenManager->pushScreen(LuiTestProvider::kNotice, false);
            return true;
        }
        return LocalUIScreen::handleUIKey(event, flag);
    }

private:
    ~TestScreen() override = default;
};

} // namespace

LuiTestProvider::LuiTestProvider(pavo_localui::LocalUI* localUI) : ComponentProvider("LuiTestProvider", localUI)
{
    mProviderHandles.push_back(kScreen);
    mScreenNames.push_back(kScreen);
    mOsdNames.push_back(kNotice);
}

void LuiTestProvider::createScreens()
{
    for (const char* name : {kScreen, kNotice}) {
        Tolvane::SmartPtr<pavo_localui::LocalUIScreen> screen(new TestScreen(name, this));
        if (initAndRegister(screen.get()))
            mScreens.push_back(screen);
    }
}

} // namespace lui_run
