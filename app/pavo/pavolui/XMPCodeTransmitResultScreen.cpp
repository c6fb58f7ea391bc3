/*
 * Turns the outcome of a code attempt, settings copy or volume lock into a title, directions and a
 * fitting set of menu rows. screenEnabled works out mResultType from the provider's state, and
 * updateTransmitResultOptions uses it as the index into kLayouts and as the choice of texts.
 * Sending another code puts the notice over the menu first and calls the provider second; the
 * answer comes back through handleScreenEvent, which sets a new type, rebuilds the menu and takes
 * the notice down. storeForegroundRefs must have succeeded before the other steps run.
 */
#include "XMPCodeTransmitResultScreen.h"

#include "FillText.h"
#include "RCSButtonMenu.h"
#include "ScreenManager.h"
#include "XMPRCSProvider.h"

#include "InputEventEnums.h"
#include "pavocommon/StringManager.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

namespace Keys = pavo_rendering::InputEventEnums;
using kz_widgets::GridContainer;

const size_t kTextBytes = 255;   // what a 256-byte buffer holds

// The table built from this is indexed by ResultType, and shown by menu row, so neither order can
// change alone. For example kModelSuccess is 3, which picks the fourth entry: rows 1, 3 and 4 are
// shown and row 1 has the focus. The focus must be one of the shown rows.
struct Layout {
    const char* name;
    bool shown[XMPCodeTransmitResultScreen::kOptions];
    uint32_t focus;
};

// By result type: the options offered and the one focused first.
const Layout kLayouts[] = {
    {"COPY FAILURE", {true, false, false, false, false, true}, 0},
    {"VOLUME LOCK FAILURE", {true, false, false, false, false, true}, 0},
    {"MODEL FAILURE", {true, false, false, true, false, true}, 0},
    {"MODEL SUCCESS", {false, true, false, true, true, false}, 1},
    {"BRAND FAILURE", {true, false, true, false, false, true}, 0},
    {"BRAND SUCCESS", {false, true, true, false, true, false}, 1},
};

} // namespace

XMPCodeTransmitResultScreen::XMPCodeTransmitResultScreen(std::string screenName, XMPRCSProvider* provider)
    : XMPScreen(std::move(screenName), provider)
{
}

XMPCodeTransmitResultScreen::~XMPCodeTransmitResultScreen() = default;

bool XMPCodeTransmitResultScreen::storeForegroundRefs()
{
    mTitle = findNamed<kz_widgets::TextBox>(getForeground(), "RcsHeader");
    if (!mTitle)
        return false;
    mDirections = findNamed<kz_widgets::TextBox>(getForeground(), "RcsDirections");
    if (!mDirections)
        return false;
    mMenu = findNamed<kz_widgets::DynamicGridContainer>(getForeground(), "RcsDynamicButtonMenu");
    if (!mMenu)
        return false;
    for (uint32_t row = 0; row < kOptions; ++row) {
        // The row found here is the option's number from now on, in kLayouts and in the switch of
        // handleUIKey, even while other rows are hidden.
        mOptions[row] = dynamic_cast<kz_widgets::Button*>(mMenu->getWidgetAtRowColumn(row, 0));
        if (!mOptions[row]) {
            logMissingRCSCell(row, 0);
            return false;
        }
    }
    // The notice is the foreground of a screen of its own, fetched by name, so without a screen
    // manager the lookup fails as a whole.
    mAcquireCodeOsd = mScreenManager ? mScreenManager->getScreenForeground(XMPRCSProvider::kAcquireCode_OsdName)
                                     : nullptr;
    if (!mAcquireCodeOsd) {
        KZ_LOG(1, "Failed to find %s OSD!", XMPRCSProvider::kAcquireCode_OsdName);
        return false;
    }
    mAcquireCodeLabel = findNamed<kz_widgets::TextBox>(mAcquireCodeOsd.get(), "SmallOptionOSDDirections");
    if (!mAcquireCodeLabel)
        return false;
    mDefaultFocus = mOptions[0].get();
    mMenu->selectAndFocusWidget(mDefaultFocus.get());
    mFocus = mDefaultFocus;
    return true;
}

void XMPCodeTransmitResultScreen::screenEnabled()
{
    // A settings copy sets kSetupNone before it starts, and a copy that works opens a different
    // screen, so that state can only mean a failed copy here. In the default case the program
    // sequence chooses brand or model and the last result chooses success or failure: a sequence
    // whose last result is true gives kBrandSuccess.
    switch (mXMPProvider->mSetupState) {
    case XMPRCSProvider::kSetupNone:
        mResultType = kCopyFailure;
        break;
    case XMPRCSProvider::kSetupVolumeLock:
        mResultType = kVolumeLockFailure;
        break;
    default:
        if (mXMPProvider->isProgramSequence())
            mResultType = mXMPProvider->mLastResult ? kBrandSuccess : kBrandFailure;
        else
            mResultType = mXMPProvider->mLastResult ? kModelSuccess : kModelFailure;
        break;
    }
    KZ_LOG(6, "%s", kLayouts[mResultType].name);
    updateTransmitResultOptions();
    mAcquireCodeShown = false;
}

