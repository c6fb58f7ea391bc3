#pragma once

#include "LocalUIScreen.h"

#include "Button.h"
#include "Container.h"
#include "GridContainer.h"
#include "MultiImageIcon.h"
#include "ScrollArea.h"
#include "ScrollAreaAnimation.h"
#include "TextBox.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pavo_localui {

class WifiProvider;

// The screens of the wireless bridge provider; all on the LUI thread. Each
// timed event of a screen is dropped when the screen is disabled.
class WifiScreen : public LocalUIScreen
{
public:
    WifiScreen(std::string screenName, WifiProvider* provider);   // borrowed: it owns us

protected:
    ~WifiScreen() override;

    std::string status(const char* key);
    void redraw();

    WifiProvider* mWifiProvider;   // borrowed
};

// Whether a bridge is heard and how well; offers pairing by WPS, or the
// instructions while nothing is heard.
class WirelessTNQSurveyModeScreen final : public WifiScreen
{
public:
    static constexpr unsigned kSurveyDelayMs = 1000;

    WirelessTNQSurveyModeScreen(std::string screenName, WifiProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void updateScreen();
    void tnqSurvey();

private:
    ~WirelessTNQSurveyModeScreen() override;

    Tolvane::SmartPtr<kz_widgets::Container> mLayoutOne;
    Tolvane::SmartPtr<kz_widgets::TextBox> mQuality;
    Tolvane::SmartPtr<kz_widgets::MultiImageIcon> mSignalIcon;
    Tolvane::SmartPtr<kz_widgets::Container> mLayoutTwo;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mButton[2];
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<WirelessTNQSurveyModeScreen>> mSurveyEvent;
};

// Pairing by WPS with a two-minute countdown in the instruction text.
class WirelessTNQWPSModeScreen final : public WifiScreen
{
public:
    static constexpr int kCountdownSeconds = 120;
    static constexpr int kMaxCountdownSeconds = 599;

    WirelessTNQWPSModeScreen(std::string screenName, WifiProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void connect();
    void updateTimer();
    void handleTimeoutUpdate();
    void handleAttempt();
    void connectFailed();

private:
    ~WirelessTNQWPSModeScreen() override;

    void dropTick();

    Tolvane::SmartPtr<kz_widgets::TextBox> mInstructions;
    int mSecondsLeft;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<WirelessTNQWPSModeScreen>> mTickEvent;
};

// Pairing failed: try again, or read the instructions.
class TNQConnectionFailedScreen final : public WifiScreen
{
public:
    TNQConnectionFailedScreen(std::string screenName, WifiProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~TNQConnectionFailedScreen() override;

    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mButton[2];
};

// How to set the bridge up, in a scrolling text.
class WirelessSetupInstructionsScreen final : public WifiScreen
{
public:
    WirelessSetupInstructionsScreen(std::string screenName, WifiProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~WirelessSetupInstructionsScreen() override;

    Tolvane::SmartPtr<kz_widgets::ScrollArea> mScrollArea;
    Tolvane::SmartPtr<kz_widgets::Button> mConfirm;
    Tolvane::SmartPtr<kz_widgets::ScrollAreaAnimation> mScrollAnimation;
};

// The video link to the bridge was lost; closes itself when the client is
// back on its network. Back does not close it.
class WirelessVideoSignalLostScreen final : public WifiScreen
{
public:
    WirelessVideoSignalLostScreen(std::string screenName, WifiProvider* provider);

    void handleScreenEvent(const std::string& event) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~WirelessVideoSignalLostScreen() override;
};

// What a lost signal means, and the way to the wireless reset.
class WirelessVideoSignalLostMoreInfoScreen final : public WifiScreen
{
public:
    WirelessVideoSignalLostMoreInfoScreen(std::string screenName, WifiProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~WirelessVideoSignalLostMoreInfoScreen() override;

    bool scrollOrMove(pavo_rendering::InputEvent event, kz_widgets::GridContainer::GridDirection direction);

    Tolvane::SmartPtr<kz_widgets::ScrollArea> mScrollArea;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mButton[2];
    kz_widgets::Widget* mCurrentButton;   // one of mButton
    Tolvane::SmartPtr<kz_widgets::ScrollAreaAnimation> mScrollAnimation;
};

// Forgets the bridge once the confirmation code has been typed. The code
// guards against accidents; still, after kMaxWrongEntries wrong codes in a
// row the digits are ignored for a while, longer each round.
class ResetWirelessConnectionScreen final : public WifiScreen
{
public:
    static constexpr size_t kCodeLength = 4;
    static constexpr unsigned kResetDelayMs = 1000;
    static constexpr unsigned kMaxWrongEntries = 3;
    static constexpr uint64_t kLockoutMs = 30000;

    ResetWirelessConnectionScreen(std::string screenName, WifiProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void handleNumericKey(uint32_t key);
    void handleReset();

private:
    ~ResetWirelessConnectionScreen() override;

    void readCode();

    std::vector<uint32_t> mCode;      // digit keys; empty when none is configured
    std::vector<uint32_t> mEntered;   // at most kCodeLength, oldest first
    bool mResetInProgress;
    unsigned mDigitsSinceWrong;       // digits since the last counted wrong entry
    unsigned mWrongEntries;           // in a row
    unsigned mLockouts;               // rounds so far: each doubles the next
    uint64_t mLockedUntilMs;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<ResetWirelessConnectionScreen>> mResetEvent;
};

} // namespace pavo_localui
