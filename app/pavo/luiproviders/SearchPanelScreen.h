#pragma once

#include "LegacyRCSScreen.h"
#include "RF4CEScreen.h"
#include "SearchPanelWidgets.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <string>
#include <utility>

namespace pavo_localui {

// What the brand and model screens share of their search panel, over
// either family's screen base: the panel's widgets, the keys it takes, the
// pause that commits a phone-keypad letter and its timer. The screen adds
// what its list holds (updateSearch) and what choosing a row does
// (selectListRow).
//
// Threads: the LUI thread; tripleTapTimedOut moves itself there.
template <class Base>
class SearchPanelScreen : public Base, protected SearchPanelWidgets::Owner
{
public:
    template <class Provider>
    SearchPanelScreen(std::string screenName, Provider* provider)
        : Base(std::move(screenName), provider), mPanel(this)
    {
    }

    // Makes the pause's timer and finds the panel; false when a widget is missing.
    bool storeForegroundRefs() override;
    void screenDisabled() override;   // no letter is committed while covered
    void resetFocus() override;
    // The panel's keys; a released key is consumed unseen.
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;

    // The committing pause, as the LUI thread's timer delivers it.
    void tripleTapTimedOut();

protected:
    ~SearchPanelScreen() override;

    void armTapTimeout() override;
    void cancelTapTimeout() override;
    uint64_t nowMs() override;

    // The list rebuilt from the screen description's "RcsSearchResults"
    // with room for listRows rows; null (logged) when it cannot be built.
    kz_widgets::TextGrid* buildList(uint32_t listRows);

    SearchPanelWidgets mPanel;

private:
    using Self = SearchPanelScreen<Base>;
    void tapTimedOutHere();

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<Self>> mTapTimeout;
};

extern template class SearchPanelScreen<LegacyRCSScreen>;
extern template class SearchPanelScreen<RF4CEScreen>;

} // namespace pavo_localui