void XMPCodeTransmitResultScreen::screenDisabled()
{
    clearAcquireCodeOsd();
}

// With no string manager the key itself is shown, so the text is never blank for that reason.
std::string XMPCodeTransmitResultScreen::localised(const char* key)
{
    return mStringManager ? mStringManager->requestString(key) : std::string(key);
}

std::string XMPCodeTransmitResultScreen::failureDirections(const std::string& brand, const std::string& device)
{
    return fillText(localised("RCS.CTF.Directions"), {brand, device}, kTextBytes);
}

void XMPCodeTransmitResultScreen::updateTransmitResultOptions()
{
    // The type is used as an array index below, so a value outside the table must stop here.
    if (mResultType < kCopyFailure || mResultType > kBrandSuccess)
        return;
    KZ_LOG(7, "UPDATING TEXT FOR %s", kLayouts[mResultType].name);
    XMPRCSProvider* provider = mXMPProvider;
    const std::string brand = provider->getSelectedBrand();
    std::string title;
    std::string directions;
    switch (mResultType) {
    case kCopyFailure:
        title = localised("RCS.CTF.Title");
        // A failed copy names what the TV mode is programmed for, not the brand selected last.
        directions = failureDirections(provider->mProgrammedTVBrand, provider->mProgrammedTVDevice);
        break;
    case kVolumeLockFailure: {
        // The device whose volume is locked decides which programmed pair is named. A mode other
        // than these three leaves both names empty.
        const std::string& mode = provider->getVolumeLockDevice();
        std::string lockBrand, lockDevice;
        if (mode == "TV") {
            lockBrand = provider->mProgrammedTVBrand;
            lockDevice = provider->mProgrammedTVDevice;
        } else if (mode == "AV1") {
            lockBrand = provider->mProgrammedAV1Brand;
            lockDevice = provider->mProgrammedAV1Device;
        } else if (mode == "AV2") {
            lockBrand = provider->mProgrammedAV2Brand;
            lockDevice = provider->mProgrammedAV2Device;
        }
        title = localised("RCS.CTF.Title");
        directions = failureDirections(lockBrand, lockDevice);
        break;
    }
    case kModelFailure:
    case kBrandFailure:
        title = localised("RCS.CTF.Title");
        directions = failureDirections(brand, provider->getModeTypeString());
        break;
    case kModelSuccess:
        title = fillText(localised("RCS.MCT.Title"), {brand, provider->getModeTypeString()}, kTextBytes);
        directions = localised("RCS.MCT.Directions");
        break;
    case kBrandSuccess:
        title = fillText(localised("RCS.BCT.Title"), {brand, provider->getModeTypeString()}, kTextBytes);
        directions = localised("RCS.BCT.Directions");
        break;
    }
    KZ_LOG(7, "Title: %s", title.c_str());
    KZ_LOG(7, "Directions: %s", directions.c_str());
    mTitle->setText(title);
    mDirections->setText(directions);
    const Layout& layout = kLayouts[mResultType];
    // Every row is either exposed or hidden, so no row of the previous result is left over.
    for (uint32_t option = 0; option < kOptions; ++option) {
        if (layout.shown[option])
            mMenu->exposeRowWithWidget(mOptions[option].get());
        else
            mMenu->hideRowWithWidget(mOptions[option].get());
    }
    // The old button may be in a row that has just been hidden. When a retry from row 0 turns
    // kModelFailure into kModelSuccess, row 0 goes away and the focus moves to row 1.
    if (mFocus)
        mFocus->deselect();
    mFocus = mOptions[layout.focus].get();
    mMenu->selectAndFocusWidget(mFocus.get());
}

// Fills the notice with the position and the total. For a failed brand code at attempt 2 of 5 it
// passes 2 and 5 for a retry, or 3 and 5 for the next code. Outside the brand results the total is
// 1, and if the brand has no codes the label keeps its old text.
void XMPCodeTransmitResultScreen::updateAcquireCodeLabel(bool next)
{
    const bool brandCodes = mResultType == kBrandFailure || mResultType == kBrandSuccess;
    const int total = brandCodes ? mXMPProvider->getCodeSetSize() : 1;
    if (total < 1) {
        KZ_LOG(0, "No remote code found for selected brand!");
        return;
    }
    const bool codeResult = mResultType >= kModelFailure && mResultType <= kBrandSuccess;
    // The label is written before tryNextCode is called, so the attempt count still stands for the
    // code sent last and the next one needs the extra 1.
    const int position = codeResult ? mXMPProvider->getCodeSetAttempt() + (next ? 1 : 0) : 1;
    mAcquireCodeLabel->setText(fillText(localised("RCS.SI.CodeBlast"),
                                        {std::to_string(position), std::to_string(total)}, kTextBytes));
}

