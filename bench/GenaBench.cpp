// Delay from the answer to a SUBSCRIBE to the first NOTIFY of the new
// subscription: our event publisher (the test tree's Main service) beside a
// GUPnP device (the test RVU server's ClientOverride service), both on the
// loopback of a network namespace of the benchmark's own. Each round
// subscribes, notes when the answer's header is in and when the NOTIFY's
// header is in, answers the NOTIFY and unsubscribes; a negative delay is a
// NOTIFY that came before the answer. Needs the right to make a network
// namespace (root):
//   cmake --build build/bench --target gena_bench && build/bench/bin/gena_bench [rounds]

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OwnNetwork.h"
#include "PublishedTree.h"
#include "RawHttp.h"

using publish_test::ipv4;

namespace {

typedef std::chrono::steady_clock Clock;

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = ipv4("127.0.0.1", static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool sendAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there; false once the peer has closed.
bool readSome(int fd, std::string& into)
{
    char buffer[8192];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

// One subscription: the delay from the SUBSCRIBE answer's header to the
// first NOTIFY's header, in microseconds; false when either did not come
// within two seconds.
bool oneRound(int port, const std::string& eventPath, int callbackFd, int callbackPort, long& delayUs)
{
    const int subscribeFd = connectTo(port);
    if (subscribeFd < 0)
        return false;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    sendAll(subscribeFd, "SUBSCRIBE " + eventPath + " HTTP/1.1\r\nHOST: " + host + "\r\nCALLBACK: <http://127.0.0.1:" +
                             std::to_string(callbackPort) + "/cb>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n");
    std::string answerText;
    std::string notifyText;
    publish_test::HttpMessage answer;
    publish_test::HttpMessage notify;
    Clock::time_point answerAt;
    Clock::time_point notifyAt;
    bool answered = false;
    bool notified = false;
    int notifyFd = -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    while (!(answered && notified) && Clock::now() < deadline) {
        // Done sides are left out (a negative descriptor), so a closed one
        // does not wake the loop again and again.
        pollfd p[2] = {{answered ? -1 : subscribeFd, POLLIN, 0},
                       {notified ? -1 : (notifyFd < 0 ? callbackFd : notifyFd), POLLIN, 0}};
        if (poll(p, 2, 50) <= 0)
            continue;
        const Clock::time_point now = Clock::now();
        if ((p[0].revents & (POLLIN | POLLHUP)) && !answered) {
            readSome(subscribeFd, answerText);
            if (publish_test::parseMessage(answerText, answer)) {
                answered = true;
                answerAt = now;
            }
        }
        if ((p[1].revents & POLLIN) && !notified) {
            if (notifyFd < 0) {
                notifyFd = accept4(callbackFd, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            readSome(notifyFd, notifyText);
            if (publish_test::parseMessage(notifyText, notify)) {
                notified = true;
                notifyAt = now;
            }
        }
    }
    close(subscribeFd);
    if (notifyFd >= 0) {
        // The body, then the answer the publisher waits for.
        const size_t length = static_cast<size_t>(atol(notify.field("Content-Length").c_str()));
        while (notified && notify.body.size() < length) {
            pollfd p = {notifyFd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0 || !readSome(notifyFd, notifyText))
                break;
            publish_test::parseMessage(notifyText, notify);
        }
        sendAll(notifyFd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        close(notifyFd);
    }
    if (answer.status == 200) {
        publish_test::exchange("127.0.0.1", port,
                               "UNSUBSCRIBE " + eventPath + " HTTP/1.1\r\nHOST: " + host + "\r\nSID: " +
                                   answer.field("SID") + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                               2000);
    }
    if (!answered || !notified || answer.status != 200)
        return false;
    delayUs = std::chrono::duration_cast<std::chrono::microseconds>(notifyAt - answerAt).count();
    return true;
}

void measure(const char* name, int port, const std::string& eventPath, int rounds)
{
    const int callbackFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = ipv4("127.0.0.1", 0);
    socklen_t length = sizeof(local);
    if (bind(callbackFd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || listen(callbackFd, 16) != 0 ||
        getsockname(callbackFd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        fprintf(stderr, "%s: no callback socket\n", name);
        close(callbackFd);
        return;
    }
    std::vector<long> delays;
    int missed = 0;
    for (int i = 0; i < rounds; ++i) {
        long delay = 0;
        if (oneRound(port, eventPath, callbackFd, ntohs(local.sin_port), delay))
            delays.push_back(delay);
        else
            ++missed;
    }
    close(callbackFd);
    if (delays.empty()) {
        printf("%-8s no round completed (%d missed)\n", name, missed);
        return;
    }
    std::sort(delays.begin(), delays.end());
    const long median = delays[delays.size() / 2];
    const long p99 = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    printf("%-8s rounds %zu  missed %d  answer->NOTIFY median %.3f ms  p99 %.3f ms  min %.3f ms  max %.3f ms\n", name,
           delays.size(), missed, median / 1000.0, p99 / 1000.0, delays.front() / 1000.0, delays.back() / 1000.0);
}

// The GUPnP device in this namespace. Its output is read to the end by a
// thread of its own, so that its log lines never fill the pipe.
class GupnpDevice
{
public:
    ~GupnpDevice()
    {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        if (mReader.joinable())
            mReader.join();
    }

    // Its HTTP port, or 0 when it did not come up.
    int start()
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return 0;
        mPid = fork();
        if (mPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl("/usr/bin/python3", "python3", RVU_TEST_SERVER, "-i", "lo", "-a", "127.0.0.1", "-u",
                  "uuid:gena-bench", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        mReader = std::thread([this, fd = out[0]] { read(fd); });
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mPort != 0 || mEnded; });
        return mPort;
    }

private:
    void read(int fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
            if (mPort != 0)
                continue;
            text.append(buffer, static_cast<size_t>(n));
            const size_t ready = text.find("\"event\": \"ready\"");
            const size_t field = ready == std::string::npos ? ready : text.find("\"port\": ", ready);
            if (field != std::string::npos) {
                std::lock_guard<std::mutex> guard(mMutex);
                mPort = atoi(text.c_str() + field + 8);
                mChanged.notify_all();
            }
        }
        close(fd);
        std::lock_guard<std::mutex> guard(mMutex);
        mEnded = true;
        mChanged.notify_all();
    }

    pid_t mPid = -1;
    std::thread mReader;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::atomic<int> mPort{0};
    bool mEnded = false;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    StatusManager::getInstance(true);
    std::string why;
    if (!publish_test::enterOwnNetworkWithStack(why)) {
        fprintf(stderr, "gena_bench: %s\n", why.c_str());
        return 1;
    }
    pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
    controller->init(nullptr, Tolvane::vector<std::string>(), Tolvane::vector<std::string>());
    publish_test::TestRoot* root = new publish_test::TestRoot();
    controller->addRootDevice(root);
    measure("ours", controller->getTcpPort(), "/upnp/event/Main2", rounds);

    {
        GupnpDevice gupnp;
        const int gupnpPort = gupnp.start();
        if (gupnpPort > 0)
            measure("GUPnP", gupnpPort, "/ClientOverride/event", rounds);
        else
            printf("GUPnP    the device did not come up\n");
    }
    delete root;
    controller->shutdown();
    return 0;
}
