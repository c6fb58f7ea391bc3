/*
 * Declares one final class per screen on top of HDTVScreen, whose virtual calls carry control into
 * them: background, foreground references, enabling, focus, named events and keys. Each class
 * handles its own keys, and those that change widgets later keep them in smart pointers as
 * members. Two screens also run on time, the resolution list and the automatic test, and these
 * alone declare a constructor, a screenDisabled and a destructor defined elsewhere. All
 * destructors are private, so code outside a class can neither put a screen on the stack nor
 * delete it through its own type.
 */
#pragma once

// The screens of the video settings provider: video options, TV ratio, HDR
// and its test, the TV-format shortcut, the RVU-TV and SD-override notices,
// and the resolution screens (the resolution list with its confirmation
// test and notices, the upgrade offer, the automatic test and its result).
//
// Threads: the LUI thread, like their provider.

#include "HDTVScreen.h"

#include "ActivationIcon.h"
#include "Button.h"
#include "GridContainer.h"
#include "TextBox.h"
#include "TextMenu.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <string>

namespace pavo_localui {

// The inherited constructor leaves members default-constructed, which is enough for smart
// pointers. A plain bool or integer added here would start with an indeterminate value unless it
// gets an initializer of its own.
class HDTVVideoScreen final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    void screenEnabled() override;
    // Forwards to the shared left-bar helper of the base, as the HDR screen and the resolution
    // list do, so a change to that helper shows on all three.
    bool modifyBackground(kz_widgets::Container* background) override { return modifyBackgroundLeftBar(background); }
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVVideoScreen() override = default;
    void refreshVideoSettings();
    void updateLabelFontColor();
    Tolvane::SmartPtr<kz_widgets::TextMenu> mMenu;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[4];
};

// The two icons are held apart from their grid, so the code can address either ratio directly
// instead of by its position in the grid.
class HDTVTVRatioScreen final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    void screenEnabled() override;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVTVRatioScreen() override = default;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mGrid;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mStandard;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mWidescreen;
};

// Keeps no widgets and overrides neither screenEnabled nor storeForegroundRefs, so the base class
// behaviour applies to both.
class HDTVHDRScreen final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    bool modifyBackground(kz_widgets::Container* background) override { return modifyBackgroundLeftBar(background); }
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVHDRScreen() override = default;
};

class HDTVHDRTestScreen final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVHDRTestScreen() override = default;
};

// Overrides resetFocus and handleScreenEvent besides screenEnabled, so focus and contents can
// change while the screen stays up, not just when it is enabled.
class HDTVCycleTVFormat final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    void screenEnabled() override;
    void resetFocus() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;
    // Public, unlike the refresh helpers of the other screens, so a caller that holds the screen
    // can hand it new text.
    void updateTVFormatValues(const std::string& text);

private:
    ~HDTVCycleTVFormat() override = default;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mGrid;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
    Tolvane::SmartPtr<kz_widgets::Button> mFirst;
    Tolvane::SmartPtr<kz_widgets::Button> mSecond;
};

class RVUTVDetect final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    void screenEnabled() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~RVUTVDetect() override = default;
    Tolvane::SmartPtr<kz_widgets::TextBox> mTitle;
    Tolvane::SmartPtr<kz_widgets::TextBox> mNotice;
};

class HDTVSdOverrideToggled final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVSdOverrideToggled() override = default;
};

class HDTVTVResolutionsScreen final : public HDTVScreen
{
public:
    // Declared here rather than inherited because the class has members without initializers,
    // mShown and mDirection, which must be set before anything reads them.
    HDTVTVResolutionsScreen(std::string screenName, HDTVProvider* provider);
    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool modifyBackground(kz_widgets::Container* background) override { return modifyBackgroundLeftBar(background); }
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    void confirmationReceived(bool confirmed);
    void clearOsd(bool update);
    // The 3D notice's text: a format with exactly one "%s" and no other
    // conversion gets the argument; any other text is shown as it is.
    static std::string formatNotice(const std::string& format, const std::string& argument);

private:
    ~HDTVTVResolutionsScreen() override;
    // The values index mShown and mNotices, and kNotices, which is 5, is their length. A new
    // notice must go before kNotices so that both arrays grow with it.
    enum Notice { kChange, k1080pYes, k1080pNo, k3D, k4K, kNotices };
    // In milliseconds, so 15 seconds. The notice time below has the same value but is a separate
    // constant, and either can change alone.
    static constexpr unsigned kConfirmMs = 15000;
    static constexpr unsigned kNoticeMs = 15000;

