#pragma once

#include <string>

#include "kz/KZCOM.h"

namespace pavo_localui {

// Reads and changes the user's settings: string values under string keys,
// kept in the settings file. The box's components obtain the service
// "SettingsManagerProxy" of the settings-manager module, which forwards each
// operation to brokerd; a change accepted there comes back to every process
// as a status notification under the setting's key, so components that follow
// a setting subscribe to that key with the status manager.
//
// Counted: AddRef/Release under the foundation's reference-count lock.
class ISettingsManager : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("localui::ISettingsManager")

    virtual bool Init() = 0;
    // False when the value could not be read; `value` is then unchanged.
    virtual bool Get(const std::string& key, std::string& value) = 0;
    virtual bool Set(const std::string& key, const std::string& value) = 0;
    // Every setting back to its default.
    virtual bool Reset() = 0;
    // Writes the settings file when something changed.
    virtual bool Save() = 0;
    // Releases the manager's resources; later calls do nothing.
    virtual void shutdown() = 0;
};

} // namespace pavo_localui
