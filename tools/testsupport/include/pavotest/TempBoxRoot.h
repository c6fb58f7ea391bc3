#pragma once

// A simulated box in a fresh temporary folder: made and set as the box root
// on construction, removed with everything in it on destruction. A fuzz
// entry holds one in a static, so that its runs, which go on for hours, and
// its seed replays leave no folder behind.

#include "kz/BoxPath.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pavo_test {

class TempBoxRoot
{
public:
    // The folder is "<name>-box-XXXXXX" in the temporary folder; path() is
    // empty when it could not be made.
    explicit TempBoxRoot(const std::string& name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-box-XXXXXX")).string();
        if (mkdtemp(pattern.data())) {
            mPath = pattern;
            Tolvane::setBoxRoot(mPath);
        }
    }
    // Leaves the box root as it is: at a process's exit nothing may depend
    // on what else is still there.
    ~TempBoxRoot()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }

    TempBoxRoot(const TempBoxRoot&) = delete;
    TempBoxRoot& operator=(const TempBoxRoot&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace pavo_test