// Runs before the provider is asked to send, so a result that arrives during that call already
// finds the flag set and can take the notice down.
void XMPCodeTransmitResultScreen::showAcquireCode(bool next)
{
    getForeground()->addWidget(mAcquireCodeOsd.get());
    getForeground()->setFocus(mAcquireCodeOsd.get());
    mAcquireCodeShown = true;
    updateAcquireCodeLabel(next);
    redraw();
}

void XMPCodeTransmitResultScreen::clearAcquireCodeOsd()
{
    // Both a result and the disabling of the screen end up here, so the flag keeps a second call
    // from removing the notice or moving the focus again.
    if (!mAcquireCodeShown)
        return;
    mAcquireCodeShown = false;
    getForeground()->removeWidget(mAcquireCodeOsd.get());
    getForeground()->setFocus(mMenu.get());
}

void XMPCodeTransmitResultScreen::handleScreenEvent(const std::string& event)
{
    const bool sequence = mXMPProvider->isProgramSequence();
    if (event == XMPRCSProvider::kCodesetAttemptSuccess) {
        KZ_LOG(5, "Codeset programming was successful");
        mResultType = sequence ? kBrandSuccess : kModelSuccess;
    } else if (event == XMPRCSProvider::kCodesetAttemptFailure) {
        KZ_LOG(5, "Codeset programming was unsuccessful");
        mResultType = sequence ? kBrandFailure : kModelFailure;
    } else {
        return;
    }
    // The menu is rebuilt while the notice still covers it, so the old options do not come back
    // into reach.
    updateTransmitResultOptions();
    clearAcquireCodeOsd();
    redraw();
}

// Gives the menu row of the focused button, or -1 if there is no focus or it matches no option,
// which leads to the default case in handleUIKey.
int XMPCodeTransmitResultScreen::focusedOption() const
{
    for (uint32_t option = 0; option < kOptions; ++option)
        if (mFocus && mFocus.get() == mOptions[option].get())
            return int(option);
    return -1;
}

bool XMPCodeTransmitResultScreen::handleUIKey(pavo_rendering::InputEvent event, bool flag)
{
    if (event.released)
        return true;
    if (mAcquireCodeShown) {
        // Exit still leaves the setup: a result that never comes must not
        // hold the user here.
        if (event.key == Keys::kKeyExit)
            return LocalUIScreen::handleUIKey(event, flag);
        KZ_LOG(6, "Acquire Code active, ignoring input!");
        return true;
    }
    GridContainer::GridDirection direction;
    if (RCSButtonMenu::direction(event.key, direction)) {
        // A null result means there is nowhere to move, and mFocus stays on its button.
        if (kz_widgets::Widget* next = mMenu->selectAndGetNextWidget(direction, true, false))
            mFocus = next;
        redraw();
        return true;
    }
    if (event.key != Keys::kKeySelect)
        return LocalUIScreen::handleUIKey(event, flag);

    // The cases are menu rows. Row 0 is offered only after a failure: for a code it sends the same
    // one again, while for a copy or volume lock it goes back to where that was started.
    switch (focusedOption()) {
    case 0:
        if (mResultType == kModelFailure || mResultType == kBrandFailure) {
            showAcquireCode(false);
            mXMPProvider->tryCodeAgain();
        } else if (mResultType == kCopyFailure || mResultType == kVolumeLockFailure) {
            Back();
        }
        break;
    case 2:
        // At or past the last code set nothing would be sent, and the
        // notice would wait for a result that never comes.
        if (mXMPProvider->getCodeSetAttempt() >= mXMPProvider->getCodeSetSize()) {
            // With five code sets, attempt 4 still sends the fifth, while at attempt 5 this screen
            // is replaced.
            KZ_LOG(6, "Out of codes to program!");
            if (mScreenManager)
                mScreenManager->replaceScreen(XMPRCSProvider::kNoCodeAvailable_ScreenName, false);
        } else {
            KZ_LOG(6, "Trying next code");
            showAcquireCode(true);
            mXMPProvider->tryNextCode();
        }
        break;
    case 1:
    case 4:
    case 5:
        // Popping to the programming menu also drops the screens opened on the way here.
        if (mScreenManager)
            mScreenManager->popToScreen(XMPRCSProvider::kProgramRemote_ScreenName, false);
        break;
    case 3:
        Back();
        break;
    default:
        KZ_LOG(2, "Unknown last focus: %s", mFocus ? mFocus->getName().c_str() : "");
        break;
    }
    redraw();
    return true;
}

} // namespace pavo_localui
