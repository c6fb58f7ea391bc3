#pragma once

namespace Tolvane {
class File;
}

// A log of what the description readers found, for test harnesses: silent
// unless a harness switches it on and gives it a file.
namespace pavotestmodel {

void setModelLogging(bool on);
void setFile(Tolvane::File* sink);   // the caller keeps ownership
void MODEL_LOG(const char* text);

} // namespace pavotestmodel
