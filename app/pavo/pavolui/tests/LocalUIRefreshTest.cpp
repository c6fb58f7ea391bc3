// Settings refresh, factory reset, the download count and the reset
// provider on a simulated box: the refresh events of a settings push, the
// files a reset removes or keeps, the updater answering the count request
// early, late or never on the test clock, the server's Reset and Restart
// elements ending themselves, and a shut-down that comes while the long
// power hold waits for the updater or while its reset runs.

#include "LuiKeysBox.h"

#include "ResetProvider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>

using namespace lui_test;

namespace {

const char kCompleted[] = "Settings Refresh Completed Event";
const char kError[] = "Settings Refresh Error Event";

// Notes the refresh events the local UI posts, as "NAME=VALUE".
class RefreshListener final : public IStatusUpdateListener
{
public:
    explicit RefreshListener(lui_test::Journal* journal) : mJournal(journal), mThread("test::refresh")
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->registerListener(this, &mThread);
        status->registerForEvent(this, EventKeys{kCompleted, kError});
    }
    ~RefreshListener() override
    {
        StatusManager* status = StatusManager::getInstance(false);
        status->unregisterForEvent(this, EventKeys{kCompleted, kError});
        status->unregisterListener(this);
    }
    void notifyEventPosted(std::string name, std::string value) override
    {
        mJournal->note(name + "=" + value);
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mHeard;
        }
        mChanged.notify_all();
    }
    bool waitForEvents(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mHeard >= count; });
    }

private:
    lui_test::Journal* mJournal;
    std::mutex mLock;
    std::condition_variable mChanged;
    int mHeard = 0;
    Tolvane::EventThread mThread;
};

} // namespace

class LocalUIRefreshTest : public LuiKeysBox
{
protected:
    void SetUp() override
    {
        LuiKeysBox::SetUp();
        if (HasFatalFailure())
            return;
        mOther = new RefreshingProvider("Other", mUI.get(), &mJournal);
        mUI->registerProvider(mOther.get());
    }

    void TearDown() override
    {
        mOther = nullptr;
        LuiKeysBox::TearDown();
    }

    // What a factory reset takes away: the server files and a setting.
    void giveTheBoxAPast()
    {
        for (const char* name : {"server_rid.dat", "defaultserver"})
            std::ofstream(storageFile(name)) << name;
        mScripted->Set("Some.Setting", "x");
    }

    // The front panel's power key held five seconds on the test clock: the
    // count, the reset and the reboot go to the reboot thread.
    void holdPowerFiveSeconds()
    {
        press(Keys::kKeyPower, Keys::kInputSourceFrontPanel);
        mClock->advance(5000);
        release(Keys::kKeyPower, Keys::kInputSourceFrontPanel);
    }

    std::string status(const std::string& key)
    {
        StatusManager::getInstance(false)->sync(10000);
        return StatusManager::getInstance(false)->getClientInfoValue(key);
    }

    // Everything the status manager carries has arrived.
    std::string settledJournal()
    {
        StatusManager::getInstance(false)->sync(10000);
        drainLui();
        return mJournal.take();
    }

    Tolvane::SmartPtr<RefreshingProvider> mOther;
};

TEST_F(LocalUIRefreshTest, APushedRefreshReachesEveryProviderAndReportsOnlyASavedResult)
{
    RefreshListener listener(&mJournal);
    StatusManager::getInstance(false)->sync(10000);
    mUI->handleSettingsRefreshStarted();
    EXPECT_TRUE(mUI->isSettingRefreshInProgress());
    mUI->handleSettingsRefreshApply();
    ASSERT_TRUE(listener.waitForEvents(1));
    EXPECT_EQ("KeyScreens refresh false on pavo::rvu; Other refresh false on pavo::rvu; settings save; " +
                  std::string(kCompleted) + "=",
              settledJournal());

    mScripted->failSave = true;
    mUI->handleSettingsRefreshApply();
    ASSERT_TRUE(listener.waitForEvents(2));
    EXPECT_EQ("KeyScreens refresh false on pavo::rvu; Other refresh false on pavo::rvu; settings save; " +
                  std::string(kError) + "=Failed to save settings",
              settledJournal());
    EXPECT_TRUE(mUI->isSettingRefreshInProgress());   // apply leaves the flag alone
    mUI->handleSettingsRefreshFinished();
    EXPECT_FALSE(mUI->isSettingRefreshInProgress());
}

