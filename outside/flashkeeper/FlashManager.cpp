/*
 * Looks up, reads and writes simulated flash partitions kept as plain files under the box root.
 * getMtdByName turns a name into the index from the partition table, and read and write use that
 * index as the handle, reading the table again on each call. Both shorten their work by the limits
 * in the process-wide FlashFaults, whose lock is held only while a value is consulted. write
 * erases the touched blocks first, then stores block-sized steps, charging each to the power
 * budget and reporting progress; an exhausted budget kills the process.
 */
#include "flashkeeper/FlashManager.h"

#include "FlashFaults.h"
#include "flashkeeper/FlashTable.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

using flashkeeper::FlashFaults;
using flashkeeper::MtdPartition;

std::string boxRoot()
{
    return Tolvane::getBoxRoot();
}

// The handle is matched against each entry's index, not its position in the vector, so it stops
// resolving once a new table lacks that index.
bool partitionOf(int handle, MtdPartition& found)
{
    std::vector<MtdPartition> table;
    if (handle < 0 || !flashkeeper::readMtdTable(boxRoot(), table))
        return false;
    for (const MtdPartition& p : table) {
        if (p.index == handle) {
            found = p;
            return true;
        }
    }
    return false;
}

// The caller must hold the FlashFaults lock, as limits is one of its maps. A limit applies to each
// call anew and is not used up: with a limit of 10, a request for 64 bytes gives 10 every time. A
// negative limit counts as 0.
int limitFor(const std::map<std::string, int>& limits, const std::string& name, int bytes)
{
    const auto limit = limits.find(name);
    return limit == limits.end() ? bytes : std::min(bytes, std::max(0, limit->second));
}

[[noreturn]] void cutPower(const std::string& partition)
{
    KZ_LOG(2, "power cut while writing %s", partition.c_str());
    // SIGKILL cannot be caught, so no handler or destructor runs, while bytes already handed to
    // pwrite stay in the file. The _exit below keeps the noreturn promise.
    raise(SIGKILL);
    _exit(128 + SIGKILL);
}

// How many of the next `bytes` may still be stored before the power goes.
int admitBytes(int bytes)
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    if (f.powerBudget < 0)
        return bytes;
    // With a budget of 100 and steps of 64, the first call admits 64 and leaves 36, and the second
    // admits 36 and leaves 0.
    const int admitted = static_cast<int>(std::min<int64_t>(bytes, f.powerBudget));
    f.powerBudget -= admitted;
    return admitted;
}

bool powerGone()
{
    FlashFaults& f = FlashFaults::instance();
    std::lock_guard<std::mutex> guard(f.lock);
    // Only exactly 0 means the power is out; a negative budget means that no cut is set.
    return f.powerBudget == 0;
}

bool writeAll(int fd, const uint8_t* data, size_t length, off_t at)
{
    while (length > 0) {
        const ssize_t done = pwrite(fd, data, length, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        length -= static_cast<size_t>(done);
        at += done;
    }
    return true;
}

} // namespace

FlashManager* FlashManager::getInstance()
{
    // Never deleted: the destructor is deleted in the class, so a static object could not be used
    // here.
    static FlashManager* instance = new FlashManager();
    return instance;
}

int FlashManager::getMtdByName(const char* name)
{
    if (!name)
        return -1;
    {
        // Hiding affects this lookup alone; a handle obtained earlier still reads and writes.
        FlashFaults& f = FlashFaults::instance();
        std::lock_guard<std::mutex> guard(f.lock);
        if (f.hidden.count(name))
            return -1;
    }
    std::vector<MtdPartition> table;
    if (!flashkeeper::readMtdTable(boxRoot(), table)) {
        KZ_LOG(2, "no partition table at %s", Tolvane::boxPath("/proc/mtd").c_str());
        return -1;
    }
    for (const MtdPartition& p : table)
        if (p.name == name)
            return p.index;
    KZ_LOG(7, "no partition named %s", name);
    return -1;
}

