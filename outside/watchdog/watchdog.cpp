// watchdog: the box's watchdog process as the simulated box has it. The box
// has no hardware watchdog here, so the process keeps a journal of what it
// is asked to do and of what it notices instead: one line per entry, in the
// order they came, each with the seconds since the process started:
//
//   0.412 Stop        "IPC Stop Watchdog Event": the hardware watchdog stops
//   0.415 Start       "IPC Start Watchdog Event": it runs again
//   13.02 Reboot      "IPC Watchdog Reboot Event": the box reboots
//   40.00 Missed 1    the updater did not answer a ping (misses in a row)
//   41.00 Answered    the updater answers again after a miss
//   52.10 Stopping answered    the updater answered the stop notice
//   52.10 Stopping unanswered  it did not within a second
//   13.05 Restart: stopped pavo 812   a reboot with --restart: a process ended
//   13.30 Restart: bootsim 0          bootsim's exit status
//   13.31 Restart: updater started    the updater is on its way
//
// Every ping period it sends the updater "IPC Ping Updater Event" and
// expects "IPC Updater Alive Event" before the next. When it is stopped it
// tells the updater with "IPC Watchdog Stopping Event" and waits for
// "IPC Watchdog Stopping Response Event".
//
// The simulated box does not reboot by itself. Given --restart, a reboot
// restarts it as a box comes up again: the processes of this box (those
// whose PAVO_BOX_ROOT is this one's) named pavo and pavo_updater are killed
// by process id, bootsim chooses the slot to boot, and the updater starts
// again with the command line given, its output appended to LOG.
//
// usage: watchdog [--journal FILE] [--ping-ms MS] [--updater-log LOG]
//                 [--restart BOOTSIM UPDATER [UPDATER_ARGUMENT...]]
//   FILE: the journal, appended to; "/var/lib/watchdog/journal" under the
//   box root unless given. MS: the ping period, 30000 unless given; 0 sends
//   no pings. LOG: "/var/log/updater.log" under the box root unless given.
//   --restart takes the rest of the command line. Each journal
//   line is also printed; "ready" tells that the subscriptions stand. Runs
//   until SIGTERM or SIGINT.

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kDefaultJournal = "/var/lib/watchdog/journal";
constexpr const char* kUpdaterLog = "/var/log/updater.log";
constexpr unsigned kStoppingWaitMs = 1000;
constexpr int kSubscribeWaitMs = 60000;

