// Fuzz entry for the HTTP client's response-header reader: whatever a server
// answers, the reader ends, and it accepts only a "200 OK" answer with a
// length.

#include "server/bist_http.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that a read past the header's end is caught.
    const std::vector<char> header(data, data + size);
    u64 length = 0;
    const u32 status = HTTPCLIENT_ParseHeader(header.data(), static_cast<u32>(size), &length);
    if (status != 0 && status != 21520)
        abort();
    if (status == 0 && (size < 17 || std::memcmp(header.data(), "HTTP/1.1 200 OK\r\n", 17) != 0))
        abort();
    return 0;
}