TEST_F(LocalUIRefreshTest, AFactoryResetRemovesTheServerFilesAfterResettingEveryProvider)
{
    for (const char* name : {"server_rid.dat", "defaultserver", "hibernate.keep"})
        std::ofstream(storageFile(name)) << name;
    mScripted->Set("Some.Setting", "x");
    mUI->resetToFactoryDefaults();
    EXPECT_EQ("settings reset; settings save; KeyScreens refresh true on pavo::rvu; Other refresh true on pavo::rvu; "
              "KeyScreens factory on pavo::rvu; Other factory on pavo::rvu",
              mJournal.take());
    EXPECT_FALSE(std::filesystem::exists(storageFile("server_rid.dat")));
    EXPECT_FALSE(std::filesystem::exists(storageFile("defaultserver")));
    EXPECT_TRUE(std::filesystem::exists(storageFile("hibernate.keep")));
    EXPECT_EQ("", mScripted->value("Some.Setting"));

    // Missing files are no error; failed steps are logged and the reset goes on.
    mScripted->failReset = true;
    mScripted->failSave = true;
    mUI->resetToFactoryDefaults();
    EXPECT_EQ("settings reset; settings save; KeyScreens refresh true on pavo::rvu; Other refresh true on pavo::rvu; "
              "KeyScreens factory on pavo::rvu; Other factory on pavo::rvu",
              mJournal.take());
    EXPECT_TRUE(logged(0, "LocalUI: the settings did not go back to their defaults, the reset goes on"));
    EXPECT_TRUE(logged(0, "LocalUI: the default settings could not be saved, the reset goes on"));
}

