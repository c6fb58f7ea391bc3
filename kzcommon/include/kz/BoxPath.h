#pragma once

#include <string>

namespace Tolvane {

// Where the box's own files live. On the box this is "/": storage, assets,
// logs, markers under /tmp, the kernel command line and the device nodes are
// where the box puts them. On a development machine the whole simulated box
// lives under one folder, taken from PAVO_BOX_ROOT at first use (tests set a
// fresh one each). Every fixed box path is passed through boxPath() before it
// is opened, and nothing else is.

const std::string& getBoxRoot();                 // "" when the box is the machine itself
void setBoxRoot(const std::string& root);        // "" or "/" undoes the mapping
std::string boxPath(const std::string& path);    // "/data/x" -> "<root>/data/x"

} // namespace Tolvane
