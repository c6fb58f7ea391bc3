// Fuzz entry for the flash map's reader of the kernel's partition table:
// whatever "/proc/mtd" holds, set-up ends with at most 20 partitions, each
// with a name that ends within its field and a non-zero geometry.

#include "server/hal/hal_flash.h"

#include "kz/BoxPath.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string gRoot;

void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(gRoot, ignored);
}

// A box of its own for the whole run, gone with the process.
const std::string& boxRoot()
{
    if (gRoot.empty()) {
        std::string pattern = "/tmp/mtd-fuzz-XXXXXX";
        if (!mkdtemp(&pattern[0]))
            abort();
        gRoot = pattern;
        std::filesystem::create_directories(gRoot + "/proc");
        std::filesystem::create_directories(gRoot + "/tmp/bistlog");
        Tolvane::setBoxRoot(gRoot);
        atexit(removeRoot);
    }
    return gRoot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::ofstream(boxRoot() + "/proc/mtd", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (HAL_FLASH_Init() != 0)
        abort();
    u32 count = 0;
    HAL_FLASH_PARTITION p;
    while (HAL_FLASH_GetPartition(count, &p) == 0) {
        if (!p.valid || p.size == 0 || p.eraseSize == 0 || memchr(p.name, 0, sizeof p.name) == nullptr)
            abort();
        ++count;
    }
    if (count > HAL_FLASH_PARTITIONS)
        abort();
    HAL_FLASH_Term();
    return 0;
}
