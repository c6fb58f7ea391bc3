#include "BoxProcesses.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

// What the kernel shows of a process; "" when it is gone or hides it. A
// process may end while it is read: every failure is just an answer.
std::string readProcFile(pid_t pid, const char* name)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The program name as the kernel keeps it (at most 15 characters).
bool namedAs(pid_t pid, const std::string& name)
{
    std::string comm = readProcFile(pid, "comm");
    while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return !comm.empty() && comm == name.substr(0, 15);
}

std::string normalisedRoot(std::string root)
{
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

// Whether the process runs on the same simulated box as this one.
bool sameBox(pid_t pid, const std::string& root)
{
    if (root.empty())
        return true;
    const std::string environment = readProcFile(pid, "environ");
    const std::string key = "PAVO_BOX_ROOT=";
    size_t at = 0;
    while (at < environment.size()) {
        const size_t end = environment.find('\0', at);
        const std::string entry = environment.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (entry.compare(0, key.size(), key) == 0)
            return normalisedRoot(entry.substr(key.size())) == root;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

} // namespace

std::vector<pid_t> BoxProcesses::find(const std::string& name)
{
    std::vector<pid_t> found;
    const std::string root = Tolvane::getBoxRoot();
    DIR* proc = opendir("/proc");
    if (!proc) {
        KZ_LOG(1, "Could not list processes: %s", strerror(errno));
        return found;
    }
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (!end || *end != '\0' || pid <= 0 || pid == getpid())
            continue;
        if (namedAs(static_cast<pid_t>(pid), name) && sameBox(static_cast<pid_t>(pid), root))
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

bool BoxProcesses::runsAs(pid_t pid, const std::string& name)
{
    return namedAs(pid, name) && sameBox(pid, Tolvane::getBoxRoot());
}

int BoxProcesses::kill(const std::string& name)
{
    int signalled = 0;
    for (pid_t pid : find(name)) {
        // Said before the kill: whoever watches the process learns that
        // its end was the box's own as soon as it sees the end.
        KZ_LOG(4, "Stopping %s (process %d)", name.c_str(), static_cast<int>(pid));
        if (::kill(pid, SIGKILL) == 0) {
            KZ_LOG(4, "Stopped %s (process %d)", name.c_str(), static_cast<int>(pid));
            ++signalled;
        } else if (errno != ESRCH) {
            KZ_LOG(2, "Could not stop %s (process %d): %s", name.c_str(), static_cast<int>(pid), strerror(errno));
        }
    }
    return signalled;
}

} // namespace pavo_boot
