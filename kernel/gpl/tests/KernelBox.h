#pragma once

// A test of the kernel modules on the user-space kernel: a held clock, a
// stand-in emptied before and after, and the module's families started as
// the core module starts them.

#include "kmodhost/KernelHost.h"
#include "tremon_core.h"
#include "tremon_gpl.h"

#include "kz/Clock.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kernel_test {

// The flash and every other box file of the binary's tests lie here.
inline ::testing::Environment* const kBox = pavo_test::addBoxRoot("kernel");

class KernelBox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        kmodhost::reset();
        mClock = std::make_unique<Tolvane::TestClock>();
    }

    void TearDown() override
    {
        if (mLoaded)
            tremon_core_unload();
        mLoaded = false;
        kmodhost::clearSignal();
        mClock.reset();
        kmodhost::reset();
    }

    // The box's order: the GPL module, then the core, which starts it.
    void load(int bootSectors = 2)
    {
        ASSERT_EQ(0, tremon_gpl_init());
        ASSERT_EQ(0, tremon_core_load(bootSectors));
        mLoaded = true;
    }

    // Moves the clock and waits until what fell due has run.
    void advance(uint64_t ms)
    {
        mClock->advance(ms);
        kmodhost::settle();
    }

    static std::string read(const std::string& path, size_t chunk = 1 << 20)
    {
        std::string out;
        long error = 0;
        EXPECT_TRUE(kmodhost::readFile(path, chunk, out, &error)) << path << ": " << error;
        return out;
    }

    std::unique_ptr<Tolvane::TestClock> mClock;
    bool mLoaded = false;
};

} // namespace kernel_test