TEST_F(LocalUIRefreshTest, TheDownloadCountClearsWhenTheUpdaterAnswersEarlyOrLateAndStaysWhenItNeverDoes)
{
    struct Case {
        const char* name;
        int answerOn;        // 0: never
        int clockSteps;      // waits of 2 s that run out
        bool cleared;
    };
    const Case cases[] = {
        {"at once", 1, 0, true},
        {"second request", 2, 1, true},
        {"third request", 3, 2, true},
        {"never", 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusManager::getInstance(false)->postStatus("Software Download Count", "7");
        StatusManager::getInstance(false)->postStatus("Last Software Download", "0x12");
        FakeUpdater updater;
        updater.answerOn = c.answerOn;
        StatusManager::getInstance(false)->sync(10000);

        std::future<bool> cleared = std::async(std::launch::async, [&] { return mUI->clearDownloadCount(); });
        for (int step = 1; step <= c.clockSteps; ++step) {
            ASSERT_TRUE(updater.waitForRequests(step));
            // Not a moment before the wait's time has run out on the test clock.
            ASSERT_NE(std::future_status::ready, cleared.wait_for(std::chrono::milliseconds(0)));
            advance(1999);
            EXPECT_EQ(step, updater.requests());
            advance(1);
        }
        ASSERT_EQ(std::future_status::ready, cleared.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(c.cleared, cleared.get());
        EXPECT_EQ(c.answerOn ? c.answerOn : 3, updater.requests());
        EXPECT_EQ(c.cleared ? "0" : "7", status("Software Download Count"));
        EXPECT_EQ(c.cleared ? "0x0" : "0x12", status("Last Software Download"));
    }
    EXPECT_TRUE(logged(2, "Did not get response trying to clear download count (tried 3 times)"));

    // Never on the LUI thread, which carries the answer.
    bool onLuiThread = true;
    onLui([&] { onLuiThread = mUI->clearDownloadCount(); });
    EXPECT_FALSE(onLuiThread);
}

TEST_F(LocalUIRefreshTest, TheRestartStampIsTheLocalTimeWithSeconds)
{
    const char* before = getenv("TZ");
    const std::string saved = before ? before : "";
    struct Case {
        const char* zone;
        time_t when;
        const char* stamp;
    };
    const Case cases[] = {
        {"UTC0", 1615107902, "2021/03/07 09:05:02"},
        {"EST5", 1615107902, "2021/03/07 04:05:02"},
        {"UTC0", 0, "1970/01/01 00:00:00"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(c.stamp, pavo_localui::ResetProvider::restartStamp(c.when)) << c.zone;
    }
    if (before)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(LocalUIRefreshTest, TheServersRestartStampsRebootsOffTheLuiThreadAndEndsItself)
{
    mUI->registerProvider(new pavo_localui::ResetProvider(mUI.get()));
    mUI->setServerName("Den");
    mUI->setServerAddress("192.0.2.7");
    Tolvane::vector<std::string> listed;
    mUI->listLocalUIElements(listed);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ("org.rvualliance.Reset", listed[0]);
    EXPECT_EQ("org.rvualliance.Restart", listed[1]);

    const time_t asked = time(nullptr);
    ASSERT_TRUE(mUI->startProvider("org.rvualliance.Restart", InputEvent()));
    // The start runs and queues the stop, which runs before the second look.
    drainLui();
    drainLui();
    EXPECT_FALSE(mUI->isElementActive("org.rvualliance.Restart"));
    ASSERT_TRUE(eventually([&] { return mUI->wantsToReboot(); }));
    EXPECT_TRUE(mUI->wantsToClose());
    const std::string stamp = mScripted->value("Reset.Timestamp");
    ASSERT_EQ(19u, stamp.size()) << stamp;
    EXPECT_TRUE(stamp == pavo_localui::ResetProvider::restartStamp(asked) ||
                stamp == pavo_localui::ResetProvider::restartStamp(asked + 1))
        << stamp;
    // The reboot thread tells the remote UI after it raised the flags. It
    // takes the callback as it does, so the element's own Start reaches the
    // remote UI only when it came first: a callback taken away is told
    // nothing more.
    std::string journal;
    EXPECT_TRUE(eventually([&] {
        journal += mJournal.take() + "; ";
        return journal.find("callback Shutdown on LocalUI::Reboot") != std::string::npos;
    })) << journal;
    EXPECT_TRUE(logged(2, "ResetProvider: server [Den] at [192.0.2.7] asked for a restart, stamped " + stamp));
}

TEST_F(LocalUIRefreshTest, TheServersResetRestoresDefaultsRefreshesEveryProviderAndKeepsTheServerFiles)
{
    mUI->registerProvider(new pavo_localui::ResetProvider(mUI.get()));
    mUI->setServerName("Den");
    mUI->setServerAddress("192.0.2.7");
    for (const char* name : {"server_rid.dat", "defaultserver"})
        std::ofstream(storageFile(name)) << name;
    mScripted->Set("Some.Setting", "x");

    ASSERT_TRUE(mUI->startProvider("org.rvualliance.Reset", InputEvent()));
    // The start runs and queues the stop, which runs before the second look.
    drainLui();
    drainLui();
    EXPECT_FALSE(mUI->isElementActive("org.rvualliance.Reset"));
    EXPECT_EQ("settings reset; KeyScreens refresh true on pavo::rvu; Other refresh true on pavo::rvu; "
              "callback Start org.rvualliance.Reset; callback Stop org.rvualliance.Reset; settings save",
              mJournal.take());
    EXPECT_EQ("", mScripted->value("Some.Setting"));
    EXPECT_TRUE(std::filesystem::exists(storageFile("server_rid.dat")));
    EXPECT_TRUE(std::filesystem::exists(storageFile("defaultserver")));
    EXPECT_FALSE(mUI->wantsToClose());
    EXPECT_TRUE(logged(2, "Server Requested to Reset Settings to Defaults"));
    EXPECT_TRUE(logged(2, "ResetProvider: the request came from server [Den] at [192.0.2.7]"));
}

TEST_F(LocalUIRefreshTest, AShutDownEndsAWaitForTheDownloadCountAnswer)
{
    // The long power press clears the count on the reboot thread, which the
    // controller's destructor joins after shutting down: a wait that the
    // shut-down leaves without its timer would hold the box forever.
    FakeUpdater updater;
    updater.answerOn = 0;
    StatusManager::getInstance(false)->sync(10000);
    std::future<bool> cleared = std::async(std::launch::async, [&] { return mUI->clearDownloadCount(); });
    ASSERT_TRUE(updater.waitForRequests(1));
    mUI->shutdown();
    ASSERT_EQ(std::future_status::ready, cleared.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(cleared.get());
    EXPECT_EQ(1, updater.requests());
}

TEST_F(LocalUIRefreshTest, AShutDownWhileTheLongPowerHoldWaitsForTheUpdaterBeginsNoReset)
{
    FakeUpdater updater;
    updater.answerOn = 0;
    StatusManager::getInstance(false)->sync(10000);
    giveTheBoxAPast();
    // The shut-down lets the reboot thread out of its wait for the updater;
    // the hook then holds that thread until the shut-down has run whole, so
    // the reset is asked of a local UI that has let go of everything.
    auto reached = std::make_shared<std::promise<void>>();
    auto shutDown = std::make_shared<std::promise<void>>();
    std::future<void> hookReached = reached->get_future();
    std::shared_future<void> shutDownDone = shutDown->get_future().share();
    mUI->setFactoryResetHook([reached, shutDownDone] {
        reached->set_value();
        shutDownDone.wait_for(std::chrono::seconds(10));   // bounds a failure only
    });
    holdPowerFiveSeconds();
    ASSERT_TRUE(updater.waitForRequests(1));
    mJournal.take();

    mUI->shutdown();
    shutDown->set_value();
    ASSERT_EQ(std::future_status::ready, hookReached.wait_for(std::chrono::seconds(10)));
    // The controller's end joins the reboot thread: its work is over then.
    unwireController();
    mUI.reset();

    // Not a part of the reset, and no reboot told to the remote UI.
    EXPECT_EQ("", mJournal.take());
    EXPECT_EQ("x", mScripted->value("Some.Setting"));
    EXPECT_TRUE(std::filesystem::exists(storageFile("server_rid.dat")));
    EXPECT_TRUE(std::filesystem::exists(storageFile("defaultserver")));
    EXPECT_EQ(1, updater.requests());
    EXPECT_TRUE(
        logged(2, "LocalUI: the local UI shut down before the factory reset began: nothing reset, no reboot asked"));
}

TEST_F(LocalUIRefreshTest, AShutDownAskedWhileTheFactoryResetRunsComesAfterTheWholeReset)
{
    FakeUpdater updater;   // answers the first request
    StatusManager::getInstance(false)->sync(10000);
    giveTheBoxAPast();
    // Halfway through the providers' part of the reset, the shut-down is
    // asked on the LUI thread, behind whatever the reset still has to do.
    mOther->onRefresh = [this](bool reset) {
        if (!reset)
            return;
        mJournal.note("shut-down asked");
        (new Tolvane::AsyncEventAgent0<pavo_localui::LocalUI>(mUI.get(), &pavo_localui::LocalUI::shutdown))
            ->send(mLui.get());
    };
    holdPowerFiveSeconds();

    const std::string journal = takeUntil(mJournal, "callback Shutdown");
    ASSERT_NE(std::string::npos, journal.find("callback Shutdown")) << journal;
    drainLui();   // the shut-down has run by now
    EXPECT_EQ("settings reset; settings save; KeyScreens refresh true on pavo::rvu; Other refresh true on pavo::rvu; "
              "shut-down asked; KeyScreens factory on pavo::rvu; Other factory on pavo::rvu; "
              "callback Shutdown on LocalUI::Reboot",
              journal);
    EXPECT_EQ("", mScripted->value("Some.Setting"));
    EXPECT_FALSE(std::filesystem::exists(storageFile("server_rid.dat")));
    EXPECT_FALSE(std::filesystem::exists(storageFile("defaultserver")));
    EXPECT_TRUE(mUI->wantsToReboot());
    EXPECT_EQ(nullptr, mUI->getScreenManager());   // the shut-down came after it all
}
