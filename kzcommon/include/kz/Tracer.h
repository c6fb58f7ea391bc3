#pragma once

#include "kz/Log.h"

// Prints "begin" and "end" around a scope when the file's tracing bit is set
// and its level admits the tracer's level. The indentation is one counter
// shared by every thread of the process.
class Tracer
{
public:
    Tracer(int level, const char* function, const char* file, int line,
           volatile unsigned& flags, volatile int& moduleLevel)
        : mLevel(level), mFunction(function), mFile(file), mLine(line),
          mFlags(flags), mModuleLevel(moduleLevel), mArmed(true)
    {
        if (active()) {
            kz_log_indent += kz_log_indent_size;
            kz_log_print(mLevel, mFunction, mFile, mLine, "begin");
        }
    }

    ~Tracer()
    {
        // Tested again: the level may have changed while the scope was open.
        if (mArmed && active()) {
            if (kz_log_indent < 1)
                kz_log_indent = 0;
            else
                kz_log_indent -= kz_log_indent_size;
            kz_log_print(mLevel, mFunction, mFile, mLine, "end");
        }
    }

    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

private:
    bool active() const { return (mFlags & kz_log::kTracing) && mLevel <= kz_log::levelOf(mModuleLevel); }

    int mLevel;
    const char* mFunction;
    const char* mFile;
    int mLine;
    volatile unsigned& mFlags;
    volatile int& mModuleLevel;
    bool mArmed;
};

// First line of a traced function.
#define KZ_TRACE(lvl) \
    Tracer kzTracer((lvl), __PRETTY_FUNCTION__, "/" __FILE_NAME__, __LINE__, kzLogFlags, kzLogLevel)
