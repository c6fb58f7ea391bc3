#pragma once

#include "LocalUIScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "Icon.h"
#include "TextBox.h"
#include "TextGrid.h"

#include "kz/SmartPtr.h"

#include <string>

namespace pavo_localui {

class NetworkDiscoveryProvider;

// The screens of the network-discovery provider; all on the LUI thread.
class NetworkDiscoveryScreen : public LocalUIScreen
{
public:
    NetworkDiscoveryScreen(std::string screenName, NetworkDiscoveryProvider* provider);   // borrowed: it owns us

protected:
    ~NetworkDiscoveryScreen() override;

    // Opens the client-information element.
    void openClientInfo();

    NetworkDiscoveryProvider* mNetworkDiscoveryProvider;   // borrowed
};

// The moving think bar while the box looks for its network and server;
// it takes every key, so the client cannot be steered away from it.
class NetworkConnectingScreen final : public NetworkDiscoveryScreen
{
public:
    NetworkConnectingScreen(std::string screenName, NetworkDiscoveryProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~NetworkConnectingScreen() override;

    Tolvane::SmartPtr<kz_widgets::Icon> mThinkBar;
    pavo_rendering::PointI mThinkBarOrigin{0, 0};
};

// The found servers, up to kMaxRows of them, "name - host" each, and the
// refresh / retry button below them.
class ServerSelectScreen final : public NetworkDiscoveryScreen
{
public:
    static constexpr unsigned kMaxRows = 8;

    ServerSelectScreen(std::string screenName, NetworkDiscoveryProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    virtual void refreshServers();
    virtual void refresh4KTVStatus();
    void clearList();

    // The host part of a location URI as a row shows it.
    static std::string hostOf(const std::string& location);

    unsigned getServersShown() const { return mServersShown; }
    int getFocusedRow() const { return mFocusRow; }   // -1: the button

private:
    ~ServerSelectScreen() override;

    void focusRow(int row);   // -1: the button
    void redraw();

    Tolvane::SmartPtr<kz_widgets::TextBox> mHelp;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::TextBox> m4KTV;
    Tolvane::SmartPtr<kz_widgets::TextGrid> mServerList;
    Tolvane::SmartPtr<kz_widgets::Button> mButton;
    unsigned mServersShown;
    int mFocusRow;
};

// Why no connection came about, with a button to further information and
// one to close.
class ConnectionCheckScreen final : public NetworkDiscoveryScreen
{
public:
    ConnectionCheckScreen(std::string screenName, NetworkDiscoveryProvider* provider);

    void screenEnabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    virtual void refresh4KTVStatus();

private:
    ~ConnectionCheckScreen() override;

    Tolvane::SmartPtr<kz_widgets::TextBox> m4KTV;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mButton[2];
};

// Further information; on wireless platforms its second button resets the
// wireless connection.
class ConnectionCheckMoreInfo final : public NetworkDiscoveryScreen
{
public:
    ConnectionCheckMoreInfo(std::string screenName, NetworkDiscoveryProvider* provider);

    void screenEnabled() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~ConnectionCheckMoreInfo() override;

    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mButton[2];
};

} // namespace pavo_localui
