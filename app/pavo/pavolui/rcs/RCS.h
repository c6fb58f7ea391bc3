#pragma once

#include "MatchList.h"
#include "ProgramTracker.h"

#include "kz/EventDispatcher.h"

#include <atomic>
#include <string>

namespace pavo_common { class StringManager; }
namespace pavo_localui { class ISettingsManager; }
namespace pavo_rendering { class IInputDispatcher; }

namespace pavo_rcs {

// The process's remote-control service: what the box knows of the user's
// remote (its type, the receiver code its keys must carry, multi-box mode,
// the paired remote) and of the devices it was programmed for, with the
// programming selection of the setup screens. Settings go through the
// settings manager; remote type, key filter, pairing and reset through the
// rendering service's key dispatcher. The long operations end in one of the
// result events below, posted through the status manager with an empty value.
//
// An abstract base: the code database and the remote's programming channel
// are the derived class's (the pure slots), which calls loadSettings at the
// end of its own construction and shutdown() at the start of its destructor.
//
// Threads: every public operation may come from any thread. All work runs
// on the service's own thread "pavo_rcs::rcs": a call from elsewhere is
// queued there; (async) ones return at once, (sync) ones block their caller
// until it ran. The protected slots run on that thread only; (direct) ones
// run on the caller's thread and are meant to be reached from the service's.
// Never make a sync call from a thread that the service's thread waits for.
class RCS
{
public:
    // Fixed to int: a mode or type number from a caller may lie outside the
    // table, and is then refused rather than undefined.
    enum DeviceType : int { kDeviceAudio = 0, kDeviceTV = 1, kDeviceDVD = 2, kDeviceVCR = 3, kDeviceUnknown = 4 };
    enum RemoteMode : int { kModeTV = 0, kModeAV1 = 1, kModeAV2 = 2, kModeDisable = 3 };
    // The brands programmed within the last 30 days: 4 give kOneBrandAway,
    // 5 give kBrandLimitReached.
    enum ProgramState { kProgramFree = 0, kOneBrandAway = 1, kBrandLimitReached = 2 };

    struct ProgrammedInfo {
        DeviceType deviceType = kDeviceTV;
        std::string brand;
        std::string codeSet;
    };

    // Key-input types (getKeyInputType).
    static constexpr int kKeyInputUnknown = 0;
    static constexpr int kKeyInputLegacyIR = 1;
    static constexpr int kKeyInputLegacyRF = 2;
    static constexpr int kKeyInputXmpIR = 3;
    static constexpr int kKeyInputXmpRF = 4;
    static constexpr int kKeyInputRF4CE = 5;
    static constexpr int kKeyInputRF4CEOnIR = 6;

    static constexpr int kBatteryQueryFailed = 255;
    static constexpr int kBatteryQueryTimeoutMs = 5000;

    static const char kDefaultReceiverCode[];    // "0x0C"

    // The result events.
    static const char kPairSuccess[];            // "Pair Remote Success"
    static const char kPairFailure[];            // "Pair Remote Failure"
    static const char kProgramSuccess[];         // "Program Remote Success"
    static const char kProgramFailure[];         // "Program Remote Failure"
    static const char kCopySuccess[];            // "Copy Settings Success"
    static const char kCopyFailure[];            // "Copy Settings Failure"
    static const char kVolumeLockSuccess[];      // "Volume Lock Success"
    static const char kVolumeLockFailure[];      // "Volume Lock Failure"
    static const char kMultiboxSuccess[];        // "Multibox Success"
    static const char kMultiboxFailure[];        // "Multibox Failure"
    static const char kBatteryStatusReceived[];  // "Battery Status Received": answer or time-out

    // Takes a reference on both (released by shutdown); the tracker reads
    // the given clock, the real-time clock without one.
    RCS(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings,
        ProgramTracker::Clock clock = ProgramTracker::Clock());
    RCS(const RCS&) = delete;
    RCS& operator=(const RCS&) = delete;

