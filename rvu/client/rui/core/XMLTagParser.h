#pragma once

#include <string>

#include "Command.h"
#include "kz/SmartPtr.h"

namespace pavo_rui {

// Scans one command frame (an empty XML tag with attributes) byte by byte.
// parse() is one attempt over everything there is; resume() goes on from
// where the last call stopped, so a frame that comes in many reads is
// scanned once, not again from its start at every read.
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

    // Goes on with the bytes that follow those taken so far (`bytes` starts
    // right after them). As parse() for a complete frame (the count is from
    // `bytes`) or a refused one; 0 while incomplete, with `taken` set to the
    // bytes taken into the frame (a last byte whose meaning depends on the
    // next one is left for the next call). Start a new frame with reset().
    int resume(const char* bytes, int length, int& taken);
    void reset();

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
    // Scans from the current state; `taken` as for resume().
    int scan(const char* bytes, int length, int& taken);

    State mState;
    bool mQuoted;
    std::string mKey;     // the tag name in kTagName, the key in kKey
    std::string mValue;
    Tolvane::SmartPtr<Command> mCommand;
};

} // namespace pavo_rui
