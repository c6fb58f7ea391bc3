#pragma once

// A fuzz entry's simulated box: a fresh temporary folder, made on first use
// and removed again when the process exits. An entry runs for hours, and its
// runs and seed replays must not leave a folder behind each.

#include "kz/BoxPath.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pavo_test {

class FuzzBoxRoot
{
public:
    // `name` names the folder ("<name>.XXXXXX" in the temporary folder); the
    // box root is set to it. path() is empty when it could not be made.
    explicit FuzzBoxRoot(const char* name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
        if (mkdtemp(pattern.data())) {
            mPath = pattern;
            Tolvane::setBoxRoot(mPath);
        }
    }
    // Held in a static: runs at exit, from libFuzzer's end of run too.
    ~FuzzBoxRoot()
    {
        std::error_code ignored;
        if (!mPath.empty())
            std::filesystem::remove_all(mPath, ignored);
    }

    FuzzBoxRoot(const FuzzBoxRoot&) = delete;
    FuzzBoxRoot& operator=(const FuzzBoxRoot&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace pavo_test
