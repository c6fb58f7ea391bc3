#include "ControlServer.h"

#include "cdisim/Simulator.h"
#include "kz/Log.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

KZ_LOG_MODULE()

namespace cdisim {

namespace {

constexpr size_t kMaxCommand = 4096;
constexpr int kCommandTimeoutMs = 2000;   // a client that sends no line is dropped

// A process that a signal ends runs no exit handler, and its socket would
// stay behind as a box that seems to be there still. The handler may run at
// any moment, so it reads a path that is never written while published: a
// new path goes into the other slot first.
char gSocketPaths[2][sizeof(sockaddr_un::sun_path)];
std::atomic<int> gPublished{-1};   // the slot of the live socket; -1 none
std::atomic<pid_t> gOwner{0};      // a forked child must not remove its parent's

void removeSocketAndEnd(int signal)
{
    const int saved = errno;
    const int slot = gPublished.load();
    if (slot >= 0 && getpid() == gOwner.load())
        unlink(gSocketPaths[slot]);
    // Ends as the signal would have ended the process without us.
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    errno = saved;
}

// Only where the process left a signal at its default: a program's own
// handling, or a signal its parent made it ignore, stays as it is.
void removeSocketOnTerminatingSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction current;
            if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO))
                continue;
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = removeSocketAndEnd;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
    });
}

void publishSocketPath(const std::string& path)
{
    const int slot = gPublished.load() == 0 ? 1 : 0;
    memcpy(gSocketPaths[slot], path.c_str(), path.size() + 1);
    gOwner = getpid();
    gPublished = slot;
}

} // namespace

std::vector<std::string> splitWords(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

ControlServer::ControlServer(Simulator& sim, Tolvane::Selector& selector)
    : mSim(sim), mSelector(selector), mFd(-1)
{
}

ControlServer::~ControlServer()
{
    stop();
}

bool ControlServer::start(const std::string& path)
{
    stop();
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        KZ_LOG(2, "cdisim: control socket path too long: %s", path.c_str());
        return false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    unlink(path.c_str());

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        KZ_LOG(2, "cdisim: no control socket: %s", strerror(errno));
        return false;
    }
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
        KZ_LOG(2, "cdisim: cannot listen on %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    mFd = fd;
    mPath = path;
    publishSocketPath(path);
    removeSocketOnTerminatingSignals();
    mSelector.addListener(mFd, POLLIN, this, nullptr);
    return true;
}

void ControlServer::stop()
{
    if (mFd < 0)
        return;
    mSelector.removeListener(mFd, this);
    close(mFd);
    gPublished = -1;
    unlink(mPath.c_str());
    mFd = -1;
    mPath.clear();
}

void ControlServer::processFileEvents(int fd, short events, void*)
{
    if (fd != mFd || !(events & POLLIN))
        return;
    const int client = accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    // A tool that stops reading must not hold the simulator's thread for long.
    timeval limit{2, 0};
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    serve(client);
    close(client);
}

void ControlServer::serve(int client)
{
    std::string line;
    char buffer[256];
    while (line.find('\n') == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, kCommandTimeoutMs) <= 0)
            return;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
        if (line.size() > kMaxCommand) {
            const char tooLong[] = "error\ncommand too long\n";
            send(client, tooLong, sizeof tooLong - 1, MSG_NOSIGNAL);
            return;
        }
    }
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);

    std::string out;
    const bool ok = mSim.runCommand(line, out);
    std::string answer = ok ? "ok\n" : "error\n";
    answer += out;
    if (!out.empty() && out.back() != '\n')
        answer += '\n';
    size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
}

} // namespace cdisim
