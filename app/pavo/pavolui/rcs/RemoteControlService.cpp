/*
 * Fills the database and programming slots of the RCS base with fixed refusals that return at once
 * and keep no state, leaving the rest to the base.
 */
#include "RemoteControlService.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rcs {

// Loading waits until the base is built and goes through its dispatcher, so loadSettings runs on
// the service's thread.
RemoteControlService::RemoteControlService(pavo_rendering::IInputDispatcher* dispatcher,
                                           pavo_localui::ISettingsManager* settings)
    : RCS(dispatcher, settings)
{
    (new Tolvane::SyncEventAgent0<RemoteControlService>(this, &RemoteControlService::loadSettings))
        ->send(RCS::dispatcher());
}

RemoteControlService::~RemoteControlService()
{
    // Must happen here: once this body ends, virtual calls no longer reach the overrides below.
    shutdown();
}

int RemoteControlService::getBatteryStatus()
{
    return kBatteryQueryFailed;
}

bool RemoteControlService::handleCopyPrograms()
{
    KZ_LOG(2, "RemoteControlService: no programming channel, copying settings fails");
    return false;
}

// The mode is ignored, so kModeDisable is refused like any other.
bool RemoteControlService::handleVolumeLock(RemoteMode)
{
    KZ_LOG(2, "RemoteControlService: no programming channel, volume lock fails");
    return false;
}

bool RemoteControlService::handleProgramCodeSetToMode(MatchNode*)
{
    KZ_LOG(2, "RemoteControlService: no programming channel, programming fails");
    return false;
}

// Null means no list, unlike an empty MatchList, so test the pointer before walking it.
MatchList* RemoteControlService::getDeviceList() { return nullptr; }
MatchList* RemoteControlService::getBrandList(MatchNode*, std::string) { return nullptr; }
MatchList* RemoteControlService::getModelList(MatchNode*, MatchNode*, std::string) { return nullptr; }
MatchList* RemoteControlService::getCodeSetList(MatchNode*, MatchNode*, MatchNode*) { return nullptr; }
bool RemoteControlService::programModeToCodeSet(RemoteMode, std::string) { return false; }

} // namespace pavo_rcs
