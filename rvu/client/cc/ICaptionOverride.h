#pragma once

#include "CCService.h"

#include "IFont.h"
#include "RenderingTypes.h"

namespace cosFontStyle {
// The server's font styles, in the order of its own table.
enum Enum {
    DomCasual = 0,
    TradeGothic = 1,
    KaufmanBold = 2,
    Courier = 3,
    Caslon = 4,
    TimesRoman = 5,
    Frutiger1 = 6,
    Frutiger2 = 7,
    Unknown = 8,
};
} // namespace cosFontStyle

namespace cosFontSize {
enum Enum { Small = 0, Standard = 1, Large = 2, Unknown = 3 };
} // namespace cosFontSize

namespace cosOpacity {
enum Enum { Flash = 0, Opaque = 1, Translucent = 2, Transparent = 3, Unknown = 4 };
} // namespace cosOpacity

namespace pavo_localui {

// The caption manager as the server's client overrides reach it. The
// setters fill an override record and change nothing on screen;
// overrideEnableCC(true) draws with that record until it is switched off
// or dropped.
//
// Threads: any; the manager moves every call onto its own thread.
class ICaptionOverride
{
public:
    virtual void overrideEnableCC(bool enable) = 0;
    // Drops every override: the record takes the user's settings again.
    virtual void resetOverrides() = 0;
    virtual void overrideDigitalTrack(pavo_cc::CCService service) = 0;
    virtual void overrideFontStyle(cosFontStyle::Enum style) = 0;
    virtual void overrideFontSize(cosFontSize::Enum size) = 0;
    // The colour setters take red, green and blue; the opacity setters
    // decide the alpha.
    virtual void overrideFontColor(pavo_rendering::Color color) = 0;
    virtual void overridePanelColor(pavo_rendering::Color color) = 0;
    virtual void overrideFontOpacity(cosOpacity::Enum opacity) = 0;
    virtual void overridePanelOpacity(cosOpacity::Enum opacity) = 0;
    virtual void overrideEdgeType(pavo_rendering::EdgeType edge) = 0;
    virtual void overrideEdgeColor(pavo_rendering::Color color) = 0;
    virtual ~ICaptionOverride() {}
};

} // namespace pavo_localui
