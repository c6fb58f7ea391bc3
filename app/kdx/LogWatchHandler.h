#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>

#include "BasicManagementListener.h"

namespace pavo_kdx {

class ManageableDevice;

// Refreshes the box's generated log files just before the BasicManagement
// service serves one: each operation runs the system image's script that
// writes its file anew (under "/etc/utils/", without arguments) and waits
// for it. A script that ran counts as success whatever its exit status; only
// one that could not be started, or that was stopped (it ran too long, or
// the daemon is stopping), counts as failure, and the request is then
// refused.
//
// Scripts run directly, not through a shell, each in a process group of its
// own so that ending it ends its children too, and each at most once at a
// time: a second request for the same file waits for the run in progress
// and then runs the script again.
//
// Threads: any; the calling thread waits for the script. stop() may come
// from any other thread.
class LogWatchHandler : public BasicManagementListener
{
public:
    static constexpr unsigned kScriptLimitMs = 60000;

    // The device is kept, not used. A script still running after
    // `scriptLimitMs` is stopped with its children.
    explicit LogWatchHandler(ManageableDevice* device, unsigned scriptLimitMs = kScriptLimitMs);
    ~LogWatchHandler() override;

    bool updateProcEntries() override;
    bool updateNetstat() override;
    bool updateFdStatus() override;
    bool updateProcessList() override;
    bool updateWifiChipLogFile() override;

    // Ends every script under way with its group, and makes every run from
    // now on fail at once; the calls waiting for them return false soon
    // after. Returns at once.
    void stop();

private:
    enum Script { kProcEntries, kNetstat, kFdStatus, kProcessList, kWifiChip, kScripts };
    bool run(Script script);
    // The script's exit status (0 or more) or a negative errno when it could
    // not be started or had to be stopped.
    int runScript(const char* path);
    enum Wait { kEnded, kTimedOut, kStopped };
    // Waits for the child to end, at most the limit or until stop(). The
    // child is left unreaped.
    Wait waitForChild(pid_t pid);

    [[maybe_unused]] ManageableDevice* mDevice;   // borrowed
    const unsigned mScriptLimitMs;
    std::mutex mRunning[kScripts];   // one run per script at a time
    // Readable once stop() has run, and from then on: every wait polls it.
    int mStopPipe[2];
    std::atomic<bool> mStopped;
};

} // namespace pavo_kdx
