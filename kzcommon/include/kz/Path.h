#pragma once

#include <string>

namespace Tolvane {

// A file system path as text, with the few operations callers need. Used
// as given: fixed paths of the box go through boxPath() before they get here.
class Path
{
public:
    Path() {}
    Path(const char* path) : mPath(path ? path : "") {}
    Path(const std::string& path) : mPath(path) {}

    // Adds one component with exactly one '/' between; an empty name adds
    // nothing; on an empty path the name becomes the path.
    Path& append(const std::string& name);

    bool exists() const;        // anything: file, directory, device node
    bool isFile() const;        // a regular file (links followed)
    bool isDirectory() const;
    int remove() const;         // 0, or an ErrCode
    // Text after the last '.' of the last component ("mpg"); empty when none.
    std::string filenameExtension() const;
    std::string filename() const;   // the last component

    const std::string& getString() const { return mPath; }
    const char* c_str() const { return mPath.c_str(); }
    bool empty() const { return mPath.empty(); }

    bool operator==(const Path& other) const { return mPath == other.mPath; }
    bool operator!=(const Path& other) const { return mPath != other.mPath; }

private:
    std::string mPath;
};

} // namespace Tolvane
