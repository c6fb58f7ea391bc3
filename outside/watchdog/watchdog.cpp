// watchdog: the box's watchdog process as the simulated box has it. The box
// has no hardware watchdog here, so the process keeps a journal of what it
// is asked to do and of what it notices instead, and resets the box as the
// hardware would: one line per entry, in the order they came, each with the
// seconds since the process started:
//
//   0.412 Stop        "IPC Stop Watchdog Event": the hardware watchdog stops
//   0.415 Start       "IPC Start Watchdog Event": it runs again
//   13.02 Reboot      "IPC Watchdog Reboot Event": the box reboots
//   40.00 Missed 1    the updater did not answer a ping (misses in a row)
//   41.00 Answered    the updater answers again after a miss
//   52.10 Stopping answered    the updater answered the stop notice
//   52.10 Stopping unanswered  it did not within a second
//   190.0 Reset: the updater has not answered for 150 s
//                     the time-out ran out: the box resets
//   13.05 Restart: stopping pavo 812  a reboot or a reset with --restart: a
//                                     process of the box is about to be killed
//   13.05 Restart: stopped pavo 812   and it was
//   13.30 Restart: bootsim 0          bootsim's exit status
//   13.31 Restart: kdx started 813    a program given with --boot-program,
//                                     and its process id
//   13.31 Restart: updater started 814  the updater is on its way
//   20.50 Ended: pavo_updater 814 killed by SIGKILL  a process it started
//   20.50 Ended: kdx 813 with status 3  ended without the watchdog's asking
//   52.12 Stop: ended pavo_updater 900   at its stop, a process it started
//   52.30 Stop: killed pavo_updater 900  one that did not end on SIGTERM
//
// Every ping period it sends the updater "IPC Ping Updater Event" and
// expects "IPC Updater Alive Event" before the next. When the updater has
// not answered for the time-out, counted from its last answer (or the first
// ping), the watchdog resets the box: the restart a reboot takes. Never
// while it is stopped; started again, it gives a full time-out, and so
// does a restart, for the new updater to come up. When it is stopped
// it tells the updater with "IPC Watchdog Stopping Event" and waits for
// "IPC Watchdog Stopping Response Event".
//
// The simulated box does not reboot by itself. Given --restart, a reboot
// or a reset restarts it as a box comes up again: the processes it started
// on an earlier reboot and those of this box (whose PAVO_BOX_ROOT is this
// one's) named pavo, pavo_updater or as a boot program are killed by
// process id ("Restart: stopped"), bootsim chooses the slot to boot, each
// boot program starts again, without arguments, its output appended to its
// log, and then the updater with the command line given, its output
// appended to LOG. Without --restart a reset is only journaled.
//
// What it started is its own to end: stopped, after telling the updater,
// it ends each of those processes that still runs with SIGTERM, and with
// SIGKILL any that has not ended 20 s later, and exits once all have ended.
// Any other end of one of them is journaled ("Ended"), the updater's own
// end for the reboot it asked for too. The updater ends the client it
// started when it ends.
//
// usage: watchdog [--journal FILE] [--ping-ms MS] [--timeout-ms MS]
//                 [--updater-log LOG] [--boot-program PROGRAM_LOG PROGRAM]...
//                 [--restart BOOTSIM UPDATER [UPDATER_ARGUMENT...]]
//   FILE: the journal, appended to; "/var/lib/watchdog/journal" under the
//   box root unless given. --ping-ms: the ping period, 30000 unless given;
//   0 sends no pings (and so never resets). --timeout-ms: the hardware
//   watchdog's time-out, 150000 unless given; more than 0 and at least the
//   ping period. LOG: "/var/log/updater.log" under the box root unless given.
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
#include <optional>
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

// glibc names the signals from 2.32 on; an older one takes the table below.
#if defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 32)
#define WATCHDOG_SIGNAL_NAMES 1
#endif
#endif

