#pragma once

#include "kz/Path.h"
#include "kz/Vector.h"

#include <string>

namespace pavo_common {

// Finds the assets the software ships or keeps (fonts, screen descriptions,
// images, string tables, sounds, schemas) in an ordered list of folders, and
// knows the storage folder of settings and state files.
//
// A file is looked for as <search path>/<sub path>/<type>/<name>, the search
// paths and, within each, the sub paths from the last added to the first, so
// the storage copy of an asset wins over the bundled one. The typed finders
// fall back to the file without the type folder. Image names with a '/' and
// font names starting with one, and either with "..", are refused (logged).
//
// Threads: getSingleton() may race on first use; lookups only read and run
// on any thread.
class PavoAssets
{
public:
    // The locator of the platform's folders, made on first use and never
    // destroyed.
    static PavoAssets* getSingleton();

    // A locator over the platform's folders. Programs use getSingleton();
    // tests build their own.
    PavoAssets();
    virtual ~PavoAssets();

    const std::string& getStoragePath() const { return mStoragePath; }

    // Each true with the full path in `result`; false, with an error logged
    // and `result` unchanged, when no candidate is a regular file.
    bool findFile(const std::string& type, const std::string& name, Tolvane::Path& result) const;
    bool findGeneric(const std::string& name, Tolvane::Path& result) const;
    bool findFont(const std::string& name, Tolvane::Path& result) const;      // "fonts"
    bool findLUIXML(const std::string& name, Tolvane::Path& result) const;    // "xml"
    bool findLUIJSON(const std::string& name, Tolvane::Path& result) const;   // "json"
    bool findImage(const std::string& name, Tolvane::Path& result) const;     // "pngs"
    bool findStrings(const std::string& name, Tolvane::Path& result) const;   // "lang"
    bool findSound(const std::string& name, Tolvane::Path& result) const;     // "sounds"
    bool findSchema(const std::string& name, Tolvane::Path& result) const;    // "schemas"
    bool findFont(const std::string& name, std::string& result) const;

    // Appends a folder unless an equal one is listed.
    void addSearchPath(const std::string& path);
    void addSubSearchPath(const std::string& path);
    // Moves the storage folder to the end of the search paths: its copies
    // are found first.
    void setStoragePath(const std::string& path);

    const Tolvane::vector<Tolvane::Path>& getSearchPaths() const { return mSearchPaths; }
    const Tolvane::vector<Tolvane::Path>& getSubSearchPaths() const { return mSubSearchPaths; }

private:
    bool findTyped(const char* type, const std::string& name, Tolvane::Path& result) const;

    Tolvane::vector<Tolvane::Path> mSearchPaths;
    Tolvane::vector<Tolvane::Path> mSubSearchPaths;
    std::string mStoragePath;
    std::string mPlatformStoragePath;   // what the platform said when this was built
};

} // namespace pavo_common
