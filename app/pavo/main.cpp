// The client application's entry, and its signal handling.
//
// A signal handler may interrupt any thread while it holds any lock, so the
// handlers here take none: they hand the signal to the notifier thread
// through a pipe and wait on a second pipe, with a bound, for it to have sent
// the broker notice. The notifier waits at most a second for the broker; a
// dying process never hangs on it.
//
// A signal sent by another process need not stop the thread it lands on,
// and must not: that thread may hold the lock the notice needs (the log's,
// a dispatcher queue's), and the notice would then wait out the bound and be
// lost. The handler only passes such a signal to the ender thread, which
// holds nothing, and returns; the ender waits for the notice and ends the
// process. A fault or an abort() of our own must stop its thread, so it
// waits in the handler.

#include "PavoApp.h"
#include "PavoAppArgs.h"

#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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
int gToEnder[2] = {-1, -1};

// Longer than the notifier's own waits: the low-power answer or the broker's.
constexpr int kHandlerWaitMs = 1500;

// Writes what the handler has to say; write(2) is async-signal-safe, the
// log is not.
void say(const char* text)
{
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

// Has the notice sent, waiting at most kHandlerWaitMs, then ends the
// process as the signal asks. Async-signal-safe.
void noticeAndEnd(int signal)
{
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
    // Let it through to this thread as well: a handler blocks its own
    // signal, the ender every signal.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), signal);
}

// Sent to the process (kill, sigqueue), not raised by a thread for itself
// (a fault, abort(), raise()).
bool fromOutside(const siginfo_t* info)
{
    return info && (info->si_code == SI_USER || info->si_code == SI_QUEUE);
}

void handleSignal(int signal, siginfo_t* info, void*)
{
    const int saved = errno;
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
    if (fromOutside(info) && gToEnder[1] >= 0) {
        const unsigned char code = static_cast<unsigned char>(signal);
        if (write(gToEnder[1], &code, 1) == 1) {
            errno = saved;
            return;
        }
    }
    noticeAndEnd(signal);
    errno = saved;
}

// Ends the process for a signal sent from outside, on a thread of its own
// that holds no lock and that no signal interrupts.
void* ender(void*)
{
    for (;;) {
        unsigned char code = 0;
        const ssize_t n = read(gToEnder[0], &code, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return nullptr;
        noticeAndEnd(code);
    }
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
        // Without the ender, a signal from outside waits in its handler.
        if (gToNotifier[1] >= 0 && pipe2(gToEnder, O_CLOEXEC) == 0) {
            if (pthread_create(&thread, nullptr, ender, nullptr) == 0)
                pthread_detach(thread);
            else
                gToEnder[1] = -1;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGUSR2, SIGABRT, SIGSEGV})
        sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    installSignalHandling();
    pavoapp::PavoAppArgs args;
    pavoapp::PavoApp* app = new pavoapp::PavoApp();   // lives as long as the process
    gApp = app;
    args.Parse(argc, argv);
    // The console log is read as it comes, by a developer or a test.
    if (args.consoleLog)
        setvbuf(stdout, nullptr, _IOLBF, 0);
    const int result = app->run(args);
    app->shutdown();
    return result;
}
