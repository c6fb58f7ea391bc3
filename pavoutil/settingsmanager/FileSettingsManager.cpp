/*
 * Keeps the settings in a SettingsStore loaded from a file and announces them through the
 * StatusManager. Init() claims the folder, loads the store, posts what it loaded and raises two
 * start counters; shutdown() lowers one of them, saves and gives up the claim. After shutdown()
 * the store still answers Get() and Set(), but Save() refuses to write changes until Init()
 * succeeds again. mLock guards the store, the path and the open flag.
 */
#include "FileSettingsManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SettingNames.h"
#include "SettingsLocation.h"
#include "SettingsStore.h"
#include "SettingsTables.h"
#include "StatusManager.h"
#include "kz/Log.h"
#include "kz/Tracer.h"
#include "pavocommon/PavoUtil.h"

KZ_LOG_MODULE()

using pavo_settings::DeprecatedSettingValue;
using pavo_settings::DeprecatedTable;
using pavo_settings::SettingsStore;

namespace pavo_localui {

namespace {

// The broker's table, except that a pillarbox screen format, old or current
// spelling, becomes letterbox.
DeprecatedTable moduleDeprecatedTable()
{
    // Built once, on the first call, as a copy, so the broker's own table stays unchanged. The
    // returned DeprecatedTable points into this vector, which must therefore be static and keep
    // its rows as they are.
    static const std::vector<DeprecatedSettingValue> rows = [] {
        using namespace pavo_settings;
        std::vector<DeprecatedSettingValue> table(
            kDeprecatedSettingValues, kDeprecatedSettingValues + kDeprecatedSettingValuesCount);
        for (DeprecatedSettingValue& row : table) {
            if (strcmp(row.key, kHDTVVideoScreenFormat) == 0 &&
                strcmp(row.oldValue, "Pillarbox") == 0)
                row.newValue = kHDTVVideoScreenFormatLetterbox;
        }
        table.push_back({kHDTVVideoScreenFormat, kHDTVVideoScreenFormatPillarbox,
                         kHDTVVideoScreenFormatLetterbox});
        return table;
    }();
    return DeprecatedTable{rows.data(), rows.size()};
}

StatusManager* statuses()
{
    return StatusManager::getInstance(false);
}

} // namespace

// The lock must let its owner take it again: shutdown() holds it while calling Save() and, through
// decrementSetting(), Get() and Set().
FileSettingsManager::FileSettingsManager() : mOpen(false), mLock(true)
{
}

FileSettingsManager::~FileSettingsManager()
{
    shutdown();
}

bool FileSettingsManager::Init()
{
    KZ_TRACE(6);
    StatusMap loaded;
    {
        Tolvane::AutoLock lock(mLock);
        if (mOpen) {
            KZ_LOG(2, "Settings already loaded from [%s]", mPath.c_str());
            return true;
        }
        const std::string folder = pavo_settings::storageFolder();
        mPath = folder + "/settings" + pavo_util::toString(pavo_settings::kSettingsFormatVersion) +
                ".txt";
        int error = 0;
        // Claimed before loading, so the file is not read while another process keeps it. A failed
        // load gives the claim back and leaves mOpen false, so Init() can be tried again.
        if (!mFileClaim.tryLock(folder, &error)) {
            if (error == EWOULDBLOCK)
                KZ_LOG(0, "Settings file [%s] is kept by another process; not loading it",
                       mPath.c_str());
            else
                KZ_LOG(0, "Couldn't claim settings file [%s]: [%s]", mPath.c_str(), strerror(error));
            return false;
        }
        std::unique_ptr<SettingsStore> store(
            new SettingsStore(pavo_settings::platformLocale(), moduleDeprecatedTable()));
        if (!store->load(folder)) {
            mFileClaim.release();
            return false;
        }
        mStore = std::move(store);
        mOpen = true;
        // Taken under the lock so that the post below can go out without it.
        loaded = mStore->settings();
    }

    // Not under the lock: the first post may connect the process to brokerd.
    statuses()->postStatus(loaded);

    {
        Tolvane::AutoLock lock(mLock);
        // The map posted above was taken before this upgrade, so a replaced version needs a post
        // of its own.
        if (mStore->upgradeVersion() == SettingsStore::VersionFix::kReplaced)
            statuses()->postStatus(pavo_settings::kSettingsFileVersion,
                                   pavo_settings::kSettingsFileVersionCurrent);
    }
    incrementSetting(pavo_settings::kPavoStartCount);
    // Lowered again by shutdown(): from 3 a start makes 4 and an orderly end 3, while a killed
    // process leaves 4.
    incrementSetting(pavo_settings::kPavoUnexpectedRestartCount);
    Save();
    return true;
}

bool FileSettingsManager::Get(const std::string& key, std::string& value)
{
    KZ_TRACE(6);
    Tolvane::AutoLock lock(mLock);
    if (!mStore) {
        KZ_LOG(2, "Can't map key [%s] to a value", key.c_str());
        return false;
    }
    return mStore->get(key, value);
}

bool FileSettingsManager::Set(const std::string& key, const std::string& value)
{
    KZ_TRACE(6);
    Tolvane::AutoLock lock(mLock);
    if (!mStore) {
        KZ_LOG(6, "Can't map key [%s] to a value", key.c_str());
        return false;
    }
    std::string normalised;
    switch (mStore->set(key, value, normalised)) {
    case SettingsStore::SetResult::kStored:
        // Posts the normalised text, not the caller's. A key that was added succeeds without a
        // post.
        statuses()->postStatus(key, normalised);
        return true;
    case SettingsStore::SetResult::kAdded:
        return true;
    case SettingsStore::SetResult::kUnknownKey:
    case SettingsStore::SetResult::kRefused:
        break;
    }
    return false;
}

bool FileSettingsManager::Reset()
{
    KZ_TRACE(6);
    Tolvane::AutoLock lock(mLock);
    if (mStore)
        mStore->reset();
    return true;
}

bool FileSettingsManager::Save()
{
    KZ_TRACE(6);
    Tolvane::AutoLock lock(mLock);
    // Nothing to write counts as success, even before Init() or after shutdown().
    if (!mStore || !mStore->isDirty()) {
        KZ_LOG(6, "No new changes");
        return true;
    }
    if (!mOpen) {
        // After shutdown the file belongs to nobody here any more.
        KZ_LOG(2, "Settings file [%s] is closed; changes not written", mPath.c_str());
        return false;
    }
    return mStore->save();
}

void FileSettingsManager::shutdown()
{
    KZ_TRACE(6);
    Tolvane::AutoLock lock(mLock);
    if (!mOpen)
        return;   // never loaded, or already shut down: the count is not lowered twice
    // The order matters: Save() refuses changes once mOpen is false, and the claim must last until
    // the file is written.
    decrementSetting(pavo_settings::kPavoUnexpectedRestartCount);
    Save();
    mOpen = false;
    mFileClaim.release();
}

bool FileSettingsManager::incrementSetting(std::string key)
{
    KZ_TRACE(6);
    return addToSetting(key, 1);
}

bool FileSettingsManager::decrementSetting(std::string key)
{
    KZ_TRACE(6);
    return addToSetting(key, -1);
}

bool FileSettingsManager::addToSetting(const std::string& key, long long delta)
{
    std::string text;
    long long number = 0;
    // A missing key counts from 0 too. Reading stops at the first character that is not a digit,
    // so "12x" gives 12.
    if (Get(key, text))
        number = strtoll(text.c_str(), nullptr, 10);   // no number reads as 0
    long long result = 0;
    // On overflow result holds the wrapped value, so it is set back to number: 9223372036854775807
    // plus 1 stays where it was.
    if (__builtin_add_overflow(number, delta, &result)) {
        // A count edited to the end of the range stays there.
        KZ_LOG(2, "Setting [%s] = [%s] cannot be counted further", key.c_str(), text.c_str());
        result = number;
    }
    return Set(key, pavo_util::toString(result));
}

} // namespace pavo_localui
