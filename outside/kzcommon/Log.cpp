#include "kz/Log.h"

#include "LogModuleName.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <syslog.h>
#include <vector>

int kz_log_indent = 0;
int kz_log_indent_size = 2;

namespace {

struct Module {
    std::string name;   // source path without its extension
    volatile unsigned* flags;
    volatile int* level;
};

// Built on first use: source files register from static initialisers of
// libraries whose order we do not control.
struct Registry {
    std::mutex lock;
    std::vector<Module> modules;
    bool syslogOn = false;
    FILE* stream = stderr;
    kz_log_sink sink = nullptr;
    void* sinkContext = nullptr;
};

Registry& registry()
{
    static Registry* instance = new Registry;   // never destroyed: logging works to the last exit handler
    return *instance;
}

bool matches(const std::string& module, const char* pattern)
{
    const size_t len = strlen(pattern);
    if (strcmp(pattern, "all") == 0 || module == pattern)
        return true;
    // Base name: "WebServer" names "pavoutil/pavohttp/WebServer".
    if (module.size() > len && module.compare(module.size() - len, len, pattern) == 0 &&
        module[module.size() - len - 1] == '/')
        return true;
    // Folder: "pavoutil/pavohttp" names every file under it.
    std::string folder(pattern);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return module.compare(0, folder.size(), folder) == 0;
}

} // namespace

namespace kz_log_detail {

namespace {

bool startsWithFolder(const std::string& path, const std::string& folder)
{
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Takes leading "./" and "../" off; returns how many "../" there were.
int skipUpwards(std::string& path)
{
    int ups = 0;
    size_t at = 0;
    for (;;) {
        if (path.compare(at, 3, "../") == 0) {
            at += 3;
            ++ups;
        } else if (path.compare(at, 2, "./") == 0) {
            at += 2;
        } else {
            break;
        }
    }
    path.erase(0, at);
    return ups;
}

} // namespace

std::string moduleName(const char* sourcePath, const char* sourceRoot, const char* buildToSource)
{
    std::string name(sourcePath);
    std::string root(sourceRoot);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (name[0] == '/') {
        if (startsWithFolder(name, root))
            name.erase(0, root.size() + 1);
    } else {
        // A relative path leads from the folder the compiler ran in up to
        // where that folder and the tree part, then down the tree's own
        // folders to its top: those are the same from every folder of the
        // build, so only they are taken off. A path with no way up is
        // already from the tree's top (a prefix map made it so), unless the
        // build folder holds the tree.
        std::string down(buildToSource);
        const bool buildHoldsTree = skipUpwards(down) == 0;
        while (!down.empty() && down.back() == '/')
            down.pop_back();
        const int ups = skipUpwards(name);
        if ((ups > 0 || buildHoldsTree) && startsWithFolder(name, down))
            name.erase(0, down.size() + 1);
    }
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.erase(dot);
    return name;
}

} // namespace kz_log_detail

int register_logging(const char* sourcePath, volatile unsigned* flags, volatile int* level)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.modules.push_back(Module{kz_log_detail::moduleName(sourcePath, KZ_LOG_SOURCE_ROOT, KZ_LOG_BUILD_TO_SOURCE),
                               flags, level});
    return 1;
}

void kz_log_print(int level, const char* function, const char* file, int line, const char* format, ...)
{
    char message[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    const int indent = kz_log_indent > 0 ? (kz_log_indent < 64 ? kz_log_indent : 64) : 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.sink)
        r.sink(level, function, file, line, message, r.sinkContext);
    if (r.stream)
        fprintf(r.stream, "%*s<%d> %s %s:%d: %s\n", indent, "", level, function, file, line, message);
    if (r.syslogOn) {
        const int priority = level <= 1 ? LOG_ERR : level == 2 ? LOG_WARNING : level <= 4 ? LOG_NOTICE
                           : level == 5 ? LOG_INFO : LOG_DEBUG;
        syslog(priority, "%*s%s %s:%d: %s", indent, "", function, file, line, message);
    }
}

void logging_enable_syslog(int enable)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.syslogOn = enable != 0;
}

void logging_set_file(FILE* stream)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.stream = stream;
}

void logging_set_sink(kz_log_sink sink, void* context)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.sink = sink;
    r.sinkContext = context;
}

int logging_set_level(const char* module, int level)
{
    if (!module || !*module)
        return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    int changed = 0;
    for (Module& m : r.modules) {
        if (matches(m.name, module)) {
            __atomic_store_n(m.level, level, __ATOMIC_RELAXED);
            ++changed;
        }
    }
    return changed;
}

void print_buffer2(const char* tag, const void* buffer, int length)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    if (!bytes || length <= 0) {
        kz_log_print(7, __func__, "/Log", __LINE__, "%s: (empty)", tag ? tag : "");
        return;
    }
    for (int offset = 0; offset < length; offset += 16) {
        char text[16 * 3 + 1];
        int used = 0;
        for (int i = offset; i < length && i < offset + 16; ++i)
            used += snprintf(text + used, sizeof text - used, "%02x ", bytes[i]);
        kz_log_print(7, __func__, "/Log", __LINE__, "%s %04x: %s", tag ? tag : "", offset, text);
    }
}
