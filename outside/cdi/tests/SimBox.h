#pragma once

#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// A fresh simulated box for one test: its own root folder, a reset
// simulator, and the log lines collected.
class SimBox : public ::testing::Test
{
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
        logging_set_sink(nullptr, nullptr);
        sim().reset();
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    static cdisim::Simulator& sim() { return cdisim::Simulator::instance(); }
    const std::string& root() const { return mRoot; }
    std::string path(const std::string& node) const { return Tolvane::boxPath(node); }

    bool logged(int level, const std::string& message)
    {
        std::lock_guard<std::mutex> guard(mLogLock);
        for (const auto& line : mLog)
            if (line.first == level && line.second == message)
                return true;
        return false;
    }

    // poll() events of a descriptor right now.
    static short events(int fd)
    {
        pollfd p{fd, POLLIN | POLLPRI, 0};
        return poll(&p, 1, 0) > 0 ? p.revents : 0;
    }

private:
    static void collect(int level, const char*, const char*, int, const char* message, void* self)
    {
        SimBox* box = static_cast<SimBox*>(self);
        std::lock_guard<std::mutex> guard(box->mLogLock);
        box->mLog.emplace_back(level, message);
    }

    std::string mRoot;
    std::mutex mLogLock;
    std::vector<std::pair<int, std::string>> mLog;
};
