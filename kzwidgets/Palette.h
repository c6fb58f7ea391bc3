/*
 * Turns 32-bit literals into named Color constants at compile time, so using a shade needs no
 * start-up initialisation. Namespace-scope constexpr variables have internal linkage in C++, which
 * lets several source files include these definitions without clashing at link time.
 */
#pragma once

#include "RenderingTypes.h"

#include <cstdint>

// The colours every part of the user interface shares (the toolkit, the
// local-UI screens, the captions), so a shade is named once and matches
// everywhere. Screen descriptions reach 39 of them by name through the
// widget builder; the primaries, gray and transparent are for code only.
//
// Note that white is the screens' soft white (0xFFEBEBEB); the pure white
// is kezwhite.

namespace kz_widgets {
namespace palette {

// Splits the value from the top byte down, in the order alpha, red, green, blue. 0xFF8DC9E1 gives
// 0xFF, 0x8D, 0xC9 and 0xE1; each cast keeps the low eight bits of the shifted value and drops the
// rest.
constexpr pavo_rendering::Color argb(uint32_t value)
{
    return pavo_rendering::Color{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

constexpr pavo_rendering::Color white = argb(0xFFEBEBEB);
constexpr pavo_rendering::Color lightblue = argb(0xFF8DC9E1);
constexpr pavo_rendering::Color reversedtext = argb(0xFF0F174B);
constexpr pavo_rendering::Color primaryhighlight = argb(0xFFE5A006);
constexpr pavo_rendering::Color bluetext = argb(0xFF87B1DE);
constexpr pavo_rendering::Color blueborder = argb(0xFF007EB2);
constexpr pavo_rendering::Color bluekey = argb(0xFF00244B);
constexpr pavo_rendering::Color blueresults = argb(0xFF003C64);
// The numbering skips 3, so there is no blue3 to look for.
constexpr pavo_rendering::Color blue1 = argb(0xFF213CA1);
constexpr pavo_rendering::Color blue2 = argb(0xFF2D65FF);
constexpr pavo_rendering::Color blue4 = argb(0xFF2455DA);
constexpr pavo_rendering::Color lightgray = argb(0xFF999999);
// Darker than lightgray: 0x80 against 0x99 in each colour byte.
constexpr pavo_rendering::Color gray = argb(0xFF808080);
constexpr pavo_rendering::Color black = argb(0xFF000000);
constexpr pavo_rendering::Color red = argb(0xFFFF0000);
constexpr pavo_rendering::Color green = argb(0xFF00FF00);
constexpr pavo_rendering::Color blue = argb(0xFF0000FF);
constexpr pavo_rendering::Color cyan = argb(0xFF00FFFF);
constexpr pavo_rendering::Color yellow = argb(0xFFFFFF00);
constexpr pavo_rendering::Color magenta = argb(0xFFFF00FF);
// Alpha is 0 here, while the other constants are fully opaque with 0xFF.
constexpr pavo_rendering::Color transparent = argb(0x00000000);
// Slightly darker than white, 0xE6 against 0xEB per colour byte, so the two are not
// interchangeable.
constexpr pavo_rendering::Color buiwhite = argb(0xFFE6E6E6);
constexpr pavo_rendering::Color buigray1 = argb(0xFF8A8A8A);
constexpr pavo_rendering::Color buigray2 = argb(0xFF424242);
constexpr pavo_rendering::Color buigray3 = argb(0xFF161616);
constexpr pavo_rendering::Color buihighlight = argb(0xFF0076C0);
constexpr pavo_rendering::Color builightblue = argb(0xFF738A9E);
constexpr pavo_rendering::Color velred = argb(0xFF960000);
constexpr pavo_rendering::Color kezwhite = argb(0xFFFFFFFF);
// The numbers do not run by brightness: 4 (0xCC) is the lightest of these four and 3 (0x91) the
// darkest.
constexpr pavo_rendering::Color kezlightgray1 = argb(0xFFADADAD);
constexpr pavo_rendering::Color kezlightgray2 = argb(0xFFA6A6A6);
constexpr pavo_rendering::Color kezlightgray3 = argb(0xFF919191);
constexpr pavo_rendering::Color kezlightgray4 = argb(0xFFCCCCCC);
// Again not in order of brightness, since kezgray3 (0x61) lies between kezgray1 (0x75) and
// kezgray2 (0x53).
constexpr pavo_rendering::Color kezgray1 = argb(0xFF757575);
constexpr pavo_rendering::Color kezgray2 = argb(0xFF535353);
constexpr pavo_rendering::Color kezgray3 = argb(0xFF616161);
constexpr pavo_rendering::Color kezdarkgray1 = argb(0xFF4A4A4A);
constexpr pavo_rendering::Color kezdarkgray2 = argb(0xFF32373D);
constexpr pavo_rendering::Color kezdarkgray3 = argb(0xFF282C31);
constexpr pavo_rendering::Color kezdarkgray4 = argb(0xFF1D1F1F);
constexpr pavo_rendering::Color kezdarkgray5 = argb(0xFF1B252C);
constexpr pavo_rendering::Color kezdarkgray6 = argb(0xFF2E2E2E);
constexpr pavo_rendering::Color kezbluegray = argb(0xFF658294);
constexpr pavo_rendering::Color kezlightblue1 = argb(0xFF0287D9);
constexpr pavo_rendering::Color kezlightblue2 = argb(0xFF147DFF);
constexpr pavo_rendering::Color kezblue = argb(0xFF184F91);
// The same value as black, under a name of its own.
constexpr pavo_rendering::Color kezblack = argb(0xFF000000);

} // namespace palette
} // namespace kz_widgets
