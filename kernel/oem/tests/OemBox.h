#pragma once

// A test of the board module on the user-space kernel: a flash with the
// whole-chip partition "all" (identity bytes in place, a one-time
// programmable area for the boot-sector lock) and the two image
// partitions, the chip model at power-on, and the modules loaded in the
// box's order once the test has set the board's lines.

#include "KernelBox.h"
#include "kmodhost/ChipModel.h"
#include "tremon_classes.h"
#include "tremon_oem.h"

#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace oem_test {

using flashkeeper::FlashSim;

constexpr uint32_t kAllSize = 0x100000;
constexpr uint32_t kImageSize = 0x10000;
constexpr uint32_t kOtpSize = 0x40;
constexpr int kAll = 0;   // MTD numbers in table order
constexpr int kImage0 = 1;
constexpr int kImage1 = 2;

// Lines of the board (type, pin).
constexpr int kAon = 3;
constexpr int kStd = 0;
constexpr unsigned kKeyPin = 3;          // always-on
constexpr unsigned kVideoDetectPin = 9;  // always-on

class OemBox : public kernel_test::KernelBox
{
protected:
    void SetUp() override
    {
        KernelBox::SetUp();
        storage::MtdFaults::clear();
        storage::MtdDevice::powerCycle();
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), flash()));
        // The key idles high (a press pulls it low); the video-detect line
        // shows a composite cable.
        kmodhost::chip::setLineLevel(kAon, kKeyPin, 1);
        kmodhost::chip::setLineLevel(kAon, kVideoDetectPin, 1);
    }

    void TearDown() override
    {
        if (mStarted)
            tremon_oem_exit();
        mStarted = false;
        KernelBox::TearDown();
        storage::MtdFaults::clear();
        storage::MtdDevice::powerCycle();
    }

    virtual std::vector<FlashSim::Partition> flash() const
    {
        FlashSim::Partition all("all", kAllSize);
        all.otpSize = kOtpSize;
        return {all, FlashSim::Partition("image0", kImageSize), FlashSim::Partition("image1", kImageSize)};
    }

    // The modules, as the box loads them; what has fallen due by then runs.
    void start()
    {
        load();
        ASSERT_EQ(0, tremon_oem_init());
        mStarted = true;
        kmodhost::settle();
    }

    static storage::MtdDevice device(int index)
    {
        storage::MtdInfo info;
        EXPECT_TRUE(storage::MtdDevice::find(Tolvane::getBoxRoot(), index, info));
        return storage::MtdDevice(Tolvane::getBoxRoot(), info);
    }

    // Bytes into a partition's file, as the factory wrote them.
    static void poke(int index, uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        std::fstream out(device(index).file(), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(offset);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The chip's protection registers (one-time programmable: writes only
    // clear bits).
    static void protection(uint32_t offset, const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        ASSERT_EQ(0, device(kAll).otpWrite(offset, bytes.size(), &done, bytes.data()));
    }

    static uint8_t protectionByte(uint32_t offset)
    {
        uint8_t byte = 0;
        size_t done = 0;
        EXPECT_EQ(0, device(kAll).otpRead(offset, 1, &done, &byte));
        return byte;
    }

    // A family-1 chip whose status byte is `status`.
    static void familyOneChip(uint8_t status)
    {
        protection(0, {status, 0x20, 0xBA, 0x17});
    }

    static std::unique_ptr<kmodhost::UserFile> openNode(const std::string& path)
    {
        std::unique_ptr<kmodhost::UserFile> file;
        EXPECT_EQ(0, kmodhost::UserFile::open(path, kmodhost::UserFile::kReadWrite, file)) << path;
        return file;
    }

    static std::vector<uint32_t> dacEvents()
    {
        uint32_t events[64];
        const int n = tremon_core_dac_events(events, 64);
        return std::vector<uint32_t>(events, events + n);
    }

    bool mStarted = false;
};

} // namespace oem_test
