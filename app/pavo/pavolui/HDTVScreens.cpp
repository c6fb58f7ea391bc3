/*
 * Runs the video settings screens and the resolution notices: widgets found once are kept, filled
 * from status values when a screen is enabled, and keys become focus moves or calls on the
 * provider that the screens share. A resolution change has two halves: setTVResolution asks for
 * it, and a later kResolutionTestEvent opens a timed wait that ends in acceptTestResolution or
 * rejectTestResolution. Silence counts as a rejection, so a picture nobody can see is undone. The
 * two screens with timers withdraw them when disabled and again when destroyed, because a late
 * timer would call into a screen that has gone.
 */
#include "HDTVScreens.h"

#include "HDTVProvider.h"
#include "LocalUI.h"
#include "ScreenManager.h"
#include "StatusManager.h"

#include "IOutputService.h"
#include "IRenderingService.h"
#include "InputEvent.h"
#include "MultiImageIcon.h"
#include "kz/Log.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cstdio>

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// While the video menu is expanded its open row takes the lightest of these greys and the other
// three labels the darkest; collapsed, all four labels share the middle one.
const pavo_rendering::Color kOpenRowColor{255, 170, 170, 170};
const pavo_rendering::Color kOtherRowsColor{255, 48, 48, 48};
const pavo_rendering::Color kClosedColor{255, 138, 138, 138};
const pavo_rendering::Color kSupportedColor{255, 170, 170, 170};
const pavo_rendering::Color kUnsupportedColor{255, 138, 138, 138};

const char kOn[] = "Common.On";
const char kOff[] = "Common.Off";
// These strings do several jobs at once: label text keys, status keys that read kOn when the
// resolution is enabled, and setting keys for the provider. With ".NoSupport" or ".NoCable"
// appended they also name the texts of disabled rows, so changing one affects all of these
// lookups.
const char k480i[] = "HDTV.TVResolutions.480i";
const char k480p[] = "HDTV.TVResolutions.480p";
const char k720p[] = "HDTV.TVResolutions.720p";
const char k1080i[] = "HDTV.TVResolutions.1080i";
const char k1080p[] = "HDTV.TVResolutions.1080p";
const char k2160p[] = "HDTV.TVResolutions.2160p";

bool has4K()
{
    return Tolvane::Q600BcmPlatformSettings().has4KSupport();
}

// Keeps only a format with exactly one "%s" and no other conversion, so a
// translated text can never make the formatting read what is not there.
bool isSingleStringFormat(const std::string& format)
{
    // Counts the plain "%s" and gives up at the first other conversion. "Go to %s" passes with 1;
    // "%s or %s" fails with 2, plain text fails with 0, and "%5s" fails because the character
    // after the percent sign is not an s. A lone percent sign at the end fails too.
    int strings = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 >= format.size())
            return false;
        // Both characters of an escaped percent sign are stepped over. Otherwise "%%s", which
        // prints a literal "%s", would have its second half counted as a conversion.
        if (format[i + 1] == '%') {
            ++i;
            continue;
        }
        if (format[i + 1] != 's')
            return false;
        ++strings;
        ++i;
    }
    return strings == 1;
}

std::string statusOf(StatusManager* status, const std::string& key)
{
    // A missing manager reads as an empty string, which equals none of the values the callers
    // compare with, so they fall to their default branch.
    return status ? status->getClientInfoValue(key) : std::string();
}