    void refreshDetectedResolutions();
    void updateResolutionSupport(bool supported, bool hdmiConnected, kz_widgets::ActivationIcon* checkBox,
                                 kz_widgets::TextBox* label, const std::string& key);
    void refreshResolutions();
    void selectNextResolution();
    bool isLastCheckedSdResolution(kz_widgets::ActivationIcon* checkBox);
    void showNotice(Notice notice);
    void startResolutionTest();
    void display3DWarningOSD();
    void show4KContentWarningOSD();
    void hide4KContentWarningOSD();
    void restartNoticeTimeout();
    kz_widgets::ActivationIcon* checkBoxOf(const std::string& key);
    kz_widgets::TextBox* labelOf(const std::string& key);

    bool mShown[kNotices];
    // The agent carries one bool to this screen, the same shape that confirmationReceived takes,
    // so a timeout and an answer from the user can share one path.
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent1<HDTVTVResolutionsScreen, bool>> mConfirmTimeout;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent1<HDTVTVResolutionsScreen, bool>> mNoticeTimeout;
    uint32_t mDirection;
    std::string mSelectedResolution;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mCheckGrid;
    // Row n of the list is entry n of mCheckBoxes, mLabels and mRowKeys. The three arrays must
    // keep the same length and order, or a key would lead to the check box or label of another
    // resolution.
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mCheckBoxes[7];
    Tolvane::SmartPtr<kz_widgets::GridContainer> mLabelGrid;
    Tolvane::SmartPtr<kz_widgets::TextBox> mLabels[7];
    std::string mRowKeys[7];   // the resolution of each row; "" for the spare
    Tolvane::SmartPtr<kz_widgets::Container> mNotices[kNotices];
    Tolvane::SmartPtr<kz_widgets::TextBox> m3DText;
    Tolvane::SmartPtr<kz_widgets::TextBox> m4KText;
    Tolvane::SmartPtr<kz_widgets::Widget> mFocus;
    Tolvane::SmartPtr<kz_widgets::ActivationIcon> mSelectedCheckBox;
};

class HDTVResolutionUpgrade final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    // Enabling does nothing but set the focus, so the starting button is decided in resetFocus
    // alone, whether the screen has just come up or is asked to reset later.
    void screenEnabled() override { resetFocus(); }
    void resetFocus() override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVResolutionUpgrade() override = default;
    Tolvane::SmartPtr<kz_widgets::GridContainer> mGrid;
    Tolvane::SmartPtr<kz_widgets::Button> mFirst;
    Tolvane::SmartPtr<kz_widgets::Button> mSecond;
};

// Tests resolutions one after another. mUnderTest holds a resolution's key between the steps,
// since a test and its result arrive as separate events and share no local state.
class HDTVCheckingSupportedResolution final : public HDTVScreen
{
public:
    HDTVCheckingSupportedResolution(std::string screenName, HDTVProvider* provider);
    void screenEnabled() override;
    void screenDisabled() override;
    void handleScreenEvent(const std::string& event) override;
    bool storeForegroundRefs() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // The key is passed by non-const reference, so the result comes back in the caller's own
    // string.
    void getNextTestableResolution(std::string& key);
    void testResolution();
    void handleTestResult(bool success);

private:
    ~HDTVCheckingSupportedResolution() override;
    // In milliseconds: 5 seconds here and 10 seconds for kConfirmMs, which is shorter than the 15
    // seconds of the constant of the same name in the resolution list.
    static constexpr unsigned kFirstTestMs = 5000;
    static constexpr unsigned kConfirmMs = 10000;
    // This agent carries no argument, like testResolution, while mResultTimeout carries a bool,
    // like handleTestResult. Both name this screen as the receiver, so neither may fire after it
    // is gone.
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<HDTVCheckingSupportedResolution>> mTestEvent;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent1<HDTVCheckingSupportedResolution, bool>> mResultTimeout;
    // Has no initializer, so the constructor must set it before the first key or event is handled.
    bool mWaiting;
    std::string mUnderTest;
    Tolvane::SmartPtr<kz_widgets::TextBox> mDirections;
};

class HDTVResolutionCorrected final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    bool modifyBackground(kz_widgets::Container* background) override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVResolutionCorrected() override = default;
};

class HDTVResolutionRemindMeLater final : public HDTVScreen
{
public:
    using HDTVScreen::HDTVScreen;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

private:
    ~HDTVResolutionRemindMeLater() override = default;
};

} // namespace pavo_localui
