#pragma once

#include <string>

#include "SettingsStore.h"

// The broker's store of the user's settings. It loads the settings file when
// the broker starts, answers the setting requests of every process ("Get",
// "Set", "Reset", "Save") and turns each change into a status post, so that
// the status store publishes the new value under the setting's key.
//
// Threads: used only on the broker hub's thread; getInstance() may be called
// from any thread.
class SettingsController
{
public:
    static SettingsController* getInstance();   // created on first call, never destroyed

    // locale: the platform's locale number (0 is the USA).
    explicit SettingsController(int locale);

    // Loads the settings from the box's storage folder and returns in
    // statusPost {"postStatus":{...}} with every setting.
    void getDefaultSettings(std::string& statusPost);
    // The same from the given folder.
    void loadSettings(const std::string& folder, std::string& statusPost);

    // One request of the setting port: reply receives the answer, statusPost
    // (emptied on entry) a status post to apply, or stays empty.
    void handleRequestMessage(const std::string& request, std::string& statusPost,
                              std::string& reply);

    void Get(const std::string& key, std::string& reply);
    // False, with nothing stored or posted, for a key that is neither held
    // nor optional and for text that would break the file's lines; the
    // request is then answered "Error", so the caller learns of it.
    bool Set(const std::string& key, const std::string& value, std::string& statusPost);
    void Reset(std::string& statusPost);
    // False when the changes could not be written: the requester is answered
    // "Error", so it does not take its settings for safe.
    bool Save();
    void shutdown();

    bool validateSettingValue(const std::string& key, std::string& value) const
    {
        return mStore.validateSettingValue(key, value);
    }
    bool validateSettingLocale(const std::string& key, std::string& value) const
    {
        return mStore.validateSettingLocale(key, value);
    }
    static bool isOptionalSetting(const std::string& key)
    {
        return pavo_settings::SettingsStore::isOptionalSetting(key);
    }

    const pavo_settings::SettingsStore& store() const { return mStore; }

private:
    pavo_settings::SettingsStore mStore;
};
