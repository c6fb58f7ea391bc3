#pragma once

namespace DirectCDI {

// What a failed driver request's errno means, for log lines.
const char* ErrnoLookup(int errnoValue);

} // namespace DirectCDI
