#pragma once

// A simulated CDI node whose calls go to the hosted kernel modules (the
// user-space kernel of outside/kernel) instead of the simulator's own model,
// so that a process that links the host drives the board module through
// the self test's usual device paths.
//
// Threads: the node hooks run under the simulator's lock. Hosted calls that
// can wait (a read of key words) run with that lock released; a watcher
// thread per open of a readable node waits for the hosted node's data and
// shows it as POLLIN on the caller's descriptor, and the events of a node
// with events as POLLPRI until an ioctl has taken them. Hosted ioctls run with the
// lock released too: some wait on the modules' own threads for seconds. So
// do opens, which first wait until the watchers of earlier closes of the
// node have let go of the hosted node.

#include "cdisim/NodeModel.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kmodbridge {

class KernelNodeBridge : public cdisim::NodeModel
{
public:
    // hostPath: the hosted node, "/dev/vaz/fpindicator"; readable: whether
    // the node hands out data that callers wait for; events: whether it
    // raises POLLPRI for events that an ioctl takes.
    KernelNodeBridge(std::string hostPath, bool readable, bool events = false);
    ~KernelNodeBridge() override;

    int openWithLock(cdisim::OpenFile& file, std::unique_lock<std::mutex>& lock) override;
    void close(cdisim::OpenFile& file) override;
    int ioctl(cdisim::OpenFile& file, uint32_t request, void* argument) override;
    int ioctlWithLock(cdisim::OpenFile& file, uint32_t request, void* argument,
                      std::unique_lock<std::mutex>& lock) override;
    ssize_t read(cdisim::OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>& lock) override;
    ssize_t write(cdisim::OpenFile& file, const void* buffer, size_t length) override;
    off_t lseek(cdisim::OpenFile& file, off_t offset, int whence) override;

    struct Open;

private:
    void watch(std::shared_ptr<Open> open, cdisim::OpenFile* file);

    bool watched() const { return mReadable || mEvents; }

    const std::string mHostPath;
    const bool mReadable;
    const bool mEvents;
    // Closed opens whose watcher still holds the hosted file: a new open
    // waits for them, so that a late release cannot undo it.
    std::mutex mClosingLock;
    std::condition_variable mClosingDone;
    int mClosing = 0;
};

// The board module's nodes, bridged in the simulator of this process until
// its box root changes: "fpindicator", "userinputfp", "temperaturesensors",
// "power", "nvram0", "rf4ce/control" and "rf4ce/zrcinput". The modules must be loaded.
std::vector<std::string> bridgeBoardNodes();

// Waits until the watchers of closed opens have let go of the hosted nodes,
// so that the modules can be unloaded; call it after closing every open.
void waitForClosedOpens();

} // namespace kmodbridge
