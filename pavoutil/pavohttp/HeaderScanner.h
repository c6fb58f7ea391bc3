#pragma once

#include "ByteView.h"

#include <string>

namespace Tolvane {
class CircularBuffer;
}

namespace pavo_http {

// The HTTP/1.1 line rules in one place, over plain bytes, so that the ring
// buffer of a connection, a received datagram and the tests all parse alike.
//
// Lines end in CR LF. A bare LF ends nothing, and a CR that is not followed
// by LF is data together with the byte after it (so CR CR LF is no line end).
// Nothing here consumes bytes or keeps state; the caller discards what a
// parser reports as used.
class HeaderScanner
{
public:
    // Width limits of the first-line tokens (characters, not counting the end).
    static constexpr int kMaxMethod = 127;
    static constexpr int kMaxTarget = 255;
    static constexpr int kMaxRequestProtocol = 63;
    static constexpr int kMaxResponseProtocol = 39;
    static constexpr int kMaxCode = 19;
    static constexpr int kMaxReason = 511;

    // The bytes a ring buffer holds now, without copying them.
    static ByteView view(const Tolvane::CircularBuffer& buffer);

    // Length of the first line including its CR LF; 0 when the bytes start
    // with CR LF (the end of a header); -1 when no whole line is there yet.
    // With continuation allowed a line followed by a space or tab runs on.
    static int searchForLine(const ByteView& bytes, bool allowContinuation);

    // One field line, folded continuation lines included. Fills name and
    // value and returns the bytes used, or -1 (outputs untouched) when the
    // line is not complete.
    static int parseField(const ByteView& bytes, std::string& name, std::string& value);

    // "METHOD target protocol" up to its CR (and the LF after it). Returns the
    // bytes used, or -1 (outputs untouched) on a token that is too long, a
    // line without its three parts, or one that is not complete.
    static int parseRequestLine(const ByteView& bytes, std::string& method, std::string& target,
                                std::string& protocol);

    // "protocol code reason" up to its CR (and the LF after it); 2 for a
    // leading empty line, which is left for the caller to drop; an interim
    // 100 takes its empty line along. -1 (outputs untouched) on a too long
    // token or an incomplete line.
    static int parseStatusLine(const ByteView& bytes, std::string& protocol, unsigned& code,
                               std::string& reason);
};

} // namespace pavo_http
