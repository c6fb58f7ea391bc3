#pragma once

// What the media-transfer tests share: a simulated box of their own, a log
// capture, condition waits and a recorder of posted statuses.

#include "IStatusUpdateListener.h"
#include "StatusManager.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mediatransfer_test {

// Every test binary runs on a simulated box of its own, and its process's
// status manager is the in-process one (InProcessStatusManager.cpp), so
// nothing reads or posts outside the test.
class BoxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/mediatransfer-box-XXXXXX";
        const char* root = mkdtemp(pattern);
        ASSERT_NE(nullptr, root);
        mRoot = root;
        Tolvane::setBoxRoot(mRoot);
        StatusManager::getInstance(false);
    }
    void TearDown() override
    {
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        if (!mRoot.empty())
            std::filesystem::remove_all(mRoot, ignored);
    }

private:
    std::string mRoot;
};

inline ::testing::Environment* const kBox = ::testing::AddGlobalTestEnvironment(new BoxEnvironment);

// Polls a condition until it holds or the bound runs out.
inline bool eventually(const std::function<bool()>& condition, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Collects log lines while it lives.
class LogCapture
{
public:
    LogCapture() { logging_set_sink(&LogCapture::sink, this); }
    ~LogCapture() { logging_set_sink(nullptr, nullptr); }

    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const std::string& line : mLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        LogCapture* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mLines.push_back(message);
    }

    mutable std::mutex mLock;
    std::vector<std::string> mLines;
};

// Every value posted to the keys it follows, in order, from its
// registration on.
class StatusRecorder final : public IStatusUpdateListener
{
public:
    explicit StatusRecorder(const StatusKeys& keys) : mThread("StatusRecorder")
    {
        StatusManager* manager = StatusManager::getInstance(false);
        manager->registerListener(this, &mThread);
        StatusKeys followed = keys;
        followed.push_back(kSettleKey);
        manager->registerForStatus(this, followed);
        // What the keys held before is not what the test posts.
        settle();
        clear();
    }
    ~StatusRecorder() override
    {
        StatusManager::getInstance(false)->unregisterListener(this);
        mThread.shutdown();
    }

    void notifyStatusChanged(StatusMap values) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& value : values)
            mPosted[value.first].push_back(value.second);
    }

    // Waits until everything posted before the call has reached the recorder.
    std::vector<std::string> posted(const std::string& key)
    {
        settle();
        std::lock_guard<std::mutex> guard(mLock);
        return mPosted[key];
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPosted.clear();
    }

    static constexpr const char* kSettleKey = "MediaTransferTest.Settle";

private:
    // Statuses reach the recorder in posting order: once a marker posted now
    // has come, so has everything posted before it.
    void settle()
    {
        const std::string marker = "settled-" + std::to_string(++mSettles);
        StatusManager::getInstance(false)->postStatus(kSettleKey, marker);
        EXPECT_TRUE(eventually([&] { return last(kSettleKey) == marker; }));
    }
    std::string last(const std::string& key)
    {
        std::lock_guard<std::mutex> guard(mLock);
        const auto it = mPosted.find(key);
        return it == mPosted.end() || it->second.empty() ? std::string() : it->second.back();
    }

    std::mutex mLock;
    int mSettles = 0;
    std::map<std::string, std::vector<std::string>> mPosted;
    Tolvane::EventThread mThread;
};

} // namespace mediatransfer_test
