/*
 * Emulates flash device nodes on top of files by standing in for the system calls on them. Opening
 * a path that parses as a flash node files a Node in gNodes under a real descriptor; read, write,
 * lseek and ioctl look that descriptor up, work through its MtdDevice and keep the position in the
 * table, until close removes the entry. Descriptors and paths that are not flash nodes fall
 * through to the system call of the same name. Recorded mounts share the same mutex, and
 * publishKernelView separately writes the proc and sysfs files that describe the storage.
 */
#include "storage/MtdNodes.h"

#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace storage {

namespace {

struct Node {
    std::shared_ptr<MtdDevice> device;
    bool block = false;
    // Byte offset of the next read or write. It replaces the kernel's file offset, which the calls
    // on a node never move.
    uint64_t position = 0;
};

// Held only around accesses to the table and the mount list, not during reads, writes or erases of
// a device, so slow flash work on one descriptor does not hold up the others.
std::mutex gLock;
std::map<int, Node> gNodes;                 // by descriptor, guarded by gLock
std::vector<RecordedMount> gMounts;         // guarded by gLock
std::atomic<bool> gFailPlainInfo{false};

// "<root>/dev/mtdN" or "<root>/dev/mtdblockN": the number and which kind;
// false for any other path.
bool parseNode(const char* path, int& index, bool& block)
{
    const std::string root = Tolvane::getBoxRoot();
    std::string p(path);
    // With root "/box", "/box/dev/mtd3" is cut to "/dev/mtd3", while a bare "/dev/mtd3" is refused
    // and so reaches the system. An empty root leaves the path as it is.
    if (!root.empty()) {
        if (p.compare(0, root.size(), root) != 0)
            return false;
        p.erase(0, root.size());
    }
    const char* rest = nullptr;
    // The longer prefix must be tested first: "/dev/mtdblock3" also starts with "/dev/mtd", which
    // would leave "block3" as the number and refuse it.
    if (p.rfind("/dev/mtdblock", 0) == 0) {
        block = true;
        rest = p.c_str() + 13;
    } else if (p.rfind("/dev/mtd", 0) == 0) {
        block = false;
        rest = p.c_str() + 8;
    } else {
        return false;
    }
    // One to three digits and nothing after them, so "/dev/mtd" and "/dev/mtd3ro" are refused and
    // atoi cannot overflow.
    if (!*rest || strlen(rest) > 3 || strspn(rest, "0123456789") != strlen(rest))
        return false;
    index = atoi(rest);
    return true;
}

// Hands out a copy, whose shared_ptr keeps the device alive after the lock is released, even if
// the entry is erased meanwhile. A changed position must therefore go back through setPosition.
bool findNode(int fd, Node& out)
{
    std::lock_guard<std::mutex> guard(gLock);
    const auto it = gNodes.find(fd);
    if (it == gNodes.end())
        return false;
    out = it->second;
    return true;
}

// Does nothing when the descriptor has left the table, so a late update cannot create an entry
// without a device.
void setPosition(int fd, uint64_t position)
{
    std::lock_guard<std::mutex> guard(gLock);
    const auto it = gNodes.find(fd);
    if (it != gNodes.end())
        it->second.position = position;
}

// Takes a positive errno value; device results are negative, so callers pass -result.
int fail(int error)
{
    errno = error;
    return -1;
}

// The block device's write: every erase block it touches is read, merged,
// erased and written back whole, as the kernel's block layer over MTD does.
ssize_t blockWrite(MtdDevice& device, uint64_t at, const uint8_t* data, size_t length)
{
    const MtdInfo& info = device.info();
    std::vector<uint8_t> block(info.eraseSize);
    size_t done = 0;
    // With 65536-byte blocks, 1000 bytes at 65000 take two rounds: 536 bytes at offset 65000 of
    // block 0, then 464 at the start of the block at 65536.
    while (done < length) {
        const uint64_t start = (at + done) / info.eraseSize * info.eraseSize;
        const uint64_t inBlock = at + done - start;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, info.eraseSize - inBlock));
        size_t got = 0;
        int result = device.read(start, info.eraseSize, &got, block.data());
        // The old contents must be in memory before the erase, as the bytes around the chunk
        // survive only there. The erase is needed because a flash write can only clear bits.
        if (result == 0) {
            memcpy(block.data() + inBlock, data + done, chunk);
            result = device.erase(start, info.eraseSize, nullptr);
        }
        if (result == 0)
            result = device.write(start, info.eraseSize, &got, block.data());
        if (result != 0) {
            // Blocks already finished are reported as a short write; the error itself is returned
            // only when the first block fails.
            if (done)
                return static_cast<ssize_t>(done);
            return fail(-result);
        }
        done += chunk;
    }
    return static_cast<ssize_t>(done);
}

} // namespace

