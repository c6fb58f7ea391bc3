// The client application's entry, and its signal handling.
//
// A signal handler may interrupt any thread while it holds any lock, so the
// handlers here take none: they hand the signal to the notifier thread
// through a pipe and wait on a second pipe, with a bound, for it to have sent
// the broker notice. The notifier waits at most a second for the broker; a
// dying process never hangs on it.
//
// A signal another process sends may land on any thread, also one that
// holds the log's or the broker link's lock, which the notifier needs: the
// handler passes such a signal on to the catcher thread, which holds
// nothing, and returns. A fault or an abort runs the handler on the thread
// where it happens (a fault cannot be passed on: it must be handled there).

#include "PavoApp.h"
#include "PavoAppArgs.h"

#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace {

std::atomic<pavoapp::PavoApp*> gApp{nullptr};
int gToNotifier[2] = {-1, -1};
int gFromNotifier[2] = {-1, -1};
std::atomic<pid_t> gCatcher{0};   // the catcher thread's id, once it runs

// Longer than the notifier's own waits: the low-power answer or the broker's.
constexpr int kHandlerWaitMs = 1500;

// Writes what the handler has to say; write(2) is async-signal-safe, the
// log is not.
void say(const char* text)
{
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

pid_t currentThread()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void handleSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
    const pid_t catcher = gCatcher.load();
    const bool fromElsewhere = info && info->si_code <= 0 && info->si_pid != getpid();
    if (fromElsewhere && catcher > 0 && currentThread() != catcher) {
        syscall(SYS_tgkill, getpid(), catcher, signal);
        errno = saved;
        return;
    }
    switch (signal) {
    case SIGUSR2:
        say("SIGTEMP detected, notifying updater to enter Low Power before exiting\n");
        break;
    case SIGABRT:
        say("Pavo exiting on SIGABRT\n");
        break;
    case SIGSEGV:
        say("Pavo exiting on SIGSEGV\n");
        break;
    default:
        errno = saved;
        return;
    }
    if (gApp.load() && gToNotifier[1] >= 0) {
        const unsigned char code = static_cast<unsigned char>(signal);
        if (write(gToNotifier[1], &code, 1) == 1) {
            struct pollfd done = {gFromNotifier[0], POLLIN, 0};
            if (poll(&done, 1, kHandlerWaitMs) == 1) {
                unsigned char ack;
                ssize_t ignored = read(gFromNotifier[0], &ack, 1);
                (void)ignored;
            }
        }
    }
    if (signal == SIGUSR2)
        _exit(1);
    // End as the process would have without the handler, core dump included.
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    kill(getpid(), signal);
    errno = saved;
}

// Sends the broker notices for the handlers, on a thread of its own that no
// signal interrupts.
void* notifier(void*)
{
    for (;;) {
        unsigned char code = 0;
        const ssize_t n = read(gToNotifier[0], &code, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return nullptr;
        pavoapp::PavoApp* app = gApp.load();
        if (app) {
            if (code == SIGUSR2)
                app->notifyLowPowerIpc();
            else if (code == SIGABRT)
                app->notifyAbort();
            else if (code == SIGSEGV)
                app->notifySegfault();
        }
        const unsigned char ack = code;
        ssize_t ignored = write(gFromNotifier[1], &ack, 1);
        (void)ignored;
    }
}

// Takes the signals other processes send, holding nothing.
void* catcher(void*)
{
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    gCatcher = currentThread();
    for (;;)
        pause();
}

void installSignalHandling()
{
    if (pipe2(gToNotifier, O_CLOEXEC) != 0 || pipe2(gFromNotifier, O_CLOEXEC) != 0) {
        KZ_LOG(1, "pavo: no pipes for the signal notifier (%s); signals end the process without notices",
               strerror(errno));
        gToNotifier[1] = -1;
    } else {
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, notifier, nullptr) == 0)
            pthread_detach(thread);
        else
            gToNotifier[1] = -1;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGUSR2, SIGABRT, SIGSEGV})
        sigaction(signal, &action, nullptr);

    pthread_t thread;
    if (pthread_create(&thread, nullptr, catcher, nullptr) == 0)
        pthread_detach(thread);
}

} // namespace

int main(int argc, char** argv)
{
    installSignalHandling();
    pavoapp::PavoAppArgs args;
    // Read before the application object, which waits for the broker: a
    // call for help or a command line we do not take ends here, having
    // started nothing. A refused value (an empty interface) starts all the
    // same, on the defaults.
    args.Parse(argc, argv);
    if (args.helpRequested())
        return 0;
    if (args.usageError())
        return 2;
    pavoapp::PavoApp* app = new pavoapp::PavoApp();   // lives as long as the process
    gApp = app;
    // The console log is read as it comes, by a developer or a test.
    if (args.consoleLog)
        setvbuf(stdout, nullptr, _IOLBF, 0);
    const int result = app->run(args);
    app->shutdown();
    return result;
}
