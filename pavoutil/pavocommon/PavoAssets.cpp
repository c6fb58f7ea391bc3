/*
 * Finds asset files by trying combinations of search folder, sub-folder, type folder and name. The
 * finders for each kind supply the type and go through findTyped, which runs findFile with the
 * type and, if that fails, once more without it. Later entries in either path list win, so the
 * order of the calls in the constructor sets the priority. getSingleton hands out a shared locator
 * and replaces it when the platform's storage path changes.
 */
#include "pavocommon/PavoAssets.h"

#include "platform/Q600BcmPlatformSettings.h"

#include "kz/Log.h"

#include <mutex>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_common {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

std::mutex gSingletonLock;
PavoAssets* gSingleton = nullptr;

// Image and font names come from screen descriptions, which are files like
// any other: a name must not lead the lookup out of the asset folders.
// Images lie directly in theirs; fonts may lie in sub-folders of theirs.
bool isAssetName(const std::string& name, bool subFolders, const char* kind)
{
    // The image "icons/a.png" is refused, the font "latin/a.ttf" is accepted and the font "/a.ttf"
    // is not. Two dots refuse a name wherever they stand, even in "a..b.png".
    const bool separator = subFolders ? !name.empty() && name[0] == '/' : name.find('/') != std::string::npos;
    if (!separator && name.find("..") == std::string::npos)
        return true;
    KZ_LOG(0, "%s name [%s] leads out of the asset folders; refused", kind, name.c_str());
    return false;
}

} // namespace

PavoAssets* PavoAssets::getSingleton()
{
    // Guards the choice of instance and the retired list, not the path lists inside a locator.
    std::lock_guard<std::mutex> guard(gSingletonLock);
    // A box that moved (a test choosing a fresh box root) gets a locator of
    // its own; the old one stays for whoever still reads it.
    if (!gSingleton || gSingleton->mPlatformStoragePath != gPlatform.getStoragePath()) {
        static std::vector<PavoAssets*>* retired = new std::vector<PavoAssets*>;
        if (gSingleton)
            retired->push_back(gSingleton);
        // The new locator starts with the constructor's folders; paths added to the old one
        // afterwards are not carried over.
        gSingleton = new PavoAssets;
    }
    return gSingleton;
}

PavoAssets::PavoAssets() : mPlatformStoragePath(gPlatform.getStoragePath())
{
    addSearchPath("./data");
    addSearchPath(gPlatform.getAssetsPath());
    addSearchPath(mPlatformStoragePath);
    addSearchPath(gPlatform.getLogPath());
    // Appended after the other folders so that storage is searched first. For the same reason
    // black_ui, added last below, is the first sub-folder tried.
    setStoragePath(mPlatformStoragePath);
    addSubSearchPath("");
    addSubSearchPath("locale_resources");
    addSubSearchPath("black_ui");
}

PavoAssets::~PavoAssets() {}

bool PavoAssets::findFile(const std::string& type, const std::string& name,
                          Tolvane::Path& result) const
{
    // The decrement sits inside the test so that the unsigned index ends after 0 without another
    // pass. All sub-folders of one search path are tried before the next path, and result is
    // written only on a hit.
    for (unsigned int i = mSearchPaths.size(); i-- > 0;) {
        for (unsigned int j = mSubSearchPaths.size(); j-- > 0;) {
            Tolvane::Path candidate(mSearchPaths[i]);
            candidate.append(mSubSearchPaths[j].getString()).append(type).append(name);
            if (candidate.isFile()) {
                result = candidate;
                return true;
            }
        }
    }
    KZ_LOG(0, "Failed to find asset %s of type %s", name.c_str(), type.c_str());
    return false;
}

bool PavoAssets::findGeneric(const std::string& name, Tolvane::Path& result) const
{
    return findFile("", name, result);
}

bool PavoAssets::findTyped(const char* type, const std::string& name, Tolvane::Path& result) const
{
    // A typed match in the last folder searched beats an untyped one in the first. findFile logs
    // each miss, so a file found only by the second search still leaves one message.
    return findFile(type, name, result) || findGeneric(name, result);
}

bool PavoAssets::findFont(const std::string& name, Tolvane::Path& result) const
{
    // The name is checked before the search, so a refused one never reaches the file system.
    return isAssetName(name, true, "Font") && findTyped("fonts", name, result);
}

bool PavoAssets::findFont(const std::string& name, std::string& result) const
{
    Tolvane::Path path;
    // The Path argument selects the other overload, which also checks the name. On failure result
    // keeps its old value.
    if (!findFont(name, path))
        return false;
    result = path.getString();
    return true;
}

bool PavoAssets::findLUIXML(const std::string& name, Tolvane::Path& result) const
{
    return findTyped("xml", name, result);
}

bool PavoAssets::findLUIJSON(const std::string& name, Tolvane::Path& result) const
{
    return findTyped("json", name, result);
}

bool PavoAssets::findImage(const std::string& name, Tolvane::Path& result) const
{
    return isAssetName(name, false, "Image") && findTyped("pngs", name, result);
}

bool PavoAssets::findStrings(const std::string& name, Tolvane::Path& result) const
{
    return findTyped("lang", name, result);
}

bool PavoAssets::findSound(const std::string& name, Tolvane::Path& result) const
{
    return findTyped("sounds", name, result);
}

bool PavoAssets::findSchema(const std::string& name, Tolvane::Path& result) const
{
    return findTyped("schemas", name, result);
}

void PavoAssets::addSearchPath(const std::string& path)
{
    // A path already in the list keeps its place and so its priority; adding it again does not
    // move it up.
    for (const Tolvane::Path& known : mSearchPaths)
        if (known.getString() == path)
            return;
    mSearchPaths.push_back(Tolvane::Path(path));
}

void PavoAssets::addSubSearchPath(const std::string& path)
{
    for (const Tolvane::Path& known : mSubSearchPaths)
        if (known.getString() == path)
            return;
    mSubSearchPaths.push_back(Tolvane::Path(path));
}

void PavoAssets::setStoragePath(const std::string& path)
{
    for (unsigned int i = 0; i < mSearchPaths.size(); ++i) {
        if (mSearchPaths[i].getString() == mStoragePath) {
            mSearchPaths.erase(i);
            break;
        }
    }
    mStoragePath = path;
    // Appended without the duplicate test of addSearchPath, because the place at the end is what
    // makes findFile try the storage folder first. A path added later goes ahead of it.
    mSearchPaths.push_back(Tolvane::Path(path));
}

} // namespace pavo_common