std::string readProcFile(pid_t pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes of this box with that program name, by process id.
std::vector<pid_t> boxProcesses(const std::string& name)
{
    const std::string root = Tolvane::getBoxRoot();
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0 || pid == getpid())
            continue;
        std::string comm = readProcFile(pid, "comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != name.substr(0, 15))
            continue;
        const std::string environment = readProcFile(pid, "environ");
        const std::string key = "PAVO_BOX_ROOT=" + root;
        size_t at = 0;
        bool same = root.empty();
        while (!same && at < environment.size()) {
            const size_t end = environment.find('\0', at);
            same = environment.compare(at, end == std::string::npos ? std::string::npos : end - at, key) == 0;
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        if (same)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Runs the command without a shell; its exit status, or -1.
int runAndWait(const std::vector<std::string>& argv, const std::string& output)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        if (!output.empty()) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Watchdog final : public IStatusUpdateListener
{
public:
    Watchdog(FILE* journal, std::vector<std::string> restart, std::string updaterLog)
        : mJournal(journal),
          mStart(std::chrono::steady_clock::now()),
          mRestart(std::move(restart)),
          mUpdaterLog(std::move(updaterLog))
    {
    }

    void notifyEventPosted(std::string name, std::string) override
    {
        static const std::map<std::string, const char*> kWords = {
            {pavo_status::kIPCStopWatchdogEvent, "Stop"},
            {pavo_status::kIPCStartWatchdogEvent, "Start"},
            {pavo_status::kIPCWatchdogRebootEvent, "Reboot"},
        };
        if (name == pavo_status::kIPCUpdaterAliveEvent || name == pavo_status::kIPCWatchdogStoppingResponseEvent) {
            std::lock_guard<std::mutex> guard(mLock);
            if (name == pavo_status::kIPCUpdaterAliveEvent)
                mAnswered = true;
            else
                mStoppingAnswered = true;
            mChanged.notify_all();
            return;
        }
        const auto word = kWords.find(name);
        if (word == kWords.end())
            return;
        note(word->second);
        if (name == pavo_status::kIPCWatchdogRebootEvent && !mRestart.empty()) {
            std::lock_guard<std::mutex> guard(mLock);
            mRebootPending = true;
            mChanged.notify_all();
        }
    }

    // Pings and reboots, on the caller's thread, until stop().
    void run(unsigned pingMs)
    {
        StatusManager* manager = StatusManager::getInstance(false);
        std::unique_lock<std::mutex> lock(mLock);
        // The first ping after a period: the updater starts after us.
        auto nextPing = std::chrono::steady_clock::now() + std::chrono::milliseconds(pingMs);
        while (!mStopping) {
            if (mRebootPending) {
                mRebootPending = false;
                lock.unlock();
                restartBox();
                lock.lock();
                continue;
            }
            if (pingMs > 0 && std::chrono::steady_clock::now() >= nextPing) {
                if (mPinged && !mAnswered) {
                    ++mMisses;
                    lock.unlock();
                    note("Missed " + std::to_string(mMisses));
                    lock.lock();
                } else if (mPinged && mMisses > 0) {
                    mMisses = 0;
                    lock.unlock();
                    note("Answered");
                    lock.lock();
                }
                mPinged = true;
                mAnswered = false;
                manager->postEvent(pavo_status::kIPCPingUpdaterEvent, "", 0);
                nextPing += std::chrono::milliseconds(pingMs);
            }
            if (pingMs > 0)
                mChanged.wait_until(lock, nextPing);
            else
                mChanged.wait(lock);
        }
    }

    void stop()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
        mChanged.notify_all();
    }

    // Tells the updater that the watchdog goes and waits for its answer.
    void announceStop()
    {
        StatusManager::getInstance(false)->postEvent(pavo_status::kIPCWatchdogStoppingEvent, "", 0);
        std::unique_lock<std::mutex> lock(mLock);
        const bool answered = mChanged.wait_for(lock, std::chrono::milliseconds(kStoppingWaitMs),
                                                [this] { return mStoppingAnswered; });
        lock.unlock();
        note(answered ? "Stopping answered" : "Stopping unanswered");
    }

private:
    void note(const std::string& word)
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        char line[96];
        snprintf(line, sizeof line, "%.3f %s\n", seconds, word.c_str());
        std::lock_guard<std::mutex> guard(mJournalLock);
        fputs(line, mJournal);
        fflush(mJournal);
        fputs(line, stdout);
        fflush(stdout);
    }

    // The box maker as the kernel command line of this start names it.
    static std::string manufacturerId()
    {
        std::ifstream in(Tolvane::boxPath("/proc/cmdline"));
        for (std::string word; in >> word;)
            if (word.compare(0, 10, "kz_man_id=") == 0 && word.size() > 10)
                return word.substr(10);
        return "200";
    }

    void restartBox()
    {
        for (const char* name : {"pavo_updater", "pavo"})
            for (pid_t pid : boxProcesses(name))
                if (kill(pid, SIGKILL) == 0)
                    note(std::string("Restart: stopped ") + name + " " + std::to_string(pid));
        const std::string root = Tolvane::getBoxRoot();
        const int booted = runAndWait({mRestart[0], "--root", root.empty() ? "/" : root, "--man-id", manufacturerId()}, "");
        note("Restart: bootsim " + std::to_string(booted));

        std::vector<std::string> updater(mRestart.begin() + 1, mRestart.end());
        if (updater.empty())
            return;
        const std::string log = mUpdaterLog;
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
        // The updater lives on by itself: a thread of ours waits for it, so
        // that it never lingers as a zombie.
        std::thread([updater, log] { runAndWait(updater, log); }).detach();
        note("Restart: updater started");
    }

    FILE* mJournal;
    const std::chrono::steady_clock::time_point mStart;
    const std::vector<std::string> mRestart;   // bootsim, then the updater's command line
    const std::string mUpdaterLog;
    std::mutex mJournalLock;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mRebootPending = false;
    bool mPinged = false;
    bool mAnswered = false;
    bool mStoppingAnswered = false;
    unsigned mMisses = 0;
};

int usage()
{
    fprintf(stderr, "usage: watchdog [--journal FILE] [--ping-ms MS] [--updater-log LOG] [--restart BOOTSIM UPDATER [ARGUMENT...]]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string journalPath = Tolvane::boxPath(kDefaultJournal);
    unsigned pingMs = 30000;
    std::vector<std::string> restart;
    std::string updaterLog = Tolvane::boxPath(kUpdaterLog);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--restart") {
            restart.assign(argv + i + 1, argv + argc);
            if (restart.size() < 2)
                return usage();
            break;
        }
        if (i + 1 >= argc)
            return usage();
        if (option == "--journal") {
            journalPath = argv[++i];
        } else if (option == "--updater-log") {
            updaterLog = argv[++i];
        } else if (option == "--ping-ms") {
            char* end = nullptr;
            const unsigned long value = strtoul(argv[++i], &end, 10);
            if (!end || *end || value > 3600000)
                return usage();
            pingMs = static_cast<unsigned>(value);
        } else {
            return usage();
        }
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
    Watchdog watchdog(journal, restart, updaterLog);
    manager->registerListener(&watchdog, &thread);
    manager->registerForEvent(&watchdog, EventKeys{pavo_status::kIPCStopWatchdogEvent,
                                                   pavo_status::kIPCStartWatchdogEvent,
                                                   pavo_status::kIPCWatchdogRebootEvent,
                                                   pavo_status::kIPCUpdaterAliveEvent,
                                                   pavo_status::kIPCWatchdogStoppingResponseEvent});
    // "ready" promises that the subscriptions stand; a loaded machine may
    // take long to confirm them, only a broker that stopped answering never.
    if (!manager->sync(kSubscribeWaitMs)) {
        fprintf(stderr, "watchdog: the broker did not confirm the subscriptions\n");
        manager->unregisterListener(&watchdog);
        thread.shutdown();
        fclose(journal);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    std::thread signals([&] {
        int received = 0;
        while (sigwait(&stop, &received) != 0) {
        }
        watchdog.stop();
    });
    watchdog.run(pingMs);
    signals.join();
    watchdog.announceStop();
    manager->unregisterListener(&watchdog);
    thread.shutdown();
    fclose(journal);
    return 0;
}
