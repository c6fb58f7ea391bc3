#pragma once

#include "RCS.h"

#include <mutex>
#include <string>

namespace pavo_rcs {

// The remote-control service in its least form, until the remote-control
// library is on the box: it keeps what the screens select and store, knows
// no remote and no code database, and answers every operation that needs
// the remote with its failure event, so that no screen waits for an answer
// that never comes.
//
// Threads: any; every member is guarded by one mutex, and no call waits.
class RemoteControlService final : public RCS
{
public:
    RemoteControlService(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);

    pavo_rendering::IInputDispatcher* getInputDispatcher() const { return mDispatcher; }
    pavo_localui::ISettingsManager* getSettingsManager() const { return mSettings; }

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
    void fail(const char* event, const char* what);

    pavo_rendering::IInputDispatcher* mDispatcher;   // borrowed: the rendering service's
    pavo_localui::ISettingsManager* mSettings;       // borrowed: the local UI's
    std::mutex mMutex;
    std::string mBrand;
    std::string mRemoteType;
    std::string mReceiverCode;
    RemoteMode mMode;
    DeviceType mDevice;
    bool mMultiboxActivated;
};

} // namespace pavo_rcs
