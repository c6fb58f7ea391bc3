#pragma once

#include <string>

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "settingsmanager/ISettingsManager.h"

namespace pavo_common { class StringManager; }

// Owns the user-interface language of the client application. It registers
// the string file of each of the three languages with the string manager,
// keeps the chosen language in the setting "Language", falls back to the
// platform's default language when the stored one cannot be used, and loads
// the table that maps the program's string keys to those of the files.
//
// Threads: getInstance() from any; the rest from the application's start-up
// and its user-interface thread, relying on the settings manager's and the
// string manager's own locking.
class LanguageManager
{
public:
    static LanguageManager* getInstance();   // made on first use, never destroyed

    // Keeps a reference to the settings manager, registers the string files,
    // applies the stored or the default language and loads the alternate keys.
    void init(pavo_localui::ISettingsManager* settings);

    std::string getLanguage();          // the stored setting; "" when unreadable
    std::string getDefaultLanguage();   // of the platform's locale; "" for an unknown one
    // Stores and saves one of the three languages and makes its texts
    // current; true when the texts were switched.
    bool updateLanguage(std::string language);

    LanguageManager(const LanguageManager&) = delete;
    LanguageManager& operator=(const LanguageManager&) = delete;

private:
    LanguageManager();
    ~LanguageManager();

    Tolvane::SmartPtr<pavo_localui::ISettingsManager> mSettings;   // reference held
    pavo_common::StringManager* mStrings;                         // the process's singleton

    static LanguageManager* mInstance;
    static Tolvane::Mutex mMutex;
};