// The two-choice screens move through their choices alike: Channel Up as
// Up and Channel Down as Down, one choice at a time and never round to the
// other end. False for any other key, which each screen takes its own way.
bool stepChoice(GridContainer* grid, uint32_t key)
{
    // The grid must not be null; the callers test it first. True means the key was one of the
    // four, even when the focus was already at the end and stayed there, so the caller still
    // consumes it.
    GridContainer::GridDirection direction;
    switch (key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyUp: direction = GridContainer::kUp; break;
    case Keys::kKeyChannelDown:
    case Keys::kKeyDown: direction = GridContainer::kDown; break;
    default: return false;
    }
    grid->selectAndGetNextWidget(direction, true, false);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Video

bool HDTVVideoScreen::storeForegroundRefs()
{
    // Column 0 of the menu holds the four labels recoloured by updateLabelFontColor, and column 1
    // the values written by refreshVideoSettings. An early return leaves the remaining labels
    // null, which is why the colouring loops test each one.
    mMenu = findAs<kz_widgets::TextMenu>(getForeground(), "LeftBarLabelDropdownMenu");
    if (!mMenu)
        return false;
    for (uint32_t row = 0; row < 4; ++row) {
        mLabels[row] = cellAs<kz_widgets::TextBox>(mMenu.get(), row, 0);
        if (!mLabels[row])
            return false;
    }
    return true;
}

// A menu left open on an earlier visit is collapsed and its focus put back on the top row before
// the values are reloaded. A menu that was already collapsed keeps its row.
void HDTVVideoScreen::screenEnabled()
{
    startClock();
    if (mMenu && mMenu->isExpanded()) {
        mMenu->toggleExpandCollapseCell();
        mMenu->selectAndGetNextWidget(GridContainer::kTop, true);
    }
    refreshVideoSettings();
}

// Overwrites the four value cells with the stored settings. That also makes it the cancel
// operation: a value picked in an open row but not confirmed with Select is lost here.
void HDTVVideoScreen::refreshVideoSettings()
{
    if (!mMenu)
        return;
    const std::string format = statusOf(mStatusManager, "HDTV.Video.ScreenFormat");
    // The format row offers Letterbox for a Standard ratio and Pillarbox for any other, so the one
    // that does not apply is swapped out before the current value is set.
    if (statusOf(mStatusManager, "HDTV.TVRatio.AspectRatio") == "HDTV.TVRatio.AspectRatio.Standard") {
        mMenu->replaceTextValue(1, 1, "HDTV.Video.ScreenFormat.Pillarbox", "HDTV.Video.ScreenFormat.Letterbox");
        mMenu->setTextValue(1, 1, format, true, "", "");
    } else {
        mMenu->replaceTextValue(1, 1, "HDTV.Video.ScreenFormat.Letterbox", "HDTV.Video.ScreenFormat.Pillarbox");
        // With a ratio other than Standard, a stored Letterbox is shown as Pillarbox, because the
        // line above has just taken Letterbox out of the row. Other formats are shown as stored.
        mMenu->setTextValue(1, 1,
                            format == "HDTV.Video.ScreenFormat.Letterbox" ? "HDTV.Video.ScreenFormat.Pillarbox" : format,
                            true, "", "");
    }
    mMenu->setTextValue(0, 1, statusOf(mStatusManager, "HDTV.Video.Native"), true, "", "");
    mMenu->setTextValue(2, 1, statusOf(mStatusManager, "HDTV.Video.BarColor"), true, "", "");
    mMenu->setTextValue(3, 1, statusOf(mStatusManager, "HDTV.Video.HDMIControl"), true, "", "");
}

void HDTVVideoScreen::updateLabelFontColor()
{
    if (!mMenu)
        return;
    if (mMenu->isExpanded()) {
        // This row number indexes mLabels, so anything from 4 up is logged and the colours stay as
        // they were. The type is unsigned, so one comparison covers the whole range.
        const uint32_t open = mMenu->getFocusedRowWithoutOffset();
        if (open >= 4) {
            KZ_LOG(0, "Unknown dropdown focus row %u!", open);
            return;
        }
        for (uint32_t row = 0; row < 4; ++row)
            if (mLabels[row])
                mLabels[row]->setFontColor(row == open ? kOpenRowColor : kOtherRowsColor);
    } else {
        for (uint32_t row = 0; row < 4; ++row)
            if (mLabels[row])
                mLabels[row]->setFontColor(kClosedColor);
    }
}

// Key releases are swallowed, so one press acts once. Left and Right drop an unconfirmed choice,
// while Select opens a row or closes it and stores the value.
bool HDTVVideoScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (!mMenu)
        return LocalUIScreen::handleUIKey(event, flag);
    // Read before any toggle: in the Select case below it still tells whether the menu was open
    // when the key arrived, and so whether there is a choice to store.
    const bool expanded = mMenu->isExpanded();
    switch (event.key) {
    // Channel Up and Channel Down jump to the ends of this menu, unlike the two-choice screens,
    // where they move a single step.
    case Keys::kKeyChannelUp: mMenu->selectAndGetNextWidget(GridContainer::kTop, true); break;
    case Keys::kKeyChannelDown: mMenu->selectAndGetNextWidget(GridContainer::kBottom, true); break;
    case Keys::kKeyUp: mMenu->selectAndGetNextWidget(GridContainer::kUp, true); break;
    case Keys::kKeyDown: mMenu->selectAndGetNextWidget(GridContainer::kDown, true); break;
    case Keys::kKeyLeft:
    case Keys::kKeyRight:
        // With nothing expanded, Right is swallowed here and Left goes on to the base class.
        if (!expanded) {
            if (event.key == Keys::kKeyRight)
                return true;
            return LocalUIScreen::handleUIKey(event, flag);
        }
        KZ_LOG(6, "Dropdown expanded, closing and refreshing");
        // Closing this way discards the choice: the refresh puts the stored values back over
        // whatever the open row was showing, and the labels then return to the closed colour.
        mMenu->toggleExpandCollapseCell();
        refreshVideoSettings();
        updateLabelFontColor();
        break;
    case Keys::kKeySelect:
        mMenu->toggleExpandCollapseCell();
        updateLabelFontColor();
        // Stores on the closing press alone. The focused row's label text goes to the provider as
        // the setting and the text beside it as the new value; the opening press changes nothing
        // but the display.
        if (expanded) {
            const uint32_t row = mMenu->getFocusedRow();
            mHDTVProvider->updateValue(mMenu->getTextValue(row, 0), mMenu->getTextValue(row, 1));
        }
        break;
    default: return LocalUIScreen::handleUIKey(event, flag);
    }
    update();
    return true;
}

// ---------------------------------------------------------------------------
// TV ratio

bool HDTVTVRatioScreen::storeForegroundRefs()
{
    // Row 0 is Standard and row 1 Widescreen. The key handler relies on both, so a layout lacking
    // either is refused here.
    mGrid = findAs<GridContainer>(getForeground(), "LeftBarRadioButtonMenu");
    if (!mGrid)
        return false;
    mStandard = cellAs<kz_widgets::ActivationIcon>(mGrid.get(), 0, 0);
    mWidescreen = cellAs<kz_widgets::ActivationIcon>(mGrid.get(), 1, 0);
    if (!mStandard || !mWidescreen)
        return false;
    mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
    return true;
}

// Prepares the label half of the screen. The radio icons belong to the foreground and are dealt
// with in screenEnabled, so a change to which ratios are offered has to be made in both places.
bool HDTVTVRatioScreen::modifyBackground(kz_widgets::Container* background)
{
    GridContainer* labels = findAs<GridContainer>(background, "LeftBarRadioLabelMenu");
    if (!labels)
        return false;
    kz_widgets::TextBox* standard = cellAs<kz_widgets::TextBox>(labels, 0, 0);
    if (!standard)
        return false;
    // A 4K platform does not offer Standard, so its label is disabled here to match the icon.
    if (has4K())
        standard->disableWidget();
    return modifyBackgroundLeftBar(background);
}

void HDTVTVRatioScreen::screenEnabled()
{
    startClock();
    if (!mGrid || !mStandard || !mWidescreen)
        return;
    if (!has4K()) {
        // Anything but an exact Widescreen value, an empty status included, is shown as Standard.
        // Both icons are derived from this one flag, so exactly one of them is active.
        const bool wide = statusOf(mStatusManager, "HDTV.TVRatio.AspectRatio") == "HDTV.TVRatio.AspectRatio.Widescreen";
        mWidescreen->setActive(wide);
        mStandard->setActive(!wide);
        // Takes the selection off the second row before moving to the top, in case an earlier
        // visit left it there.
        mWidescreen->deselect();
        mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
    } else {
        // On 4K the stored ratio is not consulted: Standard is deselected and disabled before the
        // grid is asked for its top widget, and Widescreen is marked active.
        mStandard->deselect();
        mStandard->disableWidget();
        mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
        mStandard->setActive(false);
        mWidescreen->setActive(true);
    }
}

bool HDTVTVRatioScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (!mGrid || !mStandard || !mWidescreen)
        return LocalUIScreen::handleUIKey(event, flag);
    // Movement alone does not change the ratio; that waits for Select.
    if (stepChoice(mGrid.get(), event.key)) {
        update();
        return true;
    }
    switch (event.key) {
    case Keys::kKeyRed: {
        // The provider is started with a default-constructed event, not with the key that was
        // pressed. Red counts as handled even when there is no local UI to start it.
        InputEvent info;
        if (mLocalUI)
            mLocalUI->startProvider("org.rvualliance.Info", info);
        return true;
    }
    case Keys::kKeySelect:
        // Acts only when the focused choice is not yet the active one. Since exactly one is
        // active, toggling both swaps them: with Standard active and Widescreen focused, Standard
        // goes off, Widescreen goes on and Widescreen is stored. Select on the active choice is
        // swallowed without a store.
        if (mStandard->isFocused() && !mStandard->isActive()) {
            mStandard->toggle();
            mWidescreen->toggle();
            mHDTVProvider->updateValue("HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Standard");
            update();
        } else if (mWidescreen->isFocused() && !mWidescreen->isActive()) {
            mStandard->toggle();
            mWidescreen->toggle();
            mHDTVProvider->updateValue("HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Widescreen");
            update();
        }
        return true;
    default: return LocalUIScreen::handleUIKey(event, flag);
    }
}

