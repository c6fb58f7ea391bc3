/*
 * Draws the installer's connection summary and the scrolling list of client details behind it.
 * Each screen holds its own data object, listens to it while enabled and redraws when told of new
 * values. The installer screen fills fixed widgets, and whether the box has Wi-Fi decides if the
 * signal or the MoCA status is shown. The debug screen clones template widgets into its grid on
 * each update and also watches the number keys for a code. Widget references must have been stored
 * before either screen can show its values.
 */
#include "ClientInfoScreens.h"

#include "ClientInfoProvider.h"
#include "KZWidgetBuilder.h"
#include "LocalUI.h"
#include "ScreenManager.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "IRenderingService.h"
#include "InputEventEnums.h"
#include "MultiImageAnimation.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

bool hasWifi()
{
    return Tolvane::Q600BcmPlatformSettings().hasWifi();
}

// Sets out to null when the root is null, the name is unknown or the widget is of another type, so
// a stale reference is not kept. Callers pass the false on.
template <class W>
bool findWidget(kz_widgets::Container* root, const char* name, Tolvane::SmartPtr<W>& out)
{
    out = root ? dynamic_cast<W*>(root->findWidget(name)) : nullptr;
    if (!out) {
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", name);
        return false;
    }
    return true;
}

// The debug code: 3, 1, 4, 1, 5 on the number keys.
const uint32_t kDebugCodeKeys[DebugInfoScreen::kCodeLength] = {
    Keys::kKeyNumeric3, Keys::kKeyNumeric1, Keys::kKeyNumeric4, Keys::kKeyNumeric1, Keys::kKeyNumeric5,
};

// The opaque green of the debug code.
constexpr pavo_rendering::Color kTestColor{255, 0, 255, 0};

} // namespace

ClientInfoScreen::ClientInfoScreen(std::string name, ClientInfoProvider* provider)
    : LocalUIScreen(std::move(name), provider), mClientInfoProvider(provider)
{
}

// --- installer screen -----------------------------------------------------

InstallerInfoScreen::InstallerInfoScreen(std::string name, ClientInfoProvider* provider)
    : ClientInfoScreen(std::move(name), provider), mInfo(provider ? provider->getLocalUI() : nullptr)
{
}

// The result doubles as the image number of the signal bar, 1 to 4. Any other text, the empty one
// included, gives 0, which selects the no-signal picture.
uint32_t InstallerInfoScreen::signalLevel(const std::string& rssi)
{
    if (rssi == "WirelessInfo.Excellent")
        return 4;
    if (rssi == "WirelessInfo.Good")
        return 3;
    if (rssi == "WirelessInfo.Fair")
        return 2;
    if (rssi == "WirelessInfo.Poor")
        return 1;
    return 0;
}

// The background's own labels stand on a box without Wi-Fi. With it, two of them are replaced by
// wireless wording, and a missing one fails the call.
bool InstallerInfoScreen::modifyBackground(kz_widgets::Container* background)
{
    if (!hasWifi())
        return true;
    struct Label {
        const char* widget;
        const char* label;
    };
    const Label labels[] = {
        {"NetworkLabel", "InstallerWindow.WirelessSignalStrength"},
        {"DataLabel", "InstallerWindow.ClientReceivingData"},
    };
    for (const Label& l : labels) {
        Tolvane::SmartPtr<kz_widgets::TextBox> box;
        if (!findWidget(background, l.widget, box))
            return false;
        box->setLabel(l.label, "", "");
    }
    return true;
}

