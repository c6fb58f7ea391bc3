#pragma once

#include <unistd.h>

#include <cstddef>
#include <fstream>

// Weak: present only in a sanitized build.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace rui_test {

// Resident memory of this process, in KiB.
inline long residentKiB()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Bytes the process holds: under the address sanitizer, whose quarantine
// keeps freed blocks resident for a while (refused read-backs long gone
// would count), its own count of blocks still allocated; else resident
// memory.
inline long long heldBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
    return residentKiB() * 1024LL;
}

} // namespace rui_test
