/*
 * Keeps the process-wide tables of request codes and alias names, and turns requests and their
 * arguments into readable text. RequestTable and RequestAliases objects fill the tables from their
 * constructors, and the find functions read them; one mutex guards both maps. The show and named
 * helpers share one signature style so that request tables can point at them or wrap them. They
 * only format and touch no shared state.
 */
#include "cdisim/RequestInfo.h"

#include "cdi/cdi_ioctl.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace cdisim {

namespace {

// The lock and both maps are local statics, built on first use. Tables defined as globals in other
// source files can therefore register during static initialisation, in whatever order those files
// come up.
std::mutex& tableLock()
{
    static std::mutex lock;
    return lock;
}

std::map<uint32_t, RequestInfo>& table()
{
    static std::map<uint32_t, RequestInfo> requests;
    return requests;
}

std::map<std::string, uint32_t>& aliases()
{
    static std::map<std::string, uint32_t> names;
    return names;
}

} // namespace

RequestAliases::RequestAliases(std::initializer_list<RequestAlias> list)
{
    std::lock_guard<std::mutex> guard(tableLock());
    for (const RequestAlias& alias : list)
        aliases()[alias.name] = alias.request;
}

// A code registered twice keeps the later entry, written over the earlier one in place.
RequestTable::RequestTable(std::initializer_list<RequestInfo> requests)
{
    std::lock_guard<std::mutex> guard(tableLock());
    for (const RequestInfo& info : requests)
        table()[info.request] = info;
}

std::vector<std::pair<std::string, uint32_t>> requestAliases()
{
    std::lock_guard<std::mutex> guard(tableLock());
    return std::vector<std::pair<std::string, uint32_t>>(aliases().begin(), aliases().end());
}

// The pointer stays usable after the lock is released: a std::map does not move its entries, and
// nothing here erases one.
const RequestInfo* findRequest(uint32_t request)
{
    std::lock_guard<std::mutex> guard(tableLock());
    const auto it = table().find(request);
    return it == table().end() ? nullptr : &it->second;
}

// The table is keyed by code, so a name needs a walk through it. A registered name wins over an
// alias of the same spelling, and an alias whose code has no entry gives null.
const RequestInfo* findRequestByName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(tableLock());
    for (const auto& entry : table())
        if (name == entry.second.name)
            return &entry.second;
    const auto alias = aliases().find(name);
    if (alias == aliases().end())
        return nullptr;
    const auto it = table().find(alias->second);
    return it == table().end() ? nullptr : &it->second;
}

std::string describeRequest(uint32_t request)
{
    static const char* const directions[] = {"none", "write", "read", "read-write"};
    const unsigned type = CDI_IOC_TYPE(request);
    char text[64];
    // Only visible characters are shown as such; a space (0x20) or DEL (0x7F) falls to the hex
    // form.
    if (type >= 0x21 && type < 0x7F)
        snprintf(text, sizeof text, "'%c' %u, %s, %u", static_cast<char>(type), CDI_IOC_NR(request),
                 directions[CDI_IOC_DIR(request)], CDI_IOC_SIZE(request));
    else
        snprintf(text, sizeof text, "0x%02x %u, %s, %u", type, CDI_IOC_NR(request),
                 directions[CDI_IOC_DIR(request)], CDI_IOC_SIZE(request));
    return text;
}

// Bytes 0x0A and 0xFF give "0a ff"; a length of zero gives an empty string.
std::string hexBytes(const void* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(length * 3);
    for (size_t i = 0; i < length; ++i) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string hexValue(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string showValueHex(const void* argument)
{
    return hexValue(argumentValue(argument));
}

std::string showValueDecimal(const void* argument)
{
    return std::to_string(argumentValue(argument));
}

// Braces mark a word read from behind the pointer, so a stored 7 shows as "{0x7}", while
// showValueHex prints the argument itself.
std::string showWordHex(const void* argument)
{
    if (!argument)
        return "null";
    return "{" + hexValue(*static_cast<const uint32_t*>(argument)) + "}";
}

std::string showWordDecimal(const void* argument)
{
    if (!argument)
        return "null";
    return "{" + std::to_string(*static_cast<const uint32_t*>(argument)) + "}";
}

std::string showEvents(const void* argument)
{
    return namedWordHex("events", argument);
}

std::string namedWordHex(const char* name, const void* argument)
{
    if (!argument)
        return "null";
    return std::string("{") + name + "=" + hexValue(*static_cast<const uint32_t*>(argument)) + "}";
}

std::string namedWordDecimal(const char* name, const void* argument)
{
    if (!argument)
        return "null";
    return std::string("{") + name + "=" + std::to_string(*static_cast<const uint32_t*>(argument)) + "}";
}

std::string showAttachSource(const void* argument)
{
    if (!argument)
        return "null";
    const auto* a = static_cast<const CDIAttachSource_cdi*>(argument);
    // The path is read only when its length is plausible, and then no further than that length, as
    // it may lack a terminator. Otherwise the length alone is shown.
    if (!a->path || a->length == 0 || a->length > CDI_DEVICE_NAME_MAX)
        return "{length=" + std::to_string(a->length) + "}";
    return "{path=" + std::string(a->path, strnlen(a->path, a->length)) + "}";
}

} // namespace cdisim