bool InstallerInfoScreen::storeForegroundRefs()
{
    kz_widgets::Container* root = mForeground.get();
    if (!findWidget(root, "MocaStatus", mMocaStatus) || !findWidget(root, "ServerStatus", mServerStatus) ||
        !findWidget(root, "DataStatus", mDataStatus) || !findWidget(root, "RouterStatus", mRouterStatus) ||
        !findWidget(root, "InstallerInfo_Menu", mMenu) || !findWidget(root, "InstallerInfo_MoreInfo", mMoreInfo) ||
        !findWidget(root, "InstallerInfo_OK", mOk) || !findWidget(root, "signal_bar", mSignalBar) ||
        !findWidget(root, "no_signal", mNoSignal) || !findWidget(root, "WifiStatus", mWifiStatus))
        return false;
    // All the widgets must exist on either kind of box; the set that does not apply is hidden
    // rather than skipped. updateInfo makes the same choice later, so a hidden set is not filled
    // in.
    if (hasWifi()) {
        mMocaStatus->hide();
    } else {
        mSignalBar->hide();
        mNoSignal->hide();
        mWifiStatus->hide();
    }
    return true;
}

void InstallerInfoScreen::screenEnabled()
{
    ClientInfoScreen::screenEnabled();
    startClock();
    // The listener is set before the first read, so a change that arrives from then on leads to
    // another update.
    mInfo.setInfoListener(this);
    updateInfo(true);
    if (mMenu)
        mMenu->selectAndGetNextWidget(kz_widgets::GridContainer::kTop, true, false);
}

void InstallerInfoScreen::screenDisabled()
{
    stopClock();
    // From here on a change in the data no longer reaches this screen, so it does not redraw or
    // start the no-signal animation again while disabled.
    mInfo.setInfoListener(nullptr);
    if (mScreenManager)
        mScreenManager->stopAllAnimations();
    ClientInfoScreen::screenDisabled();
}

// The screen manager is asked to update only after the widgets hold their new values.
void InstallerInfoScreen::handleInfoUpdated()
{
    updateInfo(false);
    if (mScreenManager)
        mScreenManager->update();
}

void InstallerInfoScreen::setStatus(kz_widgets::TextBox* box, bool yes)
{
    if (box)
        box->setText(yes ? "Y" : "N");
}

void InstallerInfoScreen::updateInfo(bool)
{
    setStatus(mServerStatus.get(), mInfo.isServerConnected());
    setStatus(mRouterStatus.get(), mInfo.isRouterConnected());
    if (hasWifi()) {
        handleRssiUpdated();
    } else {
        const std::string& moca = mInfo.getMocaStatus();
        // Both link-up states count as connected, whatever their level; any other text shows "N".
        setStatus(mMocaStatus.get(), moca == "linkUpHigh" || moca == "linkUpLow");
    }
    const InstallerClientInfo::BitrateStatus data = mInfo.getBitrateStatus();
    // A low data rate still counts as receiving data, so it shows "Y" as well.
    setStatus(mDataStatus.get(), data == InstallerClientInfo::kDataReceiving || data == InstallerClientInfo::kDataLow);
}

// Shows either the bar or the no-signal picture, never both. "WirelessInfo.Fair" gives level 2:
// image 2 of the bar, with that same string id as the label. An unknown text gives level 0 and the
// label "WirelessInfo.None".
void InstallerInfoScreen::handleRssiUpdated()
{
    if (!mSignalBar || !mNoSignal || !mWifiStatus)
        return;
    const std::string rssi = mInfo.getRssiStatus();
    const uint32_t level = signalLevel(rssi);
    mWifiStatus->expose();
    mWifiStatus->setLabel(level == 0 ? "WirelessInfo.None" : rssi, "", "");
    if (level == 0) {
        KZ_LOG(7, "adding/starting animation");
        mSignalBar->hide();
        mNoSignal->expose();
        // This runs on every update. The test keeps repeated updates at level 0 from adding a
        // second animation to a picture that already has one.
        if (mScreenManager && !mNoSignal->getAnimation()) {
            Tolvane::SmartPtr<kz_widgets::MultiImageAnimation> flip(
                new kz_widgets::MultiImageAnimation(mNoSignal->getSize()));
            flip->setWidget(mNoSignal.get());
            mScreenManager->addAnimation(flip.get());
            mScreenManager->startAnimations(false);
        }
        return;
    }
    KZ_LOG(7, "stopAllAnimations");
    // The flip animation belongs to the no-signal picture, so it is stopped before that picture is
    // hidden.
    if (mScreenManager)
        mScreenManager->stopAllAnimations();
    mNoSignal->hide();
    mSignalBar->setCurrentImageNum(level);
    mSignalBar->expose();
}

