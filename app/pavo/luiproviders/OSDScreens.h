#pragma once

#include "LocalUIScreen.h"

#include "Button.h"
#include "GridContainer.h"
#include "Icon.h"
#include "TextBox.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <string>

namespace pavo_localui {

class OSDProvider;

// A notice of the OSD provider; keeps the provider for the answers its keys
// give.
//
// Threads: the local UI's thread, like every screen.
class OSDScreen : public LocalUIScreen
{
public:
    OSDScreen(std::string name, OSDProvider* provider);   // borrowed: it owns us

protected:
    ~OSDScreen() override;

    OSDProvider* mOSDProvider;   // borrowed
};

// A notice that only waits to be closed: Back, Left, Select and Exit close
// it, releases are consumed, other keys get the common handling. It starts
// no clock and looks up nothing.
class AnimatedOSDScreen : public OSDScreen
{
public:
    AnimatedOSDScreen(std::string name, OSDProvider* provider);

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

protected:
    ~AnimatedOSDScreen() override;
};

class TooManyClientsActiveOSDScreen final : public AnimatedOSDScreen
{
public:
    using AnimatedOSDScreen::AnimatedOSDScreen;

private:
    ~TooManyClientsActiveOSDScreen() override;
};

// The updater's offer: accept (row 0) or decline (row 1). Closing it any
// other way answers nothing, and the updater takes its own time-out.
class UpdateAvailableOSDScreen final : public AnimatedOSDScreen
{
public:
    static const char kButtonsName[];   // "SmallOptionOSDButtons"

    using AnimatedOSDScreen::AnimatedOSDScreen;

    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    kz_widgets::GridContainer* getButtons() const { return mButtons.get(); }
    kz_widgets::Button* getAcceptButton() const { return mAccept.get(); }
    kz_widgets::Button* getDeclineButton() const { return mDecline.get(); }

private:
    ~UpdateAvailableOSDScreen() override;

    void moveFocus(kz_widgets::GridContainer::GridDirection direction);

    Tolvane::SmartPtr<kz_widgets::GridContainer> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mAccept;
    Tolvane::SmartPtr<kz_widgets::Button> mDecline;
};

// An offer that cannot be declined: Select accepts, every other key is
// swallowed.
class UrgentUpdateAvailableOSDScreen final : public AnimatedOSDScreen
{
public:
    using AnimatedOSDScreen::AnimatedOSDScreen;

    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~UrgentUpdateAvailableOSDScreen() override;
};

class ReplaceHDMIOSDScreen final : public AnimatedOSDScreen
{
public:
    using AnimatedOSDScreen::AnimatedOSDScreen;

private:
    ~ReplaceHDMIOSDScreen() override;
};

class TempExceededOSDScreen final : public AnimatedOSDScreen
{
public:
    using AnimatedOSDScreen::AnimatedOSDScreen;

private:
    ~TempExceededOSDScreen() override;
};

class HDMIRequiredOSDScreen final : public AnimatedOSDScreen
{
public:
    using AnimatedOSDScreen::AnimatedOSDScreen;

private:
    ~HDMIRequiredOSDScreen() override;
};

// Shown while settings pushed from the network are applied, with a moving
// bar. The local UI holds the power key while it is up. "Start Refresh
// Timer" closes it kCloseDelayMs later, "Cancel Refresh Timer" keeps it up
// again; Select closes it at once.
class SettingRefreshOSDScreen final : public AnimatedOSDScreen
{
public:
    static const char kThinkBarName[];   // "SmallOSDThinkBar"
    static constexpr unsigned kCloseDelayMs = 15000;
    static constexpr unsigned kThinkBarMs = 2400;

    SettingRefreshOSDScreen(std::string name, OSDProvider* provider);

    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void startThinkBar();
    void handleDelayTimeout();

private:
    ~SettingRefreshOSDScreen() override;

    Tolvane::SmartPtr<kz_widgets::Icon> mThinkBar;
    pavo_rendering::PointI mThinkBarStart;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<SettingRefreshOSDScreen>> mDelayTimeoutEvent;
};

// A 4K program on a television without 4K: tells the resolution it plays in.
class FourKContentOnNon4KTVScreen final : public AnimatedOSDScreen
{
public:
    static const char kTextName[];   // "SmallOptionOSDDirections"

    using AnimatedOSDScreen::AnimatedOSDScreen;

    void screenEnabled() override;
    bool storeForegroundRefs() override;

    // The notice's text for the output resolution now; an output that is
    // not exactly one known resolution leaves the resolution out.
    std::string populateOSDResolution();
    // The text id of an output resolution mask; null unless exactly one
    // known bit is set.
    static const char* resolutionStringId(uint32_t mask);

private:
    ~FourKContentOnNon4KTVScreen() override;

    Tolvane::SmartPtr<kz_widgets::TextBox> mText;
};

} // namespace pavo_localui
