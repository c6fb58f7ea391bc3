#pragma once

#include "SimBox.h"

#include "platform/SimulatedPlatformSettings.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// A simulated box whose platform values the test chooses.
class CdiTest : public SimBox
{
protected:
    void SetUp() override
    {
        SimBox::SetUp();
        // The device classes' noise and debug lines are part of what the tests read.
        logging_set_level("rvu/client/rendering/libcdi/directcdi", 7);
        setPlatform("");
    }

    // Platform values over this build's own, as JSON members
    // ("\"hasWifi\": true"); the alarm temperature is 367 K unless given.
    void setPlatform(const std::string& members)
    {
        std::string json = "{\"getManufacturer\": \"Tester\"";
        if (members.find("getTemperatureSensorAlarmTemp") == std::string::npos)
            json += ", \"getTemperatureSensorAlarmTemp\": 367";
        if (!members.empty())
            json += ", " + members;
        writeBoxFile("/platform.json", json + "}");
        Tolvane::SimulatedPlatformSettings::reload();
    }
};

// Counts what happened on another thread, so a test can wait for it.
class Waiter
{
public:
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNotes.push_back(what);
        mChanged.notify_all();
    }

    // Waits until at least count notes came; false after a generous bound.
    bool waitFor(size_t count, std::chrono::milliseconds bound = std::chrono::milliseconds(SimBox::kBoundMs))
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, bound, [&] { return mNotes.size() >= count; });
    }

    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mNotes;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mNotes;
};
