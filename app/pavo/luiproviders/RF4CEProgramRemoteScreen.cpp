/*
 * Shows what the remote is programmed for and leads on to changing it. Each enabling reads the TV
 * and audio information from the provider and hides or exposes menu rows to match, so the menu
 * follows what was programmed in between. Choosing TV or audio sets the provider's remote mode and
 * then goes through the brand notices, which take keys ahead of the menu while one is shown.
 */
#include "RF4CEProgramRemoteScreen.h"

#include "DynamicGridContainer.h"
#include "FillText.h"
#include "LocalUI.h"
#include "RCS.h"
#include "RF4CERCSProvider.h"
#include "ScreenManager.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;

// The values are grid rows, used to find buttons and to read the focused row, so they must keep
// the order of the layout. kRows is the number of rows to look for.
enum Row { kTV = 0, kAudio = 1, kVolumeLock = 2, kBack = 3, kRows = 4 };
const size_t kVolumeLockBytes = 63;

} // namespace

RF4CEProgramRemoteScreen::RF4CEProgramRemoteScreen(std::string screenName, RF4CERCSProvider* provider)
    : RF4CEScreen(std::move(screenName), provider)
{
}

RF4CEProgramRemoteScreen::~RF4CEProgramRemoteScreen() = default;

bool RF4CEProgramRemoteScreen::storeForegroundRefs()
{
    if (!mMenu.find(getForeground(), "RcsDynamicLabelButtonMenu", kRows, 1))
        return false;
    // Checked once here, which is what lets screenEnabled() use a static_cast to reach the row
    // hiding calls.
    if (!dynamic_cast<kz_widgets::DynamicGridContainer*>(mMenu.grid())) {
        logMissingRCSWidget("RcsDynamicLabelButtonMenu");
        return false;
    }
    // Only the TV and audio rows have a text label in column 0, and mLabels is indexed by those
    // same row numbers.
    for (uint32_t row = 0; row < 2; ++row) {
        mLabels[row] = dynamic_cast<kz_widgets::TextBox*>(mMenu.grid()->getWidgetAtRowColumn(row, 0));
        if (!mLabels[row]) {
            logMissingRCSCell(row, 0);
            return false;
        }
    }
    if (!mNotices.find(mScreenManager, "OSD_RF4CE_OneBrandAway", "OSD_RF4CE_OverBrandLimit",
                       "RF4CE_BrandSelection"))
        return false;
    mMenu.focus(kVolumeLock);
    return true;
}

void RF4CEProgramRemoteScreen::screenEnabled()
{
    // With the IR/RF choice off the stack, going back from here can't land on it.
    if (mScreenManager)
        mScreenManager->removeScreen("RF4CE_IRRFSetup", false);
    auto* grid = static_cast<kz_widgets::DynamicGridContainer*>(mMenu.grid());
    const std::string& tv = mRCSProvider->mProgrammedTVInfo;
    const std::string& audio = mRCSProvider->mProgrammedAudioInfo;
    auto label = [&](const char* key) { return mStringManager ? mStringManager->requestString(key) : std::string(key); };
    // With no TV only the TV and Back rows remain, even if audio information is present, as TV is
    // tested first. With TV alone the audio row joins them, and with both the volume lock row does
    // too.
    if (tv.empty()) {
        KZ_LOG(7, "NO TV PROGRAMMED");
        mMenu.button(kTV)->setLabel("RCS.ProgramRemote.ProgramTV", "", "");
        mLabels[0]->setText("");
        mLabels[1]->setText("");
        grid->hideRowWithWidget(mMenu.button(kAudio));
        grid->hideRowWithWidget(mMenu.button(kVolumeLock));
    } else if (audio.empty()) {
        KZ_LOG(7, "ONLY TV PROGRAMMED");
        mLabels[0]->setText(tv);
        mMenu.button(kTV)->setLabel("RCS.ProgramRemote.ChangeTV", "", "");
        mLabels[1]->setText("");
        mMenu.button(kAudio)->setLabel("RCS.ProgramRemote.ProgramAudioDevice", "", "");
        // An earlier visit may have hidden this row, so it is exposed explicitly.
        grid->exposeRowWithWidget(mMenu.button(kAudio));
        grid->hideRowWithWidget(mMenu.button(kVolumeLock));
    } else {
        KZ_LOG(7, "BOTH PROGRAMMED");
        mLabels[0]->setText(tv);
        mLabels[1]->setText(audio);
        mMenu.button(kTV)->setLabel("RCS.ProgramRemote.ChangeTV", "", "");
        mMenu.button(kAudio)->setLabel("RCS.ProgramRemote.ChangeAudioDevice", "", "");
        pavo_rcs::RCS* rcs = mLocalUI ? mLocalUI->getRemoteControlService() : nullptr;
        // This label contains a value, so the finished text is set instead of a string key.
        // Without the service the value is empty.
        mMenu.button(kVolumeLock)->setText(fillText(label("RCS.ProgramRemote.ChangeVolumeLock"),
                                                    {rcs ? rcs->getVolumeLockString() : std::string()},
                                                    kVolumeLockBytes));
        grid->exposeRowWithWidget(mMenu.button(kAudio));
        grid->exposeRowWithWidget(mMenu.button(kVolumeLock));
    }
    // Focus is set after the rows are settled, on the one programming row that is never hidden.
    mMenu.focus(kTV);
}

void RF4CEProgramRemoteScreen::screenDisabled()
{
    mNotices.hide(getForeground());
}

bool RF4CEProgramRemoteScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (mNotices.shown() && mNotices.handleKey(event.key, getForeground(), mMenu))
        return true;
    // A key the notice declines goes to the base screen and not to the menu, so focus can't move
    // underneath the notice.
    if (mNotices.shown())
        return LocalUIScreen::handleUIKey(event, flag);
    if (mMenu.navigate(event.key, mScreenManager))
        return true;
    if (event.key == Keys::kKeyBack || event.key == Keys::kKeyLeft) {
        // Entered straight for programming or pairing there is no remote
        // menu below to return to.
        if (mRCSProvider->isProgram() || mRCSProvider->isSimplePairing())
            return LocalUIScreen::handleUIKey(event, flag);
        if (mScreenManager)
            mScreenManager->popToScreen("RF4CE_RemoteControl", false);
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (mMenu.focusedRow()) {
    case kBack:
        // The Back row calls Back() in every mode, whereas the Back key may pop straight to the
        // remote-control screen.
        Back();
        break;
    case kVolumeLock:
        if (mScreenManager)
            mScreenManager->pushScreen("RF4CE_VolumeLock", false);
        break;
    case kTV:
    case kAudio:
        // The mode is set first, so that the notices and the brand screen opened next work for the
        // chosen device: "TV" for the first row, "AV1" for the second.
        mRCSProvider->setRemoteMode(mMenu.focusedRow() == kTV ? "TV" : "AV1");
        mNotices.showOrOpenBrands(int(mRCSProvider->getProgramState()), getForeground(), 7);
        break;
    default:
        break;
    }
    return true;
}

} // namespace pavo_localui
