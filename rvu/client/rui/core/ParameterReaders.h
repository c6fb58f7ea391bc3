#pragma once

#include <cstdint>
#include <string>

namespace pavo_rui {

class Command;

// Read one attribute of a command for its handler. An absent or empty
// attribute is missing: with `optional` the call succeeds, getString()
// empties the value and the numeric readers leave it alone; otherwise the
// response gets "ERR_MISSING_PARAM". A number that cannot be read at all
// gives "ERR_INVALID_PARAM"; digits followed by other text read as the
// digits. On false the handler returns true, so the error goes out.
//
// Threads: the handler's.
bool getString(Command* command, Command* response, const char* name, std::string& value, bool optional = false);
bool getInteger(Command* command, Command* response, const char* name, uint32_t& value, bool optional = false);   // "%u"
bool getHex(Command* command, Command* response, const char* name, uint32_t& value, bool optional = false);       // "%x"
bool getDouble(Command* command, Command* response, const char* name, double& value, bool optional = false);      // "%lf"

} // namespace pavo_rui
