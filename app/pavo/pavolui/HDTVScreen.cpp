/*
 * Shared base code for screens backed by HDTVProvider: logging of widgets that could not be found,
 * a redraw request passed to the screen manager, and the fitting of the background's left tab bar
 * to the platform's 4K and HDR support.
 */
#include "HDTVScreen.h"

#include "HDTVProvider.h"
#include "ScreenManager.h"

#include "TextGrid.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

HDTVScreen::HDTVScreen(std::string screenName, HDTVProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mHDTVProvider(provider)
{
}

void HDTVScreen::logMissing(const std::string& name)
{
    KZ_LOG(0, "Unable to obtain reference to %s Widget!", name.c_str());
}

void HDTVScreen::logMissingCell(uint32_t row, uint32_t column)
{
    KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, column);
}

void HDTVScreen::update()
{
    if (mScreenManager)
        mScreenManager->update();
}

// Call once per loaded background: the highlight moves relative to where it stands, so with 4K and
// HDR a second call would take it from grid row 4 to 3, then to 2.
bool HDTVScreen::modifyBackgroundLeftBar(kz_widgets::Container* background)
{
    kz_widgets::TextGrid* bar = findAs<kz_widgets::TextGrid>(background, "LeftBar");
    if (!bar)
        return false;
    // All four cells, grid rows 2 to 5, are fetched before any is changed, so a false return
    // leaves the bar untouched.
    kz_widgets::TextBox* rows[4] = {};
    for (uint32_t i = 0; i < 4; ++i) {
        rows[i] = cellAs<kz_widgets::TextBox>(bar, i + 2, 0);
        if (!rows[i])
            return false;
    }
    const Tolvane::Q600BcmPlatformSettings platform;
    const bool uhd = platform.has4KSupport(), hdr = platform.hasHDRSupport();
    auto label = [](kz_widgets::TextBox* box, const char* key) { box->setLabel(key, "", ""); };
    if (uhd && !hdr) {
        label(rows[0], "HDTV.Tab.TVResolutions");
        label(rows[1], "Display.Tab.Clock");
        rows[2]->setText("");
        rows[3]->setText("");
    } else if (uhd && hdr) {
        label(rows[0], "HDTV.Tab.TVResolutions");
        label(rows[1], "HDTV.Tab.HDR");
        label(rows[2], "Display.Tab.Clock");
        // HDR without 4K matches no branch and keeps the labels already in the bar.
        rows[3]->setText("");
    } else if (!hdr) {
        label(rows[2], "Display.Tab.Clock");
        rows[3]->setText("");
    }
    // The 4K labels sit one row higher, so the highlight follows; the else keeps it to one step.
    if (uhd) {
        if (rows[1]->isSelected()) {
            rows[1]->deselect();
            rows[0]->select();
        } else if (hdr && rows[2]->isSelected()) {
            rows[2]->deselect();
            rows[1]->select();
        }
    }
    return true;
}

} // namespace pavo_localui