// How a process ended, as its wait status tells: "killed by SIGKILL" or
// "with status 3".
std::string endOf(int status)
{
    if (!WIFSIGNALED(status))
        return "with status " + std::to_string(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
#ifdef WATCHDOG_SIGNAL_NAMES
    if (const char* abbreviation = sigabbrev_np(signal))
        return std::string("killed by SIG") + abbreviation;
#else
    static const std::map<int, const char*> kNames = {
        {SIGHUP, "HUP"},   {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},   {SIGTRAP, "TRAP"},
        {SIGABRT, "ABRT"}, {SIGBUS, "BUS"},   {SIGFPE, "FPE"},   {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},
        {SIGSEGV, "SEGV"}, {SIGUSR2, "USR2"}, {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},
        {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"}, {SIGSYS, "SYS"},
    };
    const auto name = kNames.find(signal);
    if (name != kNames.end())
        return std::string("killed by SIG") + name->second;
#endif
    return "killed by signal " + std::to_string(signal);
}

// The processes the watchdog started and that live on by themselves: each
// is waited for by a thread of its own, so that none lingers as a zombie,
// and reaped only under the lock, so that a signal sent under it never
// reaches a process that took over its id. An end that endAll did not ask
// for is told to `endedUnasked` with the wait status, on the waiter's
// thread, after the lock is let go.
class StartedProcesses
{
public:
    using Unasked = std::function<void(const std::string& name, pid_t pid, int status)>;

    explicit StartedProcesses(Unasked endedUnasked) : mEndedUnasked(std::move(endedUnasked)) {}
    ~StartedProcesses() { endAll(0, nullptr); }

    // The process id, or -1 (errno set) when it could not be started.
    // `started` hears of the start before anything can tell its end: the
    // thread that reaps the process is started only once it returns, so
    // that whoever reads the journal sees a start before its end.
    pid_t start(const std::string& name, const std::vector<std::string>& argv, const std::string& output,
                const std::function<void(pid_t)>& started)
    {
        std::list<Process> done;
        pid_t pid;
        int error = 0;
        {
            std::lock_guard<std::mutex> guard(mLock);
            done = takeEnded();
            pid = startProcess(argv, output);
            error = errno;
            if (pid >= 0) {
                mProcesses.emplace_back();
                mProcesses.back().pid = pid;
                mProcesses.back().name = name;
            }
        }
        joinAll(done);
        if (pid < 0) {
            errno = error;
            return -1;
        }
        started(pid);
        std::lock_guard<std::mutex> guard(mLock);
        // Not reaped yet, so no other process of ours can have its id.
        for (Process& process : mProcesses)
            if (process.pid == pid && !process.ended && !process.waiter.joinable())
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
        joinAll(done);
        for (Process& process : done)
            if (process.asked && ended)
                ended(process.name, process.pid, process.killed);
    }

private:
    struct Process {
        pid_t pid = -1;
        std::string name;
        bool ended = false;    // reaped: the id may belong to another process now
        bool asked = false;    // sent its end by endAll: the end is the watchdog's own
        bool killed = false;   // sent SIGKILL by endAll
        std::thread waiter;    // started once its start is told
    };

    void await(pid_t pid)
    {
        siginfo_t info;
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        std::unique_lock<std::mutex> lock(mLock);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::string unasked;
        for (Process& process : mProcesses)
            if (process.pid == pid && !process.ended) {
                process.ended = true;
                if (!process.asked)
                    unasked = process.name;
            }
        mChanged.notify_all();
        lock.unlock();
        if (!unasked.empty() && mEndedUnasked)
            mEndedUnasked(unasked, pid, status);
    }

    // Those that have ended, out of the list, so that a box rebooted many
    // times does not gather their threads. Under mLock; their threads are
    // joined after it is let go, as they may still be telling their end.
    std::list<Process> takeEnded()
    {
        std::list<Process> done;
        for (auto it = mProcesses.begin(); it != mProcesses.end();) {
            const auto next = std::next(it);
            if (it->ended)
                done.splice(done.end(), mProcesses, it);
            it = next;
        }
        return done;
    }

    static void joinAll(std::list<Process>& done)
    {
        for (Process& process : done)
            if (process.waiter.joinable())
                process.waiter.join();
    }

    const Unasked mEndedUnasked;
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
          mStart(Clock::now()),
          mRestart(std::move(restart)),
          mUpdaterLog(std::move(updaterLog)),
          mBoot(std::move(boot)),
          mStarted([this](const std::string& name, pid_t pid, int status) {
              note("Ended: " + name + " " + std::to_string(pid) + " " + endOf(status));
          })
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
            if (name == pavo_status::kIPCUpdaterAliveEvent) {
                mAnswered = true;
                mSilentSince = Clock::now();
            } else {
                mStoppingAnswered = true;
            }
            mChanged.notify_all();
            return;
        }
        const auto word = kWords.find(name);
        if (word == kWords.end())
            return;
        if (name != pavo_status::kIPCWatchdogRebootEvent) {
            // Changed before the line is written: once the journal says
            // "Stop", no reset comes until it says "Start".
            std::lock_guard<std::mutex> guard(mLock);
            const bool running = name == pavo_status::kIPCStartWatchdogEvent;
            // Started again, the hardware watchdog gives a full time-out:
            // the silence of an updater that was busy with an update while
            // it was stopped is not held against it.
            if (running && !mRunning)
                mArmedSince = Clock::now();
            mRunning = running;
            mChanged.notify_all();
        }
        note(word->second);
        if (name == pavo_status::kIPCWatchdogRebootEvent && !mRestart.empty()) {
            std::lock_guard<std::mutex> guard(mLock);
            mRebootPending = true;
            mChanged.notify_all();
        }
    }

    // Pings, reboots and resets, on the caller's thread, until stop().
    void run(unsigned pingMs, unsigned timeoutMs)
    {
        StatusManager* manager = StatusManager::getInstance(false);
        const std::chrono::milliseconds period(pingMs);
        const std::chrono::milliseconds timeout(timeoutMs);
        std::unique_lock<std::mutex> lock(mLock);
        // The first ping after a period: the updater starts after us.
        auto nextPing = Clock::now() + period;
        while (!mStopping) {
            const Clock::time_point now = Clock::now();
            if (mRebootPending) {
                mRebootPending = false;
                restart(lock);
                continue;
            }
            if (pingMs > 0 && resetDue(timeout, now)) {
                const long long silent = std::chrono::duration_cast<std::chrono::seconds>(now - *mSilentSince).count();
                lock.unlock();
                note("Reset: the updater has not answered for " + std::to_string(silent) + " s");
                lock.lock();
                restart(lock);
                continue;
            }
            if (pingMs > 0 && now >= nextPing) {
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
                // An updater that never answers is silent from the first
                // ping it was sent.
                if (!mSilentSince)
                    mSilentSince = now;
                manager->postEvent(pavo_status::kIPCPingUpdaterEvent, "", 0);
                nextPing += period;
            }
            if (pingMs == 0) {
                mChanged.wait(lock);
                continue;
            }
            Clock::time_point wake = nextPing;
            if (mRunning && mSilentSince)
                wake = std::min(wake, resetAt(timeout));
            mChanged.wait_until(lock, wake);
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
    using Clock = std::chrono::steady_clock;

    // When the hardware watchdog resets the box: a time-out after the later
    // of the updater's last answer (or the first ping, or the restart) and
    // the watchdog's latest start. Under mLock, with mSilentSince set.
    Clock::time_point resetAt(std::chrono::milliseconds timeout) const
    {
        return std::max(*mSilentSince, mArmedSince) + timeout;
    }

    bool resetDue(std::chrono::milliseconds timeout, Clock::time_point now) const
    {
        return mRunning && mSilentSince && now >= resetAt(timeout);
    }

    // The restart of a reboot or a reset, with mLock let go meanwhile;
    // without --restart the box is left as it is. Either way the watchdog
    // runs again afterwards, and the time-out counts from the restart's end,
    // so that the updater it started has a full one to come up and answer.
    void restart(std::unique_lock<std::mutex>& lock)
    {
        // Running from the restart's beginning: a stop the new updater asks
        // for as soon as it is up holds.
        mRunning = true;
        if (!mRestart.empty()) {
            lock.unlock();
            restartBox();
            lock.lock();
        }
        mSilentSince = Clock::now();
        mArmedSince = *mSilentSince;
    }

    void note(const std::string& word)
    {
        const double seconds = std::chrono::duration<double>(Clock::now() - mStart).count();
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%.3f ", seconds);
        const std::string line = stamp + word + "\n";
        std::lock_guard<std::mutex> guard(mJournalLock);
        fputs(line.c_str(), mJournal);
        fflush(mJournal);
        fputs(line.c_str(), stdout);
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
            start(name, {program.path}, program.log, "Restart: " + name + " started ");
        }
        std::vector<std::string> updater(mRestart.begin() + 1, mRestart.end());
        if (updater.empty())
            return;
        start("pavo_updater", updater, mUpdaterLog, "Restart: updater started ");
    }

    // Starts the program and notes `started` with its process id.
    void start(const std::string& name, const std::vector<std::string>& argv, const std::string& log,
               const std::string& started)
    {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(log).parent_path(), ignored);
        if (mStarted.start(name, argv, log, [&](pid_t pid) { note(started + std::to_string(pid)); }) < 0)
            note("Restart: cannot start " + name + ": " + strerror(errno));
    }

    FILE* mJournal;
    const Clock::time_point mStart;
    const std::vector<std::string> mRestart;   // bootsim, then the updater's command line
    const std::string mUpdaterLog;
    const std::vector<BootProgram> mBoot;
    std::mutex mJournalLock;
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mRebootPending = false;
    bool mPinged = false;
    bool mAnswered = false;
    bool mStoppingAnswered = false;
    unsigned mMisses = 0;
    bool mRunning = true;                       // between "IPC Stop Watchdog Event" and its start
    std::optional<Clock::time_point> mSilentSince;   // the last answer, first ping or restart
    Clock::time_point mArmedSince;              // the latest start or restart
    // Used on the thread of run() and after it; its waiters note ends.
    // Declared last, so that it is ended, and its threads joined, while
    // the journal they write to still stands.
    StartedProcesses mStarted;
};

int usage()
{
    fprintf(stderr, "usage: watchdog [--journal FILE] [--ping-ms MS] [--timeout-ms MS] [--updater-log LOG]\n"
                    "                [--boot-program PROGRAM_LOG PROGRAM]... [--restart BOOTSIM UPDATER [ARGUMENT...]]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string journalPath = Tolvane::boxPath(kDefaultJournal);
    unsigned pingMs = 30000;
    // Five pings unanswered.
    unsigned timeoutMs = 150000;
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
        } else if (option == "--timeout-ms") {
            char* end = nullptr;
            const unsigned long value = strtoul(argv[++i], &end, 10);
            if (!end || *end || value == 0 || value > 86400000)
                return usage();
            timeoutMs = static_cast<unsigned>(value);
        } else {
            return usage();
        }
    }
    // A time-out shorter than the period would reset a box whose updater
    // answers every ping.
    if (timeoutMs < pingMs)
        return usage();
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
    watchdog.run(pingMs, timeoutMs);
    signals.join();
    watchdog.announceStop();
    watchdog.endStarted();
    manager->unregisterListener(&watchdog);
    thread.shutdown();
    fclose(journal);
    return 0;
}