int FlashManager::read(int handle, uint8_t* buf, int len, uint32_t offset)
{
    MtdPartition part;
    if (!partitionOf(handle, part)) {
        KZ_LOG(1, "read: no partition with handle %d", handle);
        return -1;
    }
    if (len < 0 || (len > 0 && !buf)) {
        KZ_LOG(1, "read of %d bytes from %s refused", len, part.name.c_str());
        return -1;
    }
    // This must come before the subtraction below, which is unsigned and would wrap for an offset
    // past the end.
    if (offset >= part.size)
        return 0;
    // For a partition of 0x1000 bytes, 512 bytes asked at 0xF00 become 256.
    int wanted = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(len), part.size - offset));
    {
        FlashFaults& f = FlashFaults::instance();
        std::lock_guard<std::mutex> guard(f.lock);
        wanted = limitFor(f.readLimits, part.name, wanted);
    }
    const int fd = open(flashkeeper::mtdFile(boxRoot(), part.index).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(1, "cannot open %s: %s", part.name.c_str(), strerror(errno));
        return -1;
    }
    int got = 0;
    while (got < wanted) {
        const ssize_t n = pread(fd, buf + got, static_cast<size_t>(wanted - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // a file shorter than its partition reads short
        got += static_cast<int>(n);
    }
    close(fd);
    return got;
}

int FlashManager::write(int handle, uint8_t* buf, int len, uint32_t offset)
{
    MtdPartition part;
    if (!partitionOf(handle, part)) {
        KZ_LOG(1, "write: no partition with handle %d", handle);
        return -1;
    }
    if (len < 0 || (len > 0 && !buf) || static_cast<uint64_t>(offset) + static_cast<uint64_t>(len) > part.size) {
        KZ_LOG(1, "write of %d bytes at %u does not fit %s (%u bytes)", len, offset, part.name.c_str(), part.size);
        return -1;
    }
    int storing = len;
    {
        FlashFaults& f = FlashFaults::instance();
        std::lock_guard<std::mutex> guard(f.lock);
        storing = limitFor(f.writeLimits, part.name, storing);
    }
    const int fd = open(flashkeeper::mtdFile(boxRoot(), part.index).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        KZ_LOG(1, "cannot open %s: %s", part.name.c_str(), strerror(errno));
        return -1;
    }
    // Checked before the erase, so a write that starts with the budget already used up leaves the
    // old contents untouched.
    if (storing > 0 && powerGone())
        cutPower(part.name);

    // The erase blocks the write touches, clipped to the partition.
    const uint64_t eraseFrom = offset - offset % part.eraseSize;
    // Rounds the end up to a block boundary. With 0x10000-byte blocks, 0x10000 bytes at 0x18000
    // erase 0x10000 to 0x30000. The range follows len, not storing, so a limited write still
    // erases everything it was asked to cover.
    const uint64_t eraseTo = std::min<uint64_t>(
        part.size, (static_cast<uint64_t>(offset) + len + part.eraseSize - 1) / part.eraseSize * part.eraseSize);
    const std::vector<uint8_t> erased(part.eraseSize, 0xFF);
    for (uint64_t at = eraseFrom; at < eraseTo; at += part.eraseSize) {
        if (!writeAll(fd, erased.data(), std::min<uint64_t>(part.eraseSize, eraseTo - at), static_cast<off_t>(at))) {
            KZ_LOG(1, "erase of %s failed: %s", part.name.c_str(), strerror(errno));
            close(fd);
            return -1;
        }
    }

    reportProgress(0);
    int written = 0;
    int percent = 0;
    while (written < storing) {
        const int step = std::min<int>(static_cast<int>(part.eraseSize), storing - written);
        // The budget is charged for stored bytes only, not for erased ones.
        const int admitted = admitBytes(step);
        if (!writeAll(fd, buf + written, static_cast<size_t>(admitted), static_cast<off_t>(offset) + written)) {
            KZ_LOG(1, "write of %s failed after %d bytes: %s", part.name.c_str(), written, strerror(errno));
            break;
        }
        written += admitted;
        // The admitted part is already in the file when the process dies. A budget that ends
        // exactly with a step lets that step pass, and the cut comes at the next one.
        if (admitted < step)
            cutPower(part.name);
        // Relative to len, so a limited write stops short of 100. The 64-bit product keeps large
        // writes from overflowing, and len is above 0 whenever the loop runs.
        const int now = static_cast<int>(static_cast<int64_t>(written) * 100 / len);
        if (now != percent) {
            percent = now;
            reportProgress(percent);
        }
    }
    // The loop does not run for an empty write, so its end is reported here.
    if (len == 0)
        reportProgress(100);
    close(fd);
    return written;
}

void FlashManager::setCallback(FlashManagerCallback* callback)
{
    std::lock_guard<std::mutex> guard(mLock);
    mCallback = callback;
}

void FlashManager::reportProgress(int percent)
{
    FlashManagerCallback* callback;
    {
        // The pointer is copied under the lock and called outside it, so a receiver may call
        // setCallback without deadlocking.
        std::lock_guard<std::mutex> guard(mLock);
        callback = mCallback;
    }
    if (callback)
        callback->callback(percent);
}

} // namespace pavo_boot
