/*
 * Copies the whole version node into a heap buffer under the device lock, then splits that private
 * copy into name and value tokens once the lock is released.
 */
#include "directcdi/VersionInfo.h"

#include "cdi/cdi_sys.h"
#include "cdi/cdi_versioninfo.h"
#include "kz/Log.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// The drivers' text is a few hundred bytes; a size beyond this is not a
// version text and is not allocated.
constexpr off_t kMaxText = 64 * 1024;

} // namespace

VersionInfo::VersionInfo() : Device(CDI_NODE_VERSIONINFO, -1) {}

VersionInfo::~VersionInfo() = default;

bool VersionInfo::getAllProperties(Tolvane::map<std::string, std::string>& properties)
{
    std::unique_ptr<char[]> text;
    size_t length = 0;
    {
        Tolvane::AutoLock lock(mLock);
        // Seeking to the end gives the size; the second seek rewinds, as the reads below start at
        // the current position.
        const off_t size = cdi_lseek(mFd, 0, SEEK_END);
        if (size < 0 || cdi_lseek(mFd, 0, SEEK_SET) < 0) {
            KZ_LOG(1, "sizing versioninformation device");
            return false;
        }
        if (size > kMaxText)
            KZ_LOG(1, "versioninformation reports %lld bytes", static_cast<long long>(size));
        else
            text.reset(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
        if (!text) {
            KZ_LOG(2, "Couldn't allocate buffer to store properties");
            return false;
        }
        // A node that ends before its reported size has said all it has.
        while (length < static_cast<size_t>(size)) {
            const ssize_t n = cdi_read(mFd, text.get() + length, static_cast<size_t>(size) - length);
            if (n < 0) {
                KZ_LOG(2, "Couldn't read all properties");
                return false;
            }
            if (n == 0)
                break;
            length += static_cast<size_t>(n);
        }
        // The one extra byte allocated above is for this terminator, which strtok_r needs.
        text[length] = '\0';
    }

    // Colon, space and line ends count alike, and a run of them counts as one: "a: 1\nb: 2" gives
    // (a, 1) and (b, 2).
    const char* const separators = ": \n\r\t";
    char* save = nullptr;
    for (char* name = strtok_r(text.get(), separators, &save); name;
         name = strtok_r(nullptr, separators, &save)) {
        char* value = strtok_r(nullptr, separators, &save);
        // A last name without a value is dropped, and the call still succeeds.
        if (!value)
            break;
        properties.add(name, value);
    }
    return true;
}

} // namespace DirectCDI
