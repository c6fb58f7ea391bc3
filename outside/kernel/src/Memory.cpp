// Allocation, strings, the kernel log and the copies across the user
// boundary.

#include "Sched.h"

#include "kmodhost/KernelHost.h"

#include "kz/Log.h"

#include <sys/mman.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Backs the kp_ memory, string and print calls with the C library and adds what a test needs to
// steer or inspect them. Allocations pass through a budget that can make a chosen one fail, and
// user copies refuse ranges that touch a reserved, inaccessible region. Printed text goes two ways
// under one lock: into a bounded buffer that kernelLog returns, and line by line into the
// foundation's log. This state is process-wide and carries over until the clear functions run.
KZ_LOG_MODULE()

namespace kstandin {

namespace {

// Allocations still to succeed before the injected failure; -1: none.
std::atomic<long> gAllocBudget{-1};

std::mutex gLogLock;
std::string gLog;           // guarded by gLogLock
std::string gLogLine;       // the line being printed, for the foundation's log
// Level of the pending line. A KP_LOG_CONT print leaves it alone, so continued text goes out at
// the level that began it.
int gLogLevel = KP_LOG_INFO;

constexpr size_t kLogKeep = 256 * 1024;
constexpr size_t kBadUserBytes = 64 * 1024;

// Reserved once, on the first call, and kept mapped. PROT_NONE makes a direct access fault, so
// code that dereferences the address instead of using the copy calls crashes at once.
unsigned char* badUserRegion()
{
    static unsigned char* region = [] {
        void* p = mmap(nullptr, kBadUserBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }();
    return region;
}

// True when the n bytes at p overlap the region by even one byte: 8 bytes starting 4 before it are
// bad, 8 bytes ending exactly at its start are not. If the mapping failed, only null counts as
// bad.
bool userRangeBad(const void* p, unsigned long n)
{
    if (!p)
        return true;
    const unsigned char* bad = badUserRegion();
    const auto* begin = static_cast<const unsigned char*>(p);
    if (!bad || n == 0)
        return false;
    return begin < bad + kBadUserBytes && begin + n > bad;
}

int foundationLevel(int level)
{
    switch (level) {
    case KP_LOG_ERR:
        return 1;
    case KP_LOG_WARNING:
        return 2;
    case KP_LOG_NOTICE:
        return 4;
    case KP_LOG_INFO:
        return 5;
    default:
        return 7;
    }
}

// Call with gLogLock held. Text after the last newline stays in gLogLine for a later print to
// finish.
void emitLines()
{
    size_t end;
    while ((end = gLogLine.find('\n')) != std::string::npos) {
        const std::string line = gLogLine.substr(0, end);
        const int level = foundationLevel(gLogLevel);
        // Errors and warnings go out at 1, notices at 4, info and the rest at 7.
        if (level <= 2)
            KZ_LOG(1, "kernel: %s", line.c_str());
        else if (level <= 4)
            KZ_LOG(4, "kernel: %s", line.c_str());
        else
            KZ_LOG(7, "kernel: %s", line.c_str());
        gLogLine.erase(0, end + 1);
    }
}

} // namespace

// A budget of 2 lets two calls pass (2 to 1, 1 to 0); the third finds 0, stores -1 and fails.
// After that nothing is counted, so the fault fires once per arming.
bool allocationFails()
{
    long budget = gAllocBudget.load();
    while (budget >= 0) {
        // A failed exchange reloads budget, so two threads cannot spend the same unit.
        if (gAllocBudget.compare_exchange_weak(budget, budget - 1))
            return budget == 0;
    }
    return false;
}

} // namespace kstandin

using namespace kstandin;

extern "C" {

void* kp_alloc(size_t size, int mode)
{
    (void)mode;
    if (allocationFails())
        return nullptr;
    // Size 0 still gets a byte, so null means failure and not an empty request.
    return malloc(size ? size : 1);
}

void* kp_zalloc(size_t size, int mode)
{
    void* p = kp_alloc(size, mode);
    if (p)
        memset(p, 0, size ? size : 1);
    return p;
}

void kp_free(const void* p)
{
    free(const_cast<void*>(p));
}

void* kp_memset(void* s, int c, size_t n)
{
    return memset(s, c, n);
}

void* kp_memcpy(void* dst, const void* src, size_t n)
{
    return memcpy(dst, src, n);
}

int kp_memcmp(const void* a, const void* b, size_t n)
{
    return memcmp(a, b, n);
}

size_t kp_strlen(const char* s)
{
    return strlen(s);
}

size_t kp_strnlen(const char* s, size_t max)
{
    return strnlen(s, max);
}

int kp_strcmp(const char* a, const char* b)
{
    return strcmp(a, b);
}

int kp_strncmp(const char* a, const char* b, size_t n)
{
    return strncmp(a, b, n);
}

char* kp_strncpy(char* dst, const char* src, size_t n)
{
    return strncpy(dst, src, n);
}

// Returns the full length of src, not what was copied: "abcdef" into size 4 stores "abc" and
// returns 6. Size 0 writes nothing, which also keeps size - 1 from wrapping.
size_t kp_strlcpy(char* dst, const char* src, size_t size)
{
    const size_t length = strlen(src);
    if (size > 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return length;
}

char* kp_strsep(char** s, const char* delimiters)
{
    return strsep(s, delimiters);
}

int kp_vsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
    return vsnprintf(buf, size, fmt, args);
}

int kp_snprintf(char* buf, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

// The kernel's kstrto*: the whole text (one trailing newline allowed), a
// sign only for the signed form, base 0 reads 0x and 0 prefixes.
int kp_kstrtoull(const char* s, unsigned base, unsigned long long* result)
{
    if (!s || !result || base == 1 || base > 36)
        return -EINVAL;
    if (*s == '+')
        ++s;
    // strtoull would skip blanks and accept a minus by wrapping the value, so both are turned away
    // first.
    if (*s == '-' || *s == '\0' || isspace(static_cast<unsigned char>(*s)))
        return -EINVAL;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    const unsigned long long value = strtoull(s, &end, static_cast<int>(base));
    if (end == s || (*end != '\0' && !(end[0] == '\n' && end[1] == '\0')))
        return -EINVAL;
    if (errno == ERANGE)
        return -ERANGE;
    *result = value;
    return 0;
}

int kp_kstrtol(const char* s, unsigned base, long* result)
{
    if (!s || !result)
        return -EINVAL;
    const bool negative = *s == '-';
    unsigned long long magnitude = 0;
    const int r = kp_kstrtoull(negative ? s + 1 : s, base, &magnitude);
    if (r != 0)
        return r;
    if (negative) {
        // The negative side reaches one further than LONG_MAX. That magnitude does not fit a long
        // to be negated, so LONG_MIN is written out.
        if (magnitude > static_cast<unsigned long long>(LONG_MAX) + 1)
            return -ERANGE;
        *result = magnitude == static_cast<unsigned long long>(LONG_MAX) + 1 ? LONG_MIN
                                                                             : -static_cast<long>(magnitude);
    } else {
        if (magnitude > static_cast<unsigned long long>(LONG_MAX))
            return -ERANGE;
        *result = static_cast<long>(magnitude);
    }
    return 0;
}

void kp_vprintk(int level, const char* fmt, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> guard(gLogLock);
    if (level != KP_LOG_CONT) {
        if (!gLog.empty() && gLog.back() != '\n')
            gLog += '\n';
        // A new message ends an unfinished line. This must happen before gLogLevel changes, or the
        // old line would go out at the new level.
        if (!gLogLine.empty()) {
            gLogLine += '\n';
            emitLines();
        }
        gLogLevel = level;
    }
    gLog += text;
    // Trimming goes down to half the limit, so the front is not erased again on each print once
    // the buffer is full.
    if (gLog.size() > kLogKeep)
        gLog.erase(0, gLog.size() - kLogKeep / 2);
    gLogLine += text;
    emitLines();
}

void kp_printk(int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    kp_vprintk(level, fmt, args);
    va_end(args);
}

// Returns the number of bytes not copied: 0 or all of n, since a bad range is refused whole.
unsigned long kp_copy_to_user(void __user* to, const void* from, unsigned long n)
{
    if (n == 0)
        return 0;
    if (userRangeBad(to, n))
        return n;
    memcpy(to, from, n);
    return 0;
}

unsigned long kp_copy_from_user(void* to, const void __user* from, unsigned long n)
{
    if (n == 0)
        return 0;
    if (userRangeBad(from, n)) {
        memset(to, 0, n);   // as the kernel leaves what it could not copy
        return n;
    }
    memcpy(to, from, n);
    return 0;
}

} // extern "C"

namespace kmodhost {

void failAllocation(unsigned succeeding)
{
    gAllocBudget.store(static_cast<long>(succeeding));
}

void clearAllocationFault()
{
    gAllocBudget.store(-1);
}

void* badUserAddress()
{
    return badUserRegion();
}

std::string kernelLog()
{
    std::lock_guard<std::mutex> guard(gLogLock);
    return gLog;
}

void clearKernelLog()
{
    std::lock_guard<std::mutex> guard(gLogLock);
    gLog.clear();
    gLogLine.clear();
}

} // namespace kmodhost
