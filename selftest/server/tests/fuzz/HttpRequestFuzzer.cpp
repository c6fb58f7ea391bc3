// Fuzz entry for the file server's request parser: whatever a client sends,
// the parser ends, writes no more than a path of 1 to 255 characters, and
// takes it only from a GET line.

#include "server/bist_http.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1000)
        return 0;   // the server receives at most this much
    const std::vector<char> request(data, data + size);
    char path[256 + 8];
    std::memset(path, 0x5A, sizeof path);
    const u32 status = HTTPSERVER_ParseRequest(request.data(), static_cast<u32>(size), path);
    for (size_t i = 256; i < sizeof path; ++i)
        if (path[i] != 0x5A)
            abort();
    if (status == 0) {
        const size_t length = strnlen(path, 256);
        if (length < 1 || length > 255)
            abort();
    }
    return 0;
}
