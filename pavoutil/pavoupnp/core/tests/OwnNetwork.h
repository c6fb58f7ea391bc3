#pragma once

// A network namespace of the test's own with its loopback up, so that fixed
// ports and the stack's sockets meet nothing else on the machine; programs
// the test starts afterwards are born there too.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "Controller.h"
#include "StatusManager.h"
#include "WebServer.h"
#include "kz/EventAgent.h"

namespace publish_test {

// Runs a piece of work on the stack's thread and waits for it.
inline void onStack(std::function<void()> work)
{
    struct Job {
        std::function<void()> work;
        void run() { work(); }
    };
    Job job{std::move(work)};
    (new Tolvane::SyncEventAgent0<Job>(&job, &Job::run))->send(pavo_http::WebServer::getSingleton()->getSelector());
}

inline bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

// Moves the calling thread into a fresh network namespace with the loopback
// up; false (with the reason) when that cannot be done here.
inline bool enterOwnNetwork(std::string& why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare: ") + strerror(errno);
        return false;
    }
    if (!loopbackUp()) {
        why = "loopback could not be set up";
        return false;
    }
    return true;
}

// As enterOwnNetwork, and moves the stack's thread, which opens every socket
// of the stack, along.
inline bool enterOwnNetworkWithStack(std::string& why)
{
    if (!enterOwnNetwork(why))
        return false;
    const int ns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int moved = -1;
    if (ns >= 0) {
        onStack([&] { moved = setns(ns, CLONE_NEWNET); });
        close(ns);
    }
    if (moved != 0)
        why = "stack thread could not be moved";
    return moved == 0;
}

// Starts the stack in a network namespace of the process's own, the first
// time it is asked; later calls give the first one's answer.
inline bool startStackInOwnNetwork(std::string& why)
{
    static bool ready = false;
    static std::string firstWhy;
    if (!ready && firstWhy.empty()) {
        // The stub: a failure event must not wait for a broker here.
        StatusManager::getInstance(true);
        if (enterOwnNetworkWithStack(firstWhy)) {
            pavo_upnp::Controller::getInstance()->init(nullptr, Tolvane::vector<std::string>(),
                                                       Tolvane::vector<std::string>());
            ready = true;
        }
    }
    why = firstWhy;
    return ready;
}

} // namespace publish_test
