#pragma once

#include <exception>
#include <string>

namespace Tolvane {

// An exception that knows where it was thrown ("path:line").
class ExceptionBase : public std::exception
{
public:
    explicit ExceptionBase(const char* location) : mLocation(location ? location : "") {}
    ~ExceptionBase() override {}

    const char* what() const noexcept override { return mLocation.c_str(); }

protected:
    std::string mLocation;
};

// Carries a formatted message and two log levels: the thrower's file level at
// the time of the throw and the level the message is meant for. A catcher
// prints what() at that level only when the thrower's file would have printed
// it, so a noisy failure stays as quiet as the code that raised it.
//
// The message is cut at 4095 characters and ends in " (<location>)".
// The constructor lives in libpavocommon.
class Exception : public ExceptionBase
{
public:
    Exception(const char* location, unsigned moduleLevel, unsigned level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    ~Exception() override {}

    const char* what() const noexcept override { return mMessage.c_str(); }

    unsigned getModuleLevel() const { return mModuleLevel; }
    unsigned getLevel() const { return mLevel; }
    const std::string& getLocation() const { return mLocation; }
    // True when the thrower's file admits the message's level.
    bool shouldLog() const { return mLevel <= mModuleLevel; }

private:
    unsigned mModuleLevel;
    unsigned mLevel;
    std::string mMessage;
};

} // namespace Tolvane
