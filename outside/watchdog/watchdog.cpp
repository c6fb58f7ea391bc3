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
//   13.05 Restart: stopping pavo 812  a reboot with --restart: a process of
//                                     the box is about to be killed
//   13.05 Restart: stopped pavo 812   and it was
//   13.30 Restart: bootsim 0          bootsim's exit status
//   13.31 Restart: updater started    the updater is on its way
//   13.31 Restart: kdx started        a program given with --boot-program
//   52.12 Stop: ended pavo_updater 900   at its stop, a process it started
//   52.30 Stop: killed pavo_updater 900  one that did not end on SIGTERM
//
// Every ping period it sends the updater "IPC Ping Updater Event" and
// expects "IPC Updater Alive Event" before the next. When it is stopped it
// tells the updater with "IPC Watchdog Stopping Event" and waits for
// "IPC Watchdog Stopping Response Event".
//
// The simulated box does not reboot by itself. Given --restart, a reboot
// restarts it as a box comes up again: the processes it started on an
// earlier reboot and those of this box (whose PAVO_BOX_ROOT is this one's)
// named pavo, pavo_updater or as a boot program are killed by process id
// ("Restart: stopped"), bootsim chooses the slot to boot, each
// boot program starts again, without arguments, its output appended to its
// log, and then the updater with the command line given, its output
// appended to LOG.
//
// What it started is its own to end: stopped, after telling the updater,
// it ends each of those processes that still runs with SIGTERM, and with
// SIGKILL any that has not ended 20 s later, and exits once all have ended.
// The updater ends the client it started when it ends.
//
// usage: watchdog [--journal FILE] [--ping-ms MS] [--updater-log LOG]
//                 [--boot-program PROGRAM_LOG PROGRAM]...
//                 [--restart BOOTSIM UPDATER [UPDATER_ARGUMENT...]]
//   FILE: the journal, appended to; "/var/lib/watchdog/journal" under the
//   box root unless given. MS: the ping period, 30000 unless given; 0 sends
//   no pings. LOG: "/var/log/updater.log" under the box root unless given.
//   --boot-program: a program the box's boot starts besides the updater
//   (the diagnostics daemon); it may be given more than once. --restart
//   takes the rest of the command line. Each journal line is also printed;
//   "ready" tells that the subscriptions stand. Runs until SIGTERM or SIGINT.

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"

#include "ProcFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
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
// How long a process it started has to end on SIGTERM before SIGKILL: the
// updater ends its client within seconds, a loaded machine and a sanitizer
// build make it longer.
constexpr unsigned kChildEndWaitMs = 20000;

std::string readProcFile(pid_t pid, const char* name)
{
    return watchdog::readProcFile("/proc/" + std::to_string(pid) + "/" + name);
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

// Starts the command without a shell, its output appended to `output`
// (none: ours); its process id, or -1.
pid_t startProcess(const std::vector<std::string>& argv, const std::string& output)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child != 0)
        return child;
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

