#pragma once

// What the media-transfer tests share: a simulated box of their own, a log
// capture, condition waits and a recorder of posted statuses.

#include "IStatusUpdateListener.h"
#include "StatusManager.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/Eventually.h"
#include "pavotest/LogCapture.h"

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
inline ::testing::Environment* const kBox =
    pavo_test::addBoxRoot("mediatransfer", [] { StatusManager::getInstance(false); });

inline bool eventually(const std::function<bool()>& condition, int ms = 10000)
{
    return pavo_test::eventually(condition, ms);
}

using pavo_test::LogCapture;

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
