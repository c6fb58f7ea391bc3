#pragma once

#include "cdisim/NodeModel.h"

#include <cstdint>
#include <vector>

namespace cdisim {

// The NVRAM unit 0: a read-only window onto the box's serial flash, read as
// a file. Its file under the box root holds the same bytes, for the scripts
// that dd it. The flash is erased (0xFF) on a fresh box; a test writes
// what the factory would have stored.
class NvramNode : public NodeModel
{
public:
    static constexpr size_t kSize = 0x100000;   // 1 MiB of serial flash

    NvramNode();

    // --- control (each takes the simulator's lock)
    // Stores bytes at offset; false when they do not fit.
    bool store(size_t offset, const std::vector<uint8_t>& bytes);
    // The chip's identity; maker 0 stands for a chip the driver does not
    // recognise (the request fails).
    void setChip(uint32_t maker, uint32_t device);
    bool bootSectorsLocked() const;
    // -1: the state cannot be read (EIO).
    void setBootSectorsState(int state);

    // --- driver hooks
    int open(OpenFile& file) override;
    ssize_t read(OpenFile& file, void* buffer, size_t length,
                 std::unique_lock<std::mutex>& lock) override;
    ssize_t write(OpenFile& file, const void* buffer, size_t length) override;   // -ENODEV
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;
    off_t lseek(OpenFile& file, off_t offset, int whence) override;
    bool fileContent(std::string& content) const override;

private:
    std::vector<uint8_t> mFlash;
    uint32_t mMaker = 0x20;
    uint32_t mDevice = 0xBA17;
    int mBootState = 0;
};

// A unit the driver does not have (index above 0): the node exists, every
// call on it fails with ENODEV.
class AbsentUnitNode : public NodeModel
{
public:
    int open(OpenFile& file) override;
};

// The reset control: records each reset request instead of restarting the
// machine.
class ResetControlNode : public NodeModel
{
public:
    // --- control (takes the simulator's lock)
    unsigned resets() const;

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    unsigned mResets = 0;
};

} // namespace cdisim
