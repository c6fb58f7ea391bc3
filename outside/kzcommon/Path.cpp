/*
 * Builds a slash-separated path in mPath, takes names out of it as plain text, and asks the file
 * system about it. The queries use stat, so they follow symbolic links, and an empty path matches
 * nothing.
 */
#include "kz/Path.h"

#include "kz/ErrCode.h"

#include <cstdio>
#include <sys/stat.h>

namespace Tolvane {

Path& Path::append(const std::string& name)
{
    if (name.empty())
        return *this;
    if (mPath.empty()) {
        mPath = name;
        return *this;
    }
    // Exactly one slash joins the parts when mPath ends in at most one: "a/" plus "//b" gives
    // "a/b". Only an empty path keeps the leading slashes of name.
    size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    if (mPath.back() != '/')
        mPath += '/';
    mPath.append(name, start, std::string::npos);
    return *this;
}

bool Path::exists() const
{
    struct stat st;
    return !mPath.empty() && stat(mPath.c_str(), &st) == 0;
}

bool Path::isFile() const
{
    struct stat st;
    return !mPath.empty() && stat(mPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Path::isDirectory() const
{
    struct stat st;
    return !mPath.empty() && stat(mPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Path::remove() const
{
    if (mPath.empty())
        return ERR_INVALID;
    // The C library call also removes a directory, provided it is empty.
    return ::remove(mPath.c_str()) == 0 ? ERR_NONE : getErrorCode();
}

std::string Path::filename() const
{
    const size_t slash = mPath.rfind('/');
    return slash == std::string::npos ? mPath : mPath.substr(slash + 1);
}

std::string Path::filenameExtension() const
{
    // Searching only the last component keeps "dir.d/file" from yielding "d/file". "a.tar.gz"
    // gives "gz", and ".profile" gives "profile".
    const std::string name = filename();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace Tolvane
