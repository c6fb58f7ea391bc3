/*
 * Maps absolute paths into the box root, a process-wide prefix under one lock. It is taken from
 * PAVO_BOX_ROOT on first use unless setBoxRoot replaces it.
 */
#include "kz/BoxPath.h"

#include <cstdlib>
#include <mutex>

namespace Tolvane {

namespace {

std::mutex gLock;
std::string* gRoot = nullptr;   // never destroyed: read from exit handlers too

std::string normalised(std::string root)
{
    // A root of "/" becomes empty, which leaves paths unchanged.
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

std::string& root()
{
    if (!gRoot) {
        const char* env = getenv("PAVO_BOX_ROOT");
        gRoot = new std::string(normalised(env ? env : ""));
    }
    return *gRoot;
}

} // namespace

const std::string& getBoxRoot()
{
    std::lock_guard<std::mutex> guard(gLock);
    return root();
}

void setBoxRoot(const std::string& newRoot)
{
    std::lock_guard<std::mutex> guard(gLock);
    root() = normalised(newRoot);
}

std::string boxPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(gLock);
    const std::string& r = root();
    if (r.empty() || path.empty() || path[0] != '/')
        return path;
    // The character after the prefix must be a slash: with root "/box", "/box/a" stays, but
    // "/boxes" becomes "/box/boxes".
    if (path.compare(0, r.size(), r) == 0 && (path.size() == r.size() || path[r.size()] == '/'))
        return path;   // already inside the box
    return r + path;
}

} // namespace Tolvane
