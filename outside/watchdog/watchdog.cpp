// watchdog: the box's watchdog process as the simulated box has it. The box
// has no hardware watchdog here, so the process keeps a journal of what it
// is asked to do instead: one line per request, in the order they came,
// each with the seconds since the process started:
//
//   0.412 Stop        "IPC Stop Watchdog Event": the hardware watchdog stops
//   0.415 Start       "IPC Start Watchdog Event": it runs again
//   13.02 Reboot      "IPC Watchdog Reboot Event": the box reboots
//
// The simulated box does not reboot; the journal says that it would have.
//
// usage: watchdog [--journal FILE]
//   FILE: the journal, appended to; "/var/lib/watchdog/journal" under the
//   box root unless given. Each journal line is also printed; "ready" tells
//   that the subscriptions stand. Runs until SIGTERM or SIGINT.

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

constexpr const char* kDefaultJournal = "/var/lib/watchdog/journal";

class Watchdog final : public IStatusUpdateListener
{
public:
    explicit Watchdog(FILE* journal) : mJournal(journal), mStart(std::chrono::steady_clock::now()) {}

    void notifyEventPosted(std::string name, std::string) override
    {
        static const std::map<std::string, const char*> kWords = {
            {pavo_status::kIPCStopWatchdogEvent, "Stop"},
            {pavo_status::kIPCStartWatchdogEvent, "Start"},
            {pavo_status::kIPCWatchdogRebootEvent, "Reboot"},
        };
        const auto word = kWords.find(name);
        if (word == kWords.end())
            return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        char line[64];
        snprintf(line, sizeof line, "%.3f %s\n", seconds, word->second);
        fputs(line, mJournal);
        fflush(mJournal);
        fputs(line, stdout);
        fflush(stdout);
    }

private:
    FILE* mJournal;
    const std::chrono::steady_clock::time_point mStart;
};

} // namespace

int main(int argc, char** argv)
{
    std::string journalPath = Tolvane::boxPath(kDefaultJournal);
    if (argc == 3 && strcmp(argv[1], "--journal") == 0) {
        journalPath = argv[2];
    } else if (argc != 1) {
        fprintf(stderr, "usage: watchdog [--journal FILE]\n");
        return 2;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(journalPath).parent_path(), ignored);
    FILE* journal = fopen(journalPath.c_str(), "a");
    if (!journal) {
        fprintf(stderr, "watchdog: cannot open the journal %s: %s\n", journalPath.c_str(), strerror(errno));
        return 1;
    }

    // Blocked before any thread starts, so that only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    StatusManager* manager = StatusManager::getInstance(false);
    Tolvane::EventThread thread("watchdog");
    Watchdog watchdog(journal);
    manager->registerListener(&watchdog, &thread);
    manager->registerForEvent(&watchdog, EventKeys{pavo_status::kIPCStopWatchdogEvent,
                                                   pavo_status::kIPCStartWatchdogEvent,
                                                   pavo_status::kIPCWatchdogRebootEvent});
    manager->sync(5000);
    printf("ready\n");
    fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    manager->unregisterListener(&watchdog);
    thread.shutdown();
    fclose(journal);
    return 0;
}
