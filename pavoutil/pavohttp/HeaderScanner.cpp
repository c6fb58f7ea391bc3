#include "HeaderScanner.h"

#include "kz/CircularBuffer.h"
#include "kz/Log.h"

#include <cstdlib>

KZ_LOG_MODULE()

namespace pavo_http {

namespace {

bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

// Collects the bytes of a token up to one of two stop bytes. Returns the index
// of the stop byte, -1 when the data ended first, -2 when the token grew past
// its limit. A CR always stops, so that no token runs over a line end.
int takeToken(const ByteView& bytes, int from, int stop, int limit, std::string& out)
{
    for (int i = from;; ++i) {
        const int c = bytes.at(i);
        if (c < 0)
            return -1;
        if (c == stop || c == '\r')
            return i;
        if (static_cast<int>(out.size()) >= limit)
            return -2;
        out += static_cast<char>(c);
    }
}

} // namespace

ByteView HeaderScanner::view(const Tolvane::CircularBuffer& buffer)
{
    // Only the reader of the ring calls this, so the bytes stay put while the
    // view is used; getBytes is not const merely because it hands out a
    // writable address.
    Tolvane::CircularBuffer& ring = const_cast<Tolvane::CircularBuffer&>(buffer);
    int first = 0;
    const uint8_t* a = ring.getBytes(0, first);
    if (!a || first <= 0)
        return ByteView();
    int second = 0;
    const uint8_t* b = ring.getBytes(first, second);
    return b ? ByteView(a, first, b, second) : ByteView(a, first);
}

int HeaderScanner::searchForLine(const ByteView& bytes, bool allowContinuation)
{
    const int length = bytes.size();
    bool afterCR = false;
    for (int i = 0; i < length; ++i) {
        const int c = bytes.at(i);
        if (!afterCR) {
            afterCR = (c == '\r');
            continue;
        }
        afterCR = false;
        if (c != '\n')
            continue;   // CR and this byte are data, even when this is a CR
        const int n = i + 1;
        if (n == 2)
            return 0;
        if (!allowContinuation || !isBlank(bytes.at(n)))
            return n;
    }
    KZ_LOG(7, "Unable to find header field in buffer");
    return -1;
}

int HeaderScanner::parseField(const ByteView& bytes, std::string& name, std::string& value)
{
    std::string fieldName;
    std::string fieldValue;
    int i = 0;

    // The name is everything up to the first colon, blanks included.
    for (;; ++i) {
        const int c = bytes.at(i);
        if (c < 0)
            goto incomplete;
        if (c == ':')
            break;
        fieldName += static_cast<char>(c);
    }
    ++i;

    for (;;) {
        // Blanks before the value, and those that start a folded line.
        int c = bytes.at(i);
        while (isBlank(c))
            c = bytes.at(++i);
        if (c < 0)
            goto incomplete;

        const bool endsHere = (c == '\r' && bytes.at(i + 1) == '\n');
        if (!endsHere && !fieldValue.empty())
            fieldValue += ' ';   // a folded line break reads as one space

        while (!(c == '\r' && bytes.at(i + 1) == '\n')) {
            if (c < 0)
                goto incomplete;
            if (c == '\r') {
                const int next = bytes.at(i + 1);
                if (next < 0)
                    goto incomplete;
                fieldValue += '\r';
                fieldValue += static_cast<char>(next);
                i += 2;
            } else {
                fieldValue += static_cast<char>(c);
                ++i;
            }
            c = bytes.at(i);
        }
        i += 2;   // CR LF

        if (!isBlank(bytes.at(i)))
            break;
    }

    name.swap(fieldName);
    value.swap(fieldValue);
    return i;

incomplete:
    KZ_LOG(6, "Parse error, unable to parse. Done with header?");
    return -1;
}

int HeaderScanner::parseRequestLine(const ByteView& bytes, std::string& method, std::string& target,
                                    std::string& protocol)
{
    std::string m, t, p;
    int i = takeToken(bytes, 0, ' ', kMaxMethod, m);
    if (i < 0 || bytes.at(i) != ' ')
        return -1;
    while (bytes.at(i) == ' ')
        ++i;
    i = takeToken(bytes, i, ' ', kMaxTarget, t);
    if (i < 0 || bytes.at(i) != ' ')
        return -1;
    ++i;
    i = takeToken(bytes, i, '\r', kMaxRequestProtocol, p);
    if (i < 0)
        return -1;
    ++i;
    if (bytes.at(i) == '\n')
        ++i;
    method.swap(m);
    target.swap(t);
    protocol.swap(p);
    return i;
}

int HeaderScanner::parseStatusLine(const ByteView& bytes, std::string& protocol, unsigned& code,
                                   std::string& reason)
{
    if (bytes.at(0) == '\r' && bytes.at(1) == '\n')
        return 2;

    std::string p, c, r;
    int i = takeToken(bytes, 0, ' ', kMaxResponseProtocol, p);
    if (i < 0 || bytes.at(i) != ' ')
        return -1;
    while (bytes.at(i) == ' ')
        ++i;
    // Some servers end the line right after the code; the reason is then empty.
    i = takeToken(bytes, i, ' ', kMaxCode, c);
    if (i < 0)
        return -1;
    if (bytes.at(i) == ' ') {
        i = takeToken(bytes, i + 1, '\r', kMaxReason, r);
        if (i < 0)
            return -1;
    }
    ++i;
    if (bytes.at(i) == '\n')
        ++i;

    const unsigned value = static_cast<unsigned>(strtoul(c.c_str(), nullptr, 10));
    if (value == 100 && bytes.at(i) == '\r' && bytes.at(i + 1) == '\n')
        i += 2;
    protocol.swap(p);
    code = value;
    reason.swap(r);
    return i;
}

} // namespace pavo_http
