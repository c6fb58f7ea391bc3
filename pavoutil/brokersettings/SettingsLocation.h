#pragma once

#include <string>

namespace pavo_settings {

// Where the box keeps its settings file: the storage folder of this
// platform (under the box root on a development machine).
std::string storageFolder();

// The platform's locale number; kLocaleUSA (0) enables the USA replacements.
int platformLocale();

} // namespace pavo_settings
