// kdx_report_sink: the part of the box that takes the diagnostics report
// from the broker and offers it to the server. It keeps the latest report
// ("Write KDX Blob Event") as kdxBlob.json in the box's log folder, where
// the diagnostics daemon serves it, names that file in the status
// "KDX Blob Uris" and announces each new report with "KDX Blob Updated
// Event".
//
// Prints "ready" once its subscription stands at the broker (its own probe
// event came back), then "stored <bytes>" for each report kept. Runs until
// SIGTERM or SIGINT.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "StatusManager.h"
#include "kz/EventDispatcher.h"
#include "platform/Q600BcmPlatformSettings.h"

namespace {

const char* const kWriteBlobEvent = "Write KDX Blob Event";
const char* const kBlobUrisStatus = "KDX Blob Uris";
const char* const kBlobUpdatedEvent = "KDX Blob Updated Event";
const char* const kProbeEvent = "KDX Report Sink Probe";

void line(const std::string& text)
{
    printf("%s\n", text.c_str());
    fflush(stdout);
}

// Replaces the file whole: a reader sees the old report or the new one.
bool store(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == text.size() && fsync(fd) == 0;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

class Sink final : public IStatusUpdateListener
{
public:
    Sink(StatusManager* manager, const std::string& path) : mManager(manager), mPath(path) {}

    void notifyStatusChanged(StatusMap) override {}

    void notifyEventPosted(std::string name, std::string value) override
    {
        if (name == kProbeEvent) {
            std::lock_guard<std::mutex> hold(mLock);
            mProbed = true;
            mChanged.notify_all();
            return;
        }
        if (name != kWriteBlobEvent)
            return;
        if (!store(mPath, value)) {
            fprintf(stderr, "kdx_report_sink: cannot store the report in %s: %s\n", mPath.c_str(), strerror(errno));
            return;
        }
        mManager->postStatus(kBlobUrisStatus, mPath);
        mManager->postEvent(kBlobUpdatedEvent, "", 0);
        line("stored " + std::to_string(value.size()));
    }

    bool waitForProbe(int ms)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mProbed; });
    }

private:
    StatusManager* mManager;
    const std::string mPath;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mProbed = false;
};

} // namespace

int main()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);   // before any thread: taken below only

    const Tolvane::Q600BcmPlatformSettings platform;
    StatusManager* manager = StatusManager::getInstance(false);
    Tolvane::EventThread thread("kdx_report_sink");
    Sink sink(manager, platform.getLogPath() + "/kdxBlob.json");
    manager->registerListener(&sink, &thread);
    manager->registerForEvent(&sink, EventKeys{kWriteBlobEvent, kProbeEvent});
    bool live = false;
    for (int tries = 0; tries < 600 && !live; ++tries) {
        manager->postEvent(kProbeEvent, "", 0);
        live = sink.waitForProbe(100);
    }
    if (!live) {
        fprintf(stderr, "kdx_report_sink: the broker never answered\n");
        return 1;
    }
    line("ready");

    int signal = 0;
    sigwait(&stop, &signal);
    manager->unregisterListener(&sink);
    thread.shutdown();
    return 0;
}
