#pragma once

#include "cdi/cdi_sys.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A fresh simulated box for one test: its own root folder, a reset
// simulator, and the log lines collected.
class SimBox : public ::testing::Test
{
public:
    // The bound of the waits on another thread: it only limits a failing
    // test, so it leaves room for a slow, loaded machine.
    static constexpr unsigned kBoundMs = 60000;

protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cdibox.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
        sim().reset();
        logging_set_sink(&SimBox::collect, this);
    }

    void TearDown() override
    {
        for (int fd : mFds)
            cdi_close(fd);
        mFds.clear();
        logging_set_sink(nullptr, nullptr);
        sim().reset();
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    static cdisim::Simulator& sim() { return cdisim::Simulator::instance(); }

    // Writes a file at a box path ("/platform.json"), making its folders.
    void writeBoxFile(const std::string& boxPath, const std::string& text) const
    {
        const std::filesystem::path file = mRoot + boxPath;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // The trace lines of one operation kind ("open", "close", "ioctl"...).
    static std::vector<std::string> traced(const std::string& op, const std::string& node = "")
    {
        std::vector<std::string> lines;
        for (const std::string& line : sim().traceLines(node))
            if (line.compare(0, op.size() + 1, op + " ") == 0)
                lines.push_back(line);
        return lines;
    }
    const std::string& root() const { return mRoot; }
    std::string path(const std::string& node) const { return Tolvane::boxPath(node); }

    // Opens a node read-write for the rest of the test: closed in TearDown
    // unless the test takes it out of mFds.
    int openNode(const std::string& node)
    {
        const int fd = cdi_open(path(node).c_str(), O_RDWR);
        EXPECT_GE(fd, 0) << node;
        mFds.push_back(fd);
        return fd;
    }

    bool logged(int level, const std::string& message)
    {
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const auto& line : mLog)
            if (line.first == level && line.second == message)
                return true;
        return false;
    }

    // Waits until the message has been logged at that level.
    bool waitForLog(int level, const std::string& message, unsigned timeoutMs = kBoundMs)
    {
        return waitForLines([&](const std::vector<std::pair<int, std::string>>& lines) {
            for (const auto& line : lines)
                if (line.first == level && line.second == message)
                    return true;
            return false;
        }, timeoutMs);
    }

    // Waits until done holds for the lines (level, message) logged so far;
    // done runs under the log's lock.
    bool waitForLines(const std::function<bool(const std::vector<std::pair<int, std::string>>&)>& done,
                      unsigned timeoutMs = kBoundMs)
    {
        std::unique_lock<std::mutex> lock(mLogLock);
        return mLogged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(mLog); });
    }

    // The messages logged at one level, in order.
    std::vector<std::string> loggedAt(int level)
    {
        std::lock_guard<std::mutex> guard(mLogLock);
        std::vector<std::string> messages;
        for (const auto& line : mLog)
            if (line.first == level)
                messages.push_back(line.second);
        return messages;
    }

    // poll() events of a descriptor right now.
    static short events(int fd)
    {
        pollfd p{fd, POLLIN | POLLPRI, 0};
        return poll(&p, 1, 0) > 0 ? p.revents : 0;
    }

    std::vector<int> mFds;   // opened by openNode

private:
    static void collect(int level, const char*, const char*, int, const char* message, void* self)
    {
        SimBox* box = static_cast<SimBox*>(self);
        std::lock_guard<std::mutex> guard(box->mLogLock);
        box->mLog.emplace_back(level, message);
        box->mLogged.notify_all();
    }

    std::string mRoot;
    std::mutex mLogLock;
    std::condition_variable mLogged;
    std::vector<std::pair<int, std::string>> mLog;
};

// A fresh box with one node open read-write and its model at hand, for the
// tests of a single device model. A test may close and reopen mFd itself.
template <class M>
class OneNodeBox : public SimBox
{
protected:
    explicit OneNodeBox(std::string node) : mNodeName(std::move(node)) {}

    void SetUp() override
    {
        SimBox::SetUp();
        mNode = sim().model<M>(mNodeName);
        ASSERT_NE(nullptr, mNode);
        mFd = cdi_open(path(mNodeName).c_str(), O_RDWR);
        ASSERT_GE(mFd, 0);
    }

    void TearDown() override
    {
        if (mFd >= 0)
            cdi_close(mFd);
        SimBox::TearDown();
    }

    M* mNode = nullptr;
    int mFd = -1;

private:
    const std::string mNodeName;
};
