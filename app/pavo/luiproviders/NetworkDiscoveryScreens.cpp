/*
 * Draws the provider's screens and turns key presses into calls on it: the connecting animation,
 * the server list, the connection check and its further information. Each screen first looks up
 * its widgets in storeForegroundRefs, then fills them in screenEnabled, and the later methods rely
 * on those references. Data is pulled from the provider through its getters, while named screen
 * events tell a screen when to read again or close. A chosen row goes back through serverSelected,
 * and the list's button starts another search.
 */
#include "NetworkDiscoveryScreens.h"

#include "NetworkDiscoveryProvider.h"

#include "LocalUI.h"
#include "ScreenManager.h"
#include "SlideThroughAnimation.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

using kz_widgets::GridContainer;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kThinkBar[] = "ThinkBar";
const char kInfoScreenHelp[] = "InfoScreenHelp";
const char kInfoScreenDirections[] = "InfoScreenDirections";
const char k4KTVNotDetected[] = "4KTVNotDetected";
const char kServerListName[] = "ServerList";
const char kServerSelectButton[] = "ServerSelectOneOptionButton";
const char kLargeOptionOSDButtons[] = "LargeOptionOSDButtons";
const char kTitle[] = "Title";
const char kClientInfoHandle[] = "org.rvualliance.Info";
const char kResetWirelessHandle[] = "org.rvualliance.ResetWirelessConnection";
// The provider sends these two texts as screen events, and handleScreenEvent compares them
// literally.
const char kRefresh4KTVEvent[] = "Refresh 4K TV Status";
const char kNetworkDisconnectedEvent[] = "Network Disconnected";

const pavo_rendering::Color kWhite{255, 255, 255, 255};
const pavo_rendering::Color kRed{255, 255, 0, 0};
const pavo_rendering::Color kDarkRed{255, 150, 0, 0};

const unsigned kThinkBarMs = 2400;

Tolvane::Q600BcmPlatformSettings platform()
{
    return Tolvane::Q600BcmPlatformSettings();
}

// A named widget of the given class, or null with the error logged.
template <class T>
T* lookUp(kz_widgets::Container* tree, const char* name)
{
    // The cast gives null both for a missing widget and for one of another class, so the same
    // message is logged in either case.
    T* widget = tree ? dynamic_cast<T*>(tree->findWidget(name)) : nullptr;
    if (!widget)
        KZ_LOG(0, "Unable to obtain reference to %s Widget!", name);
    return widget;
}

// The two buttons of a two-row button grid.
bool lookUpButtons(kz_widgets::Container* tree, Tolvane::SmartPtr<GridContainer>& grid,
                   Tolvane::SmartPtr<kz_widgets::Button> (&buttons)[2])
{
    grid = lookUp<GridContainer>(tree, kLargeOptionOSDButtons);
    if (!grid)
        return false;
    // Both buttons sit in column 0, so row 0 becomes buttons[0] and row 1 becomes buttons[1]. The
    // screens tell the buttons apart by these indexes.
    for (uint32_t row = 0; row < 2; ++row) {
        buttons[row] = dynamic_cast<kz_widgets::Button*>(grid->getWidgetAtRowColumn(row, 0));
        if (!buttons[row]) {
            KZ_LOG(0, "Unable to obtain reference to Widget at row %u col %u!", row, 0u);
            return false;
        }
    }
    return true;
}

// The line must not be null; both callers check their reference first.
void show4KTVLine(kz_widgets::TextBox* line, bool detected)
{
    line->setFontColor(detected ? kWhite : kRed);
    line->setLabel(detected ? "NetworkDiscovery.4KTV.Detected" : "NetworkDiscovery.4KTV.NotDetected", "", "");
}

} // namespace

NetworkDiscoveryScreen::NetworkDiscoveryScreen(std::string screenName, NetworkDiscoveryProvider* provider)
    : LocalUIScreen(std::move(screenName), provider), mNetworkDiscoveryProvider(provider)
{
}

