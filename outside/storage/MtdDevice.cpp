/*
 * Simulates flash partitions on ordinary files, with the limits of a real chip: erasing sets whole
 * blocks to 0xFF and programming can only clear bits. Contents live in the partition file,
 * permanent protection and the programmable area in a ".chip" file beside it, and block locks and
 * erase counts in memory until powerCycle. Calls that touch a partition check their range, fetch
 * its ChipState through stateOf and hold that state's lock to the end. Locks are taken in the
 * order gStatesLock, partition lock, gFaultsLock; the reverse order could deadlock.
 */
#include "storage/MtdDevice.h"

#include "flashkeeper/FlashTable.h"

#include "kz/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace storage {

namespace {

// What a chip forgets at power-off, by partition file.
struct ChipState {
    std::mutex lock;                   // serialises every call on the partition
    // Successful erases per block; its size also tells stateOf which layout the state was made
    // for.
    std::vector<uint32_t> erases;
    std::vector<uint8_t> locked;
};

// Blocks made to fail, as pairs of partition name and block number, with a separate set for each
// operation.
struct Faults {
    std::set<std::pair<std::string, uint32_t>> erase, write, read;
};

std::mutex gStatesLock;
// Shared ownership lets a call in progress keep its state, and the mutex it holds, when powerCycle
// empties the map.
std::map<std::string, std::shared_ptr<ChipState>> gStates;   // guarded by gStatesLock
// Taken inside a partition's lock, so never around gStatesLock.
std::mutex gFaultsLock;
Faults gFaults;                                             // guarded by gFaultsLock

// Finds or creates the state and sizes it for the layout. Both locks are released on return, so
// the caller must take state->lock itself, and must not hold it beforehand, as the mutex is not
// recursive.
std::shared_ptr<ChipState> stateOf(const std::string& file, uint32_t blocks)
{
    std::lock_guard<std::mutex> guard(gStatesLock);
    std::shared_ptr<ChipState>& state = gStates[file];
    if (!state)
        state = std::make_shared<ChipState>();
    std::lock_guard<std::mutex> chip(state->lock);
    // True for a fresh state as well, whose vectors are still empty. A changed block count drops
    // the old locks and counts, since their indices no longer fit.
    if (state->erases.size() != blocks) {   // a new layout
        state->erases.assign(blocks, 0);
        state->locked.assign(blocks, 0);
    }
    return state;
}

// The member pointer picks the set to search, so one function serves reads, writes and erases.
bool faulted(const std::set<std::pair<std::string, uint32_t>> Faults::*which, const std::string& name,
             uint32_t block)
{
    std::lock_guard<std::mutex> guard(gFaultsLock);
    return (gFaults.*which).count({name, block}) != 0;
}

// Repeats pread until the full length is there, since one call may return less or be interrupted
// by a signal.
bool readAt(int fd, uint8_t* data, size_t length, uint64_t at)
{
    while (length > 0) {
        const ssize_t n = pread(fd, data, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {   // a file shorter than its partition reads as erased
            memset(data, 0xFF, length);
            return true;
        }
        data += n;
        length -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Returns false also when pwrite writes nothing, which would otherwise loop for ever. Bytes
// written before a failure stay in the file.
bool writeAt(int fd, const uint8_t* data, size_t length, uint64_t at)
{
    while (length > 0) {
        const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Owns one descriptor and closes it at the end of the scope, on every early return too. Copying is
// ruled out because two owners would close the same descriptor twice.
class Fd
{
public:
    // The mode 0644 matters only when flags include O_CREAT; opening may fail, so users check
    // get() for a negative value.
    Fd(const std::string& path, int flags) : mFd(open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
    ~Fd()
    {
        if (mFd >= 0)
            close(mFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// The side file: a protection byte per erase block, the programmable area,
// then a lock byte per programmable region. A missing or short file reads
// as a new chip.
struct ChipFile {
    std::vector<uint8_t> protection;
    std::vector<uint8_t> otp;
    std::vector<uint8_t> otpLocks;

    // Fills in the values of a new chip first, then lays whatever the file holds over them.
    // Returns false only for a real open or read error, not for an absent file.
    bool load(const std::string& path, uint32_t blocks, uint32_t otpSize)
    {
        protection.assign(blocks, 0);
        otp.assign(otpSize, 0xFF);
        // Rounded up, so that a last region shorter than kOtpRegion still has a lock byte.
        otpLocks.assign((otpSize + MtdDevice::kOtpRegion - 1) / MtdDevice::kOtpRegion, 0);
        Fd fd(path, O_RDONLY);
        if (fd.get() < 0)
            return errno == ENOENT;
        std::vector<uint8_t> bytes(protection.size() + otp.size() + otpLocks.size());
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        size_t at = 0;
        // The order of the parts is the file format and must stay the same as in save. Once the
        // bytes read run out, the remaining entries keep their new-chip values.
        for (std::vector<uint8_t>* part : {&protection, &otp, &otpLocks})
            for (uint8_t& b : *part)
                if (at < got)
                    b = bytes[at++];
        return true;
    }

    // Rewrites the whole file, so a caller must load it, change it and save it under one hold of
    // the partition's lock, or it would undo another call's change.
    bool save(const std::string& path) const
    {
        std::vector<uint8_t> bytes(protection);
        bytes.insert(bytes.end(), otp.begin(), otp.end());
        bytes.insert(bytes.end(), otpLocks.begin(), otpLocks.end());
        Fd fd(path, O_WRONLY | O_CREAT | O_TRUNC);
        return fd.get() >= 0 && writeAt(fd.get(), bytes.data(), bytes.size(), 0);
    }
};

} // namespace

// Clears out only after the table has been read, so a failure leaves the caller's list as it was.
bool MtdDevice::list(const std::string& root, std::vector<MtdInfo>& out)
{
    std::vector<flashkeeper::MtdPartition> table;
    if (!flashkeeper::readMtdTable(root, table))
        return false;
    out.clear();
    for (const flashkeeper::MtdPartition& p : table) {
        MtdInfo info;
        info.index = p.index;
        info.name = p.name;
        info.size = p.size;
        info.eraseSize = p.eraseSize;
        info.nand = p.nand;
        // NAND is programmed in whole pages, while other flash accepts single bytes; write
        // enforces the page rule.
        info.writeSize = p.nand ? kNandPage : 1;
        info.hasCfi = p.hasCfi;
        info.cfiMaker = p.cfiMaker;
        info.cfiDevice = p.cfiDevice;
        info.otpSize = p.otpSize;
        info.badBlocks = p.badBlocks;
        out.push_back(info);
    }
    return true;
}

// Reads the table anew on each call; out is left alone when the index is not found.
bool MtdDevice::find(const std::string& root, int index, MtdInfo& out)
{
    std::vector<MtdInfo> all;
    if (!list(root, all))
        return false;
    for (const MtdInfo& info : all) {
        if (info.index == index) {
            out = info;
            return true;
        }
    }
    return false;
}

MtdDevice::MtdDevice(std::string root, MtdInfo info) : mRoot(std::move(root)), mInfo(std::move(info)) {}

std::string MtdDevice::file() const
{
    return flashkeeper::mtdFile(mRoot, mInfo.index);
}

// Turns a byte range into the blocks it touches, from first up to but not including end. With
// 0x10000-byte blocks, offset 0x18000 and length 0x10000 give first 1 and end 3, so blocks 1 and
// 2.
bool MtdDevice::blockRange(uint64_t offset, uint64_t length, uint32_t& first, uint32_t& end) const
{
    // The offset is compared first, so that size - offset cannot wrap; comparing offset + length
    // with the size could overflow.
    if (mInfo.eraseSize == 0 || offset > mInfo.size || length > mInfo.size - offset)
        return false;
    first = static_cast<uint32_t>(offset / mInfo.eraseSize);
    end = static_cast<uint32_t>((offset + length + mInfo.eraseSize - 1) / mInfo.eraseSize);
    return true;
}

// Rounds up, so a short last block counts as a block.
uint32_t MtdDevice::blockCount() const
{
    // The table refuses an erase size of 0.
    return static_cast<uint32_t>((mInfo.size + mInfo.eraseSize - 1) / mInfo.eraseSize);
}

bool MtdDevice::isBad(uint32_t block) const
{
    return mInfo.nand && std::find(mInfo.badBlocks.begin(), mInfo.badBlocks.end(), block) != mInfo.badBlocks.end();
}

// Locks, protection and bad-block marks are not consulted here, as they only stop erasing and
// programming.
int MtdDevice::read(uint64_t from, size_t length, size_t* retlen, uint8_t* buffer) const
{
    // Set before any check, so that every early failure reports 0 bytes.
    if (retlen)
        *retlen = 0;
    uint32_t first = 0, end = 0;
    if (!retlen || (length && !buffer) || !blockRange(from, length, first, end))
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    for (uint32_t b = first; b < end; ++b) {
        if (faulted(&Faults::read, mInfo.name, b)) {
            KZ_LOG(3, "%s: read of block %u fails (fault)", mInfo.name.c_str(), b);
            *retlen = b > first ? static_cast<size_t>(static_cast<uint64_t>(b) * mInfo.eraseSize - from) : 0;
            return -EIO;
        }
    }
    Fd fd(file(), O_RDONLY);
    if (fd.get() < 0 || !readAt(fd.get(), buffer, length, from)) {
        KZ_LOG(1, "%s: cannot read %s: %s", mInfo.name.c_str(), file().c_str(), strerror(errno));
        return -EIO;
    }
    *retlen = length;
    return 0;
}

// Works block by block and stops at the first failure; the blocks before it stay erased and
// counted. Start and length must both lie on block boundaries, and a length of 0 is refused.
int MtdDevice::erase(uint64_t addr, uint64_t length, uint64_t* failAddr)
{
    // UINT64_MAX means that no particular block failed, as with a bad argument or a file that
    // cannot be opened.
    if (failAddr)
        *failAddr = UINT64_MAX;
    uint32_t first = 0, end = 0;
    if (length == 0 || !blockRange(addr, length, first, end) || addr % mInfo.eraseSize != 0 ||
        length % mInfo.eraseSize != 0)
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    Fd fd(file(), O_RDWR);
    if (fd.get() < 0)
        return -EIO;
    const std::vector<uint8_t> erased(mInfo.eraseSize, 0xFF);
    for (uint32_t b = first; b < end; ++b) {
        const uint64_t at = static_cast<uint64_t>(b) * mInfo.eraseSize;
        int failure = 0;
        // Protection is tested before bad blocks and faults, so a block that is both locked and
        // bad reports -EROFS.
        if (state->locked[b] || chip.protection[b])
            failure = -EROFS;
        else if (isBad(b) || faulted(&Faults::erase, mInfo.name, b))
            failure = -EIO;
        else if (!writeAt(fd.get(), erased.data(), std::min<uint64_t>(mInfo.eraseSize, mInfo.size - at), at))
            failure = -EIO;
        if (failure) {
            KZ_LOG(3, "%s: erase of block %u failed: %d", mInfo.name.c_str(), b, failure);
            if (failAddr)
                *failAddr = at;
            return failure;
        }
        ++state->erases[b];
    }
    return 0;
}

// Goes through the range one block at a time and updates *retlen after each, so on a failure the
// caller knows how much was programmed before it.
int MtdDevice::write(uint64_t to, size_t length, size_t* retlen, const uint8_t* buffer)
{
    if (retlen)
        *retlen = 0;
    uint32_t first = 0, end = 0;
    if (!retlen || (length && !buffer) || !blockRange(to, length, first, end))
        return -EINVAL;
    if (mInfo.nand && (to % kNandPage != 0 || length % kNandPage != 0))
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    Fd fd(file(), O_RDWR);
    if (fd.get() < 0)
        return -EIO;
    size_t done = 0;
    std::vector<uint8_t> old;
    while (done < length) {
        const uint64_t at = to + done;
        const uint32_t b = static_cast<uint32_t>(at / mInfo.eraseSize);
        // Ends the piece at the block boundary, because locks and faults are per block. With
        // 0x10000-byte blocks, 0x300 bytes at 0x1FF00 split into 0x100 in block 1 and 0x200 in
        // block 2.
        const size_t chunk = std::min<uint64_t>(length - done, static_cast<uint64_t>(b + 1) * mInfo.eraseSize - at);
        int failure = 0;
        if (state->locked[b] || chip.protection[b])
            failure = -EROFS;
        else if (isBad(b) || faulted(&Faults::write, mInfo.name, b))
            failure = -EIO;
        if (failure) {
            KZ_LOG(3, "%s: write into block %u failed: %d", mInfo.name.c_str(), b, failure);
            *retlen = done;
            return failure;
        }
        // Programming only pulls bits to 0.
        old.resize(chunk);
        if (!readAt(fd.get(), old.data(), chunk, at))
            return -EIO;
        // ANDs the new data into the old: 0x3C over 0xF0 leaves 0x30, while over an erased 0xFF it
        // is stored unchanged. Replacing the bytes outright would hide a missing erase.
        for (size_t i = 0; i < chunk; ++i)
            old[i] &= buffer[done + i];
        if (!writeAt(fd.get(), old.data(), chunk, at))
            return -EIO;
        done += chunk;
        *retlen = done;
    }
    return 0;
}

int MtdDevice::lock(uint64_t offset, uint64_t length)
{
    return setLockBits(offset, length, 1);
}

// Lifts only the lock set by lock(); blocks protected by lockUserProt stay refused.
int MtdDevice::unlock(uint64_t offset, uint64_t length)
{
    return setLockBits(offset, length, 0);
}

// Applies to whole blocks, even those the range only partly covers. The bits are kept in memory
// alone, so powerCycle clears them.
int MtdDevice::setLockBits(uint64_t offset, uint64_t length, uint8_t locked)
{
    uint32_t first = 0, end = 0;
    if (!blockRange(offset, length, first, end))
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    for (uint32_t b = first; b < end; ++b)
        state->locked[b] = locked;
    return 0;
}

// Returns 1 as soon as one block in the range is locked or protected, 0 when none is, and a
// negative error otherwise.
int MtdDevice::isLocked(uint64_t offset, uint64_t length) const
{
    uint32_t first = 0, end = 0;
    if (!blockRange(offset, length, first, end))
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    for (uint32_t b = first; b < end; ++b)
        if (state->locked[b] || chip.protection[b])
            return 1;
    return 0;
}

// Sets protection that outlasts powerCycle, because it is saved in the ".chip" file; no call here
// sets it back to 0.
int MtdDevice::lockUserProt(uint64_t offset, uint64_t length)
{
    uint32_t first = 0, end = 0;
    if (!blockRange(offset, length, first, end))
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    for (uint32_t b = first; b < end; ++b)
        chip.protection[b] = 1;
    return chip.save(file() + ".chip") ? 0 : -EIO;
}

// Gives one entry for each block of the partition, protected or not, in address order.
int MtdDevice::userProtInfo(std::vector<ProtEntry>& entries) const
{
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    entries.clear();
    for (uint32_t b = 0; b < blocks; ++b)
        entries.push_back(ProtEntry{b * mInfo.eraseSize, mInfo.eraseSize, chip.protection[b]});
    return 0;
}

int MtdDevice::otpRead(uint64_t from, size_t length, size_t* retlen, uint8_t* buffer) const
{
    if (retlen)
        *retlen = 0;
    if (!retlen || (length && !buffer))
        return -EINVAL;
    if (mInfo.otpSize == 0)
        return -EOPNOTSUPP;
    // Reading at or past the end succeeds with 0 bytes, as at the end of a file; otpWrite returns
    // -ENOSPC there instead.
    if (from >= mInfo.otpSize)
        return 0;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    // Cuts the read at the end of the area: with 256 bytes, a read of 100 from 200 returns 56.
    const size_t n = std::min<uint64_t>(length, mInfo.otpSize - from);
    memcpy(buffer, chip.otp.data() + from, n);
    *retlen = n;
    return 0;
}

int MtdDevice::otpWrite(uint64_t to, size_t length, size_t* retlen, const uint8_t* buffer)
{
    if (retlen)
        *retlen = 0;
    if (!retlen || (length && !buffer))
        return -EINVAL;
    if (mInfo.otpSize == 0)
        return -EOPNOTSUPP;
    if (to >= mInfo.otpSize)
        return -ENOSPC;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    const size_t n = std::min<uint64_t>(length, mInfo.otpSize - to);
    // Checks all the regions before changing anything, so a write that reaches into a locked
    // region is refused as a whole.
    for (size_t i = 0; i < n; ++i)
        if (chip.otpLocks[(to + i) / kOtpRegion])
            return -EROFS;
    // As in flash, bits can only go from 1 to 0, and no call here erases this area, so a cleared
    // bit stays cleared.
    for (size_t i = 0; i < n; ++i)
        chip.otp[to + i] &= buffer[i];
    // Saved before *retlen is set, so bytes are reported as written only once the file holds them.
    if (!chip.save(file() + ".chip"))
        return -EIO;
    *retlen = n;
    return 0;
}

// Locks whole regions for good: both ends must lie on region boundaries, and the lock bytes are
// saved in the ".chip" file.
int MtdDevice::otpLock(uint64_t from, size_t length)
{
    if (mInfo.otpSize == 0)
        return -EOPNOTSUPP;
    if (from >= mInfo.otpSize || length > mInfo.otpSize - from || from % kOtpRegion || length % kOtpRegion)
        return -EINVAL;
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    ChipFile chip;
    if (!chip.load(file() + ".chip", blocks, mInfo.otpSize))
        return -EIO;
    for (uint64_t r = from / kOtpRegion; r < (from + length) / kOtpRegion; ++r)
        chip.otpLocks[r] = 1;
    return chip.save(file() + ".chip") ? 0 : -EIO;
}

// Counts since the last powerCycle or layout change; a block beyond the partition gives 0.
uint32_t MtdDevice::eraseCount(uint32_t block) const
{
    const uint32_t blocks = blockCount();
    std::shared_ptr<ChipState> state = stateOf(file(), blocks);
    std::lock_guard<std::mutex> guard(state->lock);
    return block < state->erases.size() ? state->erases[block] : 0;
}

// Forgets the locks and erase counts of every partition at once, under all roots. Protection and
// the programmable area come back from the ".chip" files, and injected faults stay set.
void MtdDevice::powerCycle()
{
    std::lock_guard<std::mutex> guard(gStatesLock);
    gStates.clear();
}

// The fault stays until clear() and hits every erase of that block, not just the next. It goes by
// partition name, so partitions of the same name under other roots fail too.
void MtdFaults::failErase(const std::string& name, uint32_t block)
{
    std::lock_guard<std::mutex> guard(gFaultsLock);
    gFaults.erase.insert({name, block});
}

void MtdFaults::failWrite(const std::string& name, uint32_t block)
{
    std::lock_guard<std::mutex> guard(gFaultsLock);
    gFaults.write.insert({name, block});
}

void MtdFaults::failRead(const std::string& name, uint32_t block)
{
    std::lock_guard<std::mutex> guard(gFaultsLock);
    gFaults.read.insert({name, block});
}

// Drops the faults of all three kinds, for all partitions.
void MtdFaults::clear()
{
    std::lock_guard<std::mutex> guard(gFaultsLock);
    gFaults = Faults();
}

} // namespace storage
