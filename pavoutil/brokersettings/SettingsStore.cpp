/*
 * Keeps settings as a map from key to value and moves that map to and from a text file. load()
 * picks a source, readFile() and parse() fill the map, and fillDefaults() adds what is missing;
 * upgradeVersion() is a separate step for the caller, and save() writes the result. parse() and
 * set() pass values through the same two table checks, so file text and requests end up in the
 * same form. mDirty says that a write is due, and mWritable, which load() sets, whether one is
 * permitted.
 */
#include "SettingsStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_settings {

namespace {

// Tab ends a line here too. isStorableKey() and isStorableValue() refuse the same three
// characters, so the lists must change together.
const char kLineEnds[] = "\r\n\t";
const char kVersion1FileName[] = "settings.txt";

std::string fileNameForVersion(unsigned version)
{
    // Eight letters, at most ten digits of a 32-bit number, four characters of suffix and the
    // final zero make 23 bytes.
    char name[32];
    snprintf(name, sizeof(name), "settings%u.txt", version);
    return name;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// A directory of that name counts too; load() then picks it, and readFile() fails on it.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Log lines must not carry the control characters we are refusing.
std::string printable(const std::string& text)
{
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    return out;
}

bool writeAll(int fd, const char* data, size_t length)
{
    // write() may take only part of the data, so the loop moves on by what was taken: of 10 bytes
    // with 4 written, 6 remain for the next call.
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// mWritable starts false, so changes made before load() has set a path cannot be written. Only the
// defaults are filled here; the settings stay empty until load() or reset().
SettingsStore::SettingsStore(int locale, DeprecatedTable deprecated)
    : mLocale(locale), mDeprecated(deprecated), mDirty(false), mWritable(false)
{
    for (const DefaultSetting& row : kDefaultSettings)
        mDefaults[row.key] = row.value;
}

bool SettingsStore::load(const std::string& folder)
{
    mSettings.clear();
    mDirty = false;
    mWritable = true;
    // Set before a source is chosen, so save() writes to the current version's name even when the
    // settings come from an older file.
    mPath = joinPath(folder, fileNameForVersion(kSettingsFormatVersion));

    std::string source;
    bool conversion = false;
    const std::string version2 = joinPath(folder, fileNameForVersion(2));
    const std::string version1 = joinPath(folder, kVersion1FileName);
    if (exists(mPath)) {
        KZ_LOG(5, "Retrieving pavo settings from [%s]", mPath.c_str());
        source = mPath;
    } else if (exists(version2)) {
        KZ_LOG(5, "Latest supported settings file found was outdated settings file version [%u]. "
                  "Converting to currently supported version [%u]",
               2u, kSettingsFormatVersion);
        source = version2;
        conversion = true;
    } else if (exists(version1)) {
        KZ_LOG(5, "Latest supported settings file found was outdated settings file version [1]. "
                  "Converting to currently supported version [%u]",
               kSettingsFormatVersion);
        source = version1;
        conversion = true;
    } else {
        KZ_LOG(5, "No supported settings file found. Creating new settings file for currently "
                  "supported version [%u]",
               kSettingsFormatVersion);
    }

    if (!source.empty()) {
        KZ_LOG(5, "Loading Settings from File");
        std::string content;
        if (!readFile(source, content)) {
            // Overwriting a file we could not read would lose it for good;
            // serve the defaults and leave it for the next start.
            mWritable = false;
            // Assigned directly because fillDefaults() would set mDirty; while that stays false,
            // save() has nothing to write and reports success.
            mSettings = mDefaults;
            KZ_LOG(2, "Using default settings; [%s] is left untouched", source.c_str());
            return false;
        }
        parse(content);
    }

    // The old file stays as it was; the converted settings must reach the new
    // file even when they already looked current.
    if (conversion)
        mDirty = true;
    // Runs after parsing because it only adds absent keys. With no source file the map is empty
    // here, so the defaults all go in and mark the store dirty, and the next save() creates the
    // file.
    fillDefaults();
    return true;
}

bool SettingsStore::readFile(const std::string& path, std::string& content)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(2, "Couldn't open file [%s]: [%s]", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = true;
    // An allocation failure is caught here so that close() below still runs. content may then hold
    // part of the file, and the false result keeps load() from parsing it.
    try {
        char chunk[4096];
        for (;;) {
            const ssize_t n = read(fd, chunk, sizeof(chunk));
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                KZ_LOG(2, "Couldn't read file [%s]: [%s]", path.c_str(), strerror(errno));
                ok = false;
                break;
            }
            content.append(chunk, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        KZ_LOG(2, "Couldn't allocate buffer to store file");
        ok = false;
    }
    close(fd);
    if (!ok)
        return false;

    const size_t zero = content.find('\0');
    if (zero != std::string::npos) {
        KZ_LOG(2, "Settings file [%s] holds a zero byte at offset %zu; the rest is ignored",
               path.c_str(), zero);
        content.resize(zero);
    }
    return true;
}

// Splits at the first "=" after pos, so a value may hold further ones. In "junk\nA=b=c\n" that "="
// is at 6, the text before it is "junk\nA", the break at 4 cuts off "junk", and the pair is "A"
// and "b=c". A key that occurs twice keeps its last value.
void SettingsStore::parse(const std::string& content)
{
    size_t pos = 0;
    for (;;) {
        const size_t eq = content.find('=', pos);
        if (eq == std::string::npos)
            break;
        if (eq + 1 == content.size())
            break;   // a last key with nothing after its "=" is not loaded

        std::string key = content.substr(pos, eq - pos);
        // A line without "=" before this one would otherwise become part of
        // the key and push the real setting out.
        const size_t lastBreak = key.find_last_of(kLineEnds);
        if (lastBreak != std::string::npos) {
            KZ_LOG(2, "Ignoring settings text without \"=\": [%s]",
                   printable(key.substr(0, lastBreak)).c_str());
            key.erase(0, lastBreak + 1);
        }

        const size_t valueEnd = content.find_first_of(kLineEnds, eq + 1);
        std::string value = content.substr(
            eq + 1, valueEnd == std::string::npos ? std::string::npos : valueEnd - eq - 1);

        KZ_LOG(2, "Setting Loaded from Flash: %s = %s", key.c_str(), value.c_str());
        // The locale check must come second, since its rows name current values: on locale 0,
        // "Spanish" under kSubtitlesLanguage first becomes kSubtitlesLanguageSpanish and then
        // kSubtitlesLanguageCC1. In the other order it would stop at the Spanish value.
        validateSettingValue(key, value);
        validateSettingLocale(key, value);
        mSettings[key] = value;

        if (valueEnd == std::string::npos)
            break;
        pos = content.find_first_not_of(kLineEnds, valueEnd);
        if (pos == std::string::npos)
            break;
    }
}

void SettingsStore::fillDefaults()
{
    for (const auto& entry : mDefaults) {
        // emplace() leaves a key that is already held alone, so a loaded value wins over its
        // default; its flag is true only for a new entry.
        if (mSettings.emplace(entry.first, entry.second).second)
            mDirty = true;
    }
}

// Call after load(), which clears the map. strtod() yields 0 for text without a leading number, so
// such an entry counts as outdated and is replaced.
SettingsStore::VersionFix SettingsStore::upgradeVersion()
{
    const auto it = mSettings.find(kSettingsFileVersion);
    if (it == mSettings.end()) {
        // Written straight into the map because set() would answer kUnknownKey for a key that is
        // neither held nor optional.
        mSettings[kSettingsFileVersion] = kSettingsFileVersionCurrent;
        mDirty = true;
        return VersionFix::kAdded;
    }
    // Compared as numbers, so "3" is as current as "3.0".
    if (strtod(it->second.c_str(), nullptr) == strtod(kSettingsFileVersionCurrent, nullptr))
        return VersionFix::kCurrent;
    std::string normalised;
    set(kSettingsFileVersion, kSettingsFileVersionCurrent, normalised);
    mDirty = true;
    return VersionFix::kReplaced;
}

bool SettingsStore::save()
{
    if (!mDirty) {
        KZ_LOG(6, "No new changes");
        return true;
    }
    if (!mWritable || mPath.empty()) {
        KZ_LOG(2, "Not writing settings: [%s] was not loaded", mPath.c_str());
        return false;
    }

    std::string text;
    try {
        // The 2 covers "=" and the line feed: "Language" with "Common.English" needs 8 + 14 + 2 =
        // 24 bytes.
        size_t length = 0;
        for (const auto& entry : mSettings)
            length += entry.first.size() + entry.second.size() + 2;
        text.reserve(length);
        for (const auto& entry : mSettings) {
            text += entry.first;
            text += '=';
            text += entry.second;
            text += '\n';
        }
    } catch (const std::bad_alloc&) {
        KZ_LOG(2, "Couldn't allocate buffer to store data");
        return false;
    }

    // A unique name, so two writers never share a half-written file; created
    // with mode 0600.
    std::string temp = mPath + ".tmp.XXXXXX";
    // mkostemp() replaces the six X characters in place, so temp holds the real name afterwards.
    // It lies beside the target because rename() cannot cross file systems.
    const int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(2, "Couldn't open file [%s]: [%s]", temp.c_str(), strerror(errno));
        return false;
    }
    if (!writeAll(fd, text.data(), text.size())) {
        KZ_LOG(2, "Couldn't write file [%s]: [%s]", temp.c_str(), strerror(errno));
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // The data must reach the device before the rename, or a power loss could leave the final name
    // on an incomplete file. On this and the other failures mDirty stays true, so a later save()
    // tries again.
    if (fsync(fd) != 0) {
        KZ_LOG(2, "Couldn't flush file [%s]: [%s]", temp.c_str(), strerror(errno));
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    close(fd);
    if (rename(temp.c_str(), mPath.c_str()) != 0) {
        KZ_LOG(2, "Couldn't replace file [%s]: [%s]", mPath.c_str(), strerror(errno));
        unlink(temp.c_str());
        return false;
    }

    // The rename itself must reach the storage device too.
    const size_t slash = mPath.rfind('/');
    // The slash is kept so that a file in the root folder gives "/" and not an empty path.
    const std::string folder = slash == std::string::npos ? "." : mPath.substr(0, slash + 1);
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        if (fsync(dirFd) != 0)
            KZ_LOG(2, "Couldn't flush folder [%s]: [%s]", folder.c_str(), strerror(errno));
        close(dirFd);
    }

    mDirty = false;
    return true;
}

// value is written only on success; on a miss the caller's text stays as it was.
bool SettingsStore::get(const std::string& key, std::string& value) const
{
    const auto it = mSettings.find(key);
    if (it == mSettings.end()) {
        if (!isOptionalSetting(key))
            KZ_LOG(2, "Can't map key [%s] to a value", printable(key).c_str());
        return false;
    }
    value = it->second;
    return true;
}

SettingsStore::SetResult SettingsStore::set(const std::string& key, const std::string& value,
                                            std::string& normalised)
{
    // Without this check, a value of "Sony", a line feed and "Pavo.StartCount=99" would come back
    // from parse() as two settings.
    if (!isStorableKey(key) || !isStorableValue(value)) {
        KZ_LOG(2, "Refusing setting [%s] = [%s]: a line end, tab, zero byte or \"=\" in the key "
                  "would break the settings file",
               printable(key).c_str(), printable(value).c_str());
        return SetResult::kRefused;
    }

    normalised = value;
    validateSettingValue(key, normalised);
    validateSettingLocale(key, normalised);

    auto it = mSettings.find(key);
    SetResult result = SetResult::kStored;
    if (it == mSettings.end()) {
        // Only listed keys may be created. For others normalised is already filled although the
        // map is unchanged, so callers must go by the result.
        if (!isOptionalSetting(key)) {
            KZ_LOG(6, "Can't map key [%s] to a value", key.c_str());
            return SetResult::kUnknownKey;
        }
        KZ_LOG(2, "Adding key [%s] value [%s] pair", key.c_str(), normalised.c_str());
        it = mSettings.emplace(key, std::string()).first;
        result = SetResult::kAdded;
    }
    it->second = normalised;
    mDirty = true;
    return result;
}

// mPath and mWritable are kept: the next save() replaces the same file, or still refuses when
// load() could not read it.
void SettingsStore::reset()
{
    mSettings = mDefaults;
    mDirty = true;
}

bool SettingsStore::validateSettingValue(const std::string& key, std::string& value) const
{
    // The first matching row wins and its result is not looked up again. Rows tied to a key go
    // first: "on" under kHDTVVideoNative becomes kHDTVVideoNativeOn, where the common table would
    // give kCommonOn.
    for (size_t i = 0; i < mDeprecated.count; ++i) {
        const DeprecatedSettingValue& row = mDeprecated.rows[i];
        if (key == row.key && value == row.oldValue) {
            KZ_LOG(2, "Setting value [%s] is deprecated. Using value [%s] instead.",
                   value.c_str(), row.newValue);
            value = row.newValue;
            return false;
        }
    }
    for (const CommonValueReplacement& row : kCommonValueReplacements) {
        if (value == row.plainValue) {
            KZ_LOG(2, "Setting value [%s] is deprecated. Using value [%s] instead.",
                   value.c_str(), row.value);
            value = row.value;
            return false;
        }
    }
    return true;
}

bool SettingsStore::validateSettingLocale(const std::string& key, std::string& value) const
{
    if (mLocale != kLocaleUSA)
        return true;
    for (const LocaleSettingReplacement& row : kLocaleSettingReplacements) {
        if (key == row.key && value == row.value) {
            KZ_LOG(2, "Setting value [%s] is not a USA setting. Using value [%s] instead.",
                   value.c_str(), row.replacement);
            value = row.replacement;
            return false;
        }
    }
    return true;
}

bool SettingsStore::isOptionalSetting(const std::string& key)
{
    for (const char* optional : kOptionalSettings) {
        if (key == optional)
            return true;
    }
    return false;
}

bool SettingsStore::isStorableKey(const std::string& key)
{
    // The length is passed because the list holds a zero byte, at which a plain literal would end;
    // it must follow changes to the list.
    return key.find_first_of(std::string("=\r\n\t\0", 5)) == std::string::npos;
}

bool SettingsStore::isStorableValue(const std::string& value)
{
    // "=" is allowed in a value because parse() splits at the first one.
    return value.find_first_of(std::string("\r\n\t\0", 4)) == std::string::npos;
}

} // namespace pavo_settings
