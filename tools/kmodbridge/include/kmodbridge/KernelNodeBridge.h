#pragma once

// A simulated CDI node whose calls go to the hosted kernel modules (the
// user-space kernel of outside/kernel) instead of the simulator's own model,
// so that a process that links the host drives the board module through
// the self test's usual device paths.
//
// Threads: the node hooks run under the simulator's lock. Hosted calls that
// can wait (a read of key words) run with that lock released; a watcher
// thread per open of a readable node waits for the hosted node's data and
// shows it as POLLIN on the caller's descriptor. Hosted ioctls run with the
// lock released too: some wait on the modules' own threads for seconds.

#include "cdisim/NodeModel.h"

#include <memory>
#include <string>
#include <vector>

namespace kmodbridge {

class KernelNodeBridge : public cdisim::NodeModel
{
public:
    // hostPath: the hosted node, "/dev/vaz/fpindicator"; readable: whether
    // the node hands out data that callers wait for.
    KernelNodeBridge(std::string hostPath, bool readable);
    ~KernelNodeBridge() override;

    int open(cdisim::OpenFile& file) override;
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

    const std::string mHostPath;
    const bool mReadable;
};

// The board module's nodes, bridged in the simulator of this process until
// its box root changes: "fpindicator", "userinputfp", "temperaturesensors",
// "power", "nvram0", "rf4ce/control" and "rf4ce/zrcinput". The modules must be loaded.
std::vector<std::string> bridgeBoardNodes();

// Waits until the watchers of closed opens have let go of the hosted nodes,
// so that the modules can be unloaded; call it after closing every open.
void waitForClosedOpens();

} // namespace kmodbridge
