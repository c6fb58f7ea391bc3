#pragma once

#include <memory>
#include <string>

#include "ISettingsManager.h"
#include "kz/Supports.h"
#include "SettingsFileLock.h"
#include "kz/Mutex.h"

namespace pavo_settings { class SettingsStore; }

namespace pavo_localui {

// A settings manager that keeps the settings file itself, inside the calling
// process, with the broker's loading, normalising and saving of settings. In
// this manager a pillarbox screen format is always stored as letterbox.
// Changes are still told to every process as status posts.
//
// It claims the settings file of its storage folder from Init to shutdown;
// while another writer (brokerd, or another such manager) holds the claim,
// Init refuses and the manager stays empty.
//
// Threads: any. Get, Set, Reset and Save hold the manager's lock for their
// whole run; Init holds it while it reads the file.
class FileSettingsManager final : public KZCOM::Supports<ISettingsManager>
{
public:
    FileSettingsManager();

    // Loads the settings of the box's storage folder, posts them as
    // statuses, counts the start and saves. False when the file is claimed
    // or could not be read: the manager then holds nothing.
    bool Init() override;
    bool Get(const std::string& key, std::string& value) override;
    // False for a key that is neither held nor optional. A held key's new
    // value is posted as a status; an optional key added now is not.
    bool Set(const std::string& key, const std::string& value) override;
    bool Reset() override;   // defaults back, nothing posted
    bool Save() override;    // true when nothing had to be written or it was
    // Counts the clean end, saves and gives up the file; once.
    void shutdown() override;

    bool incrementSetting(std::string key);
    bool decrementSetting(std::string key);

private:
    ~FileSettingsManager() override;   // only Release() deletes

    bool addToSetting(const std::string& key, long long delta);

    std::unique_ptr<pavo_settings::SettingsStore> mStore;   // null until a load succeeded
    bool mOpen;                                             // loaded and not shut down
    Tolvane::Mutex mLock;                                   // recursive
    std::string mPath;                                      // the settings file
    pavo_settings::SettingsFileLock mFileClaim;
};

} // namespace pavo_localui
