#pragma once

#include "MatchList.h"

#include <string>

namespace pavo_localui { class ISettingsManager; }
namespace pavo_rendering { class IInputDispatcher; }

namespace pavo_rcs {

// The process's remote-control service as the remote-setup providers and
// screens use it: the code database, the remote's modes, pairing,
// programming, volume lock, copying, battery and receiver codes.
//
// Threads: callable from any thread. An implementation runs every operation
// on its own thread: the asynchronous ones are queued and return at once,
// the synchronous ones block their caller until they ran there.
//
// Results: the asynchronous pairing, programming, copy, volume-lock and
// multi-box operations, and the battery request, end in one of the events
// below, posted through the status manager with an empty value.
class RCS
{
public:
    enum RemoteMode { kModeTV = 0, kModeAV1 = 1, kModeAV2 = 2 };   // accepted: below 5
    enum DeviceType { kDeviceAudio = 0, kDeviceTV = 1, kDeviceDVD = 2, kDeviceVCR = 3 };
    // The brands programmed within the last 30 days: 4 give kOneBrandAway,
    // 5 give kBrandLimitReached.
    enum ProgramState { kProgramFree = 0, kOneBrandAway = 1, kBrandLimitReached = 2 };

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

    virtual ~RCS() {}

    // --- Code database ---
    // New lists the caller owns; null when none can be made. The empty
    // search text matches everything.
    virtual MatchList* getBrandList(const std::string& search) = 0;
    virtual MatchList* getModelList(const std::string& search) = 0;   // of the selected brand
    virtual MatchList* getCodeSetList() = 0;        // (sync) of the selected brand and model; texts are ids
    virtual MatchList* getAllowedBrandList() = 0;   // the brands programmed within the last 30 days
    virtual void selectBrand(const std::string& name) = 0;   // (async)
    virtual void selectModel(const std::string& name) = 0;   // (async) "" clears the model
    virtual std::string getSelectedBrandName() = 0;          // (sync)

    // --- Modes and programming ---
    virtual void selectRemoteMode(RemoteMode mode) = 0;   // (async)
    virtual RemoteMode getSelectedRemoteMode() = 0;       // (sync)
    virtual void selectDeviceType(DeviceType type) = 0;   // (async)
    virtual std::string getSelectedDeviceType() = 0;      // "Television", "Audio" or "Common.Disabled"
    // (async) "Program Remote Success" / "Program Remote Failure". The node
    // is copied before the call returns; the caller keeps its list.
    virtual void programMode(MatchNode* codeSet) = 0;
    virtual void programModeAndModel() = 0;              // (async) the same events
    virtual ProgramState getProgramState() = 0;
    // (sync) "<brand> <device name>" of the paired remote index (-1: the one
    // in use); "" when nothing is programmed (mode 3: the volume-lock text).
    virtual std::string getProgrammedInfo(RemoteMode mode, int index) = 0;
    virtual std::string getProgrammedBrandName(RemoteMode mode) = 0;   // (sync)
    virtual void copyPrograms() = 0;                     // (async) "Copy Settings Success" / "... Failure"
    virtual void setVolumeLock(RemoteMode mode) = 0;     // (async) "Volume Lock Success" / "... Failure"
    virtual std::string getVolumeLockString() = 0;       // "TV", "Audio", "Disable" or ""

    // --- The remote ---
    virtual int getKeyInputType() = 0;                   // (sync) kKeyInput*
    virtual void pairRemote() = 0;                       // (async) "Pair Remote Success" / "... Failure"
    virtual void unpairRemote() = 0;                     // (async)
    virtual void saveRemoteIndex(int pairedDeviceId) = 0;   // (async)
    virtual void resetRemote(int value) = 0;             // (async) factory reset of the paired remote
    virtual void disableAutoPoll() = 0;                  // (async)
    virtual void enableAutoPoll() = 0;                   // (async)
    virtual std::string getRemoteType() = 0;             // "IR" or "RF"
    virtual void setRemoteType(const std::string& type) = 0;       // (async) stored
    virtual void setTempRemoteType(const std::string& type) = 0;   // (async) not stored

    // --- Battery ---
    // Blocks the calling thread for up to kBatteryQueryTimeoutMs while the
    // paired remote answers: never call it from a thread that must stay
    // responsive (the local UI's).
    virtual void queryBatteryStatus() = 0;
    // (async) The same query on the service's own thread; its answer or
    // time-out is announced as "Battery Status Received", after which
    // getBatteryStatus holds the result.
    virtual void requestBatteryStatus() = 0;
    virtual int getBatteryStatus() = 0;                  // the last answer; kBatteryQueryFailed when none

    // --- Receiver codes and settings ---
    virtual bool setReceiverMode(const std::string& mode) = 0;     // (sync) "0x0C" or "0x02"
    virtual std::string getReceiverCode() = 0;           // the stored receiver code or mode
    // (async) "Multibox Success" / "Multibox Failure"; the caller marks the
    // multi-box mode activated first.
    virtual void setMultiboxReceiverMode(const std::string& receiverCode) = 0;
    virtual bool resetMultiboxMode() = 0;                // (sync) clears the activated flag
    virtual void setMultiboxActivated(bool activated) = 0;
    virtual bool isMultiboxActivated() = 0;
    virtual void resetSettings() = 0;                    // (async)
    virtual void storeSettings() = 0;                    // (async)
};

// Makes the service on the first call and returns it; later calls return
// the same one, whatever they pass. Never destroyed. Either argument may
// be null.
RCS* createRCSInstance(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);

// What createRCSInstance makes. Tests and tools that run the local UI
// without a remote put a scripted service here before the first call; the
// application leaves it alone and gets the least service.
using RCSMaker = RCS* (*)(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);
void setRCSMaker(RCSMaker maker);

} // namespace pavo_rcs
