#pragma once

// What a test needs of the machine (a network namespace of its own, a peer
// program, a Python binding) is part of the test: where the test command
// runs, everything it needs has been installed, so a missing piece fails the
// test. A green run then means the peer tests really ran. Someone running one
// binary by hand on a machine without them sets PAVO_ALLOW_SKIP=1 to skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace pavo_test {

inline bool skipAllowed()
{
    const char* allow = std::getenv("PAVO_ALLOW_SKIP");
    return allow && *allow && std::strcmp(allow, "0") != 0;
}

} // namespace pavo_test

// Ends the test (or its SetUp, which keeps the body from running) with a
// failure, or with a skip when PAVO_ALLOW_SKIP is set.
#define PAVO_MISSING_PREREQUISITE(why)                                                   \
    do {                                                                                 \
        const std::string pavoWhy_ = (why);                                              \
        if (::pavo_test::skipAllowed())                                                  \
            GTEST_SKIP() << pavoWhy_;                                                    \
        else                                                                             \
            FAIL() << "missing prerequisite: " << pavoWhy_                               \
                   << " (PAVO_ALLOW_SKIP=1 skips instead)";                              \
    } while (0)
