#pragma once

// The daemon's ConfigurationManagement service in this process, on a box of
// the test's own (platform.json picks the locale, Wi-Fi and voice-assistant
// flags), with the in-process status manager in place of the broker, a
// settings manager that records what it is asked, and a local UI that
// answers the settings refresh as the test tells it.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ConfigurationManagementService.h"
#include "ISettingsManager.h"
#include "ManageableParent.h"
#include "LocalDevice.h"
#include "StatusManager.h"
#include "TypeID.h"
#include "kz/BoxPath.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Supports.h"
#include "pavotest/Eventually.h"
#include "platform/SimulatedPlatformSettings.h"

namespace kdx_test {

// Keeps the settings in memory and a trace of the calls: "Set KEY=VALUE", "Save".
class RecordingSettings final : public KZCOM::Supports<pavo_localui::ISettingsManager>
{
public:
    bool Init() override { return true; }
    bool Get(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const std::string& call : mCalls)
            if (call.rfind("Set " + key + "=", 0) == 0)
                value = call.substr(5 + key.size());
        return true;
    }
    bool Set(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mCalls.push_back("Set " + key + "=" + value);
        return true;
    }
    bool Reset() override { return true; }
    bool Save() override
    {
        std::lock_guard<std::mutex> hold(mLock);
        mCalls.push_back("Save");
        return true;
    }
    void shutdown() override {}

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mCalls;
    }

private:
    ~RecordingSettings() override {}
    std::mutex mLock;
    std::vector<std::string> mCalls;
};

// Plays the client's local UI: hears what the service posts ("event NAME=VALUE",
// "status KEY=VALUE") and answers "Settings Refresh Apply Event" as set.
class LocalUiDouble final : public IStatusUpdateListener
{
public:
    enum Answer { kComplete, kError, kErrorThenComplete, kSilent };

    LocalUiDouble() : mThread("LocalUiDouble") {}
    ~LocalUiDouble() override { mThread.shutdown(); }

    void start(const StatusKeys& statuses)
    {
        StatusManager* manager = StatusManager::getInstance(false);
        manager->registerListener(this, &mThread);
        manager->registerForEvent(this, EventKeys{"Settings Refresh Started Event", "Settings Refresh Apply Event",
                                                  "Enter Standby Event", "Exit Standby Event"});
        manager->registerForStatus(this, statuses);
        manager->sync(-1);
        clear();
    }
    void stop() { StatusManager::getInstance(false)->unregisterListener(this); }

    void answerWith(Answer answer, const std::string& error = "")
    {
        std::lock_guard<std::mutex> hold(mLock);
        mAnswer = answer;
        mError = error;
    }

    void notifyStatusChanged(StatusMap values) override
    {
        std::lock_guard<std::mutex> hold(mLock);
        for (const auto& value : values)
            mHeard.push_back("status " + value.first + "=" + value.second);
    }

    void notifyEventPosted(std::string name, std::string value) override
    {
        Answer answer;
        std::string error;
        {
            std::lock_guard<std::mutex> hold(mLock);
            mHeard.push_back("event " + name + "=" + value);
            answer = mAnswer;
            error = mError;
        }
        if (name != "Settings Refresh Apply Event")
            return;
        StatusManager* manager = StatusManager::getInstance(false);
        if (answer == kError || answer == kErrorThenComplete)
            manager->postEvent("Settings Refresh Error Event", error, 0);
        if (answer == kComplete || answer == kErrorThenComplete)
            manager->postEvent("Settings Refresh Completed Event", "", 0);
    }

    // What was heard since the last clear, once everything posted so far
    // has been delivered.
    std::vector<std::string> heard()
    {
        StatusManager::getInstance(false)->sync(-1);
        (new Tolvane::SyncEventAgent0<LocalUiDouble>(this, &LocalUiDouble::nothing))->send(&mThread);
        std::lock_guard<std::mutex> hold(mLock);
        return mHeard;
    }
    bool heard(const std::string& line)
    {
        const std::vector<std::string> all = heard();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    void clear()
    {
        heard();
        std::lock_guard<std::mutex> hold(mLock);
        mHeard.clear();
    }

private:
    void nothing() {}

    std::mutex mLock;
    Answer mAnswer = kComplete;
    std::string mError;
    std::vector<std::string> mHeard;
    Tolvane::EventThread mThread;
};

// The texts of the elements with this name, in document order.
inline std::vector<std::string> texts(const std::string& xml, const std::string& name)
{
    std::vector<std::string> found;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        found.push_back(xml.substr(at, xml.find(close, at) - at));
    }
    return found;
}

