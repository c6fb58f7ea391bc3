// The diagnostics daemon's entry and its signal handling.
//
// A signal handler may interrupt any thread while it holds any lock, so the
// handlers here do only what is safe there. SIGTERM may land on any thread
// (some are started before main): its handler only hands the signal through
// a pipe to the signal thread, which logs, tears the daemon down with stop()
// and ends the process with status 1. A fault or an abort is handled where
// it happens: the handler writes its line and ends the process by the same
// signal, core dump included.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "Kdx.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

std::atomic<pavo_kdx::KdxControl*> gControl{nullptr};
std::atomic<bool> gStoppingOnSignal{false};
int gSignalPipe[2] = {-1, -1};

// write(2) is async-signal-safe; the log is not.
void say(const char* text)
{
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

void passOn(int signal)
{
    const int saved = errno;
    const unsigned char code = static_cast<unsigned char>(signal);
    ssize_t ignored = write(gSignalPipe[1], &code, 1);
    (void)ignored;
    errno = saved;
}

} // namespace

void handleSignal(int signal)
{
    const int saved = errno;
    say(signal == SIGSEGV ? "KDX exiting on SIGSEGV\n" : "KDX exiting on SIGABRT\n");
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    kill(getpid(), signal);
    errno = saved;
}

// On the signal thread.
void cleanup(int signal)
{
    KZ_LOG(1, "Received signal [%d] for the KDX applicaiton, stopping KDX", signal);
    gStoppingOnSignal = true;
    if (pavo_kdx::KdxControl* control = gControl.load())
        control->stop();
    exit(1);
}

namespace {

void* signalThread(void*)
{
    for (;;) {
        unsigned char code = 0;
        const ssize_t n = read(gSignalPipe[0], &code, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return nullptr;
        cleanup(code);
    }
}

void installSignalHandling()
{
    pthread_t thread;
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0 || pthread_create(&thread, nullptr, signalThread, nullptr) != 0) {
        KZ_LOG(1, "kdx: no signal thread (%s); SIGTERM ends the process without the teardown", strerror(errno));
    } else {
        pthread_detach(thread);
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = passOn;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    sigaction(SIGSEGV, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    logging_enable_syslog(1);
    // One option, for tests that need a runaway script ended soon.
    unsigned scriptLimitMs = pavo_kdx::LogWatchHandler::kScriptLimitMs;
    const char* const limitOption = "--log-script-limit-ms=";
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const bool isLimit = strncmp(argv[i], limitOption, strlen(limitOption)) == 0;
        const char* value = argv[i] + (isLimit ? strlen(limitOption) : 0);
        errno = 0;
        const unsigned long limit = isLimit && *value >= '0' && *value <= '9' ? strtoul(value, &end, 10) : 0;
        if (!isLimit || !end || *end != '\0' || errno != 0 || limit == 0 || limit > 3600000) {
            KZ_LOG(1, "kdx: unknown argument [%s]; the one option is %sMS (1 to 3600000)", argv[i], limitOption);
            return 2;
        }
        scriptLimitMs = static_cast<unsigned>(limit);
    }

    if (!gPlatform.hasKdxSupport()) {
        KZ_LOG(2, "This platform does not support KDX");
        return 0;
    }
    installSignalHandling();

    pavo_kdx::KdxControl* control = new pavo_kdx::KdxControl(scriptLimitMs);   // lives as long as the process
    gControl = control;

    const pid_t pid = getpid();
    errno = 0;
    const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    KZ_LOG(2, "kdx process %d prio %d", pid, priority);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(pid), priority + 5) != 0)
        KZ_LOG(2, "kdx process %d: cannot lower its priority: %s", pid, strerror(errno));
    KZ_LOG(2, "kdx process %d adjusted prio %d", pid, getpriority(PRIO_PROCESS, static_cast<id_t>(pid)));

    KZ_LOG(1, "Starting KDX Control");
    control->start();
    // A stop on SIGTERM ends the process with its own status: wait for it.
    while (gStoppingOnSignal)
        pause();
    return 0;
}
