#pragma once

#include "DebugClientInfo.h"
#include "IInfoListener.h"
#include "InstallerClientInfo.h"
#include "LocalUIScreen.h"

#include "Button.h"
#include "FillWidget.h"
#include "GridContainer.h"
#include "MultiImageIcon.h"
#include "ScrollArea.h"
#include "ScrollAreaAnimation.h"
#include "TextBox.h"

#include "kz/Map.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <memory>
#include <string>

namespace pavo_localui {

class ClientInfoProvider;

// A screen of the client-information provider, which owns it.
class ClientInfoScreen : public LocalUIScreen
{
public:
    ClientInfoScreen(std::string name, ClientInfoProvider* provider);   // borrowed: it owns us

protected:
    ~ClientInfoScreen() override = default;

    ClientInfoProvider* mClientInfoProvider;   // borrowed
};

// Y or N for the home network (MoCA, or the wireless signal bar on Wi-Fi
// platforms), the server, the router and the data stream; "More Info"
// opens the debug screen. It follows its model only while it is shown.
//
// Threads: the local UI's thread.
class InstallerInfoScreen final : public ClientInfoScreen, public IInfoListener
{
public:
    InstallerInfoScreen(std::string name, ClientInfoProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;
    void handleInfoUpdated() override;

    // The signal level of a signal-strength text: 4 for excellent down to
    // 1 for poor, 0 for anything else.
    static uint32_t signalLevel(const std::string& rssi);

private:
    ~InstallerInfoScreen() override = default;

    void updateInfo(bool refresh);
    void handleRssiUpdated();
    void setStatus(kz_widgets::TextBox* box, bool yes);

    Tolvane::SmartPtr<kz_widgets::TextBox> mMocaStatus;
    Tolvane::SmartPtr<kz_widgets::TextBox> mServerStatus;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDataStatus;
    Tolvane::SmartPtr<kz_widgets::TextBox> mRouterStatus;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mMenu;
    Tolvane::SmartPtr<kz_widgets::Button> mMoreInfo;
    Tolvane::SmartPtr<kz_widgets::Button> mOk;
    Tolvane::SmartPtr<kz_widgets::MultiImageIcon> mSignalBar;
    Tolvane::SmartPtr<kz_widgets::MultiImageIcon> mNoSignal;
    Tolvane::SmartPtr<kz_widgets::TextBox> mWifiStatus;
    InstallerClientInfo mInfo;
};

// The detailed client information as rows in a scroll area that Up, Down
// and the channel keys scroll smoothly. Entering the debug code on the
// number keys turns the video background a test green.
//
// Threads: the local UI's thread.
class DebugInfoScreen final : public ClientInfoScreen, public IInfoListener
{
public:
    enum CodeType { kDebugCode = 0 };
    static constexpr size_t kCodeLength = 5;

    DebugInfoScreen(std::string name, ClientInfoProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;
    void handleInfoUpdated() override;

    kz_widgets::ScrollArea* getScrollArea() const { return mInfoGrid.get(); }
    kz_widgets::ScrollAreaAnimation* getScrollAnimation() const { return mScrollAnimation.get(); }

private:
    ~DebugInfoScreen() override = default;

    void updateInfo(bool refresh);
    bool checkAndHandleCode(pavo_rendering::InputEvent event);

    Tolvane::vector<uint32_t> mRecentKeys;   // always kCodeLength, oldest first
    Tolvane::map<int, Tolvane::vector<uint32_t>> mCodes;
    Tolvane::SmartPtr<kz_widgets::Button> mOk;
    Tolvane::SmartPtr<kz_widgets::ScrollArea> mInfoGrid;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabelNormal;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabelHeader;
    Tolvane::SmartPtr<kz_widgets::TextBox> mTextValue;
    Tolvane::SmartPtr<kz_widgets::FillWidget> mSeparator;
    Tolvane::SmartPtr<kz_widgets::ScrollAreaAnimation> mScrollAnimation;
    DebugClientInfo mInfo;
};

} // namespace pavo_localui
