#pragma once

#include <cstdio>

// Logging of the foundation library.
//
// Every source file that logs owns two words: its flags (bit 31 enables the
// guarded levels 5 to 7, bit 30 scope tracing) and its level. They are
// registered under the file's source path, so the level of one file, of a
// group of files or of all can be changed while the program runs.

int register_logging(const char* sourcePath, volatile unsigned* flags, volatile int* level);

void kz_log_print(int level, const char* function, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

extern int kz_log_indent;
extern int kz_log_indent_size;

void logging_enable_syslog(int enable);
void logging_set_file(FILE* stream);                 // also log to this stream; null stops it
// Sets the level of the modules that match: "all", a module's source path
// ("pavoutil/pavohttp/WebServer"), its base name ("WebServer") or a folder
// ("pavoutil/pavohttp"). Returns the number of modules changed (0: none matched).
int logging_set_level(const char* module, int level);
void print_buffer2(const char* tag, const void* buffer, int length);

// Every printed line is also handed to this sink (tests read the log here).
typedef void (*kz_log_sink)(int level, const char* function, const char* file, int line,
                            const char* message, void* context);
void logging_set_sink(kz_log_sink sink, void* context);

namespace kz_log {
constexpr unsigned kEnabled = 0x80000000u;   // guarded levels 5 to 7 may print
constexpr unsigned kTracing = 0x40000000u;   // scope tracing

// A module's level is set from any thread (logging_set_level) while others
// log: it is read and written whole, in no order with anything else.
inline int levelOf(const volatile int& level)
{
    return __atomic_load_n(&level, __ATOMIC_RELAXED);
}
} // namespace kz_log

// Declares this source file's log module; once per .cpp file, outside any
// function. KZ_LOG_MODULE_LEVEL sets a starting level other than 5.
#define KZ_LOG_MODULE_LEVEL(lvl)                                                         \
    namespace {                                                                          \
    volatile unsigned kzLogFlags = 0xFFFFFFFFu;                                          \
    volatile int kzLogLevel = (lvl);                                                     \
    [[maybe_unused]] const int kzLogRegistered = register_logging(__FILE__, &kzLogFlags, \
                                                                  &kzLogLevel);          \
    }
#define KZ_LOG_MODULE() KZ_LOG_MODULE_LEVEL(5)

// True when a statement at this level would print. Levels 0 to 4 always do.
#define KZ_LOG_ON(lvl) \
    ((lvl) < 5 || ((kzLogFlags & kz_log::kEnabled) && kz_log::levelOf(kzLogLevel) >= (lvl)))

#define KZ_LOG(lvl, ...)                                                          \
    do {                                                                          \
        if (KZ_LOG_ON(lvl))                                                       \
            kz_log_print((lvl), __PRETTY_FUNCTION__, "/" __FILE_NAME__, __LINE__, \
                         __VA_ARGS__);                                            \
    } while (0)
