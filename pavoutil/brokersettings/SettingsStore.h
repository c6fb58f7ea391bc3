#pragma once

#include <map>
#include <string>

#include "SettingsTables.h"

namespace pavo_settings {

// The user's settings and the file that keeps them: loading (and bringing a
// file of an older version up to date), normalising values, and writing the
// file back. The broker's settings controller and the settings module's
// file-backed manager both keep their settings in one of these.
//
// The file is lines of "key=value" and a line feed, keys in ascending byte
// order; a reader also takes CR and tab as line ends. It is replaced whole on
// each write (a temporary file beside it, flushed, then renamed), so a crash
// leaves either the old or the new file, never a torn one.
//
// Threads: no locking of its own; the owner calls it from one thread at a
// time.
class SettingsStore
{
public:
    using Settings = std::map<std::string, std::string>;

    // locale: the platform's locale number (kLocaleUSA enables the locale
    // replacements). deprecated: the table of deprecated values to apply.
    explicit SettingsStore(int locale, DeprecatedTable deprecated = kBrokerDeprecatedTable);

    // Reads settings<version>.txt from the folder, or converts settings2.txt
    // or settings.txt when it is missing, fills in the missing defaults and
    // writes nothing yet. False when an existing file could not be opened or
    // read: the store then holds the defaults and will not overwrite that
    // file, so a passing fault does not cost the user's settings.
    bool load(const std::string& folder);

    // How the version entry stood before upgradeVersion() made it current.
    enum class VersionFix { kCurrent, kAdded, kReplaced };
    VersionFix upgradeVersion();

    // Writes the file when something changed since the last write. True when
    // nothing had to be written or the new file is in place.
    bool save();

    bool get(const std::string& key, std::string& value) const;

    enum class SetResult {
        kStored,      // key was held: value replaced
        kAdded,       // optional key, now held
        kUnknownKey,  // neither held nor optional: nothing changed
        kRefused,     // text that would break the file's lines: nothing changed
    };
    // `normalised` receives the value as stored (after the tables).
    SetResult set(const std::string& key, const std::string& value, std::string& normalised);

    // Every setting back to its default; drops the version entry, optional and
    // unknown keys.
    void reset();

    // Each returns true when the value was left as it was.
    bool validateSettingValue(const std::string& key, std::string& value) const;
    bool validateSettingLocale(const std::string& key, std::string& value) const;
    static bool isOptionalSetting(const std::string& key);

    // False for text that cannot travel through the file: a key holding "=",
    // a line end, a tab or a zero byte, or a value holding the latter three.
    static bool isStorableKey(const std::string& key);
    static bool isStorableValue(const std::string& value);

    const Settings& settings() const { return mSettings; }
    const Settings& defaults() const { return mDefaults; }
    const std::string& path() const { return mPath; }
    bool isDirty() const { return mDirty; }

private:
    void parse(const std::string& content);
    void fillDefaults();
    bool readFile(const std::string& path, std::string& content);

    int mLocale;
    DeprecatedTable mDeprecated;
    Settings mSettings;
    Settings mDefaults;
    std::string mPath;        // settings<version>.txt, set by load()
    bool mDirty;              // changed since the file was last written
    bool mWritable;           // false while an unreadable file must be kept
};

} // namespace pavo_settings