bool InstallerInfoScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    switch (event.key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        // A navigation key that the menu cannot follow gives the error sound or signal of Bonk,
        // and the screen is then not redrawn.
        if (!handleGridNavKey(mMenu.get(), event.key))
            Bonk();
        else if (mScreenManager)
            mScreenManager->update();
        return true;
    case Keys::kKeySelect:
        // Only the "more info" entry leads on to the debug screen; Select with the focus anywhere
        // else leaves the provider.
        if (mMoreInfo && mMoreInfo->isFocused()) {
            if (!mClientInfoProvider->hasScreen(ClientInfoProvider::kDebugInfo_ScreenName)) {
                // Its description was broken: there is nothing to show.
                KZ_LOG(2, "%s: no %s screen to open", getScreenName().c_str(),
                       ClientInfoProvider::kDebugInfo_ScreenName);
                Bonk();
            } else if (mScreenManager) {
                mScreenManager->pushScreen(ClientInfoProvider::kDebugInfo_ScreenName, false);
            }
        } else {
            Exit();
        }
        return true;
    default:
        return ClientInfoScreen::handleUIKey(event, flag);
    }
}

// --- debug screen ---------------------------------------------------------

DebugInfoScreen::DebugInfoScreen(std::string name, ClientInfoProvider* provider)
    : ClientInfoScreen(std::move(name), provider), mInfo(provider ? provider->getLocalUI() : nullptr)
{
    // The window starts with kCodeLength zeros, so it has its full length from the start and
    // checkAndHandleCode can drop the oldest entry on the very first digit.
    for (size_t i = 0; i < kCodeLength; ++i)
        mRecentKeys.push_back(0);
    Tolvane::vector<uint32_t> code;
    for (uint32_t key : kDebugCodeKeys)
        code.push_back(key);
    mCodes.add(kDebugCode, code);
}

// Besides the two widgets in the foreground, this builds four that are not part of it: templates
// parsed from auxiliary definitions, which updateInfo clones for each cell. A definition that is
// missing or of the wrong type fails the call.
bool DebugInfoScreen::storeForegroundRefs()
{
    kz_widgets::Container* root = mForeground.get();
    if (!findWidget(root, "DebugInfo_OK", mOk) || !findWidget(root, "DebugInfo_InfoGrid", mInfoGrid))
        return false;
    struct Template {
        const char* name;
        Tolvane::SmartPtr<kz_widgets::TextBox>* text;
    };
    const Template templates[] = {
        {"DebugInfo_LabelNormal", &mLabelNormal},
        {"DebugInfo_LabelHeader", &mLabelHeader},
        {"DebugInfo_TextValue", &mTextValue},
    };
    for (const Template& t : templates) {
        // Holds the parsed widget while its type is checked. Without a widget builder it is null
        // and the check below reports the failure.
        Tolvane::SmartPtr<kz_widgets::Widget> built(
            mWidgetBuilder ? mWidgetBuilder->parseWidget(fetchAuxWidgetDef(t.name)) : nullptr);
        *t.text = dynamic_cast<kz_widgets::TextBox*>(built.get());
        if (!*t.text) {
            KZ_LOG(0, "Failed to parse definition for %s Widget!", t.name);
            return false;
        }
    }
    Tolvane::SmartPtr<kz_widgets::Widget> built(
        mWidgetBuilder ? mWidgetBuilder->parseWidget(fetchAuxWidgetDef("DebugInfo_Seperator")) : nullptr);
    mSeparator = dynamic_cast<kz_widgets::FillWidget*>(built.get());
    if (!mSeparator) {
        KZ_LOG(0, "Failed to parse definition for %s Widget!", "DebugInfo_Seperator");
        return false;
    }
    // One animation serves the whole life of the screen; handleUIKey adds it to the screen manager
    // again whenever a scroll needs it.
    mScrollAnimation = new kz_widgets::ScrollAreaAnimation(pavo_rendering::RectSizeI{1920, 1080});
    mScrollAnimation->setWidget(mInfoGrid.get());
    mScrollAnimation->mTimePerStep = 600;
    mScrollAnimation->mLineStep = 76;
    mScrollAnimation->mPageLines = 7;
    return true;
}

