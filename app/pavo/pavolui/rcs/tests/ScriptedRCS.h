#pragma once

#include "RCS.h"

#include "kz/EventDispatcher.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pavo_rcs {

class ScriptedRemote;
class ScriptedSettings;

// A remote-control service for tests and the local-UI runner: the service's
// own base over a code database read from JSON, a remote whose answers a
// test scripts, settings in memory, and a log of every call that reached the
// service from another thread. A scripted delay holds the service's thread
// as a slow remote would; it counts from the call's entrance, on the
// monotonic clock, so a test clock steps it.
//
// Code database: {"brands": [{"name", "models": [{"name", "codeSets": [ids]}],
// "codeSets": [ids]}]}; a brand's code sets are its own list followed by its
// models' not already named.
class ScriptedRCS final : public RCS
{
public:
    // The operations whose outcome a test scripts.
    enum Operation { kPair, kProgram, kCopy, kVolumeLock, kMultibox };

    // createRCSInstance makes a ScriptedRCS from now on (before its first call).
    static void install();
    // The one createRCSInstance made; null before.
    static ScriptedRCS* instance();

    ScriptedRCS();
    ~ScriptedRCS() override;

    // False (logged) when the file is missing or not a code database; the
    // database held stays.
    bool loadCodeDatabase(const std::string& path);
    // Every scripted answer and the service's state back to their defaults,
    // the log emptied and a held delay let go; the code database stays.
    void reset();

    void setKeyInputType(int type);
    void setOutcome(Operation operation, bool success, unsigned delayMs = 0);
    // The operation's result event is never posted, as from a remote that
    // never answers; the call is still logged. setOutcome ends it.
    void setNoAnswer(Operation operation);
    // The remote type the service starts from, stored as well, as a box
    // set up earlier would have it; not logged as a call.
    void setStartingRemoteType(const std::string& type);
    // The remote type in force (a temporary one included) and the one
    // stored in the settings.
    std::string remoteType();
    std::string storedRemoteType();
    // As many recent brands in the history as the state needs.
    void setProgramState(ProgramState state);
    // The mode is programmed for the brand (the text is the screens' view of
    // it: "<brand> <device>").
    void setProgrammedInfo(RemoteMode mode, const std::string& info, const std::string& brand);
    // The remote answers a battery query with status after delayMs; at
    // kBatteryQueryTimeoutMs or later it does not answer at all.
    void setBatteryAnswer(int status, unsigned delayMs);
    void setReceiverCodeAccepted(bool accepted);
    // One line per call: the operation's name and its arguments.
    std::vector<std::string> calls();

    // The public queries beside the kit's slots of the same names.
    using RCS::getBrandList;
    using RCS::getCodeSetList;
    using RCS::getModelList;

    void queryBatteryStatus() override;
    int getBatteryStatus() override;

protected:
    bool handleCopyPrograms() override;
    bool handleVolumeLock(RemoteMode mode) override;
    bool handleProgramCodeSetToMode(MatchNode* codeSet) override;
    MatchList* getDeviceList() override;
    MatchList* getBrandList(MatchNode* deviceType, std::string prefix) override;
    MatchList* getModelList(MatchNode* deviceType, MatchNode* brand, std::string prefix) override;
    MatchList* getCodeSetList(MatchNode* deviceType, MatchNode* brand, MatchNode* model) override;
    bool programModeToCodeSet(RemoteMode mode, std::string codeSet) override;
    void traceCall(const std::string& call) override;
    void postEvent(const char* event) override;

private:
    struct Model {
        std::string name;
        std::vector<std::string> codeSets;
    };
    struct Brand {
        std::string name;
        std::vector<Model> models;
        std::vector<std::string> codeSets;
    };
    struct Outcome {
        bool success = true;
        unsigned delayMs = 0;
        bool answered = true;   // false: the result event is held back
    };

    ScriptedRCS(ScriptedRemote* remote, ScriptedSettings* settings);
    static constexpr int kBattery = 100;   // beside the Operations: the battery query

    // The scripted outcome, after the delay that its call's entrance started.
    bool answer(Operation operation);
    // Waits for the delay started by the oldest call of the kind not yet
    // answered; none was started for a call from the service's own thread.
    void waitScripted(int kind);
    void fireWait(uint64_t ticket);
    void resetHere();
    void fillHistory(unsigned brands);
    void programHere(RemoteMode mode, std::string brand);
    void startRemoteTypeHere(std::string type);
    std::string storedRemoteTypeHere();
    const Brand* findBrand(const std::string& name) const;   // under mMutex

    ScriptedSettings* mSettings;                 // reference held
    std::unique_ptr<Tolvane::EventThread> mTimer;   // runs the delays
    std::mutex mMutex;
    std::condition_variable mWaitDone;
    uint64_t mWaitTicket = 0;
    std::set<uint64_t> mWaitFired;
    bool mWaitAborted = false;
    std::map<int, std::deque<uint64_t>> mStarted;   // delays by kind, oldest first
    std::vector<Brand> mBrands;
    std::vector<std::string> mCalls;
    std::map<Operation, Outcome> mOutcomes;
    int mKeyInputType;
    int mBatteryStatus;
    int mBatteryAnswer;
    unsigned mBatteryDelayMs;
    bool mReceiverCodeAccepted;
};

} // namespace pavo_rcs
