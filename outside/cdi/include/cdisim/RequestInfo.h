#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace cdisim {

// How the trace names a request and shows its record. The decoders get the
// argument exactly as the caller passed it (a record's address, or the value
// itself for requests that carry one) and must cope with a null address.
struct RequestInfo {
    uint32_t request;
    const char* name;
    std::string (*in)(const void* argument);    // before the call; null: nothing shown
    std::string (*out)(const void* argument);   // after a successful call; null: nothing
};

// Registers a family's requests; one static object per family's source file.
class RequestTable
{
public:
    RequestTable(std::initializer_list<RequestInfo> requests);
};

// Other names of requests a family registers: the device interface knows
// some requests by two names. The trace shows the table's name; a lookup by
// name takes either.
struct RequestAlias {
    const char* name;
    uint32_t request;
};

class RequestAliases
{
public:
    RequestAliases(std::initializer_list<RequestAlias> aliases);
};

// Every second name with its request.
std::vector<std::pair<std::string, uint32_t>> requestAliases();

const RequestInfo* findRequest(uint32_t request);
const RequestInfo* findRequestByName(const std::string& name);

// "'M' 2, write, 8"
std::string describeRequest(uint32_t request);

// Helpers for decoders.
std::string hexBytes(const void* data, size_t length);       // "01 ab ff"
std::string hexValue(uint64_t value);                         // "0x1e000"
inline uintptr_t argumentValue(const void* argument)
{
    return reinterpret_cast<uintptr_t>(argument);
}

// Decoders that many families share: the request's value itself, a 32-bit
// word the record holds, and the same word named.
std::string showValueHex(const void* argument);       // "0x1e"
std::string showValueDecimal(const void* argument);   // "30"
std::string showWordHex(const void* argument);        // "{0x1e}"
std::string showWordDecimal(const void* argument);    // "{30}"
std::string showEvents(const void* argument);         // "{events=0x1}"
std::string namedWordHex(const char* name, const void* argument);       // "{mode=0x1}"
std::string namedWordDecimal(const char* name, const void* argument);   // "{count=3}"
// The node an attach request names: "{path=/dev/vaz/...}", or "{length=N}"
// when the record cannot be read as a name.
std::string showAttachSource(const void* argument);

} // namespace cdisim