void DebugInfoScreen::screenEnabled()
{
    ClientInfoScreen::screenEnabled();
    startClock();
    // Only a box with Wi-Fi gets live updates: the data provider is put into its display mode and
    // the listener is set. On other boxes the values are those read when the screen was enabled.
    if (hasWifi()) {
        if (mStatusManager)
            mStatusManager->postStatus(pavo_status::kDataProviderUpdateMode, "Display");
        mInfo.setInfoListener(this);
    }
    updateInfo(true);
    // The list starts out selected and OK does not. handleUIKey tells the two apart by the list's
    // selection, so they have to be switched together.
    if (mOk)
        mOk->deselect();
    if (mInfoGrid)
        mInfoGrid->select();
}

void DebugInfoScreen::screenDisabled()
{
    stopClock();
    // Mirrors screenEnabled: the listener goes first, then the update mode returns to "Normal".
    // Leaving it out would keep the display mode on after the screen is gone.
    if (hasWifi()) {
        mInfo.setInfoListener(nullptr);
        if (mStatusManager)
            mStatusManager->postStatus(pavo_status::kDataProviderUpdateMode, "Normal");
    }
    ClientInfoScreen::screenDisabled();
}

void DebugInfoScreen::handleInfoUpdated()
{
    updateInfo(false);
    if (mScreenManager)
        mScreenManager->update();
}

// Rebuilds the grid from nothing, placing each cell by a running y. Without the templates nothing
// is touched; with no data the grid stays empty.
void DebugInfoScreen::updateInfo(bool refresh)
{
    if (!mInfoGrid || !mLabelNormal || !mLabelHeader || !mTextValue || !mSeparator)
        return;
    mInfoGrid->clearContents();
    const ClientDisplayInfo& groups = mInfo.getInfo(refresh);
    if (groups.empty())
        return;
    // The normal label's position sets the layout. With a label at x 100 and 400 wide, the values
    // start at x 500.
    int32_t y = mLabelNormal->getY();
    const int32_t valueX = mLabelNormal->getX() + mLabelNormal->getWidth();
    for (const ClientDisplayRow& group : groups) {
        // Tells whether a cell of this row has already moved y down, so that the height is not
        // added twice.
        bool advanced = false;
        for (size_t j = 0; j < group.size(); ++j) {
            const ClientDisplayCell& e = group[j];
            kz_widgets::TextBox* templ =
                j == 0 ? (e.heading ? mLabelHeader.get() : mLabelNormal.get()) : mTextValue.get();
            Tolvane::SmartPtr<kz_widgets::TextBox> w(static_cast<kz_widgets::TextBox*>(templ->clone()));
            if (j >= 1)
                w->setX(valueX);
            if (e.translate) {
                w->setLabel(e.text, e.leadingText, "");
            } else {
                // The clone may carry the template's label, so it is cleared before the plain text
                // is set.
                w->setLabel("", "", "");
                w->setText(e.text);
            }
            w->setY(y);
            w->setName(templ->getName() + ":" + e.text);
            mInfoGrid->addWidget(w.get());
            // A heading takes its line alone: the separator is drawn 5 above its lower edge and
            // further cells of the row are skipped. At y 200 with a height of 40, the line lies at
            // 235 and the next row starts at 240.
            if (j == 0 && e.heading) {
                Tolvane::SmartPtr<kz_widgets::Widget> line(mSeparator->clone());
                line->setY(y + w->getHeight() - 5);
                line->setName(mSeparator->getName() + ":" + e.text);
                mInfoGrid->addWidget(line.get());
                y += w->getHeight();
                advanced = true;
                break;
            }
            // A label and its value share a line; further values each take
            // a line of their own below, so that nothing is drawn over.
            if (j >= 1) {
                // With values 40 high and y at 100, the label and first value stand at 100, a
                // second value at 140, and the next row starts at 180.
                y += w->getHeight();
                advanced = true;
            }
        }
        // A row with only a plain label has not moved y yet, so the label's height is added here.
        // An empty row takes no space.
        if (!advanced && !group.empty())
            y += mLabelNormal->getHeight();
    }
}

