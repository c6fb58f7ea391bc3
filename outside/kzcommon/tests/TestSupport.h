#pragma once

// Small helpers for the foundation's thread tests: every wait has a generous
// bound and ends as soon as its condition holds.

#include "kz/RefCount.h"
#include "pavotest/Gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kztest {

constexpr std::chrono::seconds kLongWait(10);

// Lines written from any thread, read by the test.
class Journal
{
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLines.push_back(line);
        mChanged.notify_all();
    }
    // True once at least n lines are there.
    bool waitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kLongWait, [&] { return mLines.size() >= n; });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLines;
    }
    std::string joined()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::string all;
        for (const std::string& l : mLines)
            all += (all.empty() ? "" : " ") + l;
        return all;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mLines;
};

// Holds a dispatcher's thread inside one event until the test opens it.
using Gate = pavo_test::Gate;

// Records its own end, so a test sees exactly when the last reference went.
class Probe : public Tolvane::RefCount
{
public:
    explicit Probe(Journal& journal, const std::string& name = "probe")
        : mJournal(journal), mName(name)
    {
    }

private:
    ~Probe() override { mJournal.add(mName + " gone"); }
    Journal& mJournal;
    std::string mName;
};

} // namespace kztest
