#pragma once

// The DLNA test server (tools/dlna_test_server) on a free loopback port, with
// the folder it serves and the requests it logged. Stopped with the object.


#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "pavotest/ForkEndingWithTest.h"

namespace mediatransfer_test {

inline bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One logged request: its request line and its header lines in order.
struct LoggedRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;
};

class DlnaServer
{
public:
    // `root`: the folder served; a control FIFO beside the log releases drips.
    bool start(const std::string& root, std::string& why)
    {
        mRoot = root;
        mLog = root + "/requests.json";
        mControl = root + "/control";
        mkfifo(mControl.c_str(), 0600);
        int out[2];
        if (pipe(out) != 0) {
            why = "no pipe";
            return false;
        }
        mPid = pavo_test::forkEndingWithTest();   // a test that dies takes its server along
        if (mPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/usr/bin/python3", "python3", DLNA_TEST_SERVER, "--root", mRoot.c_str(), "--log", mLog.c_str(),
                  "--control", mControl.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char c[256];
            const ssize_t n = read(out[0], c, sizeof(c));
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        close(out[0]);
        const size_t port = line.find("\"port\": ");
        if (port == std::string::npos) {
            why = "the DLNA test server did not start: [" + line + "]";
            return false;
        }
        mPort = std::atoi(line.c_str() + port + 8);
        return true;
    }

    ~DlnaServer()
    {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        if (!mControl.empty())
            unlink(mControl.c_str());
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(mPort) + "/" + path;
    }

    // The FIFO whose lines release drips, for a test that keeps it open.
    const std::string& controlPath() const { return mControl; }

    // Lets a dripping answer send its next piece.
    void release()
    {
        const int fd = open(mControl.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)!write(fd, "go\n", 3);
            close(fd);
        }
    }

    std::vector<LoggedRequest> requests() const
    {
        std::vector<LoggedRequest> all;
        std::istringstream lines(readFile(mLog));
        std::string line;
        while (std::getline(lines, line)) {
            LoggedRequest logged;
            size_t at = line.find("\"request\": \"");
            if (at != std::string::npos)
                logged.requestLine = jsonString(line, at + 11);   // at the opening quote
            at = line.find("\"headers\": [");
            while (at != std::string::npos && (at = line.find("[\"", at + 1)) != std::string::npos) {
                std::string name = jsonString(line, at + 1);
                at = line.find("\", \"", at + 1 + name.size());
                if (at == std::string::npos)
                    break;
                logged.headers.emplace_back(name, jsonString(line, at + 3));
            }
            all.push_back(logged);
        }
        return all;
    }

    // The JSON string whose opening quote is at `at`, escapes undone.
    static std::string jsonString(const std::string& line, size_t at)
    {
        std::string text;
        for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i)
            text += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
        return text;
    }

    void clearLog() { std::ofstream(mLog, std::ios::trunc); }

private:
    std::string mRoot;
    std::string mLog;
    std::string mControl;
    pid_t mPid = -1;
    int mPort = 0;
};

} // namespace mediatransfer_test
