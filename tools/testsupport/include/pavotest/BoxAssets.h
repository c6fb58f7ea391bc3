#pragma once

// The client application's asset tree (app/pavo/assets) copied into a
// simulated box's assets folder, as the box is installed:
//
//   ASSERT_TRUE(pavo_test::installBoxAssets(gPlatform.getAssetsPath()));

#include <filesystem>
#include <string>
#include <system_error>

namespace pavo_test {

inline bool installBoxAssets(const std::string& assetsFolder)
{
    std::error_code error;
    std::filesystem::create_directories(assetsFolder, error);
    if (error)
        return false;
    std::filesystem::copy(PAVO_ASSETS_SOURCE, assetsFolder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    return !error;
}

} // namespace pavo_test
