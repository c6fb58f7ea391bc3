#pragma once

#include "SimBox.h"

#include "IInputDispatcherListener.h"
#include "platform/SimulatedPlatformSettings.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// A simulated box whose platform values the test chooses.
class RenderingBox : public SimBox
{
protected:
    void SetUp() override
    {
        SimBox::SetUp();
        setPlatform("");
    }

    // Platform values over this build's own, as JSON members
    // ("\"hasWifi\": true"); the sensor's alarm temperature is always set.
    void setPlatform(const std::string& members)
    {
        std::string json = "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367";
        if (!members.empty())
            json += ", " + members;
        writeBoxFile("/platform.json", json + "}");
        Tolvane::SimulatedPlatformSettings::reload();
    }
};

// The client's peripherals in their opening order, and the updater's
// standby set.
inline const std::vector<std::string> kPeripheralNodes = {
    "/dev/vaz/contiguousmemory0", "/dev/vaz/userinputremote0", "/dev/vaz/versioninformation",
    "/dev/vaz/temperaturesensors", "/dev/vaz/userinputfp",     "/dev/vaz/fpindicator",
    "/dev/vaz/rf4ce/zrcinput",
};
inline const std::vector<std::string> kStandbyNodes = {
    "/dev/vaz/userinputremote0", "/dev/vaz/rf4ce/zrcinput", "/dev/vaz/userinputfp",
    "/dev/vaz/power",            "/dev/vaz/fpindicator",
};

// The nodes opened so far, in order. The RF4CE remote's control node is
// left out: it comes and goes with the remote's key node.
inline std::vector<std::string> openedNodes()
{
    std::vector<std::string> nodes;
    for (const cdisim::TraceEntry& entry : cdisim::Simulator::instance().trace())
        if (entry.op == cdisim::Op::Open && entry.result >= 0 && entry.node != "/dev/vaz/rf4ce/control")
            nodes.push_back(entry.node);
    return nodes;
}

// The opened nodes that are among `nodes`, in their opening order.
inline std::vector<std::string> openedAmong(const std::vector<std::string>& nodes)
{
    std::vector<std::string> out;
    for (const std::string& node : openedNodes())
        if (std::find(nodes.begin(), nodes.end(), node) != nodes.end())
            out.push_back(node);
    return out;
}

// What happened on other threads, in order, for a test to wait on.
class Journal
{
public:
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNotes.push_back(what);
        mChanged.notify_all();
    }

    // At least count notes have come; false after a generous bound.
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mNotes.size() >= count; });
    }

    // The note has come; false after the bound.
    bool waitForNote(const std::string& what, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, bound, [&] {
            return std::find(mNotes.begin(), mNotes.end(), what) != mNotes.end();
        });
    }

    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mNotes;
    }

    void clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNotes.clear();
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mNotes;
};

// A key listener that notes "name:rawcode" for every key it is offered, and
// consumes keys when told to.
class Recorder : public pavo_rendering::IInputDispatcherListener
{
public:
    Recorder(Journal& journal, const char* name, bool consume = false)
        : mJournal(journal), mName(name), mConsume(consume)
    {
    }

    bool handleEvent(pavo_rendering::InputEvent event) override
    {
        char text[64];
        snprintf(text, sizeof text, "%s:0x%X", mName, event.rawCode);
        mLast = event;
        char thread[16] = "";
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        mThread = thread;
        const bool consume = mConsume;
        // Last: a test that has seen the note may let this object go.
        mJournal.note(text);
        return consume;
    }

    void notifyVendorData() override { mJournal.note(std::string(mName) + ":vendor"); }

    void setConsume(bool consume) { mConsume = consume; }
    const pavo_rendering::InputEvent& last() const { return mLast; }
    const std::string& thread() const { return mThread; }

private:
    Journal& mJournal;
    const char* mName;
    std::atomic<bool> mConsume;
    pavo_rendering::InputEvent mLast;
    std::string mThread;
};