NetworkDiscoveryScreen::~NetworkDiscoveryScreen() = default;

void NetworkDiscoveryScreen::openClientInfo()
{
    if (mLocalUI)
        mLocalUI->startProvider(kClientInfoHandle, InputEvent());
}

// ---------------------------------------------------------------------------
// Connecting

NetworkConnectingScreen::NetworkConnectingScreen(std::string screenName, NetworkDiscoveryProvider* provider)
    : NetworkDiscoveryScreen(std::move(screenName), provider)
{
}

NetworkConnectingScreen::~NetworkConnectingScreen() = default;

bool NetworkConnectingScreen::storeForegroundRefs()
{
    mThinkBar = lookUp<kz_widgets::Icon>(mForeground.get(), kThinkBar);
    if (!mThinkBar)
        return false;
    // The layout position is remembered because the animation works on this widget. screenEnabled
    // puts it back before each new slide.
    mThinkBarOrigin = mThinkBar->getParentOrigin();
    return true;
}

void NetworkConnectingScreen::screenEnabled()
{
    if (!mThinkBar || !mScreenManager)
        return;
    mThinkBar->setParentOrigin(mThinkBarOrigin);
    // Read after the origin has been restored, so the rectangle is based on the layout position
    // and not on where an earlier slide left the bar.
    const pavo_rendering::PointI corner = mThinkBar->getAbsoluteOrigin();
    const pavo_rendering::RectSizeI size = mThinkBar->getSize();
    // The rectangle starts at the bar's corner and covers half its width and its full height. A
    // bar of 400 by 20 at (100, 50) gives x 100, y 50, width 200 and height 20.
    Tolvane::SmartPtr<kz_widgets::SlideThroughAnimation> slide(new kz_widgets::SlideThroughAnimation(
        pavo_rendering::RectI{corner.x, corner.y, int32_t(size.width / 2), int32_t(size.height)}));
    slide->setDuration(kThinkBarMs);
    slide->setEasingCurve(kz_widgets::TimeDurationAnimation::kInOutCurve);
    slide->setWidget(mThinkBar.get());
    mScreenManager->addAnimation(slide.get());
    mScreenManager->startAnimations();
}

void NetworkConnectingScreen::screenDisabled()
{
    if (mScreenManager)
        mScreenManager->stopAllAnimations();
}

// Every key is reported as handled and none reaches the base class, so the user cannot leave the
// connecting screen by key from here.
bool NetworkConnectingScreen::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    return true;
}

// ---------------------------------------------------------------------------
// Server list

ServerSelectScreen::ServerSelectScreen(std::string screenName, NetworkDiscoveryProvider* provider)
    : NetworkDiscoveryScreen(std::move(screenName), provider), mServersShown(0), mFocusRow(-1)
{
}

ServerSelectScreen::~ServerSelectScreen() = default;

bool ServerSelectScreen::storeForegroundRefs()
{
    kz_widgets::Container* tree = mForeground.get();
    // The chain stops at the first widget that is missing, and the screen then reports failure.
    // The list methods can therefore use the help, directions and button references after checking
    // only mServerList.
    if (!(mHelp = lookUp<kz_widgets::TextBox>(tree, kInfoScreenHelp)) ||
        !(mDirections = lookUp<kz_widgets::TextBox>(tree, kInfoScreenDirections)) ||
        !(m4KTV = lookUp<kz_widgets::TextBox>(tree, k4KTVNotDetected)) ||
        !(mServerList = lookUp<kz_widgets::TextGrid>(tree, kServerListName)) ||
        !(mButton = lookUp<kz_widgets::Button>(tree, kServerSelectButton)))
        return false;
    // For this locale value each list cell gets a dark red highlight. A cell that is not a TextBox
    // makes the whole lookup fail.
    if (platform().getLocale() == 2) {
        for (uint32_t row = 0; row < mServerList->getRowCount(); ++row) {
            kz_widgets::TextBox* cell = dynamic_cast<kz_widgets::TextBox*>(mServerList->getWidgetAtRowColumn(row, 0));
            if (!cell) {
                KZ_LOG(0, "Unable to obtain reference to server list cell!");
                return false;
            }
            cell->setHighlightBackgroundColor(kDarkRed);
        }
    }
    return true;
}

