/*
 * Builds the whole exception text in the constructor: the printf-style message, cut at 4095
 * characters and empty for a null format, then the location in brackets.
 */
#include "kz/Exception.h"

#include <cstdarg>
#include <cstdio>

namespace Tolvane {

Exception::Exception(const char* location, unsigned moduleLevel, unsigned level,
                     const char* format, ...)
    : ExceptionBase(location), mModuleLevel(moduleLevel), mLevel(level)
{
    char text[4096];
    text[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    mMessage = text;
    mMessage += " (";
    mMessage += mLocation;
    mMessage += ")";
}

} // namespace Tolvane
