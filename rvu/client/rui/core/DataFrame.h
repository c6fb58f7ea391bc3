#pragma once

#include <cstdint>
#include <string>

namespace pavo_rui {

// A data frame's header line, parsed or about to be written. An empty name
// means the header could not be read.
struct DataFrame
{
    std::string name;
    uint32_t length = 0;   // payload bytes
    uint32_t token = 0;    // the command the data belongs to; 0 for the greeting
};

} // namespace pavo_rui
