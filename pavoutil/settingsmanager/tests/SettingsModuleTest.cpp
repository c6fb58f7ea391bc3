// The settings-manager module as the box's programs use it: loaded by file
// name through the component manager, its services obtained by name, next to
// a real brokerd in a network namespace of this test's own.

#include "BrokerHarness.h"
#include "BrokerRequester.h"
#include "ISettingsManager.h"
#include "StatusManager.h"

#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"
#include "pavocommon/LanguageManager.h"
#include "pavocommon/StringManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <sstream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "pavotest/Prerequisite.h"

namespace {

using namespace broker_harness;
using pavo_localui::ISettingsManager;
namespace fs = std::filesystem;

// Hears status changes on a thread of its own and keeps them as "key=value".
class Watcher final : public IStatusUpdateListener
{
public:
    Watcher() : mThread("Watcher") {}
    ~Watcher() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& entry : values)
            mHeard.push_back(entry.first + "=" + entry.second);
        mChanged.notify_all();
    }

    bool waitFor(const std::string& change, int timeoutMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return std::find(mHeard.begin(), mHeard.end(), change) != mHeard.end();
        });
    }
    bool heard(const std::string& change)
    {
        std::lock_guard<std::mutex> guard(mLock);
        return std::find(mHeard.begin(), mHeard.end(), change) != mHeard.end();
    }

    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mHeard;
    Tolvane::EventThread mThread;
};

class SettingsModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        // This process's box (for the file-backed manager and the string
        // files) is not the broker's.
        mBoxRoot = mRoot.path() + "/box";
        fs::create_directories(mBoxRoot + "/media/storage");
        Tolvane::setBoxRoot(mBoxRoot);
        mBroker.reset(new Broker(mRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());

        mStatuses = StatusManager::getInstance(false);
        mStatuses->registerListener(&mWatcher, mWatcher.dispatcher());
        mStatuses->registerForStatus(&mWatcher, StatusKeys{"Probe", "Language", "Display.CC.FontColor",
                                                          "HDTV.Video.ScreenFormat", "RCS.TV.BRAND.3",
                                                          "Marker"});
        // Our posts reach the broker and its notifications reach us.
        bool connected = false;
        for (int i = 0; i < kWaitMs / 100 && !connected; ++i) {
            mStatuses->postStatus("Probe", std::to_string(i));
            connected = mWatcher.waitFor("Probe=" + std::to_string(i), 100);
        }
        ASSERT_TRUE(connected);

        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavolui_settingsmanager.so"));
    }

    void TearDown() override
    {
        if (mStatuses)
            mStatuses->unregisterListener(&mWatcher);
        // The module makes its services once per load and the tests shut the
        // proxy down: with both names gone the module unloads, and the next
        // test's load makes fresh ones, as a new process would.
        KZCOM::getComponentManager()->unregisterService("FileSettingsManager");
        KZCOM::getComponentManager()->unregisterService("SettingsManagerProxy");
        Tolvane::setBoxRoot("");
        if (HasFailure() && mBroker)
            std::cerr << "brokerd log:\n" << mBroker->log();
    }

    // Every notification caused before this call has been heard once it returns.
    void settle()
    {
        const std::string marker = "Marker=" + std::to_string(++mMarker);
        mStatuses->postStatus("Marker", std::to_string(mMarker));
        ASSERT_TRUE(mWatcher.waitFor(marker));
    }

    Tolvane::SmartPtr<ISettingsManager> service(const char* name)
    {
        Tolvane::SmartPtr<ISettingsManager> settings;
        settings = KZCOM::GetServiceHelper(name, nullptr, true);
        return settings;
    }

    std::string brokerSetting(const std::string& key)
    {
        std::istringstream lines(mBroker->settingsFile());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind(key + "=", 0) == 0)
                return line.substr(key.size() + 1);
        }
        return "<absent>";
    }

    TempRoot mRoot;
    std::string mBoxRoot;
    std::unique_ptr<Broker> mBroker;
    StatusManager* mStatuses = nullptr;
    Watcher mWatcher;
    int mMarker = 0;
};

TEST_F(SettingsModule, ProxyServiceSpeaksForTheBroker)
{
    Tolvane::SmartPtr<ISettingsManager> settings = service("SettingsManagerProxy");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->Init());

    std::string value = "untouched";
    EXPECT_TRUE(settings->Get("Language", value));
    EXPECT_EQ("Common.English", value);
    EXPECT_TRUE(settings->Get("No.Such.Setting", value));
    EXPECT_EQ("", value);

    // An accepted change comes back to every process as a status.
    EXPECT_TRUE(settings->Set("Display.CC.FontColor", "Red"));
    EXPECT_TRUE(mWatcher.waitFor("Display.CC.FontColor=Common.Red"));
    EXPECT_TRUE(settings->Set("HDTV.Video.ScreenFormat", "Pillarbox"));
    EXPECT_TRUE(mWatcher.waitFor("HDTV.Video.ScreenFormat=HDTV.Video.ScreenFormat.Pillarbox"));
    // What the broker refuses (a key it does not keep, a value that would
    // break its file) is answered "Error".
    EXPECT_FALSE(settings->Set("Not.A.Setting", "x"));
    EXPECT_FALSE(settings->Set("Language", "two\nlines"));
    EXPECT_TRUE(settings->Get("Language", value));
    EXPECT_EQ("Common.English", value);

    EXPECT_TRUE(settings->Save());
    EXPECT_EQ("Common.Red", brokerSetting("Display.CC.FontColor"));
    EXPECT_TRUE(settings->Reset());
    EXPECT_TRUE(mWatcher.waitFor("Display.CC.FontColor=Common.White"));

    // The same object under both of its names, one more reference each.
    KZCOM::ErrorCode error = -1;
    void* supports = settings->QueryInterface("ISupports", &error);
    EXPECT_EQ(KZCOM::kOk, error);
    EXPECT_EQ(static_cast<void*>(settings.get()), supports);
    static_cast<ISettingsManager*>(supports)->Release();
    EXPECT_EQ(nullptr, settings->QueryInterface("IModule", &error));
    EXPECT_EQ(KZCOM::kNoInterface, error);

    settings->shutdown();
    settings->shutdown();
    EXPECT_FALSE(settings->Get("Language", value));
    settings = nullptr;

    // Unloading: both names go, and with them the module.
    EXPECT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->unregisterService("FileSettingsManager"));
    EXPECT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->unregisterService("SettingsManagerProxy"));
    EXPECT_FALSE(service("SettingsManagerProxy"));
}

