#pragma once

#include "LocalUIScreen.h"

#include "Button.h"
#include "DynamicGridContainer.h"
#include "TextBox.h"

#include "kz/EventAgent.h"
#include "kz/Map.h"
#include "kz/SmartPtr.h"

#include <string>
#include <vector>

namespace pavo_localui {

class LanguageOSDProvider;

// A subtitle notice of the language provider: keeps the provider, which
// owns it and applies what the notice chooses.
//
// Threads: the local UI's thread.
class LanguageOSDScreen : public LocalUIScreen
{
public:
    LanguageOSDScreen(std::string name, LanguageOSDProvider* provider);   // borrowed: it owns us

protected:
    ~LanguageOSDScreen() override = default;

    LanguageOSDProvider* mLanguageProvider;   // borrowed
};

// One line with the subtitle language in effect; Right steps to the next
// one offered. The shown language is applied whenever the notice closes:
// by Back, Left or Exit, by the stack, or 3 s after the last key.
class SubtitlesToggleOsd final : public LanguageOSDScreen
{
public:
    static constexpr unsigned kTimeoutMs = 3000;

    SubtitlesToggleOsd(std::string name, LanguageOSDProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    void screenDisabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // What is offered now and which one is shown (for tests and logs).
    const std::vector<std::string>& getLanguages() const { return mLanguages; }
    size_t getShownIndex() const { return mIndex; }

private:
    ~SubtitlesToggleOsd() override;

    void handleNextLanguage();
    void handleLanguageSelected();
    void handleSubtitleOSDTimeout();
    void showLanguage();

    Tolvane::SmartPtr<kz_widgets::TextBox> mText;
    std::vector<std::string> mLanguages;
    size_t mIndex;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<SubtitlesToggleOsd>> mTimeoutEvent;
};

// The list of subtitle languages: unavailable ones hidden, the one in
// effect marked with a bullet and focused. Select applies the focused one;
// any key but Up and Down closes the list.
class SubtitlesOsd final : public LanguageOSDScreen
{
public:
    SubtitlesOsd(std::string name, LanguageOSDProvider* provider);

    bool storeForegroundRefs() override;
    void screenEnabled() override;
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    kz_widgets::Button* getFocus() const { return mFocus.get(); }
    kz_widgets::DynamicGridContainer* getGrid() const { return mGrid.get(); }

private:
    ~SubtitlesOsd() override = default;

    void handleLanguageSelected(kz_widgets::Widget* widget);

    Tolvane::SmartPtr<kz_widgets::DynamicGridContainer> mGrid;
    // Language id to its button, in the list's order.
    Tolvane::map<std::string, Tolvane::SmartPtr<kz_widgets::Button>> mButtons;
    Tolvane::SmartPtr<kz_widgets::Button> mLastFocus;
    Tolvane::SmartPtr<kz_widgets::Button> mFocus;
};

} // namespace pavo_localui
