#pragma once

// A USB stick on a machine without one: the box's partition list names one
// disk that is no ATA drive, and mounting it binds the box's "/stick"
// folder. What is mounted stays in the test's own mount namespace
// (inChild with CLONE_NEWNS), where kStickOps takes the partitions' calls.

#include "SelftestBox.h"

#include "library/posix.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace selftest_test {

inline int stickOpen(const char*, int flags)
{
    return open("/dev/null", (flags & O_ACCMODE) | O_CLOEXEC);
}

inline int stickIoctl(int, unsigned long, void*)
{
    errno = EINVAL;   // no answer to the ATA identity request
    return -1;
}

inline int stickMount(const char*, const char* directory, const char* type)
{
    if (std::string(type) != "vfat") {
        errno = ENODEV;
        return -1;
    }
    return mount(boxFile("/stick").c_str(), directory, nullptr, MS_BIND, nullptr);
}

inline const POSIX_PARTITION_Ops kStickOps = {stickOpen, close, stickIoctl, read, write, lseek, stickMount};

// The stick's folder, and a partition list that names it (or, unplugged,
// none).
inline void plugStick(bool plugged = true)
{
    std::filesystem::create_directories(boxFile("/stick"));
    writeBoxFile("/proc/partitions", plugged ? "major minor  #blocks  name\n\n   8       16    1000 sdb\n"
                                               "   8       17    1000 sdb1\n"
                                             : "major minor  #blocks  name\n\n");
}

} // namespace selftest_test
