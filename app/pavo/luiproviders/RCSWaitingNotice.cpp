/*
 * Overlays a waiting notice with a moving bar on a screen and takes it off again. attach() must
 * succeed before show(), which uses the notice and bar unchecked. mShown pairs show() with hide(),
 * so hide() may be called at any time and does nothing when no notice is up.
 */
#include "RCSWaitingNotice.h"

#include "RCSButtonMenu.h"
#include "ScreenManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

bool RCSWaitingNotice::attach(kz_widgets::Container* notice, bool withText)
{
    mNotice = notice;
    if (!mNotice)
        return false;
    if (withText) {
        mText = findRCSWidget<kz_widgets::TextBox>(notice, "SmallOptionOSDDirections");
        if (!mText)
            return false;
    }
    mThinkBar = findRCSWidget<kz_widgets::Icon>(notice, "SmallOSDThinkBar");
    if (!mThinkBar)
        return false;
    // Read before the bar first moves, so each show() can start it from the same place, wherever
    // the last slide stopped.
    mThinkBarOrigin = mThinkBar->getParentOrigin();
    return true;
}

void RCSWaitingNotice::show(kz_widgets::ScreenManager* screens, kz_widgets::Container* foreground)
{
    foreground->addWidget(mNotice.get());
    foreground->setFocus(mNotice.get());
    mShown = true;
    startRCSThinkBar(screens, mThinkBar.get(), mThinkBarOrigin);
}

bool RCSWaitingNotice::hide(kz_widgets::ScreenManager* screens, kz_widgets::Container* foreground,
                            kz_widgets::Widget* focus)
{
    if (!mShown)
        return false;
    // Stops the screen manager's animations as a whole, not just this bar.
    if (screens)
        screens->stopAllAnimations();
    mShown = false;
    foreground->removeWidget(mNotice.get());
    // The focus was on the notice just removed, so the caller names the widget that gets it next.
    foreground->setFocus(focus);
    return true;
}

kz_widgets::Container* findRCSNotice(kz_widgets::ScreenManager* screens, const char* name)
{
    kz_widgets::Container* notice = screens ? screens->getScreenForeground(name) : nullptr;
    if (!notice)
        KZ_LOG(1, "Failed to find %s OSD!", name);
    return notice;
}

} // namespace pavo_localui
