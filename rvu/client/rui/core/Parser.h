#pragma once

#include <cstdint>
#include <string>

#include "Command.h"
#include "DataFrame.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

// The remote-UI frame codec. A command frame is one empty XML tag,
//   <Name key="value" key="value" />
// with no line end and no escapes. A data frame is a header line
//   "%04d %s %d %d\r\n" (header length, name, token, payload length)
// followed by the payload and CR LF; the header length counts the whole line.
//
// Threads: no state; any thread.
class Parser
{
public:
    // `length`: in, the bytes available; out, on success, the bytes the frame
    // took (anything before its '<' included). Null when the frame is
    // incomplete, refused or makes no command; `length` is then unchanged.
    static Tolvane::SmartPtr<Command> parseCommandFrame(const char* bytes, int& length);

    // The frame text, or the empty text when the command cannot be written
    // as it is: a value holding '"', '<' or '>' would change the frame.
    static std::string createCommandFrame(const Command* command);
    // The same frame appended to `out`; false (and `out` unchanged) when it
    // cannot be written.
    static bool appendCommandFrame(const Command* command, std::string& out);
    // The length of that frame, without making it.
    static size_t commandFrameBytes(const Command* command);

    // Reads a NUL-terminated header line. Empty name on failure.
    static DataFrame parseDataFrame(const uint8_t* headerText);

    // The header line; empty for a null frame.
    static std::string createDataFrame(const DataFrame* frame);

    // The header length written in the first four bytes of a data frame, or
    // -1 when they are not a number or the length lies outside
    // kMinDataHeaderBytes..kMaxDataHeaderBytes: such a header is unreadable,
    // and a receiver refuses it and closes the channel rather than read past
    // its header area.
    static int readDataHeaderLength(const char digits[4]);

    // Receivers read a header line into an area of this size, zero-filled.
    static constexpr int kDataHeaderArea = 64;
    // Four digits, three spaces and CR LF: the fixed part of every header.
    static constexpr int kMinDataHeaderBytes = 9;
    static constexpr int kMaxDataHeaderBytes = kDataHeaderArea - 1;   // and its NUL
};

} // namespace pavo_rui