// Returns a copy, so the caller can walk it while other threads add mounts.
std::vector<RecordedMount> recordedMounts()
{
    std::lock_guard<std::mutex> guard(gLock);
    return gMounts;
}

void clearRecordedMounts()
{
    std::lock_guard<std::mutex> guard(gLock);
    gMounts.clear();
}

void failPlainInfo(bool failInfo)
{
    gFailPlainInfo = failInfo;
}

bool publishKernelView(const std::string& root, uint64_t emmcSectors1, uint64_t emmcSectors2)
{
    std::vector<MtdInfo> partitions;
    MtdDevice::list(root, partitions);   // no table: no MTD partitions
    std::error_code error;
    std::ofstream table(root + "/proc/partitions", std::ios::trunc);
    table << "major minor  #blocks  name\n\n";
    for (const MtdInfo& p : partitions) {
        const std::string dir = root + "/sys/block/mtdblock" + std::to_string(p.index) + "/device";
        std::filesystem::create_directories(dir, error);
        std::ofstream(dir + "/type", std::ios::trunc) << (p.nand ? "nand" : "nor") << '\n';
        // Sizes in this table are in 1024-byte units, hence the division here and count / 2 for
        // 512-byte sectors below: 8192 sectors are listed as 4096.
        table << "  31 " << p.index << ' ' << p.size / 1024 << " mtdblock" << p.index << '\n';
    }
    const uint64_t sectors[2] = {emmcSectors1, emmcSectors2};
    for (unsigned n = 1; n <= 2; ++n) {
        const uint64_t count = sectors[n - 1];
        if (!count)
            continue;
        const std::string name = "mmcblk0p" + std::to_string(n);
        const std::string dir = root + "/sys/block/mmcblk0/" + name;
        std::filesystem::create_directories(dir, error);
        std::filesystem::create_directories(root + "/dev", error);
        std::ofstream(dir + "/size", std::ios::trunc) << count << '\n';
        const std::string image = root + "/dev/" + name;
        // A real block device is left alone. A plain image is opened without O_TRUNC, so running
        // this again keeps its data up to the new size.
        if (!std::filesystem::is_block_file(image, error)) {
            // Sparse: a large partition costs only what is written to it.
            const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ftruncate(fd, static_cast<off_t>(count * 512)) != 0) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            ::close(fd);
        }
        table << " 179 " << n << ' ' << count / 2 << ' ' << name << '\n';
    }
    // Stream errors stick, so this one check also catches a failed open or an earlier failed write
    // of the table.
    return static_cast<bool>(table.flush());
}

} // namespace storage

using namespace storage;

extern "C" int storage_node_open(const char* path, int flags)
{
    if (!path)
        return fail(EFAULT);
    int index = -1;
    bool block = false;
    if (!parseNode(path, index, block))
        return ::open(path, flags | O_CLOEXEC, 0644);
    MtdInfo info;
    if (!MtdDevice::find(Tolvane::getBoxRoot(), index, info))
        return fail(ENODEV);
    auto device = std::make_shared<MtdDevice>(Tolvane::getBoxRoot(), info);
    // The partition's file stands for the node; its descriptor number keeps
    // ours apart from every other open file.
    const int fd = ::open(device->file().c_str(), O_RDONLY | O_CLOEXEC);
    // errno is still the one set by open.
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> guard(gLock);
    gNodes[fd] = Node{device, block, 0};
    return fd;
}

extern "C" int storage_node_close(int fd)
{
    {
        // The entry must go before the descriptor is closed: once closed, the number can be given
        // to another thread's open, whose new entry would then be erased here.
        std::lock_guard<std::mutex> guard(gLock);
        gNodes.erase(fd);
    }
    return ::close(fd);
}

extern "C" ssize_t storage_node_read(int fd, void* buffer, size_t length)
{
    Node node;
    if (!findNode(fd, node))
        return ::read(fd, buffer, length);
    const MtdInfo& info = node.device->info();
    // The end of the partition reads as end of file. Before it the length is cut to what is left:
    // at 131000 of 131072 bytes, a request for 200 becomes 72.
    if (node.position >= info.size)
        return 0;
    length = static_cast<size_t>(std::min<uint64_t>(length, info.size - node.position));
    size_t got = 0;
    const int result = node.device->read(node.position, length, &got, static_cast<uint8_t*>(buffer));
    // An error after some bytes arrived gives a short count, and the position moves on by just
    // those bytes.
    if (result != 0 && got == 0)
        return fail(-result);
    setPosition(fd, node.position + got);
    return static_cast<ssize_t>(got);
}

