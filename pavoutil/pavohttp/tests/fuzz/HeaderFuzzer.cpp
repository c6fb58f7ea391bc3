// Fuzz entry for the header parsers: what a peer sends goes through the line
// scanner, the request-line, status-line and field-line parsers over a ring
// buffer, the way a connection reads it, and the request path through the
// normaliser that guards the providers.
//
// Input: byte 0 chooses where the ring buffer wraps, byte 1 the size of the
// pieces the bytes arrive in; the rest is the message.

#include "HeaderScanner.h"
#include "RequestPath.h"
#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/CircularBuffer.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// Reads one header out of the ring as the connection does; returns when the
// header is complete, fails, or the bytes run out.
void readHeader(pavo_http::WebHeaderBase& header, const uint8_t* data, size_t size, int wrap, int piece)
{
    Tolvane::CircularBuffer ring(2048);
    // Move the ring's start so that its contents wrap at a chosen place.
    static const uint8_t filler[2048] = {};
    ring.write(filler, wrap);
    ring.read(nullptr, wrap);

    bool first = true;
    size_t fed = 0;
    for (;;) {
        const int line = pavo_http::WebHeaderBase::searchForLine(ring, true);
        check(line <= ring.getLength());
        if (line < 0) {
            if (fed >= size || ring.getFreeSpace() == 0)
                return;
            size_t n = size - fed < static_cast<size_t>(piece) ? size - fed : static_cast<size_t>(piece);
            fed += ring.write(data + fed, static_cast<int>(n));
            continue;
        }
        if (line == 0) {
            ring.read(nullptr, 2);
            if (first)
                continue;
            return;
        }
        const int used = first ? header.parseFirstLine(ring) : header.parseLine(ring);
        check(used <= ring.getLength());
        if (used < 1)
            return;
        ring.read(nullptr, used);
        first = false;
    }
}

// The same bytes parse alike whether they come whole or split in two.
void splitAgrees(const uint8_t* data, size_t size, size_t split)
{
    using pavo_http::ByteView;
    using pavo_http::HeaderScanner;
    const ByteView whole(data, static_cast<int>(size));
    const ByteView parts(data, static_cast<int>(split), data + split, static_cast<int>(size - split));
    check(HeaderScanner::searchForLine(whole, true) == HeaderScanner::searchForLine(parts, true));
    check(HeaderScanner::searchForLine(whole, false) == HeaderScanner::searchForLine(parts, false));
    std::string n1, v1, n2, v2;
    check(HeaderScanner::parseField(whole, n1, v1) == HeaderScanner::parseField(parts, n2, v2));
    check(n1 == n2 && v1 == v2);
    unsigned c1 = 0, c2 = 0;
    check(HeaderScanner::parseStatusLine(whole, n1, c1, v1) == HeaderScanner::parseStatusLine(parts, n2, c2, v2));
    check(n1 == n2 && c1 == c2 && v1 == v2);
}

// A normalised path never climbs, and normalising it again changes nothing.
void pathIsSafe(const std::string& raw)
{
    std::string path;
    if (!pavo_http::RequestPath::normalise(raw, path))
        return;
    check(path.find('\0') == std::string::npos);
    check(path != ".." && path.compare(0, 3, "../") != 0 && path.compare(0, 4, "/../") != 0);
    check(path.find("/../") == std::string::npos);
    check(path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0);
    // Decoding once more may find escapes the first pass made ("%2525"), so
    // only an input without escapes must come back unchanged.
    if (raw.find('%') == std::string::npos) {
        std::string again;
        check(pavo_http::RequestPath::normalise(path, again) && again == path);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int wrap = data[0] * 8;            // 0 to 2040
    const int piece = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    Tolvane::SmartPtr<pavo_http::WebRequest> request(new pavo_http::WebRequest());
    readHeader(*request, data, size, wrap, piece);
    pathIsSafe(request->getURI().getPath());
    request->getHeaderString();

    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
    readHeader(*response, data, size, wrap, piece);
    response->getHeaderString();
    unsigned long long length = 0;
    response->getFieldUnsigned64("Content-Length", length);

    splitAgrees(data, size, size ? (wrap % (size + 1)) : 0);
    pathIsSafe(std::string(reinterpret_cast<const char*>(data), size < 512 ? size : 512));
    return 0;
}
