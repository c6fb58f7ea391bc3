/*
 * Takes the box maker's id from the first line of the kernel command line and turns its first
 * three characters into a maker name. setManufacturerId() does the reading and calls
 * setManufacturer() only when it found an id, because the name is looked up from the stored id.
 * Failures are logged, not returned to the caller.
 */
#include "platform/UnifiedPlatformSettings.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "kz/Tracer.h"

#include <cstdio>
#include <cstdlib>

KZ_LOG_MODULE()

namespace Tolvane {

std::string getValueFromKey(std::string text, std::string key)
{
    const std::string::size_type p = text.find(key + "=");
    if (p == std::string::npos)
        return "";
    const std::string::size_type start = p + key.size() + 1;
    std::string::size_type end = text.find(' ', p);
    if (end == std::string::npos) {
        // The line as the kernel gives it ends in a newline; a file written
        // without one must not lose the value's last character.
        end = text.size();
        if (end > start && text[end - 1] == '\n')
            --end;
    }
    // end can equal start, as in "key= next" or "key=\n"; the value is then empty.
    return end > start ? text.substr(start, end - start) : std::string();
}

void UnifiedPlatformSettings::setManufacturerId()
{
    KZ_TRACE(6);
    FILE* file = fopen(boxPath("/proc/cmdline").c_str(), "rt");
    if (!file) {
        KZ_LOG(2, "Couldn't open /proc/cmdline\n");
        return;
    }
    char* line = nullptr;
    size_t capacity = 0;
    // An empty file fails here too. getline() may have allocated the buffer even then, so this
    // path frees it as well.
    if (getline(&line, &capacity, file) < 0) {
        KZ_LOG(0, "Couldn't read /proc/cmdline\n");
        free(line);
        fclose(file);
        return;
    }
    mManufacturerId = getValueFromKey(line, "kz_man_id");
    if (!mManufacturerId.empty())
        setManufacturer();
    else
        KZ_LOG(0, "Couldn't get manufacturerId");
    free(line);
    fclose(file);
}

void UnifiedPlatformSettings::setManufacturer()
{
    KZ_TRACE(6);
    if (mManufacturerId.empty()) {
        KZ_LOG(0, "mManufacturerId is empty, can't set mManufacturer");
        return;
    }
    static const struct {
        const char* prefix;
        const char* name;
    } kMakers[] = {
        {"100", "GLA"}, {"200", "Varnell"}, {"400", "PLM"}, {"500", "Brannock"}, {"700", "Corrin"},
    };
    bool known = false;
    for (const auto& maker : kMakers) {
        // Only three characters count: "1000" is matched by "100", while "10" is too short to
        // equal a prefix and leaves mManufacturer as it was.
        if (mManufacturerId.compare(0, 3, maker.prefix) == 0) {
            mManufacturer = maker.name;
            known = true;
            break;
        }
    }
    if (!known)
        KZ_LOG(0, "mManufacturerId[%s] is currently unsupported", mManufacturerId.c_str());
    KZ_LOG(6, "mManufactuerId is [%s] mManufacturer is [%s]", mManufacturerId.c_str(),
           mManufacturer.c_str());
}

} // namespace Tolvane
