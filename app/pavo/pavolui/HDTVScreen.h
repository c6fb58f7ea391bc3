#pragma once

#include "LocalUIScreen.h"

#include "Container.h"
#include "GridContainer.h"
#include "TextBox.h"

#include <string>

namespace pavo_localui {

class HDTVProvider;

// The base of the video settings screens: a local-UI screen that knows its
// provider and fits the settings menu's left bar (rows 2 to 5 of its tabs)
// to the platform's 4K and HDR support.
//
// Threads: the LUI thread, like its provider.
class HDTVScreen : public LocalUIScreen
{
public:
    HDTVScreen(std::string screenName, HDTVProvider* provider);   // borrowed: it owns us

    // Relabels the left bar's platform rows and moves a highlight the
    // description put on a row that moved; false (logged) when the bar or
    // one of its rows is missing, leaving the bar as described.
    virtual bool modifyBackgroundLeftBar(kz_widgets::Container* background);

protected:
    ~HDTVScreen() override = default;

    // A named widget of the tree as T; null (logged) when missing or of
    // another class.
    template <class T>
    T* findAs(kz_widgets::Container* tree, const std::string& name)
    {
        T* widget = tree ? dynamic_cast<T*>(tree->findWidget(name)) : nullptr;
        if (!widget)
            logMissing(name);
        return widget;
    }
    // The cell of the grid as T; null (logged) when missing.
    template <class T>
    T* cellAs(kz_widgets::GridContainer* grid, uint32_t row, uint32_t column)
    {
        T* widget = grid ? dynamic_cast<T*>(grid->getWidgetAtRowColumn(row, column)) : nullptr;
        if (!widget)
            logMissingCell(row, column);
        return widget;
    }
    void logMissing(const std::string& name);
    void logMissingCell(uint32_t row, uint32_t column);
    void update();

    HDTVProvider* mHDTVProvider;   // borrowed: it owns us
};

} // namespace pavo_localui
