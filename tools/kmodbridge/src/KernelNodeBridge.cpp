#include "kmodbridge/KernelNodeBridge.h"

#include "cdisim/Simulator.h"
#include "kmodhost/KernelHost.h"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <thread>

namespace kmodbridge {

namespace {

std::mutex gWatchersLock;
std::condition_variable gWatchersDone;
int gWatchers = 0;   // guarded by gWatchersLock

} // namespace

// One open, shared by the caller's descriptor and its watcher.
struct KernelNodeBridge::Open {
    std::unique_ptr<kmodhost::UserFile> host;
    std::atomic<bool> stop{false};
    std::atomic<int> watcherPid{0};
    // Under the model's closing lock: the watcher runs; a close counts on it.
    bool watching = false;
    bool closing = false;
    // The watcher waits here until a read has taken what it announced.
    std::mutex mutex;
    std::condition_variable taken;
    bool drained = false;

    void markDrained()
    {
        std::lock_guard<std::mutex> guard(mutex);
        drained = true;
        taken.notify_all();
    }
};

KernelNodeBridge::KernelNodeBridge(std::string hostPath, bool readable, bool events)
    : mHostPath(std::move(hostPath)), mReadable(readable), mEvents(events)
{
}

KernelNodeBridge::~KernelNodeBridge() = default;

int KernelNodeBridge::openWithLock(cdisim::OpenFile& file, std::unique_lock<std::mutex>& lock)
{
    auto open = std::make_shared<Open>();
    const kmodhost::UserFile::Mode mode = (file.flags() & O_ACCMODE) == O_RDONLY ? kmodhost::UserFile::kRead
                                          : (file.flags() & O_ACCMODE) == O_WRONLY ? kmodhost::UserFile::kWrite
                                                                                   : kmodhost::UserFile::kReadWrite;
    // The watcher of a close just made may need the simulator's lock before
    // it lets go; the hosted open may wait on the modules.
    lock.unlock();
    {
        std::unique_lock<std::mutex> closing(mClosingLock);
        mClosingDone.wait(closing, [this] { return mClosing == 0; });
    }
    const int r = kmodhost::UserFile::open(mHostPath, mode, open->host);
    lock.lock();
    if (r < 0)
        return r;
    file.state = open;
    if (watched()) {
        open->watching = true;   // not yet shared: no lock needed
        // Held by the thread: a reset may drop this model while it runs.
        auto self = std::static_pointer_cast<KernelNodeBridge>(shared_from_this());
        {
            std::lock_guard<std::mutex> guard(gWatchersLock);
            ++gWatchers;
        }
        std::thread([self, open, f = &file]() mutable {
            self->watch(open, f);
            bool counted = false;
            {
                std::lock_guard<std::mutex> guard(self->mClosingLock);
                open->watching = false;
                counted = open->closing;
            }
            open.reset();   // the hosted file closes here, with the last reference
            if (counted) {
                std::lock_guard<std::mutex> guard(self->mClosingLock);
                --self->mClosing;
                self->mClosingDone.notify_all();
            }
            self.reset();
            std::lock_guard<std::mutex> guard(gWatchersLock);
            --gWatchers;
            gWatchersDone.notify_all();
        }).detach();
    }
    return 0;
}

void KernelNodeBridge::close(cdisim::OpenFile& file)
{
    auto open = std::static_pointer_cast<Open>(file.state);
    if (!open)
        return;
    // Under the simulator's lock: once stop is seen there, the watcher
    // leaves the descriptor alone.
    {
        std::lock_guard<std::mutex> guard(mClosingLock);
        if (open->watching) {
            open->closing = true;
            ++mClosing;
        }
    }
    open->stop = true;
    if (const int pid = open->watcherPid.load())
        kmodhost::signal(pid);
    open->markDrained();
}

void KernelNodeBridge::watch(std::shared_ptr<Open> open, cdisim::OpenFile* file)
{
    open->watcherPid = kmodhost::currentPid();
    const unsigned wanted = (mReadable ? POLLIN : 0u) | (mEvents ? POLLPRI : 0u);
    while (!open->stop) {
        const int ready = open->host->poll(wanted, -1);
        if (ready <= 0 || open->stop)
            break;
        {
            auto guard = lock();
            if (open->stop)
                break;
            if (ready & POLLPRI) {
                file->pending = 1;   // the hosted node keeps the bits; this only shows them
                file->updatePriority();
            }
            if (ready & POLLIN) {
                file->setReadable(true);
                wakeReaders();
            }
        }
        std::unique_lock<std::mutex> wait(open->mutex);
        open->taken.wait(wait, [&] { return open->drained || open->stop; });
        open->drained = false;
    }
    kmodhost::clearSignal();
}

int KernelNodeBridge::ioctl(cdisim::OpenFile& file, uint32_t request, void* argument)
{
    auto open = std::static_pointer_cast<Open>(file.state);
    if (!open)
        return -EBADF;
    return static_cast<int>(open->host->ioctl(request, reinterpret_cast<unsigned long>(argument)));
}

int KernelNodeBridge::ioctlWithLock(cdisim::OpenFile& file, uint32_t request, void* argument,
                                    std::unique_lock<std::mutex>& lock)
{
    // The open is held here, so a close meanwhile leaves it whole.
    auto open = std::static_pointer_cast<Open>(file.state);
    if (!open)
        return -EBADF;
    lock.unlock();
    const long r = open->host->ioctl(request, reinterpret_cast<unsigned long>(argument));
    const bool eventsLeft = mEvents && (open->host->poll(POLLPRI, 0) & POLLPRI);
    lock.lock();
    if (mEvents && !file.closed()) {
        // The request may have taken the events: the watcher looks again.
        file.pending = eventsLeft ? 1 : 0;
        file.updatePriority();
        open->markDrained();
    }
    return static_cast<int>(r);
}

ssize_t KernelNodeBridge::read(cdisim::OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>& lock)
{
    auto open = std::static_pointer_cast<Open>(file.state);
    if (!open)
        return -EBADF;
    if (!mReadable) {
        lock.unlock();
        const long n = open->host->read(buffer, length);
        lock.lock();
        return n;
    }
    for (;;) {
        if (file.closed())
            return -EBADF;
        // Only a read the hosted node can answer at once is made, so that
        // nothing waits in the host with a descriptor that may be closed.
        lock.unlock();
        long n = 0;
        bool more = false;
        if (open->host->poll(POLLIN, 0) > 0) {
            n = open->host->read(buffer, length);
            more = n > 0 && open->host->poll(POLLIN, 0) > 0;
        }
        lock.lock();
        if (n != 0) {
            file.setReadable(more);
            if (!more)
                open->markDrained();
            return n;
        }
        file.setReadable(false);
        open->markDrained();
        if (file.nonBlocking())
            return -EAGAIN;
        waitForData(lock);
    }
}

ssize_t KernelNodeBridge::write(cdisim::OpenFile& file, const void* buffer, size_t length)
{
    auto open = std::static_pointer_cast<Open>(file.state);
    return open ? open->host->write(buffer, length) : -EBADF;
}

off_t KernelNodeBridge::lseek(cdisim::OpenFile& file, off_t offset, int whence)
{
    auto open = std::static_pointer_cast<Open>(file.state);
    return open ? static_cast<off_t>(open->host->seek(offset, whence)) : -EBADF;
}

std::vector<std::string> bridgeBoardNodes()
{
    static const struct {
        const char* node;
        bool readable;
        bool events = false;
    } nodes[] = {
        {"/dev/vaz/fpindicator", false},
        {"/dev/vaz/userinputfp", true},
        {"/dev/vaz/temperaturesensors", false},
        {"/dev/vaz/power", false},
        {"/dev/vaz/nvram0", false},
        // Events, and the frames of a receive test.
        {"/dev/vaz/rf4ce/control", true, true},
        {"/dev/vaz/rf4ce/zrcinput", true},
    };
    std::vector<std::string> bridged;
    for (const auto& n : nodes) {
        cdisim::Simulator::instance().addNode(n.node,
                                              std::make_shared<KernelNodeBridge>(n.node, n.readable, n.events));
        bridged.push_back(n.node);
    }
    return bridged;
}

void waitForClosedOpens()
{
    std::unique_lock<std::mutex> lock(gWatchersLock);
    gWatchersDone.wait(lock, [] { return gWatchers == 0; });
}

} // namespace kmodbridge
