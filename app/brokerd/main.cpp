#include "Brokerd.h"
#include "SettingsFileLock.h"
#include "SettingsLocation.h"

#include "kz/Log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace {

Brokerd* gBrokerd = nullptr;
volatile sig_atomic_t gTermSignal = 0;
int gSignalPipe[2] = {-1, -1};   // never closed: a late signal still has somewhere to write

// SIGTERM. Runs on whichever thread the signal lands, so it only notes the
// signal and wakes the hub's poll loop; the hub is stopped and deleted on
// the main thread once the loop has ended.
void cleanup(int signal)
{
    const int saved = errno;
    gTermSignal = signal;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// SIGABRT and SIGSEGV: the state of the process is unknown (the log's own
// lock may be held), so the line goes straight to the standard error.
void handleSignal(int signal)
{
    static const char abrt[] = "<0> Brokerd exiting on SIGABRT\n";
    static const char segv[] = "<0> Brokerd exiting on SIGSEGV\n";
    if (signal == SIGABRT) {
        [[maybe_unused]] ssize_t w = write(STDERR_FILENO, abrt, sizeof abrt - 1);
    } else {
        [[maybe_unused]] ssize_t w = write(STDERR_FILENO, segv, sizeof segv - 1);
    }
    // Ends as the signal's own default ends a process (a core where kept).
    ::signal(signal, SIG_DFL);
    raise(signal);
}

bool installHandlers()
{
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        KZ_LOG(0, "Failed to create signal pipe: %s", strerror(errno));
        return false;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = cleanup;
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = handleSignal;
    sigaction(SIGABRT, &action, nullptr);
    sigaction(SIGSEGV, &action, nullptr);
    return true;
}

void printUsage(FILE* to)
{
    fprintf(to, "usage: brokerd\n"
                "The box's status and settings broker: shares statuses, events, timers and\n"
                "counters between the box's processes on TCP ports 5555 to 5558 and keeps the\n"
                "settings file in the storage folder. It takes no options; SIGTERM stops it.\n");
}

// Why the settings file could not be claimed, in the words a reader of the
// log needs to mend it.
void reportUnclaimedSettings(const std::string& folder, int error)
{
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        KZ_LOG(0, "Settings folder %s does not exist, exiting", folder.c_str());
    else if (error == EWOULDBLOCK)
        KZ_LOG(0, "Settings file in %s is held by another writer, exiting", folder.c_str());
    else
        KZ_LOG(0, "Cannot claim the settings file in %s (%s), exiting", folder.c_str(), strerror(error));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const std::string word = argv[1];
        if (argc == 2 && (word == "-h" || word == "--help")) {
            printUsage(stdout);
            return 0;
        }
        fprintf(stderr, "brokerd: unexpected argument '%s'\n", argv[1]);
        printUsage(stderr);
        return 2;
    }
    logging_enable_syslog(1);
    if (!installHandlers())
        return 1;

    // The broker writes the settings file for its whole life; a second
    // writer (another broker, a file-backed settings manager) would silently
    // undo its saves.
    static pavo_settings::SettingsFileLock settingsClaim;
    const std::string folder = pavo_settings::storageFolder();
    int error = 0;
    if (!settingsClaim.tryLock(folder, &error)) {
        reportUnclaimedSettings(folder, error);
        return 1;
    }

    gBrokerd = new Brokerd;
    KZ_LOG(0, "Starting Brokerd");
    gBrokerd->setStopDescriptor(gSignalPipe[0]);

    // The main thread waits here for the life of the daemon.
    if (!gBrokerd->start()) {
        // Serving nothing while the clients wait for us would look like a
        // hang; a supervisor sees this status instead.
        KZ_LOG(0, "Brokerd could not set up its sockets, exiting");
        delete gBrokerd;
        gBrokerd = nullptr;
        return 1;
    }
    if (gTermSignal != 0) {
        KZ_LOG(0, "Received signal [%d] for the Brokerd application, stopping Brokerd",
               static_cast<int>(gTermSignal));
        gBrokerd->stop();
        delete gBrokerd;
        gBrokerd = nullptr;
        return 1;
    }
    delete gBrokerd;
    gBrokerd = nullptr;
    return 0;
}
