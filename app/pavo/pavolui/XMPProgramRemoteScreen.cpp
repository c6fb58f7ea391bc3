/*
 * Shows what each mode of the remote controls and starts the setup of the one selected.
 * storeForegroundRefs collects the cells of the menu grid, screenEnabled fills them from the
 * strings the provider keeps, and handleUIKey turns Select into a mode, and for TV a device, in
 * the provider before it moves on. The brand limit notices take keys ahead of the menu while one
 * is shown. mFocus follows the selected cell and decides what Select does, so it must change
 * whenever the grid's selection does.
 */
#include "XMPProgramRemoteScreen.h"

#include "LocalUI.h"
#include "RCS.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

const char kMenuName[] = "RcsLabelButtonMenu";

} // namespace

XMPProgramRemoteScreen::XMPProgramRemoteScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPProgramRemoteScreen::~XMPProgramRemoteScreen() = default;

bool XMPProgramRemoteScreen::storeForegroundRefs()
{
    mMenu = findNamed<kz_widgets::GridContainer>(getForeground(), kMenuName);
    if (!mMenu)
        return false;
    // Cells are addressed by row, then column: labels in column 0 and buttons in column 1, with
    // AV1, AV2 and TV in rows 0 to 2 and the advanced button in row 4. A missing cell fails the
    // whole setup, because screenEnabled uses the labels and mode buttons unchecked.
    if (!(mAv1Button = findCell<kz_widgets::Button>(mMenu.get(), 0, 1)) ||
        !(mAv2Button = findCell<kz_widgets::Button>(mMenu.get(), 1, 1)) ||
        !(mTvButton = findCell<kz_widgets::Button>(mMenu.get(), 2, 1)) ||
        !(mAdvancedButton = findCell<kz_widgets::Button>(mMenu.get(), 4, 1)) ||
        !(mAv1Label = findCell<kz_widgets::TextBox>(mMenu.get(), 0, 0)) ||
        !(mAv2Label = findCell<kz_widgets::TextBox>(mMenu.get(), 1, 0)) ||
        !(mTvLabel = findCell<kz_widgets::TextBox>(mMenu.get(), 2, 0)))
        return false;
    // Row 3 only sets the advanced button apart from the modes: never focused.
    for (uint32_t column = 0; column < 2; ++column)
        if (kz_widgets::Widget* spacer = mMenu->getWidgetAtRowColumn(3, column))
            spacer->setHidden(true);
    if (!mNotices.find(mScreenManager, XMPRCSProvider::kOneBrandAway_OsdName, XMPRCSProvider::kOverBrandLimit_OsdName,
                       XMPRCSProvider::kBrandSelection_ScreenName))
        return false;
    mDefaultFocus = mAv1Button.get();
    mMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

void XMPProgramRemoteScreen::screenEnabled()
{
    // Back from this menu must not lead into the remote-type or advanced
    // screens that led here.
    if (mScreenManager) {
        mScreenManager->removeScreen(XMPRCSProvider::kRFSetup_ScreenName, false);
        mScreenManager->removeScreen(XMPRCSProvider::kAdvanced_ScreenName, false);
    }
    // The programmed member is a reference to the provider's own string, so the rows show what its
    // last updateProgrammedInfo read.
    struct Row {
        kz_widgets::TextBox* label;
        kz_widgets::Button* button;
        const std::string& programmed;
        const char* change;
        const char* setup;
    };
    const Row rows[] = {
        {mAv1Label.get(), mAv1Button.get(), mXMPProvider->mProgrammedAV1Info, "Common.ChangeAV1", "Common.SetupAV1"},
        {mAv2Label.get(), mAv2Button.get(), mXMPProvider->mProgrammedAV2Info, "Common.ChangeAV2", "Common.SetupAV2"},
        {mTvLabel.get(), mTvButton.get(), mXMPProvider->mProgrammedTVInfo, "RCS.ProgramRemote.ChangeTV",
         "Common.SetupTV"},
    };
    for (const Row& row : rows) {
        row.label->setText(row.programmed);
        // An empty string means that nothing is programmed for the mode: the AV1 button then reads
        // "Common.SetupAV1", otherwise "Common.ChangeAV1".
        row.button->setLabel(row.programmed.empty() ? row.setup : row.change, "", "");
    }
    mNotices.hide(getForeground());
    resetFocus();
}

void XMPProgramRemoteScreen::screenDisabled()
{
    // The notice stays up over the brand search it led to; it goes when
    // the menu is covered.
    mNotices.hide(getForeground());
    if (getForeground())
        getForeground()->setFocus(mMenu.get());
}

void XMPProgramRemoteScreen::resetFocus()
{
    if (!mMenu)
        return;
    // The old widget is deselected before the default one is selected, so that two buttons do not
    // look focused at once.
    if (mFocus)
        mFocus->deselect();
    mMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
}

void XMPProgramRemoteScreen::brandLimitGate()
{
    pavo_rcs::RCS* service = rcs();
    // Without a service the state passed on is 0.
    mNotices.showOrOpenBrands(service ? int(service->getProgramState()) : 0, getForeground(), 2);
}

bool XMPProgramRemoteScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (passLowBatteryKey(event))
        return true;
    if (event.released)
        return true;
    // While a notice is up, the menu's own keys below are out of reach; what the notice does not
    // take goes to the base screen.
    if (mNotices.shown()) {
        if (mNotices.handleKey(event.key, getForeground(), mMenu.get(), mFocus.get()))
            return true;
        return LocalUIScreen::handleUIKey(event, flag);
    }
    kz_widgets::GridContainer::GridDirection direction;
    if (mMenu && RCSButtonMenu::direction(event.key, direction)) {
        // When the grid has no next widget in that direction, mFocus keeps the present one.
        if (kz_widgets::Widget* next = mMenu->selectAndGetNextWidget(direction, true, false))
            mFocus = next;
        redraw();
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    kz_widgets::Widget* focus = mFocus.get();
    if (focus && focus == mTvButton.get()) {
        // TV skips the device screen, so its device type is set here. Mode and device both come
        // before the gate, which may open the brand search at once.
        mXMPProvider->setRemoteMode("TV");
        mXMPProvider->setRemoteDevice("TV");
        brandLimitGate();
    } else if (focus && (focus == mAv1Button.get() || focus == mAv2Button.get())) {
        // Only the mode is set here; the device type is left to the screen pushed next.
        mXMPProvider->setRemoteMode(focus == mAv1Button.get() ? "AV1" : "AV2");
        push(XMPRCSProvider::kDeviceSelection_ScreenName);
    } else if (focus && focus == mAdvancedButton.get()) {
        push(XMPRCSProvider::kAdvanced_ScreenName);
    }
    return true;
}

} // namespace pavo_localui
