#pragma once

#include "cdisim/Simulator.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cdisim {

// Reading the words of a control-tool command, the same for every family
// of nodes.
using Args = std::vector<std::string>;

// A whole number, decimal or 0x-hexadecimal, no larger than highest.
bool parseWord(const std::string& text, uint32_t& value, uint32_t highest = 0xFFFFFFFFu);

// "0a0b0c" or "0a 0b 0c" (as separate words) of words[first, end), added
// to bytes; false on an odd count or a character that is not a hex digit.
bool parseHexBytes(const Args& words, size_t first, size_t end, std::vector<uint8_t>& bytes);

// The model of a node the box has once; out says so when there is none.
template <class M>
M* onlyModel(const char* name, std::string& out)
{
    M* node = Simulator::instance().model<M>(name);
    if (!node)
        out = std::string("no node ") + name;
    return node;
}

} // namespace cdisim
