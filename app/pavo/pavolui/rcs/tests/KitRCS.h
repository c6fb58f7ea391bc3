#pragma once

// The service's base over a fake code-database kit: a fixed list of brands,
// no models and no code sets, handlers that answer as the test says and
// can be held, and a note of every slot the base called with the thread it
// ran on.

#include "RCS.h"

#include "kz/EventAgent.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class KitRCS final : public pavo_rcs::RCS
{
public:
    KitRCS(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings,
           pavo_rcs::ProgramTracker::Clock clock = pavo_rcs::ProgramTracker::Clock())
        : RCS(dispatcher, settings, std::move(clock))
    {
        mDatabaseReady = true;
        (new Tolvane::SyncEventAgent0<KitRCS>(this, &KitRCS::loadSettings))->send(RCS::dispatcher());
    }
    ~KitRCS() override
    {
        release();
        shutdown();
    }

    // The public queries beside the kit's slots of the same names.
    using RCS::getBrandList;
    using RCS::getCodeSetList;
    using RCS::getModelList;

    std::vector<std::string> brands = {"Alderon", "Brightvale", "Corvana", "Dunmere", "Eastwick", "Fenwick"};

    // "slot@thread" for every slot of the kit the base called.
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mSeen;
    }
    // The copy handler waits until release(); holding() tells it waits.
    void hold()
    {
        std::lock_guard<std::mutex> lock(mLock);
        mHold = true;
    }
    bool waitHolding()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mHolding; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mHold = false;
        }
        mChanged.notify_all();
    }
    // The tracker's brands, through the service's thread.
    void program(const std::string& brand)
    {
        (new Tolvane::SyncEventAgent1<KitRCS, std::string>(this, &KitRCS::addBrand, brand))->send(RCS::dispatcher());
    }
    // saveProgrammedInfo on the service's thread, for any mode number.
    void saveMode(int mode)
    {
        (new Tolvane::SyncEventAgent1<KitRCS, int>(this, &KitRCS::saveHere, mode))->send(RCS::dispatcher());
    }

protected:
    bool handleCopyPrograms() override
    {
        note("handleCopyPrograms");
        std::unique_lock<std::mutex> lock(mLock);
        mHolding = mHold;
        mChanged.notify_all();
        mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return !mHold; });
        mHolding = false;
        return true;
    }
    bool handleVolumeLock(RemoteMode) override { return note("handleVolumeLock"), true; }
    bool handleProgramCodeSetToMode(pavo_rcs::MatchNode*) override { return note("handleProgramCodeSetToMode"), true; }
    pavo_rcs::MatchList* getDeviceList() override
    {
        note("getDeviceList");
        return listOf({"AV1", "TV", "DVD"});
    }
    pavo_rcs::MatchList* getBrandList(pavo_rcs::MatchNode*, std::string prefix) override
    {
        note("getBrandList");
        std::vector<std::string> found;
        for (const std::string& brand : brands)
            if (brand.compare(0, prefix.size(), prefix) == 0)
                found.push_back(brand);
        return listOf(found);
    }
    pavo_rcs::MatchList* getModelList(pavo_rcs::MatchNode*, pavo_rcs::MatchNode*, std::string) override
    {
        note("getModelList");
        return new pavo_rcs::MatchList();
    }
    pavo_rcs::MatchList* getCodeSetList(pavo_rcs::MatchNode*, pavo_rcs::MatchNode*, pavo_rcs::MatchNode*) override
    {
        note("getCodeSetList");
        return new pavo_rcs::MatchList();
    }
    bool programModeToCodeSet(RemoteMode, std::string) override { return note("programModeToCodeSet"), true; }

private:
    static pavo_rcs::MatchList* listOf(const std::vector<std::string>& names)
    {
        pavo_rcs::MatchList* list = new pavo_rcs::MatchList();
        for (size_t i = 0; i < names.size(); ++i)
            list->append(new pavo_rcs::MatchNode(names[i], static_cast<int>(i)));
        return list;
    }
    void note(const char* slot)
    {
        char thread[16] = "";
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        std::lock_guard<std::mutex> lock(mLock);
        mSeen.push_back(std::string(slot) + "@" + thread);
    }
    void addBrand(std::string brand)
    {
        if (mTracker)
            mTracker->addBrand(brand);
    }
    void saveHere(int mode)
    {
        pavo_rcs::MatchNode device("Television", 1), brand("Alderon", 0), codeSet("T0100", 0);
        saveProgrammedInfo(static_cast<RemoteMode>(mode), &device, &brand, &codeSet);
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mSeen;
    bool mHold = false;
    bool mHolding = false;
};
