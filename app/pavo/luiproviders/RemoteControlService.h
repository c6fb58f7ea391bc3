#pragma once

#include "IInputDispatcher.h"
#include "ISettingsManager.h"

namespace pavo_rcs {

// The process's remote-control service in its least form: it knows the
// input dispatcher the remotes' keys come through and the settings that
// hold their pairing. Pairing, programming and the code database come with
// the remote-control subsystem.
//
// Threads: any; it holds nothing that changes.
class RemoteControlService
{
public:
    RemoteControlService(pavo_rendering::IInputDispatcher* dispatcher, pavo_localui::ISettingsManager* settings);

    pavo_rendering::IInputDispatcher* getInputDispatcher() const { return mDispatcher; }
    pavo_localui::ISettingsManager* getSettingsManager() const { return mSettings; }

private:
    pavo_rendering::IInputDispatcher* mDispatcher;   // borrowed: the rendering service's
    pavo_localui::ISettingsManager* mSettings;       // borrowed: the local UI's
};

// Makes the service on the first call and returns it; later calls return
// the same one, whatever they pass. Never destroyed.
RemoteControlService* createRCSInstance(pavo_rendering::IInputDispatcher* dispatcher,
                                        pavo_localui::ISettingsManager* settings);

} // namespace pavo_rcs
