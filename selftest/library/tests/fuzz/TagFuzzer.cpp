// Fuzz entry for the "key:value" reader of the box's information files:
// whatever a file holds, the value stays within its buffer and ends, and a
// number is read only from a value.
//
// Input: byte 0 is the length of the key (up to 31), byte 1 the size of the
// value buffer (0 to 255); then the key, then the file's text.

#include "library/osal_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t keyLength = data[0] & 31u;
    const u32 valueSize = data[1];
    if (size < 2 + keyLength)
        return 0;
    const std::string key(reinterpret_cast<const char*>(data + 2), keyLength);
    const std::vector<char> text(data + 2 + keyLength, data + size);

    std::vector<char> value(valueSize + 8u, '\x5A');
    const u32 status = OSAL_FILE_ScanTagString(text.data(), static_cast<u32>(text.size()), key.c_str(),
                                               valueSize ? value.data() : nullptr, valueSize);
    check(status == 0 || status == 1 || status == 257);
    for (size_t i = valueSize; i < value.size(); ++i)
        check(value[i] == '\x5A');   // nothing written past the buffer
    if (status == 0) {
        check(std::memchr(value.data(), 0, valueSize) != nullptr);
        check(std::strchr(value.data(), '\n') == nullptr);
        s32 number = 0;
        const u32 parsed = OSAL_FILE_ParseTagInt(value.data(), &number);
        check(parsed == 0 || parsed == 6);
    }
    return 0;
}