TEST_F(SettingsModule, ProxyServiceWaitsBoundedAndComesBackAfterABrokerRestart)
{
    Tolvane::SmartPtr<ISettingsManager> settings = service("SettingsManagerProxy");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->Set("Display.CC.FontColor", "Blue"));
    ASSERT_TRUE(settings->Save());

    mBroker->crash();
    std::string value = "untouched";
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(settings->Get("Display.CC.FontColor", value));
    EXPECT_LE(msSince(start), BrokerRequester::kDefaultWaitMs + 2000);
    EXPECT_EQ("untouched", value);

    mBroker.reset(new Broker(mRoot.path() + "/broker"));
    ASSERT_TRUE(mBroker->start());
    EXPECT_TRUE(settings->Get("Display.CC.FontColor", value));
    EXPECT_EQ("Common.Blue", value);   // read back from the file by the new broker
    settings->shutdown();
}

TEST_F(SettingsModule, ProxySaveFailsWhenTheBrokerCannotWriteItsFile)
{
    Tolvane::SmartPtr<ISettingsManager> settings = service("SettingsManagerProxy");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->Set("Display.CC.FontColor", "Blue"));

    // A folder where the file should be: the new file cannot be renamed over
    // it. Root ignores file modes, a folder it cannot ignore.
    const std::string file = mRoot.path() + "/broker/media/storage/settings3.txt";
    ASSERT_TRUE(fs::remove(file));
    ASSERT_TRUE(fs::create_directory(file));
    EXPECT_FALSE(settings->Save());

    // Once the file can be written again, the change still reaches it.
    ASSERT_TRUE(fs::remove(file));
    EXPECT_TRUE(settings->Save());
    EXPECT_EQ("Common.Blue", brokerSetting("Display.CC.FontColor"));
    settings->shutdown();
}

TEST_F(SettingsModule, FileServiceKeepsItsOwnFileAndPostsItsChanges)
{
    Tolvane::SmartPtr<ISettingsManager> settings = service("FileSettingsManager");
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->Init());
    EXPECT_TRUE(fs::exists(mBoxRoot + "/media/storage/settings3.txt"));

    // An optional key is added quietly; its next change is posted.
    EXPECT_TRUE(settings->Set("RCS.TV.BRAND.3", "Sony"));
    settle();
    EXPECT_FALSE(mWatcher.heard("RCS.TV.BRAND.3=Sony"));
    EXPECT_TRUE(settings->Set("RCS.TV.BRAND.3", "Panasonic"));
    EXPECT_TRUE(mWatcher.waitFor("RCS.TV.BRAND.3=Panasonic"));

    // This module keeps a pillarbox format as letterbox.
    EXPECT_TRUE(settings->Set("HDTV.Video.ScreenFormat", "Pillarbox"));
    EXPECT_TRUE(mWatcher.waitFor("HDTV.Video.ScreenFormat=HDTV.Video.ScreenFormat.Letterbox"));
    settings->shutdown();
}

TEST_F(SettingsModule, LanguageSwitchesThroughTheSettings)
{
    const std::string lang = mBoxRoot + "/opt/pavo/share/lang/";
    fs::create_directories(lang);
    for (const char* name : {"english_lui.xml", "spanish_lui.xml", "KZ2VXC_Key_Map.txt"})
        fs::copy_file(std::string(STRINGS_TEST_DATA) + "/" + name, lang + name);

    Tolvane::SmartPtr<ISettingsManager> settings = service("SettingsManagerProxy");
    ASSERT_TRUE(settings);
    LanguageManager* language = LanguageManager::getInstance();
    language->init(settings);
    pavo_common::StringManager* strings = pavo_common::StringManager::getSingleton();
    EXPECT_EQ("COMMON.ENGLISH", strings->currentLibrary());
    EXPECT_EQ("Yes", strings->requestString("YES_BUTTON"));

    EXPECT_TRUE(language->updateLanguage("Common.Spanish"));
    EXPECT_TRUE(mWatcher.waitFor("Language=Common.Spanish"));
    EXPECT_EQ("Common.Spanish", language->getLanguage());
    EXPECT_EQ("Common.Spanish", brokerSetting("Language"));   // saved by the switch
    EXPECT_EQ(std::wstring(L"S\u00ed"), strings->requestWString("YES_BUTTON"));

    language->init(nullptr);   // lets go of the service before it is unloaded
}

} // namespace
