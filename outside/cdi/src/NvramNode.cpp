/*
 * Simulates a flash memory with boot sector protection, a second unit that cannot be opened, and a
 * reset control that counts requests. Client calls read the flash through a position kept in the
 * OpenFile, while its contents change through store, since write is refused. The setters and
 * getters meant for the simulation's own side take the simulator mutex; the ioctl, read and lseek
 * handlers touch the same members without taking it, so their caller has to hold it.
 */
#include "cdisim/NvramNode.h"

#include "cdi/cdi_nvram.h"
#include "cdi/cdi_resetcontrol.h"
#include "cdisim/RequestInfo.h"
#include "cdisim/Simulator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cdisim {

namespace {

const RequestTable kRequests{
    {RESET_CONTROL_RESET, "RESET_CONTROL_RESET", nullptr, nullptr},
    {NVRAM_BOOT_SECTORS_PROTECT, "NVRAM_BOOT_SECTORS_PROTECT", nullptr, nullptr},
    {NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE, "NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE", nullptr, nullptr},
    {NVRAM_GET_MFR_CHIP_INFO, "NVRAM_GET_MFR_CHIP_INFO", nullptr, nullptr},
};

// The unit numbers are joined to the node name as adjacent string literals. Unit 1 is registered
// although its open fails, so a client finds the name but gets ENODEV.
const NodeRegistration kNodes{
    {CDI_NODE_NVRAM "0", [] { return std::make_shared<NvramNode>(); }},
    {CDI_NODE_NVRAM "1", [] { return std::make_shared<AbsentUnitNode>(); }},
    {CDI_NODE_RESET_CONTROL, [] { return std::make_shared<ResetControlNode>(); }},
};

const CommandRegistration kResets{"resets", "resets", "how often the box was asked to restart",
                                  [](const std::vector<std::string>& args, std::string& out) {
    auto* node = Simulator::instance().model<ResetControlNode>("resetcontrol");
    // The node is tested first, and the message then tells which of the two conditions failed.
    if (!node || !args.empty()) {
        out = node ? "resets takes no arguments" : "no reset control";
        return false;
    }
    out = std::to_string(node->resets());
    return true;
}};

} // namespace

NvramNode::NvramNode() : mFlash(kSize, 0xFF)
{
}

bool NvramNode::store(size_t offset, const std::vector<uint8_t>& bytes)
{
    auto guard = lock();
    // Comparing with the space left avoids the sum offset + size, which could wrap. With two bytes
    // left, a store of four is refused whole and the flash stays unchanged.
    if (offset > mFlash.size() || bytes.size() > mFlash.size() - offset)
        return false;
    std::copy(bytes.begin(), bytes.end(), mFlash.begin() + static_cast<std::ptrdiff_t>(offset));
    sim().updateNodeFileLocked(node());
    return true;
}

void NvramNode::setChip(uint32_t maker, uint32_t device)
{
    auto guard = lock();
    mMaker = maker;
    mDevice = device;
}

// "Locked" means the protection of the sectors here, not the mutex: the method takes that itself
// and must not be called with it held.
bool NvramNode::bootSectorsLocked() const
{
    auto guard = lock();
    return mBootState == 1;
}

// State 1 means protected, and a negative state makes both boot sector requests fail with EIO,
// which lets a test play a chip error.
void NvramNode::setBootSectorsState(int state)
{
    auto guard = lock();
    mBootState = state;
}

int NvramNode::ioctl(OpenFile&, uint32_t request, void* argument)
{
    switch (request) {
    case NVRAM_BOOT_SECTORS_PROTECT:
        if (mBootState < 0)
            return -EIO;
        mBootState = 1;
        return 0;
    case NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE:
        if (mBootState < 0)
            return -EIO;
        return fillRecord<uint32_t>(argument, static_cast<uint32_t>(mBootState));
    case NVRAM_GET_MFR_CHIP_INFO: {
        if (!argument)
            return -EFAULT;
        // A maker of 0 stands for a chip that cannot be identified, whatever the device number is.
        if (mMaker == 0)
            return -EPERM;
        const uint32_t words[2] = {mMaker, mDevice};
        memcpy(argument, words, sizeof words);
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

int NvramNode::open(OpenFile& file)
{
    file.position = 0;
    return 0;
}

ssize_t NvramNode::read(OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>&)
{
    // The end of the flash reads as 0 bytes. This test also keeps the subtraction below from
    // wrapping; four bytes before the end, a read of 16 gives 4.
    if (file.position < 0 || static_cast<uint64_t>(file.position) >= mFlash.size())
        return 0;
    const size_t left = mFlash.size() - static_cast<size_t>(file.position);
    const size_t count = length < left ? length : left;
    memcpy(buffer, mFlash.data() + file.position, count);
    file.position += static_cast<int64_t>(count);
    return static_cast<ssize_t>(count);
}

ssize_t NvramNode::write(OpenFile&, const void*, size_t)
{
    return -ENODEV;
}

off_t NvramNode::lseek(OpenFile& file, off_t offset, int whence)
{
    const int64_t size = static_cast<int64_t>(mFlash.size());
    int64_t target;
    switch (whence) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = file.position + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return -EINVAL;
    }
    // The end itself is a valid position, where read returns 0. A refused seek leaves the old
    // position in place.
    if (target < 0 || target > size)
        return -EINVAL;
    file.position = target;
    return static_cast<off_t>(target);
}

bool NvramNode::fileContent(std::string& content) const
{
    content.assign(mFlash.begin(), mFlash.end());
    return true;
}

int AbsentUnitNode::open(OpenFile&)
{
    return -ENODEV;
}

unsigned ResetControlNode::resets() const
{
    return underLock(mResets);
}

int ResetControlNode::ioctl(OpenFile&, uint32_t request, void*)
{
    if (request != RESET_CONTROL_RESET)
        return -ENOTTY;
    // The request is just counted, so the simulation runs on after a reset.
    ++mResets;
    return 0;
}

} // namespace cdisim
