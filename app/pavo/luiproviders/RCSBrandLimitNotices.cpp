/*
 * Lays one of two brand-limit notices over a screen's menu, or goes straight on to the brand
 * screen. find has to run first, as it stores the screen manager, the brand screen's name and both
 * notices. showOrOpenBrands then chooses by program state, and handleKey answers the keys while a
 * notice is up; mShown links them by telling hide which notice to take off.
 */
#include "RCSBrandLimitNotices.h"

#include "ScreenManager.h"

#include "InputEventEnums.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace Keys = pavo_rendering::InputEventEnums;

bool RCSBrandLimitNotices::find(kz_widgets::ScreenManager* screens, const char* oneBrandAway, const char* overLimit,
                                const char* brandScreen)
{
    mScreens = screens;
    // Only the pointer is kept, so the caller's string must outlive this object.
    mBrandScreen = brandScreen;
    const char* names[2] = {oneBrandAway, overLimit};
    for (int i = 0; i < 2; ++i) {
        mNotices[i] = screens ? screens->getScreenForeground(names[i]) : nullptr;
        if (!mNotices[i]) {
            KZ_LOG(1, "Failed to find %s OSD!", names[i]);
            return false;
        }
    }
    return true;
}

void RCSBrandLimitNotices::showOrOpenBrands(int programState, kz_widgets::Container* foreground, int logLevel)
{
    // Any state other than 1 and 2 opens the brand screen, not just 0. State 1 becomes index 0,
    // the first name given to find, and state 2 index 1.
    if (programState != 1 && programState != 2) {
        if (mScreens)
            mScreens->pushScreen(mBrandScreen, false);
        return;
    }
    const int index = programState - 1;
    KZ_LOG(logLevel, "%s", index == 0 ? "Displaying One Brand Away OSD" : "Displaying Over Brand Limit OSD");
    // An earlier notice comes off before mShown is overwritten; otherwise its index would be lost
    // and hide could no longer remove it.
    hide(foreground);
    if (foreground && mNotices[index]) {
        foreground->addWidget(mNotices[index].get());
        foreground->setFocus(mNotices[index].get());
    }
    mShown = index;
    if (mScreens)
        mScreens->update();
}

bool RCSBrandLimitNotices::hide(kz_widgets::Container* foreground)
{
    if (mShown < 0)
        return false;
    if (foreground && mNotices[mShown])
        foreground->removeWidget(mNotices[mShown].get());
    mShown = -1;
    return true;
}

bool RCSBrandLimitNotices::handleKey(uint32_t key, kz_widgets::Container* foreground, const RCSButtonMenu& menu)
{
    return handleKey(key, foreground, menu.grid(), menu.lastFocused());
}

bool RCSBrandLimitNotices::handleKey(uint32_t key, kz_widgets::Container* foreground, kz_widgets::GridContainer* menu,
                                     kz_widgets::Widget* lastFocused)
{
    if (key == Keys::kKeyLeft || key == Keys::kKeyBack) {
        hide(foreground);
        if (foreground)
            foreground->setFocus(menu);
        // A non-null lastFocused requires a non-null menu, which is not checked here.
        if (lastFocused)
            menu->setFocus(lastFocused);
        if (mScreens)
            mScreens->update();
        return true;
    }
    if (key == Keys::kKeySelect) {
        if (mScreens)
            mScreens->pushScreen(mBrandScreen, false);
        return true;
    }
    return false;
}

} // namespace pavo_localui
