#pragma once

// The kernel modules of a fuzz entry: loaded once per process in a box root
// of its own (a flash with the whole chip "all"), on a held clock that the
// entry steps, in a network namespace without routes so that a ping
// command the input spells out reaches nobody and waits for nothing.

#include "kmodhost/KernelHost.h"
#include "tremon_core.h"
#include "tremon_gpl.h"
#include "tremon_oem.h"

#include "flashkeeper/FlashSim.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <sched.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace oem_fuzz {

inline Tolvane::TestClock& host()
{
    static Tolvane::TestClock* clock = [] {
        if (unshare(CLONE_NEWNET) != 0) {
            fprintf(stderr, "oem fuzz: cannot make a network namespace (unshare)\n");
            abort();
        }
        char folder[] = "/tmp/oem_fuzz_XXXXXX";
        if (!mkdtemp(folder))
            abort();
        Tolvane::setBoxRoot(folder);
        flashkeeper::FlashSim::Partition all("all", 0x100000);
        all.otpSize = 0x40;
        if (!flashkeeper::FlashSim::format(folder, {all}))
            abort();
        static std::string root = folder;
        auto* made = new Tolvane::TestClock();
        if (tremon_gpl_init() != 0 || tremon_core_load(1) != 0 || tremon_oem_init() != 0)
            abort();
        // Unloaded as the box unloads them, before the leak check looks; on
        // a thread of its own, as the main thread's task has ended by then.
        atexit([] {
            std::thread([] {
                tremon_oem_exit();
                tremon_core_unload();
                tremon_gpl_exit();
                kmodhost::reset();
                std::error_code ignored;
                std::filesystem::remove_all(root, ignored);
            }).join();
        });
        return made;
    }();
    return *clock;
}

inline void advance(unsigned ms)
{
    host().advance(ms);
    kmodhost::settle();
}

inline void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace oem_fuzz