// Runs the command without a shell; its exit status, or -1.
int runAndWait(const std::vector<std::string>& argv, const std::string& output)
{
    const pid_t child = startProcess(argv, output);
    if (child < 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The processes the watchdog started and that live on by themselves: each
// is waited for by a thread of its own, so that none lingers as a zombie,
// and reaped only under the lock, so that a signal sent under it never
// reaches a process that took over its id.
class StartedProcesses
{
public:
    ~StartedProcesses() { endAll(0, nullptr); }

    // The process id, or -1 when it could not be started.
    pid_t start(const std::string& name, const std::vector<std::string>& argv, const std::string& output)
    {
        std::lock_guard<std::mutex> guard(mLock);
        forgetEnded();
        const pid_t pid = startProcess(argv, output);
        if (pid < 0)
            return -1;
        mProcesses.emplace_back();
        Process& process = mProcesses.back();
        process.pid = pid;
        process.name = name;
        process.waiter = std::thread([this, pid] { await(pid); });
        return pid;
    }

    // SIGTERM to each that still runs (SIGKILL with a wait of 0), SIGKILL
    // to those still running waitMs later; returns once all have ended, each
    // told to `ended` with whether it had to be killed.
    void endAll(unsigned waitMs, const std::function<void(const std::string&, pid_t, bool)>& ended)
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (Process& process : mProcesses)
            if (!process.ended)
                process.asked = kill(process.pid, waitMs > 0 ? SIGTERM : SIGKILL) == 0;
        const auto allEnded = [this] {
            return std::all_of(mProcesses.begin(), mProcesses.end(), [](const Process& p) { return p.ended; });
        };
        if (!mChanged.wait_for(lock, std::chrono::milliseconds(waitMs), allEnded))
            for (Process& process : mProcesses)
                if (!process.ended && kill(process.pid, SIGKILL) == 0)
                    process.killed = true;
        mChanged.wait(lock, allEnded);
        std::list<Process> done;
        done.swap(mProcesses);
        lock.unlock();
        for (Process& process : done) {
            process.waiter.join();
            if (process.asked && ended)
                ended(process.name, process.pid, process.killed);
        }
    }

private:
    struct Process {
        pid_t pid = -1;
        std::string name;
        bool ended = false;    // reaped: the id may belong to another process now
        bool asked = false;    // sent SIGTERM by endAll
        bool killed = false;   // sent SIGKILL by endAll
        std::thread waiter;
    };

    void await(pid_t pid)
    {
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> guard(mLock);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        for (Process& process : mProcesses)
            if (process.pid == pid && !process.ended)
                process.ended = true;
        mChanged.notify_all();
    }

    // The threads of processes that have ended are joined, so that a box
    // rebooted many times does not gather them. Under mLock.
    void forgetEnded()
    {
        for (auto it = mProcesses.begin(); it != mProcesses.end();) {
            if (!it->ended) {
                ++it;
                continue;
            }
            // Its thread has nothing left to do but return: it set `ended`
            // under the lock as its last step.
            it->waiter.join();
            it = mProcesses.erase(it);
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::list<Process> mProcesses;
};

// A program the box's boot starts besides the updater, and its log.
struct BootProgram {
    std::string path;
    std::string log;
};

class Watchdog final : public IStatusUpdateListener
{
public:
    Watchdog(FILE* journal, std::vector<std::string> restart, std::string updaterLog, std::vector<BootProgram> boot)
        : mJournal(journal),
          mStart(std::chrono::steady_clock::now()),
          mRestart(std::move(restart)),
          mUpdaterLog(std::move(updaterLog)),
          mBoot(std::move(boot))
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

    // Ends what it started on its reboots; returns once all has ended.
    void endStarted()
    {
        mStarted.endAll(kChildEndWaitMs, [this](const std::string& name, pid_t pid, bool killed) {
            note(std::string(killed ? "Stop: killed " : "Stop: ended ") + name + " " + std::to_string(pid));
        });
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

    static std::string programName(const std::string& path)
    {
        return std::filesystem::path(path).filename().string();
    }

    void restartBox()
    {
        // What it started on an earlier reboot goes first, whatever its name
        // has become; then the box's processes by name.
        mStarted.endAll(0, [this](const std::string& name, pid_t pid, bool) {
            note("Restart: stopped " + name + " " + std::to_string(pid));
        });
        std::vector<std::string> names = {"pavo_updater", "pavo"};
        for (const BootProgram& program : mBoot)
            names.push_back(programName(program.path));
        for (const std::string& name : names)
            for (pid_t pid : boxProcesses(name)) {
                // Noted before the kill, so that whoever watches the
                // process knows its end for the reboot's as it sees it.
                note("Restart: stopping " + name + " " + std::to_string(pid));
                if (kill(pid, SIGKILL) == 0)
                    note("Restart: stopped " + name + " " + std::to_string(pid));
            }
        const std::string root = Tolvane::getBoxRoot();
        const int booted = runAndWait({mRestart[0], "--root", root.empty() ? "/" : root, "--man-id", manufacturerId()}, "");
        note("Restart: bootsim " + std::to_string(booted));

        for (const BootProgram& program : mBoot) {
            const std::string name = programName(program.path);
            if (start(name, {program.path}, program.log))
                note("Restart: " + name + " started");
        }
        std::vector<std::string> updater(mRestart.begin() + 1, mRestart.end());
        if (updater.empty())
            return;
        if (start("pavo_updater", updater, mUpdaterLog))
            note("Restart: updater started");
    }

    bool start(const std::string& name, const std::vector<std::string>& argv, const std::string& log)
    {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
        if (mStarted.start(name, argv, log) >= 0)
            return true;
        note("Restart: cannot start " + name + ": " + strerror(errno));
        return false;
    }

    FILE* mJournal;
    const std::chrono::steady_clock::time_point mStart;
    const std::vector<std::string> mRestart;   // bootsim, then the updater's command line
    const std::string mUpdaterLog;
    const std::vector<BootProgram> mBoot;
    StartedProcesses mStarted;   // used on the thread of run() and after it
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
    fprintf(stderr, "usage: watchdog [--journal FILE] [--ping-ms MS] [--updater-log LOG]\n"
                    "                [--boot-program PROGRAM_LOG PROGRAM]... [--restart BOOTSIM UPDATER [ARGUMENT...]]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string journalPath = Tolvane::boxPath(kDefaultJournal);
    unsigned pingMs = 30000;
    std::vector<std::string> restart;
    std::string updaterLog = Tolvane::boxPath(kUpdaterLog);
    std::vector<BootProgram> boot;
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
        if (option == "--boot-program") {
            if (i + 2 >= argc)
                return usage();
            boot.push_back({argv[i + 2], argv[i + 1]});
            i += 2;
        } else if (option == "--journal") {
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
    Watchdog watchdog(journal, restart, updaterLog, boot);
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
    watchdog.endStarted();
    manager->unregisterListener(&watchdog);
    thread.shutdown();
    fclose(journal);
    return 0;
}
