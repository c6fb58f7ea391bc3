#pragma once

#include "platform/PlatformSettings.h"

#include <string>

namespace Tolvane {

// The value of "key=" in a kernel command line: from the first occurrence of
// the key followed by "=" up to the next blank, or to the end of the line
// without its newline. "" when the key is not there.
std::string getValueFromKey(std::string text, std::string key);

// A platform whose box maker is read at run time from "kz_man_id" on the
// kernel command line, once, when the object is built.
class UnifiedPlatformSettings : public PlatformSettings
{
protected:
    // Reads the id from "/proc/cmdline" (a box path) and, when there is one,
    // the maker's name. A missing file or key is logged and leaves both as
    // they were.
    void setManufacturerId();
    void setManufacturer();
};

} // namespace Tolvane
