#pragma once

#include "LocalUIScreen.h"
#include "RCSButtonMenu.h"

#include "Button.h"
#include "GridContainer.h"
#include "InputEvent.h"

#include <cstdint>
#include <string>

namespace pavo_rcs { class RCS; }

namespace pavo_localui {

class XMPRCSProvider;

// The base of the XMP remote-setup screens: each keeps its provider, whose
// flow state it reads and which it asks for the work, and shares the
// pattern of the family: widgets found once when the foreground is built
// (a missing one fails the screen's creation), notices that are other
// screens' foregrounds added into ours, the low-battery key handed to the
// provider, key presses acting and releases consumed.
//
// Threads: the LUI thread, like the provider and the screen manager.
class XMPScreen : public LocalUIScreen
{
public:
    static const pavo_rendering::Color kEnabledText;    // (255, 235, 235, 235)
    static const pavo_rendering::Color kDisabledText;   // (255, 48, 48, 48)

    XMPScreen(std::string screenName, XMPRCSProvider* provider);   // borrowed: it owns us

protected:
    ~XMPScreen() override;

    pavo_rcs::RCS* rcs() const;
    // The low-battery key, pressed or released, goes to the provider: true
    // when the event was that key (and is consumed).
    bool passLowBatteryKey(const pavo_rendering::InputEvent& event);
    // Up, Down, Channel Up and Down move the grid's selection (skipping
    // hidden and disabled cells) and redraw; the widget that has it, or
    // null for other keys.
    kz_widgets::Widget* moveFocus(kz_widgets::GridContainer* grid, uint32_t key);
    // The lookups of storeForegroundRefs; null with the family's error line.
    template <class T>
    T* findNamed(kz_widgets::Container* tree, const char* name);
    template <class T>
    T* findCell(kz_widgets::GridContainer* grid, uint32_t row, uint32_t column);
    // The foreground of one of the provider's notices; null, logged, when none.
    kz_widgets::Container* findNotice(const char* osdName);
    void redraw();
    void push(const char* screenName);

    XMPRCSProvider* mXMPProvider;   // named apart from the base's mProvider, which holds the same
};

template <class T>
T* XMPScreen::findNamed(kz_widgets::Container* tree, const char* name)
{
    T* widget = tree ? dynamic_cast<T*>(tree->findWidget(name)) : nullptr;
    if (!widget)
        logMissingRCSWidget(name);
    return widget;
}

template <class T>
T* XMPScreen::findCell(kz_widgets::GridContainer* grid, uint32_t row, uint32_t column)
{
    T* widget = grid ? dynamic_cast<T*>(grid->getWidgetAtRowColumn(row, column)) : nullptr;
    if (!widget)
        logMissingRCSCell(row, column);
    return widget;
}

} // namespace pavo_localui
