#pragma once

#include <string>

#include "Command.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

// Scans one command frame (an empty XML tag with attributes) byte by byte.
// A scanner is made for one attempt and keeps nothing between attempts: a
// frame that is still incomplete is scanned again from its start once more
// bytes have come.
//
// Threads: none of its own; one caller.
class XMLTagParser
{
public:
    enum State { kIdle, kTagName, kBetween, kKey, kValue, kDone };

    XMLTagParser();

    // The bytes up to and including the frame's closing '>' (anything before
    // its '<' counts too); 0 while the frame is incomplete; -1 when a name,
    // key or value outgrows kMaxTokenBytes (the frame is refused, since more
    // bytes cannot mend it).
    int parse(const char* bytes, int length);

    // The command built by the last complete scan: null when the tag name was
    // not followed by white space ("<Hello/>" is consumed but makes none).
    Tolvane::SmartPtr<Command> takeCommand();

    // Longest name, key or value taken: a command frame is never longer.
    static constexpr size_t kMaxTokenBytes = 1024 * 1024;

private:
    // Adds one byte to the accumulator of the current state; false when that
    // would pass kMaxTokenBytes.
    bool copyToBuffer(char byte);
    void completeAttribute();

    State mState;
    bool mQuoted;
    std::string mKey;     // the tag name in kTagName, the key in kKey
    std::string mValue;
    Tolvane::SmartPtr<Command> mCommand;
};

} // namespace pavo_rui
