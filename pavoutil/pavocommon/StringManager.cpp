/*
 * Keeps one table of texts current and answers lookups in it. A file path is first registered
 * under an upper-cased key; setStringLibrary then parses that file and swaps the result in.
 * Requests pass through lookupKey, which may translate the key by the alternate table, before the
 * current table is searched. One static mutex guards the creation of the instance as well as its
 * tables, and getBridgeKey and lookupKey rely on their caller to hold it.
 */
#include "pavocommon/StringManager.h"

#include <cctype>
#include <exception>

#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"

KZ_LOG_MODULE()

namespace pavo_common {

StringManager* StringManager::mInstance = nullptr;
Tolvane::Mutex StringManager::mMutex;
const std::string StringManager::NO_STRING = "NO_STRING";
const char StringManager::mLatinAlphabetLower[27] = "abcdefghijklmnopqrstuvwxyz";
const char StringManager::mLatinAlphabetUpper[27] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

StringManager* StringManager::getSingleton()
{
    // The lock covers both the test and the creation, so two threads making the first call cannot
    // each build an instance.
    Tolvane::AutoLock lock(mMutex);
    if (!mInstance)
        mInstance = new StringManager();
    return mInstance;
}

StringManager::StringManager() : mAlternateKeysLoaded(false)
{
}

bool StringManager::addStringFile(const std::string& path, const std::string& key)
{
    if (path.empty() || key.empty()) {
        KZ_LOG(2, "Empty path or key arg(s) for string file. Path = [%s], key = [%s]",
               path.c_str(), key.c_str());
        return false;
    }
    // setStringLibrary folds its key the same way, so "en" and "EN" name one entry.
    const std::string upper = getUpperCase(key);
    Tolvane::AutoLock lock(mMutex);
    // The old entry goes first: a duplicate would be added behind it, and lookups find the first.
    if (mLibraryFiles.hasKey(upper))
        mLibraryFiles.remove(upper);
    mLibraryFiles.add(upper, path);
    KZ_LOG(7, "Stored path to string library file [%s] [%s]", path.c_str(), key.c_str());
    return true;
}

bool StringManager::setStringLibrary(const std::string& key, StringFileParser parser)
{
    if (key.empty() || !parser) {
        KZ_LOG(2, "Null argument(s)");
        return false;
    }
    const std::string upper = getUpperCase(key);
    std::string path;
    {
        Tolvane::AutoLock lock(mMutex);
        const std::string* registered = mLibraryFiles.getValue(upper);
        if (!registered) {
            KZ_LOG(2, "Request for unavailable string library [%s].", key.c_str());
            return false;
        }
        // Copied while locked, because the pointer leads into the map and another thread may
        // replace the entry once the lock is released.
        path = *registered;
    }

    // Parsed without the lock: the screens keep reading the old texts meanwhile.
    StringTable table = parser(path);
    // A file that parses but holds no entries counts as a failure too. Nothing has been changed up
    // to here, so the old library stays current.
    if (table.size() == 0) {
        KZ_LOG(2, "Failed to load requested string library [%s]", key.c_str());
        return false;
    }

    // Name and table change under one lock, so no reader sees the one without the other. When two
    // switches overlap, the one that gets here last wins.
    Tolvane::AutoLock lock(mMutex);
    mCurrentLibrary = upper;
    mStrings = table;
    KZ_LOG(7, "String library set to [%s]", key.c_str());
    return true;
}

bool StringManager::loadAlternateKeys(const std::string& path, StringFileParser parser)
{
    if (path.empty() || !parser) {
        KZ_LOG(2, "Null argument(s)");
        return false;
    }
    Tolvane::AutoLock lock(mMutex);
    // The parser runs under the lock here, so requests wait for it. The old table is overwritten
    // before the outcome is known: after a failure the earlier alternate keys are gone and keys
    // are used untranslated.
    mAlternateKeys = parser(path);
    if (mAlternateKeys.size() > 0) {
        mAlternateKeysLoaded = true;
        KZ_LOG(7, "Alternate string key file loaded [%s]", path.c_str());
        return true;
    }
    mAlternateKeysLoaded = false;
    KZ_LOG(2, "Failed to load alternate string keys. Path to alt keys = [%s]", path.c_str());
    return false;
}

bool StringManager::unloadAlternateKeys()
{
    Tolvane::AutoLock lock(mMutex);
    if (!mAlternateKeysLoaded) {
        KZ_LOG(2, "Tried to unload alternate string keys but non are being used.");
        return false;
    }
    mAlternateKeysLoaded = false;
    mAlternateKeys.clear();
    KZ_LOG(7, "Unloaded alternate string keys");
    return true;
}

std::string StringManager::getBridgeKey(const std::string& key)
{
    if (key.empty() || mAlternateKeys.size() == 0)
        return std::string();
    const std::string* bridged = mAlternateKeys.getValue(key);
    return bridged ? *bridged : std::string();
}

std::string StringManager::lookupKey(const std::string& key)
{
    // With alternate keys loaded, a key the table does not list is looked up
    // as the empty key, which no library holds.
    return mAlternateKeysLoaded ? getBridgeKey(key) : key;
}

bool StringManager::hasString(const std::string& key)
{
    Tolvane::AutoLock lock(mMutex);
    if (key.empty() || mStrings.size() == 0) {
        KZ_LOG(2, "Empty string key");
        return false;
    }
    // The translated key is the one tested: if the alternate table maps "A" to "B", asking for "A"
    // tells whether the library holds "B".
    return mStrings.hasKey(lookupKey(key));
}

std::string StringManager::requestString(const std::string& key)
{
    std::string text;
    {
        // The inner block ends the lock before the final log call. The text is copied inside it,
        // since found points into the table that a language switch replaces.
        Tolvane::AutoLock lock(mMutex);
        if (key.empty() || mStrings.size() == 0) {
            KZ_LOG(2, "Empty string key or empty string map. Arg = [%s]", key.c_str());
            return NO_STRING;
        }
        const std::string* found = mStrings.getValue(lookupKey(key));
        if (found) {
            text = *found;
        } else {
            KZ_LOG(2, "Can't find string key in string map. Key = [%s]", key.c_str());
            text = NO_STRING;
        }
    }
    KZ_LOG(7, "Request made for string [%s]", key.c_str());
    return text;
}

std::wstring StringManager::requestWString(const std::string& key)
{
    const std::string text = requestString(key);
    try {
        return pavo_util::toWideString(text);
    } catch (const std::exception& e) {
        // The text comes from a file on the box; a broken one must not take
        // down the screen that asked.
        KZ_LOG(0, "Text of string key [%s] is not valid UTF-8 (%s)", key.c_str(), e.what());
        // NO_STRING is plain ASCII, so this second conversion cannot fail for the same reason.
        return pavo_util::toWideString(NO_STRING);
    }
}

const char* StringManager::getAlphabet(bool upperCase)
{
    return upperCase ? mLatinAlphabetUpper : mLatinAlphabetLower;
}

const char* StringManager::getNumbers()
{
    return "0123456789";
}

std::string StringManager::currentLibrary()
{
    // A copy under the lock: a switch of the language on another thread
    // assigns it.
    Tolvane::AutoLock lock(mMutex);
    return mCurrentLibrary;
}

std::string& StringManager::toUpper(std::string& s)
{
    // toupper is defined only for unsigned char values and EOF; without the cast, a byte above
    // 0x7F could arrive as a negative number.
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string StringManager::getUpperCase(const std::string& s)
{
    std::string copy(s);
    return toUpper(copy);
}

} // namespace pavo_common
