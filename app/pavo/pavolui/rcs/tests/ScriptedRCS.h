#pragma once

#include "RCS.h"

#include "kz/EventDispatcher.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pavo_rcs {

// A remote-control service for tests and the local-UI runner: a code
// database read from JSON, a remote whose answers a test scripts, and a log
// of every call. The asynchronous operations end in their result event,
// posted through the status manager after the scripted delay; the delays run
// on the monotonic clock, so a test clock steps them.
//
// Code database: {"brands": [{"name", "models": [{"name", "codeSets": [ids]}],
// "codeSets": [ids]}]}; a brand's code sets are its own list followed by its
// models' not already named.
//
// Threads: any; the delayed results run on the service's own thread.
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
    // Every scripted answer back to its default, the log emptied and pending
    // results dropped; the code database stays.
    void reset();

    void setKeyInputType(int type);
    void setOutcome(Operation operation, bool success, unsigned delayMs = 0);
    void setProgramState(ProgramState state);
    void setProgrammedInfo(RemoteMode mode, const std::string& info, const std::string& brand);
    // The remote answers a battery query with status after delayMs; at
    // kBatteryQueryTimeoutMs or later it does not answer at all.
    void setBatteryAnswer(int status, unsigned delayMs);
    void setReceiverCodeAccepted(bool accepted);
    // One line per call: the operation's name and its arguments.
    std::vector<std::string> calls();

    MatchList* getBrandList(const std::string& search) override;
    MatchList* getModelList(const std::string& search) override;
    MatchList* getCodeSetList() override;
    MatchList* getAllowedBrandList() override;
    void selectBrand(const std::string& name) override;
    void selectModel(const std::string& name) override;
    std::string getSelectedBrandName() override;

    void selectRemoteMode(RemoteMode mode) override;
    RemoteMode getSelectedRemoteMode() override;
    void selectDeviceType(DeviceType type) override;
    std::string getSelectedDeviceType() override;
    void programMode(MatchNode* codeSet) override;
    void programModeAndModel() override;
    ProgramState getProgramState() override;
    std::string getProgrammedInfo(RemoteMode mode, int index) override;
    std::string getProgrammedBrandName(RemoteMode mode) override;
    void copyPrograms() override;
    void setVolumeLock(RemoteMode mode) override;
    std::string getVolumeLockString() override;

    int getKeyInputType() override;
    void pairRemote() override;
    void unpairRemote() override;
    void saveRemoteIndex(int pairedDeviceId) override;
    void resetRemote(int value) override;
    void disableAutoPoll() override;
    void enableAutoPoll() override;
    std::string getRemoteType() override;
    void setRemoteType(const std::string& type) override;
    void setTempRemoteType(const std::string& type) override;

    // Answers at once: a test has no remote to wait for.
    void queryBatteryStatus() override;
    void requestBatteryStatus() override;
    int getBatteryStatus() override;

    bool setReceiverMode(const std::string& mode) override;
    std::string getReceiverCode() override;
    void setMultiboxReceiverMode(const std::string& receiverCode) override;
    bool resetMultiboxMode() override;
    void setMultiboxActivated(bool activated) override;
    bool isMultiboxActivated() override;
    void resetSettings() override;
    void storeSettings() override;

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
    };

    void log(const std::string& call);
    // Posts the operation's success or failure event after its delay.
    void finish(Operation operation);
    void post(std::string event);
    void batteryAnswered(int status);
    const Brand* selectedBrand() const;   // under mMutex

    std::unique_ptr<Tolvane::EventThread> mThread;
    std::mutex mMutex;
    std::vector<Brand> mBrands;
    std::vector<std::string> mCalls;
    std::map<Operation, Outcome> mOutcomes;
    std::map<int, std::string> mProgrammedInfo;
    std::map<int, std::string> mProgrammedBrand;
    std::string mBrand;
    std::string mModel;
    std::string mRemoteType;
    std::string mReceiverCode;
    int mKeyInputType;
    int mBatteryStatus;
    int mBatteryAnswer;
    unsigned mBatteryDelayMs;
    ProgramState mProgramState;
    RemoteMode mMode;
    DeviceType mDevice;
    bool mMultiboxActivated;
    bool mReceiverCodeAccepted;
};

} // namespace pavo_rcs
