/*
 * Forms of new that take the caller's file and line, so that a failed allocation is logged with
 * its place before std::bad_alloc is thrown.
 */
#include "kz/Alloc.h"

#include "kz/Log.h"

#include <new>

KZ_LOG_MODULE()

namespace {

void* allocate(std::size_t size, bool array, const char* file, int line)
{
    void* p = array ? ::operator new[](size, std::nothrow) : ::operator new(size, std::nothrow);
    if (!p) {
        KZ_LOG(0, "out of memory: %zu bytes for %s:%d", size, file ? file : "?", line);
        throw std::bad_alloc();
    }
    return p;
}

} // namespace

void* operator new(std::size_t size, const char* file, int line)
{
    return allocate(size, false, file, line);
}

void* operator new[](std::size_t size, const char* file, int line)
{
    return allocate(size, true, file, line);
}

// The language calls this form only when a constructor throws after the matching new; ordinary
// deletes do not come here.
void operator delete(void* ptr, const char*, int) noexcept
{
    ::operator delete(ptr);
}

void operator delete[](void* ptr, const char*, int) noexcept
{
    ::operator delete[](ptr);
}
