#pragma once

#include <string>

#include "kz/Mutex.h"
#include "pavocommon/StringParser.h"

namespace pavo_common {

// The process-wide holder of the user-interface texts of the current
// language. It knows the string file of each registered library, makes one
// library current, optionally routes every key through an alternate-key table
// first, and answers requests for texts as UTF-8 or as UTF-16 wide text. An
// unknown key, or any key before a library is set, yields NO_STRING.
//
// Threads: any. Every access to the tables holds mMutex; a library file is
// parsed without it, so requests go on while the language changes and see
// either the old or the new table.
class StringManager
{
public:
    static StringManager* getSingleton();   // made on first use, never destroyed

    // Registers, or replaces, the file of a library; keys are matched without
    // regard to case.
    bool addStringFile(const std::string& path, const std::string& key);
    // Loads the registered file of the library with the parser and makes it
    // current. False leaves the current library as it was.
    bool setStringLibrary(const std::string& key, StringFileParser parser);

    // From now on each key is first mapped through the table in this file.
    bool loadAlternateKeys(const std::string& path, StringFileParser parser);
    bool unloadAlternateKeys();
    // The key the alternate-key table gives for `key`, or "". Takes no lock:
    // the manager calls it under its own.
    std::string getBridgeKey(const std::string& key);

    bool hasString(const std::string& key);
    std::string requestString(const std::string& key);   // NO_STRING when unknown
    // The text as UTF-16 code units, one per wide character (a character
    // beyond U+FFFF as a surrogate pair). A text that is not UTF-8 is logged
    // and answered as NO_STRING.
    std::wstring requestWString(const std::string& key);

    const char* getAlphabet(bool upperCase);
    const char* getNumbers();
    // The upper-cased key of the current library; "" before the first switch.
    std::string currentLibrary();

    static std::string& toUpper(std::string& s);   // in place, byte by byte
    static std::string getUpperCase(const std::string& s);

    static const std::string NO_STRING;

    StringManager(const StringManager&) = delete;
    StringManager& operator=(const StringManager&) = delete;

private:
    StringManager();

    // The key the current table is searched with. Holds mMutex.
    std::string lookupKey(const std::string& key);

    StringTable mStrings;
    Tolvane::map<std::string, std::string> mLibraryFiles;   // upper-cased key -> path
    Tolvane::map<std::string, std::string> mAlternateKeys;
    bool mAlternateKeysLoaded;
    std::string mCurrentLibrary;

    static StringManager* mInstance;
    static Tolvane::Mutex mMutex;
    static const char mLatinAlphabetLower[27];
    static const char mLatinAlphabetUpper[27];
};

} // namespace pavo_common
