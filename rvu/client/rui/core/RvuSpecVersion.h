#pragma once

#include <cstddef>
#include <cstdint>

namespace pavo_rui {

// A remote-UI protocol version: its number and its text on the wire.
struct RvuSpecVersion
{
    uint8_t number;
    const char* text;
};

// The versions we know, earliest first. The client offers the first one and
// never negotiates: a server that refuses it is not tried with another.
constexpr RvuSpecVersion kKnownRvuSpecVersions[] = {{1, "1.0"}, {2, "2.0"}};
constexpr size_t kKnownRvuSpecVersionCount = sizeof(kKnownRvuSpecVersions) / sizeof(kKnownRvuSpecVersions[0]);
constexpr RvuSpecVersion kRvuSpecVersion1 = {1, "1.0"};

} // namespace pavo_rui