    // --- Virtual operations, in slot order ---
    virtual ~RCS();                                      // shutdown, then the thread stops
    virtual void queryBatteryStatus();                   // blocks for the remote's answer; base: nothing
    virtual int getBatteryStatus();                      // the last answer; base: 0
    virtual std::string getSelectedDeviceType();         // (sync)
    // (sync) "<brand> <device name>"; "" when nothing is programmed (mode 3:
    // the volume-lock text). The index picks a paired remote where the
    // derived service keeps several.
    virtual std::string getProgrammedInfo(RemoteMode mode, int remoteIndex);
    virtual std::string getProgrammedDeviceName(RemoteMode mode);   // (sync) localised
    virtual std::string getProgrammedBrandName(RemoteMode mode);    // (sync)
    virtual std::string getVolumeLockString();           // (sync) localised
    virtual void copyPrograms();                         // (async) "Copy Settings Success" / "... Failure"
    virtual void programModeAndModel();                  // (async) "Program Remote Success" / "... Failure"
    // (async) the same events. The node is copied before the call returns;
    // the caller keeps its list.
    virtual void programMode(MatchNode* codeSet);
    virtual void setVolumeLock(RemoteMode mode);         // (async) "Volume Lock Success" / "... Failure"

protected:
    virtual bool handleCopyPrograms() = 0;
    virtual bool handleVolumeLock(RemoteMode mode) = 0;
    virtual bool handleProgramCodeSetToMode(MatchNode* codeSet) = 0;
    virtual bool handleProgramCodeSetToModeAndModel();   // the first code set of the selection
    virtual void saveProgrammedInfo(RemoteMode mode, MatchNode* device, MatchNode* brand, MatchNode* codeSet);
    virtual void internalStoreSettings();
    virtual void loadSettings();
    virtual void clearProgrammedInfo();
    virtual void clearProgrammedInfo(RemoteMode mode);
    virtual int getFirstProgrammableMode();
    virtual int getLastProgrammableMode();
    virtual void setAutoPoll(int on);
    virtual MatchList* getDeviceList() = 0;
    virtual MatchList* getBrandList(MatchNode* deviceType, std::string prefix) = 0;
    virtual MatchList* getModelList(MatchNode* deviceType, MatchNode* brand, std::string prefix) = 0;
    virtual MatchList* getCodeSetList(MatchNode* deviceType, MatchNode* brand, MatchNode* model) = 0;
    virtual bool programModeToCodeSet(RemoteMode mode, std::string codeSet) = 0;

    // Called at the entrance of each public operation that came from another
    // thread, with its name and arguments; a scripted service notes them.
    virtual void traceCall(const std::string& call);

public:
    // (sync) The volume-lock mode in force; kModeDisable when there is none.
    // After the slots above so that theirs stay where they are.
    virtual RemoteMode getVolumeLockMode();

public:
    // --- Non-virtual operations ---
    // (sync) Lets the dispatcher, the settings manager and the tracker go and
    // drops every queued call; later calls do nothing and answer empty values.
    void shutdown();

    // New lists the caller owns; null when none can be made. The empty
    // prefix matches everything.
    MatchList* getBrandList(const std::string& prefix);  // (sync) of the selected device type
    MatchList* getAllowedBrandList();                    // (sync) brands programmed within the window
    void selectBrand(MatchNode* brand);                  // (async) copied; clears the model
    void selectBrand(const std::string& name);           // (async) the first brand of the prefix
    std::string getSelectedBrandName();                  // (sync)
    MatchList* getModelList(const std::string& prefix);  // (sync) of the selected brand
    void selectModel(MatchNode* model);                  // (async) copied
    void selectModel(const std::string& name);           // (async) "" clears the model
    std::string getSelectedModelName();                  // (sync)
    MatchList* getCodeSetList();                         // (sync) of the three selections
    void selectDeviceType(DeviceType type);              // (async)
    void selectDeviceType(MatchNode* deviceType);        // (direct) copied
    void selectRemoteMode(RemoteMode mode);              // (async)
    RemoteMode getSelectedRemoteMode();                  // (sync)
    ProgramState getProgramState();                      // (sync)