inline std::string contentPaths(const std::vector<std::string>& paths)
{
    std::string xml;
    for (const std::string& path : paths)
        xml += "<ContentPath>" + path + "</ContentPath>";
    return xml;
}

inline std::string parameters(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string xml = "<ParameterValueList>";
    for (const auto& entry : entries)
        xml += "<Parameter><ParameterPath>" + entry.first + "</ParameterPath><Value>" + entry.second +
               "</Value></Parameter>";
    return xml + "</ParameterValueList>";
}

class ServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { StatusManager::getInstance(false); }

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kdxbox.XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        mRoot = pattern;
        Tolvane::setBoxRoot(mRoot);
        mSettings = new RecordingSettings();
    }

    void TearDown() override
    {
        drop();
        Tolvane::setBoxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
    }

    // The service on a platform with these values (JSON members of platform.json).
    pavo_kdx::ConfigurationManagementService& make(const std::string& platform = "")
    {
        std::ofstream(mRoot + "/platform.json") << "{" << platform << "}";
        Tolvane::SimulatedPlatformSettings::reload();
        // The in-process store outlives a service: what an earlier one was
        // told must not change how this one starts or what it posts anew.
        const StatusKeys followed{"HDTV.TVResolutions.SelectedResolution", "HDTV.TVResolutions.1080p",
                                  "HDTV.TVResolutions.2160p", "EDID Override 1080p", "EDID Override 2160p",
                                  "In Standby", "KDX Reporting Interval", "Audio.Dolby.DolbyDigital"};
        StatusManager::getInstance(false)->resetStatus(followed);
        mUi.start(followed);
        mService = new pavo_kdx::ConfigurationManagementService(&mParent, &mParent, mSettings);
        mParent.addService(mService);
        settle();
        return *mService;
    }

    // Takes the service down, for another one on another platform.
    void drop()
    {
        mUi.stop();
        if (mService) {
            mService->shutdown();
            mParent.getServiceList().clear();
            delete mService;
            mService = nullptr;
        }
    }

    // Runs work on the service's thread (where the stack runs its actions)
    // and waits for it.
    void onStack(std::function<void()> work)
    {
        struct Job {
            std::function<void()> work;
            void run() { work(); }
        };
        Job job{std::move(work)};
        (new Tolvane::SyncEventAgent0<Job>(&job, &Job::run))->send(mService->getDispatcher());
    }

    // Every value posted before has reached the tree.
    void settle()
    {
        StatusManager::getInstance(false)->sync(-1);
        const std::string marker = std::to_string(++mMarker);
        StatusManager::getInstance(false)->postStatus("CamID", marker);
        // The marker travels the same way as every value before it.
        ASSERT_TRUE(pavo_test::eventually([&] { return value("/vxc/ClientInfo/CAM_ID") == marker; }, 30000));
    }

    void post(const std::string& key, const std::string& value)
    {
        StatusManager::getInstance(false)->postStatus(key, value);
        settle();
    }

    pavo_upnp::UPnPReturn getValues(const std::string& argument, std::string& answer)
    {
        pavo_upnp::UPnPReturn result;
        onStack([&] { result = mService->GetValues(argument, answer); });
        return result;
    }

    std::string value(const std::string& path)
    {
        std::string answer;
        if (getValues(contentPaths({path}), answer).failed)
            return "<fault>";
        const std::vector<std::string> values = texts(answer, "Value");
        return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
    }

    std::vector<std::string> paths(const std::string& node)
    {
        std::string answer;
        if (getValues(contentPaths({node}), answer).failed)
            return {"<fault>"};
        return texts(answer, "ParameterPath");
    }

    pavo_upnp::UPnPReturn setValues(const std::string& argument, std::string& status)
    {
        pavo_upnp::UPnPReturn result;
        onStack([&] { result = mService->SetValues(argument, status); });
        return result;
    }

    std::string mRoot;
    ManageableParent mParent;
    Tolvane::SmartPtr<RecordingSettings> mSettings;
    LocalUiDouble mUi;
    pavo_kdx::ConfigurationManagementService* mService = nullptr;
    int mMarker = 0;
};

} // namespace kdx_test