std::string ServerSelectScreen::hostOf(const std::string& location)
{
    // scheme "://" host ":" port path; text without "://" is shown whole.
    const std::string::size_type colon = location.find("://");
    if (colon == std::string::npos)
        return location;
    const std::string rest = location.substr(colon + 3);
    // The cut falls at the first colon after the slashes: from box:80/d only box remains.
    return rest.substr(0, rest.find(':'));
}

// Empties, hides and deselects each row, but leaves mFocusRow alone. refreshServers sets the focus
// again after calling this.
void ServerSelectScreen::clearList()
{
    if (!mServerList)
        return;
    for (uint32_t row = 0; row < mServerList->getRowCount(); ++row) {
        mServerList->setTextValue(row, 0, "", false, "", "");
        if (kz_widgets::Widget* cell = mServerList->getWidgetAtRowColumn(row, 0)) {
            cell->hide();
            cell->deselect();
        }
    }
    mServersShown = 0;
}

// Moves the highlight to a list row, or to the button when row is -1. The old position is read
// from mFocusRow to deselect it, so that field must be right on entry and changes only afterwards.
// Drawing is left to the caller.
void ServerSelectScreen::focusRow(int row)
{
    if (mFocusRow >= 0) {
        if (kz_widgets::Widget* cell = mServerList->getWidgetAtRowColumn(uint32_t(mFocusRow), 0))
            cell->deselect();
    } else {
        mButton->deselect();
    }
    mFocusRow = row;
    if (row >= 0) {
        if (kz_widgets::Widget* cell = mServerList->getWidgetAtRowColumn(uint32_t(row), 0)) {
            cell->select();
            mServerList->setFocus(cell);
        }
    } else {
        mButton->select();
    }
}

void ServerSelectScreen::redraw()
{
    if (mScreenManager)
        mScreenManager->update();
}

void ServerSelectScreen::refreshServers()
{
    if (!mServerList || !mNetworkDiscoveryProvider)
        return;
    // Works on a copy, so the count and the rows below agree even if the provider's list changes
    // meanwhile.
    const Tolvane::vector<pavo_rvu_upnp::RvuServer> servers = mNetworkDiscoveryProvider->getServerList();
    clearList();
    unsigned shown = unsigned(servers.size());
    KZ_LOG(5, "Attempting to display [%d] servers", int(shown));
    // The limit is the smaller of kMaxRows and the rows the layout really has. If that comes to 6
    // and 8 servers were found, the first 6 are shown and the rest only leave a log entry.
    const unsigned rows = std::min<unsigned>(kMaxRows, mServerList->getRowCount());
    if (shown > rows) {
        KZ_LOG(2, "Too many servers found to display all. Displaying first %d servers.", int(rows));
        shown = rows;
    }
    for (unsigned i = 0; i < shown; ++i) {
        const pavo_rvu_upnp::RvuServer& server = servers[i];
        mServerList->setTextValue(i, 0, server.friendlyName + " - " + hostOf(server.location.getString()), false, "",
                                  "");
        // clearList hid all the cells, so each filled one has to be exposed again.
        if (kz_widgets::Widget* cell = mServerList->getWidgetAtRowColumn(i, 0))
            cell->expose();
    }
    mServersShown = shown;
    if (shown > 0) {
        mServerList->expose();
        mDirections->hide();
        mHelp->expose();
        mButton->setLabel("NetworkDiscovery.Refresh", "", "");
        mButton->deselect();
        // clearList has already deselected the old row. Setting -1 first makes focusRow treat the
        // button as the previous focus and not touch a row index left from the former list.
        mFocusRow = -1;
        focusRow(0);
        // These rows are hidden after the grid as a whole was exposed. With two servers, that
        // means row 2 and onwards.
        for (uint32_t row = shown; row < mServerList->getRowCount(); ++row)
            if (kz_widgets::Widget* cell = mServerList->getWidgetAtRowColumn(row, 0))
                cell->hide();
    } else {
        mServerList->hide();
        mHelp->hide();
        mDirections->expose();
        mButton->setLabel("NetworkDiscovery.Retry", "", "");
        // With no rows the focus rests on the button. Select there runs the same code for Retry as
        // for Refresh.
        mFocusRow = -1;
        mButton->select();
    }
}

