#pragma once

#include "ComponentProvider.h"

#include "GridContainer.h"
#include "IGraphicsBuffer.h"
#include "InputEvent.h"
#include "Screen.h"
#include "TextBox.h"
#include "TextGrid.h"

#include "kz/EventAgent.h"
#include "kz/SmartPtr.h"

#include <json/json.h>

#include <string>

class StatusManager;

namespace pavo_localui {

// The base of every local-UI screen and notice: a screen built from the
// description its provider registered with the widget builder ("Background",
// "Foreground", "AuxWidgets", "Metadata"), with the keys every screen shares
// (Back and Left go back a screen or end the element, Exit ends it, other
// presses redraw), moves in grids, an optional clock and date, and the
// background drawn behind it: its own widgets, the faded picture of the
// screen below an overlay, and the clear cut-out the remote UI's video shows
// through.
//
// Threads: the local UI's thread, like its provider and the screen manager.
class LocalUIScreen : public kz_widgets::Screen
{
public:
    // Takes the provider's collaborators and its description of the screen.
    // The provider's createScreens calls init() next and registers the
    // screen: init() runs after construction so that a subclass's
    // storeForegroundRefs is the one called.
    LocalUIScreen(std::string screenName, ComponentProvider* provider);   // provider borrowed: it owns us

    std::string getProviderName() override;
    void prerenderBackground(pavo_rendering::IGraphicsBuffer* buffer) override;
    void prerenderBackgroundFade(pavo_rendering::IGraphicsBuffer* buffer) override;
    void screenEnabled() override;
    void screenDisabled() override;
    void screenTimeout() override;
    bool hasPiG() override;
    bool isOverlay() override;
    int getTimeoutSec() override;

    // Builds the foreground and finds the clock and date; false (logged)
    // when the foreground could not be made.
    virtual bool init();
    // A copy of the "AuxWidgets" definition of that "Name"; null when none.
    virtual Json::Value fetchAuxWidgetDef(const std::string& name);
    virtual bool createForeground();
    // Hooks: change the freshly built background tree; find and keep the
    // foreground widgets the screen updates.
    virtual bool modifyBackground(kz_widgets::Container* background);
    virtual bool storeForegroundRefs();
    // Releases are consumed unseen; Back and Left go back, Exit ends the
    // element, other presses redraw. Every key is consumed.
    bool handleUIKey(pavo_rendering::InputEvent event, bool flag) override;
    // Up, Down, Left, Right, Channel Up and Down move the grid's focus;
    // false at the grid's edge in that sense and for other keys.
    virtual bool handleGridNavKey(kz_widgets::GridContainer* grid, uint32_t key);
    virtual bool handleGridNavDirection(kz_widgets::GridContainer* grid,
                                        kz_widgets::GridContainer::GridDirection direction);
    // Up, Down, Channel Up and Down scroll the text a page; false on the
    // first (last) page and for other keys, Left and Right included.
    virtual bool handleTextScrollKey(kz_widgets::TextGrid* textGrid, uint32_t key);
    virtual bool handleTextScrollDirection(kz_widgets::TextGrid* textGrid,
                                           kz_widgets::GridContainer::GridDirection direction);
    virtual void startClock();
    virtual void stopClock();
    // Writes the clock and date texts and posts the next update half a
    // second after the next full minute; update also redraws.
    virtual void clockUpdate(bool update);

    void Exit();
    void Back();
    void Bonk();
    void prerenderPiGCutout(pavo_rendering::IGraphicsBuffer* buffer);

protected:
    ~LocalUIScreen() override;

    const Json::Value* metadata(const char* key) const;

    Tolvane::SmartPtr<Tolvane::AsyncEventAgent1<LocalUIScreen, bool>> mClockEvent;
    ComponentProvider* mProvider;                  // borrowed: it owns us
    LocalUI* mLocalUI;                             // borrowed
    kz_widgets::ScreenManager* mScreenManager;     // borrowed
    KZWidgetBuilder* mWidgetBuilder;               // the process's
    Tolvane::EventThread* mLuiThread;              // borrowed
    pavo_common::StringManager* mStringManager;    // the process's
    StatusManager* mStatusManager;                 // the process's
    Json::Value mScreenDefinition;
    Tolvane::SmartPtr<kz_widgets::TextBox> mClockWidget;   // null without one
    Tolvane::SmartPtr<kz_widgets::TextBox> mDateWidget;
    // The last key that reached us: what an Exit passes on.
    pavo_rendering::InputEvent mLastKey;
};

} // namespace pavo_localui
