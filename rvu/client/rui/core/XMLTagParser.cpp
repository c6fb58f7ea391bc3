/*
 * Turns the bytes of one tag into a Command with a state machine that can stop at the end of a
 * read and go on with the next. parse() and resume() both run scan(), which collects names and
 * values in two buffers and moves finished attributes into mCommand. State, buffers and command
 * persist between calls, so reset() must come before the next frame. takeCommand() then hands over
 * the result.
 */
#include "XMLTagParser.h"

namespace pavo_rui {

XMLTagParser::XMLTagParser() : mState(kIdle), mQuoted(false)
{
    mKey.reserve(100);
    mValue.reserve(100);
}

bool XMLTagParser::copyToBuffer(char byte)
{
    std::string* accumulator = nullptr;
    if (mState == kTagName || mState == kKey)
        accumulator = &mKey;
    else if (mState == kValue)
        accumulator = &mValue;
    // Bytes outside a name, key or value are dropped, yet count as success, because scan() turns
    // false into a refused frame.
    if (!accumulator)
        return true;
    if (accumulator->size() >= kMaxTokenBytes)
        return false;
    accumulator->push_back(byte);
    return true;
}

void XMLTagParser::completeAttribute()
{
    // Needs mCommand, which exists once white space has ended the tag name. Both buffers are
    // emptied because the next attribute appends to them.
    mCommand->setAttribute(mKey, mValue);
    mKey.clear();
    mValue.clear();
    mState = kBetween;
}

void XMLTagParser::reset()
{
    mState = kIdle;
    mQuoted = false;
    mKey.clear();
    mValue.clear();
    mCommand = nullptr;
}

int XMLTagParser::parse(const char* bytes, int length)
{
    int taken = 0;
    const int result = scan(bytes, length, taken);
    // State and buffers stay as they are, so another attempt needs reset() first; an attribute
    // completed without it would find no command.
    if (result == 0)
        mCommand = nullptr;   // out of bytes before the end of the tag: nothing of it is kept
    return result;
}

int XMLTagParser::resume(const char* bytes, int length, int& taken)
{
    // `taken` is written only when the result is 0.
    return scan(bytes, length, taken);
}

int XMLTagParser::scan(const char* bytes, int length, int& taken)
{
    for (int i = 0; i < length; ++i) {
        const char byte = bytes[i];
        // What '=' after a key and '/' mean depends on the byte after them.
        if (i + 1 == length && ((byte == '=' && mState == kKey) || byte == '/')) {
            // The byte is left for the next call. For "<Echo a=" (8 bytes) `taken` is 7, and the
            // caller must pass the '=' again, followed by what comes next.
            taken = i;
            return 0;
        }
        switch (byte) {
        case '<':
            if (mState == kIdle)
                mState = kTagName;
            // Elsewhere dropped, inside a quoted value too.
            break;
        case ' ':
        case '\t':
            if (mState == kTagName) {
                mCommand = new Command(mKey);
                mKey.clear();
                mState = kBetween;
            } else if (mState == kValue) {
                // White space ends an unquoted value but belongs to a quoted one.
                if (!mQuoted)
                    completeAttribute();
                else if (!copyToBuffer(byte))
                    return -1;
            }
            break;
        case '=':
            if (mState == kKey) {
                mState = kValue;
                // The opening quote is skipped here; otherwise the '"' case would take it for the
                // closing one and store an empty value.
                mQuoted = i + 1 < length && bytes[i + 1] == '"';
                if (mQuoted)
                    ++i;
            } else if (mState == kTagName || mState == kValue) {
                if (!copyToBuffer(byte))
                    return -1;
            }
            break;
        case '"':
            if (mState == kValue && mQuoted)
                completeAttribute();
            else if (mState == kTagName || mState == kKey || mState == kValue) {
                if (!copyToBuffer(byte))
                    return -1;
            }
            break;
        case '/':
            if (i + 1 < length && bytes[i + 1] == '>') {
                if (mState == kIdle)
                    break;
                // An unquoted value has no other end mark here: "<Echo a=5/>" stores a as 5 and
                // returns 11, with '/' at index 9.
                if (mState == kValue && !mQuoted)
                    completeAttribute();
                mState = kDone;
                return i + 2;
            }
            if (mState == kTagName || mState == kKey || mState == kValue) {
                if (!copyToBuffer(byte))
                    return -1;
            }
            break;
        default:
            if (mState == kBetween)
                mState = kKey;
            if (!copyToBuffer(byte))
                return -1;
            break;
        }
    }
    taken = length;
    return 0;
}

Tolvane::SmartPtr<Command> XMLTagParser::takeCommand()
{
    Tolvane::SmartPtr<Command> command = mCommand;
    // Giving up the reference makes a second call return null until another command is built.
    mCommand = nullptr;
    return command;
}

} // namespace pavo_rui
