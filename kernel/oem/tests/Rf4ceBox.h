#pragma once

// The board with its RF4CE radio: the chip on the SPI bus, a partition for
// the stack's non-volatile image, and the control and key nodes opened as
// a process opens them, with the scripted remotes of the kit's stand-in.

#include "OemBox.h"

#include "kmodhost/Rf4ceModel.h"
#include "rf4ce_stack.h"

#include "cdi/cdi_rf4ce.h"

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace oem_test {

namespace rf = kmodhost::rf4ce;

constexpr uint64_t kRemoteA = 0x00A1A2A3A4A5A6A7ull;
constexpr uint64_t kRemoteB = 0x00B1B2B3B4B5B6B7ull;
constexpr uint64_t kRemoteC = 0x00C1C2C3C4C5C6C7ull;

class Rf4ceBox : public OemBox
{
protected:
    void SetUp() override
    {
        OemBox::SetUp();
        rf::reset();
        mChip = rf::Gp510Chip::attach();
    }

    void TearDown() override
    {
        mKeys.reset();
        mControl.reset();
        OemBox::TearDown();
        mChip.reset();
        if (mLow)
            munmap(mLow, kLowSize);
        mLow = nullptr;
        mLowUsed = 0;
    }

    std::vector<FlashSim::Partition> flash() const override
    {
        std::vector<FlashSim::Partition> parts = OemBox::flash();
        parts.emplace_back("rf4ce_nvm", 0x10000);
        return parts;
    }

    // Started, with the control node open (normal mode).
    void openControl()
    {
        start();
        ASSERT_EQ(0, kmodhost::UserFile::open("/dev/vaz/rf4ce/control", kmodhost::UserFile::kReadWrite, mControl));
        kmodhost::settle();
    }

    long ctl(unsigned command, unsigned long argument) { return mControl->ioctl(command, argument); }
    long ctl(unsigned command, const void* argument) { return ctl(command, reinterpret_cast<unsigned long>(argument)); }

    uint32_t events()
    {
        kmodhost::settle();
        uint32_t word = 0xDEADBEEF;
        EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_EVENTS, &word));
        return word;
    }

    uint32_t paired()
    {
        uint32_t count = 99;
        EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &count));
        return count;
    }

    // A remote answers a pairing request; the pairing's event bits.
    uint32_t pair(uint64_t ieee, uint8_t channel = 15)
    {
        rf::offerRemote(ieee, channel);
        const uint8_t request[8] = {1, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, ctl(RF4CE_CTRL_PAIR_DEVICE, request));
        kmodhost::settle();
        return events();
    }

    // The pairing index of a remote, from the extended table; -1 if absent.
    int indexOf(uint64_t ieee)
    {
        uint8_t* entries = low(6 * 16);
        std::memset(entries, 0, 6 * 16);
        const uint32_t request[3] = {0, lowAddress(entries), 6};
        EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_PAIRING_TABLE_EX, request));
        for (int i = 0; i < 6; ++i)
            if (msbFirst(entries + i * 16 + 2) == ieee)
                return entries[i * 16 + 10];
        return -1;
    }

    // The requests carry 32-bit addresses, as on the box: their buffers
    // come from memory below 4 GiB.
    uint8_t* low(size_t size)
    {
        if (!mLow) {
            void* p = mmap(nullptr, kLowSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
            EXPECT_NE(MAP_FAILED, p);
            mLow = static_cast<uint8_t*>(p);
        }
        EXPECT_LE(mLowUsed + size, kLowSize);
        uint8_t* at = mLow + mLowUsed;
        mLowUsed += (size + 15) & ~size_t(15);
        return at;
    }

    static uint32_t lowAddress(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

    static uint64_t msbFirst(const uint8_t* bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | bytes[i];
        return v;
    }

    std::shared_ptr<rf::Gp510Chip> mChip;
    std::unique_ptr<kmodhost::UserFile> mControl;
    std::unique_ptr<kmodhost::UserFile> mKeys;
    static constexpr size_t kLowSize = 1 << 16;
    uint8_t* mLow = nullptr;
    size_t mLowUsed = 0;
};

} // namespace oem_test
