#pragma once

#include "RCS.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
// The transport the remote-programming library sends each command frame
// through: the remote's answer goes to response (room for 1040 bytes); the
// answer's length, 0 on failure.
int ueic_transport_sendCommand(unsigned char* command, int length, unsigned char* response);
}

namespace pavo_rcs {

// The remote-control service over the TV-code database kit, the RF4CE remote
// API and the remote-programming library: the programming of each paired
// remote is kept as a record of its own, stored under keys that carry the
// remote's index (none for remote 0).
class RF4CERCS final : public RCS
{
public:
    struct RemoteProgramming {
        RemoteMode volumeLockMode = kModeDisable;
        ProgrammedInfo info[4];   // by RemoteMode
    };

    // How the remote link waits for an answer: on cv under lock until done()
    // or ms have passed; true when done. Tests put a stepping clock here.
    using Wait = std::function<bool(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int ms,
                                    const std::function<bool()>& done)>;
    static void setWait(Wait wait);   // an empty one restores real time

    RF4CERCS(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);
    ~RF4CERCS() override;

    using RCS::getBrandList;
    using RCS::getCodeSetList;
    using RCS::getModelList;

    void queryBatteryStatus() override;
    int getBatteryStatus() override;
    std::string getSelectedDeviceType() override;
    std::string getProgrammedInfo(RemoteMode mode, int remoteIndex) override;
    std::string getProgrammedDeviceName(RemoteMode mode) override;
    std::string getProgrammedBrandName(RemoteMode mode) override;
    std::string getVolumeLockString() override;
    RemoteMode getVolumeLockMode() override;   // the paired remote's

    // The records, copied on the service's thread (for tests and the debug screen).
    std::vector<RemoteProgramming> records();

    static bool isAttrValEmpty(const std::string& value);
    static DeviceType modeStringToType(const std::string& mode);

protected:
    bool handleCopyPrograms() override;
    bool handleVolumeLock(RemoteMode mode) override;
    bool handleProgramCodeSetToMode(MatchNode* codeSet) override;
    void saveProgrammedInfo(RemoteMode mode, MatchNode* device, MatchNode* brand, MatchNode* codeSet) override;
    void internalStoreSettings() override;
    void loadSettings() override;
    void clearProgrammedInfo() override;
    void clearProgrammedInfo(RemoteMode mode) override;
    int getLastProgrammableMode() override;
    void setAutoPoll(int on) override;
    MatchList* getDeviceList() override;
    MatchList* getBrandList(MatchNode* deviceType, std::string prefix) override;
    MatchList* getModelList(MatchNode* deviceType, MatchNode* brand, std::string prefix) override;
    MatchList* getCodeSetList(MatchNode* deviceType, MatchNode* brand, MatchNode* model) override;
    bool programModeToCodeSet(RemoteMode mode, std::string codeSet) override;

private:
    bool removeUpgradeImage(RemoteMode mode);
    bool sendToRemote(const unsigned char* data, int length);
    bool setCodeToMode(const std::string& codeSet, RemoteMode mode);
    void enable_auto_poll(int on, unsigned char remoteIndex);
    // The paired remote's record; null when no remote is paired or it has none.
    RemoteProgramming* pairedRecord();
    MatchList* collect(int count, const char* (*name)(int), const char* what);
    std::vector<RemoteProgramming> recordsCopy() { return mRecords; }

    std::vector<RemoteProgramming> mRecords;   // by paired-remote index
};

} // namespace pavo_rcs
