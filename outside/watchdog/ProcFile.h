#pragma once

// What a file of /proc holds, read whole. The process it describes may end
// at any moment while it is read (its files then fail with ESRCH), and a
// process of another user's may refuse: every failure is only a shorter
// answer, never an exception, for the watchdog reads them as it reboots
// the box, while the box's processes end.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace watchdog {

inline std::string readProcFile(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fd);
    return text;
}

} // namespace watchdog