// ---------------------------------------------------------------------------
// HDR

bool HDTVHDRScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (event.key == Keys::kKeySelect) {
        // Pushed rather than replaced, so this screen stays beneath for the test screen's Back.
        // Select is consumed even without a screen manager.
        if (mScreenManager)
            mScreenManager->pushScreen(HDTVProvider::kHDRTestScreenName, false);
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

bool HDTVHDRTestScreen::modifyBackground(kz_widgets::Container* background)
{
    // Both lookups run before the test, so a layout missing both widgets logs both names.
    kz_widgets::MultiImageIcon* icon = findAs<kz_widgets::MultiImageIcon>(background, "HDRTestCompatibleIcon");
    kz_widgets::TextBox* result = findAs<kz_widgets::TextBox>(background, "HDRTestResults");
    if (!icon || !result)
        return false;
    pavo_rendering::IOutputService* output = mHDTVProvider->outputService();
    // A missing output service gives the same result as a display without HDR. Image 1 goes with
    // the supported text and image 2 with the unsupported one, so icon and text have to be changed
    // together.
    if (output && output->getSinkSupportsHDR()) {
        KZ_LOG(4, "HDR enabled HDMI");
        icon->setCurrentImageNum(1);
        result->setLabel("HDTV.HDRTest.HDRSupported", "", "");
    } else {
        KZ_LOG(4, "HDR not enabled HDMI");
        icon->setCurrentImageNum(2);
        result->setLabel("HDTV.HDRTest.HDRNotSupported", "", "");
    }
    return true;
}

bool HDTVHDRTestScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    // Left and Back return to the screen before this one, while Select leaves through Exit.
    if (event.key == Keys::kKeyLeft || event.key == Keys::kKeyBack) {
        Back();
        return true;
    }
    if (event.key == Keys::kKeySelect) {
        Exit();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

// ---------------------------------------------------------------------------
// TV format shortcut

bool HDTVCycleTVFormat::storeForegroundRefs()
{
    mGrid = findAs<GridContainer>(getForeground(), "SmallOptionOSDButtons");
    if (!mGrid)
        return false;
    // The first button changes the format and the second closes the screen; the key handler tells
    // them apart by focus, so their order in the layout matters.
    mFirst = cellAs<kz_widgets::Button>(mGrid.get(), 0, 0);
    mSecond = cellAs<kz_widgets::Button>(mGrid.get(), 1, 0);
    mDirections = findAs<kz_widgets::TextBox>(getForeground(), "SmallOptionOSDDirections");
    if (!mFirst || !mSecond || !mDirections)
        return false;
    mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
    return true;
}

// Puts the focus on the first button. The second is deselected first, so that two buttons do not
// look selected when the screen comes up again.
void HDTVCycleTVFormat::resetFocus()
{
    if (!mGrid || !mSecond)
        return;
    mSecond->deselect();
    mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

void HDTVCycleTVFormat::screenEnabled()
{
    // The text is fetched again on every showing, since the format may have changed while the
    // screen was away.
    if (mDirections)
        mDirections->setText(mHDTVProvider->getTVFormatString());
    resetFocus();
}

// Takes a ready-made text from the caller instead of asking the provider, then redraws.
void HDTVCycleTVFormat::updateTVFormatValues(const std::string& text)
{
    if (mDirections)
        mDirections->setText(text);
    update();
}

void HDTVCycleTVFormat::handleScreenEvent(const std::string& event)
{
    // Once the 4K warning is withdrawn, the text is read from the provider again instead of
    // restoring a remembered one. Other events are ignored.
    if (event == HDTVProvider::kHide4KWarningEvent && mDirections)
        mDirections->setText(mHDTVProvider->getTVFormatString());
}

bool HDTVCycleTVFormat::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (!mGrid || !mFirst || !mSecond)
        return LocalUIScreen::handleUIKey(event, flag);
    if (stepChoice(mGrid.get(), event.key)) {
        update();
        return true;
    }
    switch (event.key) {
    case Keys::kKeySelect:
        // The first button leaves the screen open, so repeated presses go on through the formats,
        // with the returned text shown after each.
        if (mFirst->isFocused()) {
            const std::string text = mHDTVProvider->getCycleTVFormatString();
            if (mDirections)
                mDirections->setText(text);
            update();
        } else if (mSecond->isFocused()) {
            Exit();
        }
        return true;
    default: return LocalUIScreen::handleUIKey(event, flag);
    }
}

// ---------------------------------------------------------------------------
// RVU TV and SD override notices

bool RVUTVDetect::storeForegroundRefs()
{
    mTitle = findAs<kz_widgets::TextBox>(getForeground(), "Title");
    mNotice = findAs<kz_widgets::TextBox>(getForeground(), "InfoScreenDirections");
    return mTitle && mNotice;
}

void RVUTVDetect::screenEnabled()
{
    const std::string status = statusOf(mStatusManager, "RVUTV Status");
    KZ_LOG(6, "got RVU status: [%s]", status.c_str());
    // A "Maybe" is presented as detected. An empty or unknown status, or a missing status manager,
    // gives the not-detected texts.
    const bool detected = status == "Common.Yes" || status == "RVUTV.Maybe";
    if (mTitle)
        mTitle->setLabel(detected ? "RVUTV.Detected.Title" : "RVUTV.NotDetected.Title", "", "");
    if (mNotice)
        mNotice->setLabel(detected ? "RVUTV.Detected.Notice" : "RVUTV.NotDetected.Notice", "", "");
}

bool RVUTVDetect::handleUIKey(InputEvent event, bool flag)
{
    KZ_LOG(4, "Process KEY DOWN event: key=%d", int(event.key));
    // Only a Select press is taken here. Everything else goes to the base class, including
    // releases, which the screens above swallow.
    if (!event.released && event.key == Keys::kKeySelect) {
        Exit();
        return true;
    }
    return LocalUIScreen::handleUIKey(event, flag);
}

bool HDTVSdOverrideToggled::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions = findAs<kz_widgets::TextBox>(background, "SmallOptionOSDDirections");
    if (!directions)
        return false;
    // The flag is read as the background is prepared, so the text tells the state at that moment
    // and does not follow later changes.
    directions->setLabel(mHDTVProvider->isSdOverride() ? "HDTV.SdOverride.Enabled" : "HDTV.SdOverride.Disabled", "",
                         "");
    return true;
}

bool HDTVSdOverrideToggled::handleUIKey(InputEvent event, bool)
{
    // Each event is remembered, releases included, before any test. No key reaches the base class
    // from this notice, and only an Exit press closes it.
    mLastKey = event;
    if (!event.released && event.key == Keys::kKeyExit)
        Exit();
    return true;
}

// ---------------------------------------------------------------------------
// TV resolutions

HDTVTVResolutionsScreen::HDTVTVResolutionsScreen(std::string screenName, HDTVProvider* provider)
    : HDTVScreen(std::move(screenName), provider), mShown{}, mDirection(GridContainer::kDown)
{
    // The bool fixed here is what the callback receives when the timer runs out: false makes
    // confirmationReceived reject the resolution, and true makes clearOsd redraw after taking a
    // notice away.
    mConfirmTimeout = new Tolvane::AsyncEventAgent1<HDTVTVResolutionsScreen, bool>(
        this, &HDTVTVResolutionsScreen::confirmationReceived, false);
    mNoticeTimeout =
        new Tolvane::AsyncEventAgent1<HDTVTVResolutionsScreen, bool>(this, &HDTVTVResolutionsScreen::clearOsd, true);
}

// An agent still queued holds a pointer to this screen, so all of them are withdrawn before the
// object goes.
HDTVTVResolutionsScreen::~HDTVTVResolutionsScreen()
{
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

// Binds rows to resolutions. Five rows are filled, but the loops elsewhere run over seven; the
// last two keep empty keys and null widgets, so those loops must test for both.
bool HDTVTVResolutionsScreen::storeForegroundRefs()
{
    mCheckGrid = findAs<GridContainer>(getForeground(), "LeftBarCheckboxIconMenu");
    mLabelGrid = findAs<GridContainer>(getForeground(), "LeftBarCheckboxLabelMenu");
    if (!mCheckGrid || !mLabelGrid)
        return false;
    const bool uhd = has4K();
    // The same layout serves both platforms, so a row number means nothing by itself: row 2 is
    // 1080p on a 4K platform and 720p otherwise. Code that needs a row looks it up by key.
    const char* const rows4K[] = {k720p, k1080i, k1080p, k2160p, ""};
    const char* const rowsHD[] = {k480i, k480p, k720p, k1080i, k1080p};
    for (uint32_t row = 0; row < 5; ++row) {
        mCheckBoxes[row] = cellAs<kz_widgets::ActivationIcon>(mCheckGrid.get(), row, 0);
        mLabels[row] = cellAs<kz_widgets::TextBox>(mLabelGrid.get(), row, 0);
        if (!mCheckBoxes[row] || !mLabels[row])
            return false;
        mRowKeys[row] = uhd ? rows4K[row] : rowsHD[row];
        // 4K platforms use four rows, so the fifth is hidden. Its widget pointers stay set, and
        // the empty key is what marks it as unused.
        if (mRowKeys[row].empty()) {
            mCheckBoxes[row]->hide();
            mLabels[row]->hide();
            continue;
        }
        // The name ties a check box back to its resolution: Select matches the focused box by it,
        // and isLastCheckedSdResolution compares it with fixed strings such as
        // "TVResolutions_1080p".
        mCheckBoxes[row]->setName("TVResolutions_" + HDTVProvider::settingKeyToResolutionName(mRowKeys[row]));
        mLabels[row]->setLabel(mRowKeys[row], "", "");
    }
    // Indexed by Notice, as are mNotices, mShown and the log texts in clearOsd; a new notice needs
    // an entry at the same place in each.
    const char* const names[kNotices] = {HDTVProvider::kResolutionChange_OsdName, HDTVProvider::k1080pYes_OsdName,
                                         HDTVProvider::k1080pNo_OsdName, HDTVProvider::k3DContent_OsdName,
                                         HDTVProvider::k4KContentOnNon4KTV_OsdName};
    for (int notice = 0; notice < kNotices; ++notice) {
        // Without 4K support this notice is not looked up, and its pointer and text stay null. Any
        // other missing notice, or a missing screen manager, makes the whole method fail.
        if (notice == k4K && !uhd)
            continue;
        mNotices[notice] = mScreenManager ? mScreenManager->getScreenForeground(names[notice]) : nullptr;
        if (!mNotices[notice]) {
            KZ_LOG(0, "Failed to find %s OSD!", names[notice]);
            return false;
        }
    }
    m3DText = findAs<kz_widgets::TextBox>(mNotices[k3D].get(), "SmallOptionOSDDirections");
    if (!m3DText)
        return false;
    if (uhd) {
        m4KText = findAs<kz_widgets::TextBox>(mNotices[k4K].get(), "SmallOptionOSDDirections");
        if (!m4KText)
            return false;
    }
    mFocus = mCheckGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
    return true;
}

// Null means the platform has no row for the key, such as 480i on 4K. The empty-key test keeps
// unused rows, whose keys are empty as well, from matching.
kz_widgets::ActivationIcon* HDTVTVResolutionsScreen::checkBoxOf(const std::string& key)
{
    for (int row = 0; row < 7; ++row)
        if (!key.empty() && mRowKeys[row] == key)
            return mCheckBoxes[row].get();
    return nullptr;
}

// Finds the row in the same way as checkBoxOf, so for one key the two return widgets of the same
// row or are both null.
kz_widgets::TextBox* HDTVTVResolutionsScreen::labelOf(const std::string& key)
{
    for (int row = 0; row < 7; ++row)
        if (!key.empty() && mRowKeys[row] == key)
            return mLabels[row].get();
    return nullptr;
}

// The order matters: detecting support may move the focus and turn mDirection round, so the
// direction and the top focus are set afterwards. The shown flags are reset without removing
// widgets, which screenDisabled has already done.
void HDTVTVResolutionsScreen::screenEnabled()
{
    startClock();
    refreshDetectedResolutions();
    for (bool& shown : mShown)
        shown = false;
    mDirection = GridContainer::kDown;
    refreshResolutions();
    if (mCheckGrid)
        mFocus = mCheckGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

// The notice is removed without a redraw, as the screen is going away. Both timers are then
// withdrawn, so neither can fire on a hidden screen, and the base class comes last.
void HDTVTVResolutionsScreen::screenDisabled()
{
    clearOsd(false);
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
    LocalUIScreen::screenDisabled();
}

void HDTVTVResolutionsScreen::refreshDetectedResolutions()
{
    uint32_t mask = mHDTVProvider->getTVSupportedResolutions();
    KZ_LOG(4, "Reported resolution mask is [%s]", HDTVProvider::getResolutionMaskString(mask).c_str());
    // An empty mask is taken as no HDMI connection. The standard set then stands in so that some
    // rows stay usable, and rows outside it say that there is no cable rather than no support.
    const bool connected = mask != 0;
    if (!connected)
        mask = HDTVProvider::kStandardResolutions;
    KZ_LOG(6, "============== mask 0x%08X, hdmiConnected %d", mask, connected ? 1 : 0);
    // Lists the resolutions of both platforms; the ones without a row here give null widgets and
    // are passed over. The order has no effect.
    const char* const keys[] = {k720p, k1080i, k1080p, k480i, k480p, k2160p};
    for (const char* key : keys) {
        kz_widgets::ActivationIcon* box = checkBoxOf(key);
        kz_widgets::TextBox* label = labelOf(key);
        if (box && label)
            updateResolutionSupport((mask & HDTVProvider::settingKeyToResolution(key)) != 0, connected, box, label, key);
    }
    // The focused row may just have been disabled, for example after a change of display, so the
    // focus moves on to another one.
    if (mFocus && !mFocus->isEnabled())
        selectNextResolution();
}

// Box and label are switched together, so a row cannot be half enabled. The check mark is not
// touched here; refreshResolutions sets it.
void HDTVTVResolutionsScreen::updateResolutionSupport(bool supported, bool hdmiConnected,
                                                      kz_widgets::ActivationIcon* checkBox, kz_widgets::TextBox* label,
                                                      const std::string& key)
{
    if (supported) {
        checkBox->enableWidget();
        label->enableWidget();
        label->setLabel(key, "", "");
        label->setFontColor(kSupportedColor);
    } else {
        checkBox->disableWidget();
        label->disableWidget();
        // The reason is part of the text key: an unsupported 1080p with a cable connected asks for
        // "HDTV.TVResolutions.1080p.NoSupport". This is already translated text, hence setText and
        // not setLabel.
        label->setText(mStringManager->requestString(key + (hdmiConnected ? ".NoSupport" : ".NoCable")));
        label->setFontColor(kUnsupportedColor);
    }
}

void HDTVTVResolutionsScreen::refreshResolutions()
{
    // A box is checked only for an exact kOn; a missing or unknown status leaves it unchecked.
    for (int row = 0; row < 7; ++row)
        if (mCheckBoxes[row] && !mRowKeys[row].empty())
            mCheckBoxes[row]->setActive(statusOf(mStatusManager, mRowKeys[row]) == kOn);
}

// Moves the focus one row along mDirection and turns round at the end. On the last row heading
// down, the next widget is the current one, so the direction becomes up and the focus goes to the
// row above.
void HDTVTVResolutionsScreen::selectNextResolution()
{
    if (!mCheckGrid)
        return;
    const auto direction = static_cast<GridContainer::GridDirection>(mDirection);
    if (mCheckGrid->getNextWidget(direction) == mCheckGrid->getCurrentFocus())
        mDirection = mDirection == GridContainer::kDown ? GridContainer::kUp : GridContainer::kDown;
    mFocus = mCheckGrid->selectAndGetNextWidget(static_cast<GridContainer::GridDirection>(mDirection), true, false);
}

// Tells whether switching this box off would leave no 480i, 480p, 720p or 1080i checked; the
// caller then refuses. 1080p and 2160p may always go off and do not count as a remaining choice.
// On 4K, with 720p and 1080p checked but not 1080i, the answer for 720p is true.
bool HDTVTVResolutionsScreen::isLastCheckedSdResolution(kz_widgets::ActivationIcon* checkBox)
{
    const std::string name = checkBox->getName();
    if (name == "TVResolutions_1080p" || name == "TVResolutions_2160p")
        return false;
    std::vector<const char*> others;
    const bool uhd = has4K();
    if (name == "TVResolutions_480i")
        others = {k480p, k720p, k1080i};
    else if (name == "TVResolutions_480p")
        others = {k480i, k720p, k1080i};
    else if (name == "TVResolutions_720p")
        others = uhd ? std::vector<const char*>{k1080i} : std::vector<const char*>{k480i, k480p, k1080i};
    else if (name == "TVResolutions_1080i")
        others = uhd ? std::vector<const char*>{k720p} : std::vector<const char*>{k480i, k480p, k720p};
    else
        return true;
    for (const char* key : others)
        if (kz_widgets::ActivationIcon* box = checkBoxOf(key))
            if (box->isActive())
                return false;
    return true;
}

// Hangs the notice's widget tree into this screen's foreground and gives it the focus. The flag is
// what handleUIKey uses to route keys, so it is set only after the notice was really added;
// otherwise keys would go to something invisible.
void HDTVTVResolutionsScreen::showNotice(Notice notice)
{
    kz_widgets::Container* foreground = getForeground();
    if (!foreground || !mNotices[notice])
        return;
    foreground->addWidget(mNotices[notice].get());
    foreground->setFocus(mNotices[notice].get());
    mShown[notice] = true;
}

void HDTVTVResolutionsScreen::restartNoticeTimeout()
{
    if (!mLuiThread)
        return;
    // Removing first leaves a single timer pending, so a new notice gets its full time and is not
    // cut short by the timer of an earlier one.
    mNoticeTimeout->remove(mLuiThread);
    mNoticeTimeout->sendTimed(mLuiThread, kNoticeMs);
}

// Keys go through three layers: a pending resolution test comes first, then any other notice, and
// then the check boxes. While something is shown, the grid below gets no keys from here.
bool HDTVTVResolutionsScreen::handleUIKey(InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (mShown[kChange]) {
        if (event.key == Keys::kKeyInfo) {
            // The timer is withdrawn before confirming, so it cannot follow up with a rejection of
            // the resolution just accepted.
            if (mLuiThread)
                mConfirmTimeout->remove(mLuiThread);
            confirmationReceived(true);
            return true;
        }
        // These keys are swallowed so that the user cannot leave in the middle of a test; it ends
        // by Info or by the timer.
        if (event.key == Keys::kKeyBack || event.key == Keys::kKeyLeft || event.key == Keys::kKeyExit)
            return true;
        return LocalUIScreen::handleUIKey(event, flag);
    }
    if (mShown[k1080pYes] || mShown[k1080pNo] || mShown[k3D] || mShown[k4K]) {
        if (event.key == Keys::kKeyBack || event.key == Keys::kKeyLeft || event.key == Keys::kKeySelect) {
            clearOsd(true);
            return true;
        }
        return LocalUIScreen::handleUIKey(event, flag);
    }
    if (!mCheckGrid)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (event.key) {
    case Keys::kKeyChannelUp:
        mFocus = mCheckGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
        // mDirection follows the last movement, so that selectNextResolution goes on the same way.
        // After a jump to the top the only way on is down, and after a jump to the bottom it is
        // up.
        mDirection = GridContainer::kDown;
        break;
    case Keys::kKeyChannelDown:
        mFocus = mCheckGrid->selectAndGetNextWidget(GridContainer::kBottom, true, false);
        mDirection = GridContainer::kUp;
        break;
    case Keys::kKeyUp:
        mFocus = mCheckGrid->selectAndGetNextWidget(GridContainer::kUp, true, false);
        mDirection = GridContainer::kUp;
        break;
    case Keys::kKeyDown:
        mFocus = mCheckGrid->selectAndGetNextWidget(GridContainer::kDown, true, false);
        mDirection = GridContainer::kDown;
        break;
    case Keys::kKeySelect: {
        // During native 3D a Select changes no resolution; it brings up the notice, which goes
        // away by itself when its timer ends.
        if (mHDTVProvider->isNative3D()) {
            display3DWarningOSD();
            update();
            restartNoticeTimeout();
            return true;
        }
        const std::string focused = mFocus ? mFocus->getName() : std::string();
        // Finds the row by the focused widget's name. Box and key are kept in members because
        // confirmationReceived, which comes later, needs them to undo the check mark and to
        // recognise 1080p.
        for (int row = 0; row < 7; ++row)
            if (mCheckBoxes[row] && !mRowKeys[row].empty() && mCheckBoxes[row]->getName() == focused) {
                mSelectedCheckBox = mCheckBoxes[row];
                mSelectedResolution = mRowKeys[row];
            }
        if (!mSelectedCheckBox || (mSelectedCheckBox->isActive() && isLastCheckedSdResolution(mSelectedCheckBox.get())))
            return true;
        // The box is toggled first, so the test below reads the new state: a box that was checked
        // is now off and its resolution is sent as kOff. On a rejection confirmationReceived
        // toggles it back.
        mSelectedCheckBox->toggle();
        if (!mSelectedCheckBox->isActive()) {
            mHDTVProvider->setTVResolution(mSelectedResolution, kOff, true, true);
            selectNextResolution();
        } else {
            mHDTVProvider->setTVResolution(mSelectedResolution, kOn, true, true);
        }
        break;
    }
    default: return LocalUIScreen::handleUIKey(event, flag);
    }
    update();
    return true;
}

void HDTVTVResolutionsScreen::handleScreenEvent(const std::string& event)
{
    if (event == HDTVProvider::kHotplugEvent) {
        // Support comes before the check marks, so that rows are enabled or disabled for the new
        // display before their stored state is shown.
        refreshDetectedResolutions();
        refreshResolutions();
    } else if (event == HDTVProvider::kShow4KWarningEvent) {
        show4KContentWarningOSD();
    } else if (event == HDTVProvider::kHide4KWarningEvent) {
        hide4KContentWarningOSD();
    } else if (event == HDTVProvider::kResolutionTestEvent) {
        startResolutionTest();
    }
}

// Shows the question and gives the user kConfirmMs to press Info; otherwise the timer calls
// confirmationReceived with false. Any earlier timer is removed, so a second test starts with the
// full time.
void HDTVTVResolutionsScreen::startResolutionTest()
{
    showNotice(kChange);
    update();
    if (mLuiThread) {
        mConfirmTimeout->remove(mLuiThread);
        mConfirmTimeout->sendTimed(mLuiThread, kConfirmMs);
    }
}

void HDTVTVResolutionsScreen::confirmationReceived(bool confirmed)
{
    // The shown flag doubles as the sign that a test is pending. A timer or key that arrives after
    // the answer finds it cleared and changes nothing.
    if (!mShown[kChange]) {
        KZ_LOG(2, "confirmationReceived called while Resolution Changed OSD is not active!");
        return;
    }
    // The question has to go before a result notice is shown: clearOsd also cancels the notice
    // timer and would take the new one down. The redraw is left to the end, so the user sees a
    // single change.
    clearOsd(false);
    selectNextResolution();
    const bool is1080p = mSelectedResolution == k1080p;
    if (!confirmed) {
        // Takes back the check mark that Select set before the test was decided.
        if (mSelectedCheckBox)
            mSelectedCheckBox->toggle();
        mHDTVProvider->rejectTestResolution(true);
        // Only 1080p gets a result notice; other resolutions go back to the list at once.
        if (is1080p) {
            showNotice(k1080pNo);
            restartNoticeTimeout();
        }
    } else {
        mHDTVProvider->acceptTestResolution(true);
        if (is1080p) {
            showNotice(k1080pYes);
            restartNoticeTimeout();
        }
    }
    update();
}

// Cancels the notice timer and takes down at most one notice, the shown one with the lowest index.
// Calling it with nothing shown is harmless: it logs and, if asked, redraws.
void HDTVTVResolutionsScreen::clearOsd(bool doUpdate)
{
    if (mLuiThread)
        mNoticeTimeout->remove(mLuiThread);
    static const char* const lines[kNotices] = {"Removing ResolutionChangeOsd", "Removing 1080pYesOsd",
                                                 "Removing 1080pNoOsd", "Removing 3DContentOsd",
                                                 "Removing FourKContentWarningOsd"};
    bool removed = false;
    for (int notice = 0; notice < kNotices && !removed; ++notice) {
        if (!mShown[notice])
            continue;
        KZ_LOG(6, "%s", lines[notice]);
        if (getForeground() && mNotices[notice])
            getForeground()->removeWidget(mNotices[notice].get());
        mShown[notice] = false;
        removed = true;
    }
    if (!removed)
        KZ_LOG(6, "No OSD active");
    if (doUpdate)
        update();
}

void HDTVTVResolutionsScreen::display3DWarningOSD()
{
    showNotice(k3D);
    if (!m3DText)
        return;
    // Sentence and settings name are separate translated texts, so each language can place the
    // name where its grammar needs it.
    m3DText->setText(formatNotice(mStringManager->requestString("HDTV.TVResolutions.3DContent"),
                                  mStringManager->requestString("HDTV.TVResolutions.3DContent.Settings")));
}

std::string HDTVTVResolutionsScreen::formatNotice(const std::string& format, const std::string& argument)
{
    // A format without exactly one "%s" is returned as it stands and the argument is dropped.
    // Otherwise the result is cut to 255 characters plus the terminating zero.
    if (!isSingleStringFormat(format))
        return format;
    char text[256];
    snprintf(text, sizeof text, format.c_str(), argument.c_str());
    return text;
}

// Tells the user which resolution is in use instead of 4K. No timer is started here: the notice
// stays until a key dismisses it or the hide event arrives.
void HDTVTVResolutionsScreen::show4KContentWarningOSD()
{
    if (!has4K()) {
        KZ_LOG(2, "4K Content on Non-4K TV Warning not supported on non-4K platforms!");
        return;
    }
    // A repeated event leaves the notice alone, so it is not added to the foreground twice.
    if (mShown[k4K] || !m4KText)
        return;
    pavo_rendering::IOutputService* output = mHDTVProvider->outputService();
    const uint32_t current = output ? static_cast<uint32_t>(output->getResolution()) : 0u;
    std::string resolution;
    // Zero, which also stands for a missing output service, and values above 32 get no name. The
    // message then joins its two texts with nothing but the space between them.
    if (current && current <= 32)
        resolution = mStringManager->requestString(HDTVProvider::resolutionToSettingKey(current));
    m4KText->setText(mStringManager->requestString("OSD4KContentOnNon4KTV.TVDoesNotSupport4K") + " " + resolution +
                     mStringManager->requestString("OSD4KContentOnNon4KTV.TheHighestResolutionAvailable"));
    showNotice(k4K);
    update();
}

void HDTVTVResolutionsScreen::hide4KContentWarningOSD()
{
    if (!has4K()) {
        KZ_LOG(2, "4K Content on Non-4K TV Warning not supported on non-4K platforms!");
        return;
    }
    // The event may come when the user has already dismissed the notice, and clearOsd would then
    // take down a different one.
    if (mShown[k4K])
        clearOsd(true);
}

// ---------------------------------------------------------------------------
// Resolution upgrade and the automatic test

bool HDTVResolutionUpgrade::storeForegroundRefs()
{
    mGrid = findAs<GridContainer>(getForeground(), "LargeOptionOSDButtons");
    if (!mGrid)
        return false;
    // The first button starts the checks and the second declines them.
    mFirst = cellAs<kz_widgets::Button>(mGrid.get(), 0, 0);
    mSecond = cellAs<kz_widgets::Button>(mGrid.get(), 1, 0);
    if (!mFirst || !mSecond)
        return false;
    mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
    return true;
}

void HDTVResolutionUpgrade::resetFocus()
{
    if (!mGrid || !mSecond)
        return;
    mSecond->deselect();
    mGrid->selectAndGetNextWidget(GridContainer::kTop, true, false);
}

bool HDTVResolutionUpgrade::handleUIKey(InputEvent event, bool)
{
    // Remembered before any test, so releases are recorded too. True on every path keeps all keys
    // from the base class.
    mLastKey = event;
    if (event.released || !mGrid || !mFirst || !mSecond)
        return true;
    if (stepChoice(mGrid.get(), event.key)) {
        update();
        return true;
    }
    switch (event.key) {
    case Keys::kKeySelect:
        // Accepting replaces this screen, so the question is not waiting underneath when the
        // checks finish.
        if (mFirst->isFocused()) {
            if (mScreenManager)
                mScreenManager->replaceScreen(HDTVProvider::kCheckingSupportedResolution_ScreenName, false);
        } else if (mSecond->isFocused()) {
            // Declining normally just closes the screen; when the provider says this was the final
            // offer, the remind-me-later screen takes its place instead.
            if (mHDTVProvider->isFinalResolutionUpgrade()) {
                if (mScreenManager)
                    mScreenManager->replaceScreen(HDTVProvider::kResolutionRemindMeLater_ScreenName, false);
            } else {
                Exit();
            }
        }
        break;
    default: break;
    }
    return true;
}

HDTVCheckingSupportedResolution::HDTVCheckingSupportedResolution(std::string screenName, HDTVProvider* provider)
    : HDTVScreen(std::move(screenName), provider), mWaiting(false)
{
    mTestEvent = new Tolvane::AsyncEventAgent0<HDTVCheckingSupportedResolution>(
        this, &HDTVCheckingSupportedResolution::testResolution);
    // The fixed false makes an unanswered test count as a failure.
    mResultTimeout = new Tolvane::AsyncEventAgent1<HDTVCheckingSupportedResolution, bool>(
        this, &HDTVCheckingSupportedResolution::handleTestResult, false);
}

HDTVCheckingSupportedResolution::~HDTVCheckingSupportedResolution()
{
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
}

bool HDTVCheckingSupportedResolution::storeForegroundRefs()
{
    mDirections = findAs<kz_widgets::TextBox>(getForeground(), "SmallOptionOSDDirections");
    return mDirections;
}

// Begins a fresh run at every showing: an empty key makes getNextTestableResolution start from the
// highest bit. The first test is delayed by kFirstTestMs, which leaves the text on screen before
// the picture may change. Without a LUI thread no test starts.
void HDTVCheckingSupportedResolution::screenEnabled()
{
    if (mDirections)
        mDirections->setLabel("HDTV.UpgradeRes.Test", "", "");
    mWaiting = false;
    mUnderTest.clear();
    getNextTestableResolution(mUnderTest);
    if (mLuiThread) {
        mTestEvent->remove(mLuiThread);
        mTestEvent->sendTimed(mLuiThread, kFirstTestMs);
    }
}

// Withdraws the first test and the answer timer, so leaving the screen stops the run.
void HDTVCheckingSupportedResolution::screenDisabled()
{
    if (mLuiThread)
        mLuiThread->removeAgentsByReceiver(this);
    LocalUIScreen::screenDisabled();
}

// Replaces the key by that of the next lower supported resolution, or empties it when there is
// none. Resolutions are single bits tried from 32 downwards, and reaching bit 2 ends the search.
// With a mask of 44 (32, 8 and 4), an empty key gives 32, then 16 is passed over for 8, then comes
// 4, and after that the key is empty.
void HDTVCheckingSupportedResolution::getNextTestableResolution(std::string& key)
{
    uint32_t bit;
    if (key.empty()) {
        bit = 32;
    } else {
        bit = HDTVProvider::settingKeyToResolution(key);
        // An unknown key ends the run, since there is no place to go on from.
        if (!bit) {
            KZ_LOG(0, "Inavlid resolution setting %s", key.c_str());
            key.clear();
            return;
        }
        bit /= 2;
    }
    while (!(mHDTVProvider->getTVSupportedResolutions() & bit) && bit > 2)
        bit /= 2;
    // The loop stops either at a supported bit or at 2 and below, so the bit is tested again. The
    // test for 0 covers halving the lowest bit.
    if (bit != 0 && bit != 2 && (mHDTVProvider->getTVSupportedResolutions() & bit)) {
        key = HDTVProvider::resolutionToSettingKey(bit);
    } else {
        KZ_LOG(6, "No more valid test resolutions");
        key.clear();
    }
}

void HDTVCheckingSupportedResolution::testResolution()
{
    // An empty key means that the candidates have run out, so the result screen follows. Otherwise
    // the request below is all that happens here; the run goes on when kResolutionTestEvent comes
    // back.
    if (mUnderTest.empty()) {
        KZ_LOG(4, "No additional resolutions to test");
        if (mScreenManager)
            mScreenManager->replaceScreen(HDTVProvider::kResolutionCorrected_ScreenName, false);
        return;
    }
    KZ_LOG(4, "Testing resolution %s", HDTVProvider::settingKeyToResolutionName(mUnderTest).c_str());
    mHDTVProvider->setTVResolution(mUnderTest, kOn, true, true);
}

// The provider's sign that the tested resolution is on screen. Only now does Info count as an
// answer and the kConfirmMs wait begin.
void HDTVCheckingSupportedResolution::handleScreenEvent(const std::string& event)
{
    if (event != HDTVProvider::kResolutionTestEvent)
        return;
    if (mDirections)
        mDirections->setLabel("HDTV.UpgradeRes.Confirm", "", "");
    mWaiting = true;
    update();
    if (mLuiThread) {
        mResultTimeout->remove(mLuiThread);
        mResultTimeout->sendTimed(mLuiThread, kConfirmMs);
    }
}

bool HDTVCheckingSupportedResolution::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    // Info before the picture has changed is swallowed, so an early press cannot confirm a
    // resolution the user has not seen.
    if (!event.released && event.key == Keys::kKeyInfo && mWaiting)
        handleTestResult(true);
    return true;
}

// Takes the answer from the Info key or from the timer. A failure goes on to the next lower
// resolution; the first success ends the run, and the resolutions below it are taken as supported
// without a test.
void HDTVCheckingSupportedResolution::handleTestResult(bool success)
{
    // After a key press the timer is still running and would later report the same test as failed.
    if (mLuiThread)
        mResultTimeout->remove(mLuiThread);
    mWaiting = false;
    // The successor is worked out before the branch, because rejecting needs to know whether
    // another test follows. The tested key is copied because mUnderTest moves on.
    const std::string tested = mUnderTest;
    std::string next = tested;
    getNextTestableResolution(next);
    if (!success) {
        mHDTVProvider->rejectTestResolution(!next.empty());
        // With 720p refused, 480p is enabled and selected as the fallback.
        if (tested == k720p) {
            mHDTVProvider->setTVResolution(k480p, kOn, false, false);
            mHDTVProvider->setSelectedResolution(k480p, true);
        }
        // One replacement by the result screen is enough: it shows the
        // same texts whether it comes after a failed 720p or at the end.
        mUnderTest = next;
        // The next test starts at once, without the initial delay. If none is left, this same call
        // shows the result screen.
        testResolution();
        return;
    }
    KZ_LOG(6, "Test successfully enabled resolution [%s], disabling native mode",
           HDTVProvider::settingKeyToResolutionName(tested).c_str());
    mHDTVProvider->acceptTestResolution(false);
    // Collects what the success implies. A confirmed 1080i adds 720p, so both are on, 480p and
    // 480i go off, and 1080i is selected. A confirmed 720p adds nothing.
    std::vector<const char*> lower;
    if (tested == k2160p) {
        KZ_LOG(4, "4K success so assume 1080p, 1080i, and 720p support, also disabling 480p and 480i");
        lower = {k1080p, k1080i, k720p};
    } else if (tested == k1080p) {
        KZ_LOG(4, "1080p success so assume 1080i and 720p support, also disabling 480p and 480i");
        lower = {k1080i, k720p};
    } else if (tested == k1080i) {
        KZ_LOG(4, "1080i success so assume 720p support, also disabling 480p and 480i");
        lower = {k720p};
    } else {
        KZ_LOG(4, "720p success, also disabling 480p and 480i");
    }
    for (const char* key : lower)
        mHDTVProvider->setTVResolution(key, kOn, false, false);
    mHDTVProvider->setTVResolution(k480p, kOff, false, false);
    mHDTVProvider->setTVResolution(k480i, kOff, false, false);
    // The selected resolution is capped at 1080i: 2160p and 1080p select it too, and only a 720p
    // success selects 720p.
    mHDTVProvider->setSelectedResolution(tested == k2160p || tested == k1080p || tested == k1080i ? k1080i : k720p,
                                         false);
    // The SD override and native mode are both switched off along with the new choice.
    mHDTVProvider->setSdOverride(false);
    mHDTVProvider->updateValue("HDTV.Video.Native", "HDTV.Video.Native.Off");
    if (mScreenManager)
        mScreenManager->replaceScreen(HDTVProvider::kResolutionCorrected_ScreenName, false);
}

bool HDTVResolutionCorrected::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* directions = findAs<kz_widgets::TextBox>(background, "SmallOptionOSDDirections");
    if (!directions)
        return false;
    // The outcome is read from the enabled resolutions, not handed over by the test screen. Any of
    // the two lowest bits means failure: a mask of 12 gives 0 and the success text, while 2 gives
    // the failure text.
    const bool sd = (mHDTVProvider->getEnabledResolutions() & 3) != 0;
    directions->setLabel(sd ? "HDTV.UpgradeRes.Failure" : "HDTV.UpgradeRes.Success", "", "");
    return true;
}

bool HDTVResolutionCorrected::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    // Exit is the one key that closes the result; the others are recorded and swallowed.
    if (!event.released && event.key == Keys::kKeyExit)
        Exit();
    return true;
}

bool HDTVResolutionRemindMeLater::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    // Select closes this reminder with Back, whereas the result screen above leaves with Exit.
    if (!event.released && event.key == Keys::kKeySelect)
        Back();
    return true;
}

} // namespace pavo_localui
