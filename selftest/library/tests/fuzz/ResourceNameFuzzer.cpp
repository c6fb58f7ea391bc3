// Fuzz entry for the resource names that clients send ("http://host:port/
// path", "usb://", "fs://", "mem://" or a plain file name): every field of
// the record ends within it, a host is at most 16 characters, a port is a
// real one, and no accepted stick, flash or RAM-disk name climbs out of its
// place.
//
// Input: the name.

#include "library/osal_path.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

bool ends(const char* field, size_t size)
{
    return std::memchr(field, 0, size) != nullptr;
}

bool climbs(const std::string& path)
{
    const std::string wrapped = "/" + path + "/";
    return wrapped.find("/../") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    OSAL_PATH_Data record;
    std::memset(&record, 0x5A, sizeof record);
    const u32 status = OSAL_PATH_GetData(name.c_str(), &record);
    check(status == 0 || status == 1 || status == 9);
    if (status == 1 && name.c_str()[0] == 0)
        return 0;   // refused before the record was touched
    check(ends(record.localPath, sizeof record.localPath));
    check(ends(record.sourcePath, sizeof record.sourcePath));
    check(ends(record.fileName, sizeof record.fileName));
    check(ends(record.httpHost, sizeof record.httpHost));
    check(std::strlen(record.httpHost) <= OSAL_PATH_HOST_MAX);
    check(record.kind <= OSAL_PATH_KIND_RAMDISK);
    check(record.httpPort >= 1 && record.httpPort <= 65535);
    // A RAM-disk name found on the disk is a plain name, its own source.
    const bool placed = record.kind == OSAL_PATH_KIND_USB || record.kind == OSAL_PATH_KIND_FLASH ||
                        (record.kind == OSAL_PATH_KIND_RAMDISK && std::strcmp(record.sourcePath, record.localPath) != 0);
    if (status == 0 && placed)
        check(!climbs(record.sourcePath));
    return 0;
}