// Compares the last five digits with the code, so wrong digits before it do no harm: after 3, 3,
// 1, 4, 1, 5 the window holds 3, 1, 4, 1, 5 and matches. Only digits are passed in, so an arrow
// key pressed between them does not break the sequence. True means the background colour was
// really set.
bool DebugInfoScreen::checkAndHandleCode(InputEvent event)
{
    mRecentKeys.erase(0);
    mRecentKeys.push_back(event.key);
    const Tolvane::vector<uint32_t>* code = mCodes.getValue(kDebugCode);
    // Equal lengths are needed before the loop, which indexes both lists with the same counter.
    if (!code || code->size() != mRecentKeys.size())
        return false;
    for (unsigned i = 0; i < mRecentKeys.size(); ++i)
        if (mRecentKeys[i] != (*code)[i])
            return false;
    pavo_rendering::IRenderingService* rendering = mLocalUI ? mLocalUI->getRenderingService() : nullptr;
    pavo_rendering::IDisplayService* display = rendering ? rendering->getDisplayService() : nullptr;
    const bool ok = display && display->setBackgroundColor(kTestColor);
    if (!ok)
        KZ_LOG(2, "Couldn't set background color");
    else
        KZ_LOG(3, "%s: debug code entered, video background set to the test colour", getScreenName().c_str());
    return ok;
}

bool DebugInfoScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    const uint32_t key = event.key;
    // Relies on the ten digit keys having consecutive values. Digits stop here whether or not they
    // complete the code, and releases are kept out so that each press enters the window once.
    if (key >= Keys::kKeyNumeric0 && key <= Keys::kKeyNumeric9) {
        if (event.released)
            KZ_LOG(6, "Not handling key up keypress");
        else
            checkAndHandleCode(event);
        return true;
    }
    // Read once, before a key changes the selection, so the branches below judge by the state the
    // key found.
    const bool listFocused = mInfoGrid && mInfoGrid->isSelected();
    switch (key) {
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
    case Keys::kKeyUp:
    case Keys::kKeyDown:
        // Releases reach scroll as well as presses, which is why the general test for releases
        // comes further down. An animation that is already running is not added a second time.
        if (listFocused && mScrollAnimation && mScrollAnimation->scroll(event) && !mScrollAnimation->hasStarted() &&
            mScreenManager) {
            mScreenManager->addAnimation(mScrollAnimation.get());
            mScreenManager->startAnimations(true);
        }
        // A press goes on to the base class even when the list has scrolled.
        if (!event.released)
            return ClientInfoScreen::handleUIKey(event, flag);
        KZ_LOG(6, "Not handling key up keypress");
        return true;
    default:
        break;
    }
    if (event.released) {
        KZ_LOG(6, "Not handling key up keypress");
        return true;
    }
    switch (key) {
    // Left steps back one place: from OK to the list, and from the list out of the screen.
    case Keys::kKeyLeft:
        if (listFocused) {
            Back();
        } else {
            if (mOk)
                mOk->deselect();
            if (mInfoGrid)
                mInfoGrid->select();
            if (mScreenManager)
                mScreenManager->update();
        }
        return true;
    case Keys::kKeyRight:
        // listFocused is true only when the grid exists, so it is used here without another test.
        if (listFocused) {
            mInfoGrid->deselect();
            if (mOk)
                mOk->select();
            if (mScreenManager)
                mScreenManager->update();
        } else {
            Bonk();
        }
        return true;
    case Keys::kKeySelect:
        // With the list selected, Select does nothing, yet the key is still consumed.
        if (mOk && mOk->isSelected())
            Back();
        return true;
    default:
        return ClientInfoScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
