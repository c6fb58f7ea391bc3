/*
 * Joins the stored language choice, the platform's locale and the string files so that the screen
 * texts come from one of three languages. init must run first: it keeps the settings and string
 * managers that getLanguage and updateLanguage use, registers the files, then tries the stored
 * language and after it the platform default. Both attempts go through updateLanguage, the one
 * place that writes the setting and switches the texts. Until init has run, getLanguage gives an
 * empty string and updateLanguage refuses.
 */
#include "pavocommon/LanguageManager.h"

#include "kz/Log.h"
#include "kz/Path.h"
#include "kz/Tracer.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "platform/Q600BcmPlatformSettings.h"
#include "statusmanager/SettingNames.h"

KZ_LOG_MODULE()

using pavo_common::PavoAssets;
using pavo_common::StringManager;
using pavo_common::StringParser;
using pavo_settings::kCommonEnglish;
using pavo_settings::kCommonPortuguese;
using pavo_settings::kCommonSpanish;
using pavo_settings::kLanguage;

namespace {

struct Language {
    const char* setting;   // value of "Language", also the string-library key
    const char* file;
};

// Both the registration in init and the check in updateLanguage run over this table, so a row
// added here is registered and accepted together. A language named in kLocaleDefaults needs a row
// here too, or updateLanguage refuses it.
const Language kLanguages[] = {
    {kCommonEnglish, "english_lui.xml"},
    {kCommonSpanish, "spanish_lui.xml"},
    {kCommonPortuguese, "portuguese_lui.xml"},
};

// Maps the keys the program asks for to the keys the string files hold.
const char kAlternateKeyFile[] = "KZ2VXC_Key_Map.txt";

// The default language of each platform locale number.
const char* const kLocaleDefaults[] = {kCommonEnglish, kCommonSpanish, kCommonPortuguese,
                                       kCommonSpanish};

Tolvane::Q600BcmPlatformSettings gPlatform;

} // namespace

// mMutex guards the creation of this object only; the object's own fields have no lock here.
LanguageManager* LanguageManager::mInstance = nullptr;
Tolvane::Mutex LanguageManager::mMutex;

LanguageManager* LanguageManager::getInstance()
{
    KZ_TRACE(7);
    Tolvane::AutoLock lock(mMutex);
    // The test stands inside the lock, so two threads that both arrive first still get the same
    // object.
    if (!mInstance)
        mInstance = new LanguageManager();
    return mInstance;
}

LanguageManager::LanguageManager() : mSettings(nullptr), mStrings(nullptr)
{
}

LanguageManager::~LanguageManager()
{
    mSettings = nullptr;
}

void LanguageManager::init(pavo_localui::ISettingsManager* settings)
{
    KZ_TRACE(6);
    mSettings = settings;
    mStrings = StringManager::getSingleton();

    PavoAssets* assets = PavoAssets::getSingleton();
    for (const Language& language : kLanguages) {
        Tolvane::Path found;
        // A missing file costs only its own language; the loop goes on with the others.
        if (!assets->findStrings(language.file, found))
            continue;   // the finder has said which
        KZ_LOG(5, "Found strings file [%s]", language.file);
        if (!mStrings->addStringFile(found.getString(), language.setting))
            KZ_LOG(2, "Problem adding string file to string manager [%s]", language.file);
    }

    // Both values are read before either is tried, because updateLanguage overwrites the setting;
    // the failure message can then still show what was stored at the start.
    const std::string stored = getLanguage();
    const std::string fallback = getDefaultLanguage();
    if (!stored.empty() && updateLanguage(stored)) {
        KZ_LOG(5, "Using stored language setting [%s]", stored.c_str());
    } else if (!fallback.empty() && updateLanguage(fallback)) {
        KZ_LOG(5, "Using default language setting [%s]", fallback.c_str());
    } else {
        // Nothing is stopped: every text reads NO_STRING, which shows on screen.
        KZ_LOG(0, "Failed to configure language using either stored setting [%s] or default "
                  "setting [%s]!",
               stored.c_str(), fallback.c_str());
        KZ_LOG(1, "Aborting Pavo.  Incorrect Platform Default Language has been set or language "
                  "file missing");
    }

    // Reached even when no language could be set. A missing map in turn leaves the language chosen
    // above in force.
    Tolvane::Path keyMap;
    if (!assets->findStrings(kAlternateKeyFile, keyMap)) {
        KZ_LOG(2, "Failed to find string file [%s]", kAlternateKeyFile);
        return;
    }
    if (!mStrings->loadAlternateKeys(keyMap.getString(), StringParser::getStringsFromTxt))
        KZ_LOG(2, "Failed to load KZ-to-VXC key map from file [%s]", kAlternateKeyFile);
}

std::string LanguageManager::getLanguage()
{
    KZ_TRACE(6);
    if (!mSettings) {
        KZ_LOG(0, "LanguageManager not yet initialized");
        return std::string();
    }
    std::string value;
    if (!mSettings->Get(kLanguage, value)) {
        KZ_LOG(0, "Failed to find Language settings value");
        return std::string();
    }
    return value;
}

std::string LanguageManager::getDefaultLanguage()
{
    KZ_TRACE(7);
    // The locale number is the index into kLocaleDefaults: 3 gives kCommonSpanish, while -1 and 4
    // are out of range and yield the empty string, which init skips.
    const int locale = gPlatform.getLocale();
    const int known = static_cast<int>(sizeof kLocaleDefaults / sizeof kLocaleDefaults[0]);
    if (locale < 0 || locale >= known) {
        KZ_LOG(1, "Invalid language defined in platform setting!");
        return std::string();
    }
    return kLocaleDefaults[locale];
}

bool LanguageManager::updateLanguage(std::string language)
{
    KZ_TRACE(6);
    // init sets mSettings and mStrings together, so this check stands for both.
    if (!mSettings) {
        KZ_LOG(0, "LanguageManager not yet initialized");
        return false;
    }
    // An unknown name is refused before anything is written, which leaves the setting and the
    // texts as they were. The comparison is exact, letter case included.
    bool known = false;
    for (const Language& row : kLanguages)
        known = known || language == row.setting;
    if (!known) {
        KZ_LOG(2, "Unrecognized language setting [%s] not handled", language.c_str());
        return false;
    }
    // Stored before the texts are loaded: a missing file leaves the new value
    // in the settings and the old texts on screen.
    mSettings->Set(kLanguage, language);
    mSettings->Save();
    // The result speaks of the texts alone. When it is false for the stored language, init goes on
    // to the platform default, whose own call then replaces the value saved just above.
    return mStrings->setStringLibrary(language, StringParser::getStringsFromXML);
}