extern "C" ssize_t storage_node_write(int fd, const void* buffer, size_t length)
{
    Node node;
    if (!findNode(fd, node))
        return ::write(fd, buffer, length);
    const MtdInfo& info = node.device->info();
    // Unlike a read, a write at the end is an error, since returning 0 could make a caller's write
    // loop spin forever.
    if (node.position >= info.size)
        return fail(ENOSPC);
    length = static_cast<size_t>(std::min<uint64_t>(length, info.size - node.position));
    ssize_t written;
    if (node.block) {
        written = blockWrite(*node.device, node.position, static_cast<const uint8_t*>(buffer), length);
    } else {
        size_t got = 0;
        const int result = node.device->write(node.position, length, &got, static_cast<const uint8_t*>(buffer));
        written = result != 0 && got == 0 ? fail(-result) : static_cast<ssize_t>(got);
    }
    if (written > 0)
        setPosition(fd, node.position + static_cast<uint64_t>(written));
    return written;
}

extern "C" off_t storage_node_lseek(int fd, off_t offset, int whence)
{
    Node node;
    if (!findNode(fd, node))
        return ::lseek(fd, offset, whence);
    const int64_t size = static_cast<int64_t>(node.device->info().size);
    int64_t to;
    switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<int64_t>(node.position) + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return fail(EINVAL);
    }
    // Seeking exactly to the end is allowed, so SEEK_END with offset 0 yields the partition's
    // size; anything past it is refused.
    if (to < 0 || to > size)
        return fail(EINVAL);
    setPosition(fd, static_cast<uint64_t>(to));
    return static_cast<off_t>(to);
}

extern "C" int storage_node_ioctl(int fd, unsigned long request, void* argument)
{
    Node node;
    if (!findNode(fd, node))
        return ::ioctl(fd, request, argument);
    if (node.block)
        return fail(ENOTTY);
    if (!argument)
        return fail(EFAULT);
    const MtdInfo& info = node.device->info();
    switch (request) {
    // Both requests share type 'M' and number 1, but _IOR also encodes the record's size, so their
    // values differ and can be separate cases. The forced failure hits only the plain form.
    case MEMGETINFO:
    case STORAGE_MEMGETINFO_ID: {
        if (request == MEMGETINFO && gFailPlainInfo)
            return fail(ENOTTY);
        mtd_info_user user{};
        user.type = info.nand ? MTD_NANDFLASH : MTD_NORFLASH;
        user.flags = info.nand ? MTD_CAP_NANDFLASH : MTD_CAP_NORFLASH;
        user.size = static_cast<uint32_t>(info.size);
        user.erasesize = info.eraseSize;
        user.writesize = info.writeSize;
        if (request == MEMGETINFO) {
            memcpy(argument, &user, sizeof user);
        } else {
            storage_mtd_info_id withId{};
            withId.info = user;
            withId.id[0] = info.cfiMaker;
            withId.id[1] = info.cfiDevice;
            memcpy(argument, &withId, sizeof withId);
        }
        return 0;
    }
    case MEMERASE: {
        erase_info_user erase;
        memcpy(&erase, argument, sizeof erase);
        const int result = node.device->erase(erase.start, erase.length, nullptr);
        return result ? fail(-result) : 0;
    }
    case MEMGETBADBLOCK: {
        __kernel_loff_t offset;
        memcpy(&offset, argument, sizeof offset);
        // Any offset inside a block will do: with 131072-byte blocks, 300000 asks about block 2.
        // The answer is the return value, 1 for bad and 0 for good.
        if (offset < 0 || static_cast<uint64_t>(offset) >= info.size)
            return fail(EINVAL);
        return node.device->isBad(static_cast<uint32_t>(offset / info.eraseSize)) ? 1 : 0;
    }
    default:
        KZ_LOG(3, "%s: request 0x%lx not known", info.name.c_str(), request);
        return fail(ENOTTY);
    }
}

extern "C" int storage_node_mount(const char* device, const char* directory, const char* fileSystemType)
{
    if (!device || !directory)
        return fail(EFAULT);
    int index = -1;
    bool block = false;
    if (!parseNode(device, index, block))
        return ::mount(device, directory, fileSystemType, 0, nullptr);
    // Only the block node can be mounted; the character node of the same partition gets ENOTBLK.
    if (!block)
        return fail(ENOTBLK);
    std::lock_guard<std::mutex> guard(gLock);
    // A null type is stored as an empty string, because a std::string must not be built from a
    // null pointer.
    gMounts.push_back(RecordedMount{device, directory, fileSystemType ? fileSystemType : ""});
    return 0;
}