void ServerSelectScreen::refresh4KTVStatus()
{
    if (m4KTV && mNetworkDiscoveryProvider)
        show4KTVLine(m4KTV.get(), mNetworkDiscoveryProvider->is4KTVConnected());
}

void ServerSelectScreen::screenEnabled()
{
    // The list is filled before the 4K line is considered, so it appears on platforms without 4K
    // support too.
    refreshServers();
    if (!m4KTV)
        return;
    if (platform().has4KSupport()) {
        m4KTV->expose();
        refresh4KTVStatus();
    } else {
        m4KTV->hide();
    }
}

void ServerSelectScreen::screenDisabled()
{
    // So that the next report of found servers is a change again.
    if (mStatusManager)
        mStatusManager->postStatus(pavo_status::kServerFoundStatus, "Common.False");
}

void ServerSelectScreen::handleScreenEvent(const std::string& event)
{
    if (event == kRefresh4KTVEvent) {
        refresh4KTVStatus();
        redraw();
    } else if (event == kNetworkDisconnectedEvent) {
        // The servers listed belong to a network that is now gone, so the list closes itself and
        // the provider's network time-out takes over.
        if (mScreenManager)
            mScreenManager->popScreen();
    }
}

bool ServerSelectScreen::handleUIKey(InputEvent event, bool)
{
    mLastKey = event;
    if (event.released || !mServerList)
        return true;
    // The focus runs through rows 0 to last and then to the button, held as -1. With three
    // servers, Down from row 2 reaches the button and Up from there returns to row 2. Channel Down
    // jumps from row 0 to row 2, and Channel Up from row 2 to row 0.
    const bool none = mServersShown == 0;
    const int last = int(mServersShown) - 1;
    const bool onButton = mFocusRow < 0;
    switch (event.key) {
    case Keys::kKeyUp:
    case Keys::kKeyChannelUp:
        // With an empty list only the button can have the focus, so there is nowhere to move.
        if (none || mFocusRow == 0) {
            Bonk();
            return true;
        }
        if (onButton)
            focusRow(last);
        else
            focusRow(event.key == Keys::kKeyUp ? mFocusRow - 1 : 0);
        break;
    case Keys::kKeyDown:
    case Keys::kKeyChannelDown:
        if (none || (onButton && event.key == Keys::kKeyChannelDown)) {
            Bonk();
            return true;
        }
        if (onButton) {
            Bonk();   // nothing below the button
            return true;
        }
        if (mFocusRow == last)
            focusRow(-1);
        else
            focusRow(event.key == Keys::kKeyDown ? mFocusRow + 1 : last);
        break;
    case Keys::kKeySelect:
        if (onButton) {
            // The list is left before searching again, because the result or the time-out of the
            // search pushes this screen anew.
            Back();
            if (mNetworkDiscoveryProvider)
                mNetworkDiscoveryProvider->startServerSearch();
        } else if (mNetworkDiscoveryProvider) {
            // Rows are filled from index 0 in list order, so the row number is also the server's
            // index. The provider pops this screen itself, so no Back is needed.
            mNetworkDiscoveryProvider->serverSelected(mFocusRow);
        }
        return true;
    case Keys::kKeyRed:
        openClientInfo();
        return true;
    default:
        // Other keys are swallowed and not passed to the base class.
        return true;
    }
    // Only the branches that moved the focus get here, since focusRow itself does not redraw.
    redraw();
    return true;
}

