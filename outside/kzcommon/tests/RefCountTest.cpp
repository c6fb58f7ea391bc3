#include "kz/SmartPtr.h"
#include "kz/Mutex.h"
#include "kz/RefCount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Records its own end, so a test sees exactly when the last reference went.
class Probe : public Tolvane::RefCount
{
public:
    explicit Probe(std::string& log) : mLog(log) {}

protected:
    ~Probe() override { mLog += "gone "; }

private:
    std::string& mLog;
};

// Keeps itself alive: only an explicit delete ends it.
class Keeper : public Probe
{
public:
    using Probe::Probe;
    void onRefCountZero() override { ++zeroCalls; }
    void destroy() { delete this; }
    int zeroCalls = 0;
};

TEST(SmartPtr, LastReleaseDestroysOnce)
{
    std::string log;
    Probe* raw = new Probe(log);
    EXPECT_EQ(0, raw->getRefCount());
    {
        Tolvane::SmartPtr<Probe> a(raw);
        Tolvane::SmartPtr<Probe> b(a);
        EXPECT_EQ(2, raw->getRefCount());
    }
    EXPECT_EQ("gone ", log);
}

TEST(SmartPtr, SelfAssignmentKeepsObjectAndCount)
{
    std::string log;
    Tolvane::SmartPtr<Probe> p(new Probe(log));
    Probe* raw = p;
    p = p;
    p = raw;
    EXPECT_EQ("", log);
    EXPECT_EQ(1, raw->getRefCount());
    p = nullptr;
    EXPECT_EQ("gone ", log);
}

TEST(SmartPtr, OverriddenZeroHookIsNotDeleted)
{
    std::string log;
    Keeper* keeper = new Keeper(log);
    { Tolvane::SmartPtr<Keeper> p(keeper); }
    EXPECT_EQ(1, keeper->zeroCalls);
    EXPECT_EQ("", log);
    keeper->destroy();
    EXPECT_EQ("gone ", log);
}

// A thread that runs to the process's end (a server's selector) still counts
// references while exit() destroys the static objects, the process-wide
// count lock among them: counting must go on working after that.
TEST(RefCountDeathTest, CountingWorksAfterTheStaticObjectsAreDestroyed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Tolvane::Mutex::mCriticalSection.~Mutex();   // what exit() does to it
            std::string log;
            std::thread late([&log] { Tolvane::SmartPtr<Probe> p(new Probe(log)); });
            late.join();
            std::_Exit(log == "gone " ? 0 : 1);   // no second destruction
        },
        ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
}

} // namespace
