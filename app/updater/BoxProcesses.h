#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pavo_boot {

// The box's own programs by name, to stop them before an update. Each is
// signalled by its process id, never through a shell.
//
// On the box every process is the box's. On a development machine several
// simulated boxes run side by side, so only the processes whose box root
// (PAVO_BOX_ROOT in their environment) is this process's count; the
// machine's own processes of that name are never touched.
class BoxProcesses
{
public:
    // The ids of the running processes with that program name, this
    // process excluded.
    static std::vector<pid_t> find(const std::string& name);
    // Whether the process shows as that program of this box, as find()
    // would see it.
    static bool runsAs(pid_t pid, const std::string& name);
    // Sends SIGKILL to each; the number of processes signalled.
    static int kill(const std::string& name);
};

} // namespace pavo_boot
