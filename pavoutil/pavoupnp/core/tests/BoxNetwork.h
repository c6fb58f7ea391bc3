#pragma once

// Two network namespaces joined by a veth pair, as a box and another host on
// its network: the box's eth0 (192.0.2.10, a fixed MAC) and the peer's peer0
// (192.0.2.20). A second pair can join them on a second network: eth1
// (198.51.100.10) and peer1 (198.51.100.20). Processes run in either with
// "ip netns exec"; sockets of the test itself are opened in the peer with
// inPeer().

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pavotest/ForkEndingWithTest.h"

namespace publish_test {

inline int runQuiet(const std::string& command)
{
    const int rc = system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string runCapture(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

class BoxNetwork
{
public:
    static constexpr const char* kBoxAddress = "192.0.2.10";
    static constexpr const char* kPeerAddress = "192.0.2.20";
    static constexpr const char* kBoxMac = "02:11:22:33:44:55";
    static constexpr const char* kBoxSecondAddress = "198.51.100.10";
    static constexpr const char* kPeerSecondAddress = "198.51.100.20";

    // False (with the reason) when namespaces cannot be made here.
    bool create(std::string& why)
    {
        static int counter = 0;
        const std::string tag = std::to_string(getpid()) + "n" + std::to_string(counter++);
        mBox = "upnpbox" + tag;
        mPeer = "upnppeer" + tag;
        if (runQuiet("ip netns add " + mBox) != 0 || runQuiet("ip netns add " + mPeer) != 0) {
            why = "cannot create network namespaces";
            return false;
        }
        const std::string box = "ip -n " + mBox + " ";
        const std::string peer = "ip -n " + mPeer + " ";
        const bool ok = runQuiet(box + "link set lo up") == 0 && runQuiet(peer + "link set lo up") == 0 &&
                        runQuiet(box + "link add eth0 type veth peer name peer0 netns " + mPeer) == 0 &&
                        runQuiet(box + "link set eth0 address " + kBoxMac) == 0 &&
                        runQuiet(box + "addr add " + kBoxAddress + "/24 dev eth0") == 0 &&
                        runQuiet(peer + "addr add " + kPeerAddress + "/24 dev peer0") == 0 &&
                        runQuiet(box + "link set eth0 up") == 0 && runQuiet(peer + "link set peer0 up") == 0;
        if (!ok)
            why = "cannot set up the veth pair";
        return ok;
    }

    // After create(): the second network, each host with an address on it.
    bool addSecondNetwork(std::string& why)
    {
        const std::string box = "ip -n " + mBox + " ";
        const std::string peer = "ip -n " + mPeer + " ";
        const bool ok = runQuiet(box + "link add eth1 type veth peer name peer1 netns " + mPeer) == 0 &&
                        runQuiet(box + "addr add " + kBoxSecondAddress + "/24 dev eth1") == 0 &&
                        runQuiet(peer + "addr add " + kPeerSecondAddress + "/24 dev peer1") == 0 &&
                        runQuiet(box + "link set eth1 up") == 0 && runQuiet(peer + "link set peer1 up") == 0;
        if (!ok)
            why = "cannot set up the second veth pair";
        return ok;
    }

    ~BoxNetwork()
    {
        if (!mBox.empty())
            runQuiet("ip netns del " + mBox);
        if (!mPeer.empty())
            runQuiet("ip netns del " + mPeer);
    }

    const std::string& box() const { return mBox; }
    const std::string& peer() const { return mPeer; }
    std::string inBox(const std::string& command) const { return "ip netns exec " + mBox + " " + command; }
    std::string inPeer(const std::string& command) const { return "ip netns exec " + mPeer + " " + command; }

    // Runs `work` with the calling thread in the peer's namespace; sockets
    // it opens stay there.
    bool inPeer(const std::function<void()>& work) const
    {
        const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there = open(("/var/run/netns/" + mPeer).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = home >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0;
        if (entered)
            work();
        const bool back = home >= 0 && setns(home, CLONE_NEWNET) == 0;
        if (home >= 0)
            close(home);
        if (there >= 0)
            close(there);
        return entered && back;
    }

private:
    std::string mBox;
    std::string mPeer;
};

// A program in a namespace whose standard output is read line by line.
class Program
{
public:
    ~Program() { stop(); }

    bool start(const std::vector<std::string>& argv, const std::string& boxRoot, const std::string& errorLog)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        // Goes with the test, even when a sanitizer ends it early.
        mPid = pavo_test::forkEndingWithTest();
        if (mPid == 0) {
            dup2(out[1], 1);
            const int log = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (log >= 0)
                dup2(log, 2);
            setenv("PAVO_BOX_ROOT", boxRoot.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        mOut = out[0];
        mReader = std::thread([this] { read(); });
        return mPid > 0;
    }

    // Waits for a line that starts with `prefix`; false after `timeoutMs`.
    bool waitForLine(const std::string& prefix, int timeoutMs, std::string* line = nullptr)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        bool found = false;
        mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& l : mLines) {
                if (l.compare(0, prefix.size(), prefix) == 0) {
                    if (line)
                        *line = l;
                    found = true;
                }
            }
            return found || mEnded;
        });
        return found;
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mLines;
    }

    // For a program that ends by itself: waits up to `timeoutMs` for its output
    // to close (it has exited) and gives its exit status; stops it and gives -1
    // when it is still running then.
    int waitForExit(int timeoutMs)
    {
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mEnded; });
        }
        return stop();
    }

    // SIGTERM and the exit status; -1 when it did not end by itself.
    int stop()
    {
        if (mPid <= 0)
            return mStatus;
        kill(mPid, SIGTERM);
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (mReader.joinable())
            mReader.join();
        close(mOut);
        return mStatus;
    }

private:
    void read()
    {
        std::string partial;
        char buffer[1024];
        for (;;) {
            const ssize_t n = ::read(mOut, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            partial.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = partial.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> guard(mMutex);
                mLines.push_back(partial.substr(0, eol));
                partial.erase(0, eol + 1);
                mChanged.notify_all();
            }
        }
        std::lock_guard<std::mutex> guard(mMutex);
        mEnded = true;
        mChanged.notify_all();
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mStatus = -1;
    bool mEnded = false;
    std::thread mReader;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

} // namespace publish_test