// ---------------------------------------------------------------------------
// Connection check

ConnectionCheckScreen::ConnectionCheckScreen(std::string screenName, NetworkDiscoveryProvider* provider)
    : NetworkDiscoveryScreen(std::move(screenName), provider)
{
}

ConnectionCheckScreen::~ConnectionCheckScreen() = default;

bool ConnectionCheckScreen::storeForegroundRefs()
{
    m4KTV = lookUp<kz_widgets::TextBox>(mForeground.get(), k4KTVNotDetected);
    return m4KTV && lookUpButtons(mForeground.get(), mButtons, mButton);
}

bool ConnectionCheckScreen::modifyBackground(kz_widgets::Container* background)
{
    kz_widgets::TextBox* title = lookUp<kz_widgets::TextBox>(background, kTitle);
    kz_widgets::TextBox* directions = title ? lookUp<kz_widgets::TextBox>(background, kInfoScreenDirections) : nullptr;
    if (!title || !directions)
        return false;
    // The reason is the text the provider stored before it opened the check, and it selects both
    // labels. With Network Not Connected, a platform with Wi-Fi gets the wireless title and text,
    // and one without gets the other title and the MoCA text.
    const std::string reason = mNetworkDiscoveryProvider ? mNetworkDiscoveryProvider->getConnectionCheckReason() : "";
    const char* titleKey = nullptr;
    const char* textKey = nullptr;
    if (reason == "RUI Connection Failed") {
        titleKey = "NetworkDiscovery.ConnectionCheckTitleOther";
        textKey = "NetworkDiscovery.RuiFailed";
    } else if (reason == "No Valid URI") {
        titleKey = "NetworkDiscovery.ConnectionCheckTitleOther";
        textKey = "NetworkDiscovery.NoURI";
    } else if (reason == "Network Not Connected") {
        const bool wifi = platform().hasWifi();
        titleKey = wifi ? "NetworkDiscovery.ConnectionCheckTitleWireless" : "NetworkDiscovery.ConnectionCheckTitle";
        textKey = wifi ? "NetworkDiscovery.WifiNotFound" : "NetworkDiscovery.MocaNotFound";
    } else {
        KZ_LOG(0, "Unrecognised connection error: [%s]", reason.c_str());
        // An unknown reason is logged but does not stop the screen from opening; the background
        // keeps the labels it came with.
        return true;
    }
    title->setLabel(titleKey, "", "");
    directions->setLabel(textKey, "", "");
    return true;
}

void ConnectionCheckScreen::refresh4KTVStatus()
{
    if (m4KTV && mNetworkDiscoveryProvider)
        show4KTVLine(m4KTV.get(), mNetworkDiscoveryProvider->is4KTVConnected());
}

void ConnectionCheckScreen::screenEnabled()
{
    // A missing button grid means the lookup did not succeed, so neither the 4K line nor the focus
    // is touched.
    if (!mButtons)
        return;
    if (platform().has4KSupport()) {
        m4KTV->expose();
        refresh4KTVStatus();
    } else {
        m4KTV->hide();
    }
    mButtons->setFocus(mButton[0].get());
}

void ConnectionCheckScreen::handleScreenEvent(const std::string& event)
{
    if (event == kRefresh4KTVEvent) {
        refresh4KTVStatus();
        if (mScreenManager)
            mScreenManager->update();
    }
}