    void enableAutoPoll();                               // (async) only a change reaches the remote
    void disableAutoPoll();                              // (async)
    int getIndexOfPairedDevice();                        // (sync)
    void saveRemoteIndex(int pairedDeviceId);            // (async)
    int getKeyInputType();                               // (sync) kKeyInput*
    void pairRemote();                                   // (async) "Pair Remote Success" / "... Failure"
    void unpairRemote();                                 // (async)
    void resetRemote(int mode);                          // (async) factory reset of the paired remote
    int getPairingTableMax();                            // (direct)
    // (async) queryBatteryStatus on the service's thread, then "Battery
    // Status Received", after which getBatteryStatus holds the answer.
    void requestBatteryStatus();

    std::string getRemoteType();                         // (sync) "IR" or "RF"
    void setRemoteType(const std::string& type);         // (async) stored
    void setTempRemoteType(const std::string& type);     // (async) not stored itself

    bool setReceiverMode(const std::string& code);       // (sync) stored when the filter took it
    std::string getReceiverCode();                       // (sync)
    bool setRemoteIdFilter(const std::string& code);     // (direct) leading hexadecimal digits
    // (async) "Multibox Success" / "Multibox Failure"; mark multi-box mode
    // activated first, so the code is stored as the multi-box code.
    void setMultiboxReceiverMode(const std::string& code);
    bool resetMultiboxMode();                            // (sync) nothing saved: follow with storeSettings
    void setMultiboxActivated(bool activated);           // (async) mMultiBoxActivated on the service's thread
    bool isMultiboxActivated();                          // (sync)
    void resetSettings();                                // (async)
    void storeSettings();                                // (async)
    void eraseProgrammedInfo();                          // (async) not stored
    void eraseProgrammedInfo(RemoteMode mode);           // (async) stored
    void removeDevice(RemoteMode mode);                  // (async)

    DeviceType deviceStringToType(const std::string& name);   // (direct) kDeviceUnknown when none
    RemoteMode stringToRemoteMode(const std::string& name);   // (direct) kModeTV when none

    // Touched on the service's thread only: from elsewhere, setMultiboxActivated.
    bool mMultiBoxActivated;

protected:
    bool onServiceThread() const { return mThread.isThreadCurrent(); }
    Tolvane::EventDispatcher* dispatcher() { return &mThread; }
    bool isShutDown() const { return mShutDown; }
    // Posts a result event through the status manager (a scripted service
    // may hold one back, as a remote that never answers would).
    virtual void postEvent(const char* event);
    // The mode's entry; null, with an error line, for a mode outside 0-3.
    ProgrammedInfo* programmedInfo(RemoteMode mode);

    MatchNode mSelectedDeviceType;
    MatchNode mSelectedBrand;
    MatchNode mSelectedModel;
    RemoteMode mSelectedRemoteMode;
    RemoteMode mVolumeLockMode;           // kModeDisable: no volume lock
    std::string mReceiverCode;            // hexadecimal text such as "0x0C"
    bool mDatabaseReady;                  // the derived class sets it once its database runs
    ProgrammedInfo mProgrammedInfo[4];    // by RemoteMode
    pavo_rendering::IInputDispatcher* mDispatcher;   // reference held until shutdown
    pavo_localui::ISettingsManager* mSettingsManager;   // reference held until shutdown
    std::string mRemoteType;              // "IR" or "RF"
    ProgramTracker* mTracker;             // owned; deleted by shutdown
    bool mAutoPollActive;
    int mPairedRemoteIndex;               // -1: none
    pavo_common::StringManager* mStringManager;

private:
    void programModeCopy(MatchNode codeSet);
    void selectBrandCopy(MatchNode brand);
    void selectModelCopy(MatchNode model);
    void doShutdown();
    std::string localised(const char* key);

    std::atomic<bool> mShutDown;
    Tolvane::EventThread mThread;         // declared last: stopped and joined first
};

// Makes the service on the first call and returns it; later calls return
// the same one, whatever they pass, until destroyRCSInstance. Either
// argument may be null. Called from the local UI's thread.
RCS* createRCSInstance(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);

// What createRCSInstance makes. Tests and tools that run the local UI
// without a remote put a scripted service here before the first call; the
// application leaves it alone.
using RCSMaker = RCS* (*)(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);
void setRCSMaker(RCSMaker maker);

RCS* getRCSInstance();       // the kept service or null
void destroyRCSInstance();   // deletes the kept service and forgets it

} // namespace pavo_rcs
