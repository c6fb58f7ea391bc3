#pragma once

#include "RCS.h"

namespace pavo_rcs {

// The remote-control service while the box has no code database and no
// programming channel to the remote: receiver codes, multi-box mode, remote
// type, pairing and the settings work as the base does them; every query of
// the code database answers no list, and programming, copying and volume
// lock end in their failure events, so no screen waits for an answer that
// never comes.
class RemoteControlService final : public RCS
{
public:
    RemoteControlService(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);
    ~RemoteControlService() override;

    // The public queries beside the kit's slots of the same names.
    using RCS::getBrandList;
    using RCS::getCodeSetList;
    using RCS::getModelList;

    int getBatteryStatus() override;   // kBatteryQueryFailed: no remote answers

protected:
    bool handleCopyPrograms() override;
    bool handleVolumeLock(RemoteMode mode) override;
    bool handleProgramCodeSetToMode(MatchNode* codeSet) override;
    MatchList* getDeviceList() override;
    MatchList* getBrandList(MatchNode* deviceType, std::string prefix) override;
    MatchList* getModelList(MatchNode* deviceType, MatchNode* brand, std::string prefix) override;
    MatchList* getCodeSetList(MatchNode* deviceType, MatchNode* brand, MatchNode* model) override;
    bool programModeToCodeSet(RemoteMode mode, std::string codeSet) override;
};

} // namespace pavo_rcs