bool ConnectionCheckScreen::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    if (!mButtons)
        return LocalUIScreen::handleUIKey(event, flag);
    kz_widgets::Widget* focus = mButtons->getCurrentFocus();
    switch (event.key) {
    case Keys::kKeyUp:
    case Keys::kKeyChannelUp:
    case Keys::kKeyDown:
    case Keys::kKeyChannelDown: {
        const bool up = event.key == Keys::kKeyUp || event.key == Keys::kKeyChannelUp;
        // A move is possible only from the opposite button: Up needs the focus on button 1, Down
        // on button 0. Anything else, including no focus at all, ends in Bonk.
        kz_widgets::Widget* from = mButton[up ? 1 : 0].get();
        if (focus != from) {
            Bonk();
            return true;
        }
        mButtons->setFocus(mButton[up ? 0 : 1].get());
        if (mScreenManager)
            mScreenManager->update();
        return true;
    }
    case Keys::kKeySelect:
        // The first button opens the further information on top of this screen, so going back from
        // there returns here. The second one leaves.
        if (focus == mButton[0].get()) {
            if (mScreenManager)
                mScreenManager->pushScreen(NetworkDiscoveryProvider::kConnectionCheckMoreInfo_ScreenName);
        } else if (focus == mButton[1].get()) {
            Exit();
        }
        return true;
    case Keys::kKeyRed:
        openClientInfo();
        return true;
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

// ---------------------------------------------------------------------------
// Further information

ConnectionCheckMoreInfo::ConnectionCheckMoreInfo(std::string screenName, NetworkDiscoveryProvider* provider)
    : NetworkDiscoveryScreen(std::move(screenName), provider)
{
}

ConnectionCheckMoreInfo::~ConnectionCheckMoreInfo() = default;

bool ConnectionCheckMoreInfo::storeForegroundRefs()
{
    return lookUpButtons(mForeground.get(), mButtons, mButton);
}

bool ConnectionCheckMoreInfo::modifyBackground(kz_widgets::Container* background)
{
    // Without Wi-Fi the background's own texts stay as they are; only the wireless case replaces
    // them.
    if (!platform().hasWifi())
        return true;
    kz_widgets::TextBox* title = lookUp<kz_widgets::TextBox>(background, kTitle);
    kz_widgets::TextBox* directions = title ? lookUp<kz_widgets::TextBox>(background, kInfoScreenDirections) : nullptr;
    if (!title || !directions)
        return false;
    title->setLabel("NetworkDiscovery.WifiLinkDown", "", "");
    directions->setLabel("NetworkDiscovery.WifiLinkDownText", "", "");
    return true;
}

void ConnectionCheckMoreInfo::screenEnabled()
{
    if (!mButtons)
        return;
    // The second button resets the wireless connection, so it is hidden where there is no Wi-Fi.
    // The Select branch checks the platform again before starting that reset.
    if (!platform().hasWifi())
        mButton[1]->hide();
    mButtons->setFocus(mButton[0].get());
}

bool ConnectionCheckMoreInfo::handleUIKey(InputEvent event, bool flag)
{
    mLastKey = event;
    if (event.released)
        return true;
    if (!mButtons)
        return LocalUIScreen::handleUIKey(event, flag);
    switch (event.key) {
    case Keys::kKeyUp:
    case Keys::kKeyDown:
    case Keys::kKeyRight:
    case Keys::kKeyChannelUp:
    case Keys::kKeyChannelDown:
        // The result tells whether the key moved the focus, so the screen is redrawn only after a
        // real move.
        if (handleGridNavKey(mButtons.get(), event.key)) {
            if (mScreenManager)
                mScreenManager->update();
        } else {
            Bonk();
        }
        return true;
    case Keys::kKeySelect: {
        kz_widgets::Widget* focus = mButtons->getCurrentFocus();
        // Back returns to the connection check underneath, while the wireless reset is started as
        // a provider of its own through the local UI.
        if (focus == mButton[0].get())
            Back();
        else if (focus == mButton[1].get() && platform().hasWifi() && mLocalUI)
            mLocalUI->startProvider(kResetWirelessHandle, InputEvent());
        return true;
    }
    default:
        return LocalUIScreen::handleUIKey(event, flag);
    }
}

} // namespace pavo_localui
