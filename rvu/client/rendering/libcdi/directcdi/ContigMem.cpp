/*
 * Allocates one block of contiguous memory through the driver and maps it into the process.
 * configure drops the old mapping first, then allocates, sets the caching and maps. The new
 * address and length are stored only once all of that has succeeded, so getAddress gives null
 * after a later step fails.
 */
#include "directcdi/ContigMem.h"

#include "cdi/cdi_contigmem.h"
#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

KZ_LOG_MODULE()

namespace DirectCDI {

ContigMem::ContigMem() : Device(CDI_NODE_CONTIGMEM, -1), mAddress(nullptr), mLength(0) {}

ContigMem::~ContigMem()
{
    // Unmapping has to happen here, because Device's destructor closes the node after this class's
    // part is gone.
    Tolvane::AutoLock lock(mLock);
    unmapLocked();
}

bool ContigMem::unmapLocked()
{
    if (!mAddress)
        return true;
    // A failed unmap keeps the address and length, and configure then stops before replacing the
    // block.
    if (cdi_munmap(mAddress, mLength) != 0) {
        KZ_LOG(2, "munmap failed");
        return false;
    }
    mAddress = nullptr;
    mLength = 0;
    return true;
}

bool ContigMem::configure(size_t size, bool cached)
{
    Tolvane::AutoLock lock(mLock);
    if (!unmapLocked())
        return false;

    const long pageSize = sysconf(_SC_PAGESIZE);
    const size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096;
    if (size > UINT32_MAX - page) {
        // The driver takes a 32-bit size.
        KZ_LOG(1, "contiguous memory of %zu bytes is more than the driver can allocate", size);
        return false;
    }
    // Rounds up to whole pages: with 4096-byte pages, 5000 gives 9095 / 4096 = 2 pages, or 8192.
    // The check above keeps the sum within 32 bits.
    const size_t rounded = size == 0 ? page : (size + page - 1) / page * page;
    KZ_LOG(2, "size=%zu, page=%zu, size_x=%zu, cached=%d", size, page, rounded, cached ? 1 : 0);

    uint32_t allocate = static_cast<uint32_t>(rounded);
    if (request(CONTIG_MEM_ALLOCATE, &allocate) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (requestValue(CONTIG_MEM_SET_CACHING, cached ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    void* address = cdi_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, 0);
    if (address == MAP_FAILED) {
        KZ_LOG(2, "Couldn't memory map contig mem");
        return false;
    }
    mAddress = address;
    mLength = size;
    return true;
}

bool ContigMem::flush()
{
    Tolvane::AutoLock lock(mLock);
    return cdi_fsync(mFd) == 0;
}

} // namespace DirectCDI
