/*
 * Checks the GP510 radio layer of the board module against simulated SPI, GPIO lines and flash.
 * Conditions that must hold at startup, such as the partition table or an idle interrupt line, are
 * arranged before start(), which initialises the module at once. The tests then call the layer's C
 * functions directly and compare return codes, the SPI log, line levels and kernel log text. The
 * kernel log is cleared in the middle of some tests so that a later search cannot match text from
 * an earlier step.
 */
#include "OemBox.h"

#include "chip_kernel.h"
#include "kmodhost/Rf4ceModel.h"
#include "rf4ce_stack.h"

using namespace oem_test;

namespace {

constexpr unsigned kIrqPin = 103;
constexpr unsigned kResetPin = 98;
constexpr unsigned kSelectPin = 113;
constexpr uint32_t kNvmSize = 0x10000;

class Gp510Layer : public OemBox
{
protected:
    void SetUp() override
    {
        // The base SetUp formats the flash through the virtual flash(), so the override below
        // already applies and the NVM partition exists before a test body runs.
        OemBox::SetUp();
        kmodhost::rf4ce::reset();
        kmodhost::chip::setSpiSelectLine(kStd, kSelectPin);
    }

    std::vector<FlashSim::Partition> flash() const override
    {
        std::vector<FlashSim::Partition> parts = OemBox::flash();
        // Appended last so that the MTD numbers kAll, kImage0 and kImage1, which follow table
        // order, stay valid.
        parts.emplace_back("gp_rf4ce_nvm", kNvmSize);
        return parts;
    }

    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(Gp510Layer, SpiFramesUnderChipSelect)
{
    start();
    ASSERT_TRUE(kmodhost::chip::spiOpen());
    const auto seen = kmodhost::chip::spiSettings();
    EXPECT_EQ(1687500u, seen.baud);
    EXPECT_EQ(8u, seen.bits);
    EXPECT_EQ(0u, seen.flags[0]);
    EXPECT_EQ(0u, seen.flags[1]);
    EXPECT_EQ(1u, seen.flags[2]);
    EXPECT_EQ(0u, seen.tailFlags[0]);
    EXPECT_EQ(0u, seen.tailFlags[1]);

    // No device: every byte reads zero.
    kmodhost::clearKernelLog();
    kmodhost::chip::clearSpiLog();
    const uint8_t out[2] = {0x12, 0x34};
    uint8_t in[2] = {0xAA, 0xAA};
    EXPECT_EQ(-9, gp510_oem_WriteReadSPI(2, out, 2, in));
    auto log = kmodhost::chip::spiLog();
    // Two command bytes plus ten zero bytes make twelve exchanges. With no answer in them the call
    // gives up with -9, which the kernel log shows as 0x9.
    ASSERT_EQ(12u, log.size());
    EXPECT_EQ(0x12, log[0].sent);
    EXPECT_EQ(0x34, log[1].sent);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(0, log[i].select) << i;
        if (i >= 2) {
            EXPECT_EQ(0, log[i].sent) << i;
        }
    }
    EXPECT_EQ(1, kmodhost::chip::lineLevel(kStd, kSelectPin));
    // A failed call leaves the caller's buffer as it was, here still the 0xAA filler.
    EXPECT_EQ(0xAA, in[0]);
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("Error in SPI write read 0x9 \n"));

    // The chip: the answer that comes with the last written byte needs no
    // dummy exchange, and register access rides on the frame.
    auto chip = kmodhost::rf4ce::Gp510Chip::attach();
    chip->setRegister(0x0027, 0x5A);
    kmodhost::chip::clearSpiLog();
    uint8_t value = 0;
    EXPECT_EQ(0, gpHal_ReadReg(0x0027, &value));
    EXPECT_EQ(0x5A, value);
    log = kmodhost::chip::spiLog();
    // Three exchanges are enough because the answer already begins in the second one, at index 1.
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ(3, log[1].received);
    EXPECT_EQ(0, gpHal_WriteReg(0x0127, 0x0F));
    EXPECT_EQ(0x0F, chip->reg(0x0127));
    EXPECT_EQ(1, kmodhost::chip::lineLevel(kStd, kSelectPin));

    // A failing byte transfer gives the controller's code, negated.
    kmodhost::chip::failSpiExchange(1, 7);
    EXPECT_EQ(-7, gp510_oem_WriteReadSPI(2, out, 2, in));
    // Chip select must go high again on the error path too, or the next frame would run on from
    // the broken one.
    EXPECT_EQ(1, kmodhost::chip::lineLevel(kStd, kSelectPin));
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("Error in SPI write read 0x7 \n"));
    chip = kmodhost::rf4ce::Gp510Chip::attach();   // a fresh frame: the chip saw half of one
    EXPECT_EQ(0, gpHal_WriteReg(0x0127, 1));
}

TEST_F(Gp510Layer, OpenIsExclusiveUntilRelease)
{
    start();
    EXPECT_EQ(0, gp510_oem_open());
    EXPECT_EQ(-EBUSY, gp510_oem_open());
    EXPECT_EQ(0, gp510_oem_release());
    // Opening again after the release shows that the busy state was really given up.
    EXPECT_EQ(0, gp510_oem_open());
    EXPECT_EQ(0, gp510_oem_release());
}

TEST_F(Gp510Layer, InterruptResetAndWakeLines)
{
    // The interrupt line is high before start, so the later drop to 0 is a true falling edge and
    // counts once.
    kmodhost::chip::setLineLevel(kStd, kIrqPin, 1);
    start();
    EXPECT_EQ(CHIP_GPIO_IRQ_FALLING, kmodhost::chip::lineIrqMode(kStd, kIrqPin));
    EXPECT_EQ(1, gp510_oem_get_int_state());
    kmodhost::chip::setLineLevel(kStd, kIrqPin, 0);
    EXPECT_EQ(1u, kmodhost::rf4ce::interruptCount());
    EXPECT_EQ(0, gp510_oem_get_int_state());
    // Handling an interrupt must leave the falling-edge mode in place, or the next one would be
    // lost.
    EXPECT_EQ(CHIP_GPIO_IRQ_FALLING, kmodhost::chip::lineIrqMode(kStd, kIrqPin));
    kmodhost::chip::setLineLevel(kStd, kIrqPin, 1);   // a rising edge is not the chip's
    EXPECT_EQ(1u, kmodhost::rf4ce::interruptCount());

    kmodhost::clearKernelLog();
    gp510_oem_reset();
    EXPECT_EQ(1, kmodhost::chip::lineLevel(kStd, kResetPin));
    EXPECT_EQ(CHIP_GPIO_IRQ_FALLING, kmodhost::chip::lineIrqMode(kStd, kIrqPin));
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("Going to reset the GP510\n"));
    gp510_oem_wakeup();
    EXPECT_EQ(0, kmodhost::chip::lineLevel(kStd, 99));
}

TEST_F(Gp510Layer, FirmwareAndDriverVersions)
{
    auto chip = kmodhost::rf4ce::Gp510Chip::attach();
    const uint8_t otp[][2] = {{4, 0}, {5, 1}, {6, 2}, {7, 3}, {13, 0x39}, {14, 0x30}, {15, 0x01}};
    for (const auto& b : otp)
        chip->setOtp(1024 + b[0], b[1]);
    start();
    std::string text;
    ASSERT_TRUE(kmodhost::readFile("/proc/manufacturer/gp510/info", 4096, text));
    EXPECT_EQ("GreenPeakFirmwareVersion:0.1.2.3-77881\nGreenPeakDriverVersion:1.3.6.0-71894\n", text);
}

TEST_F(Gp510Layer, NonVolatileBlockInItsPartition)
{
    start();
    std::vector<uint8_t> image(512);
    // Steps of 7 modulo 256 run through all 256 values before repeating, so a block shifted by a
    // few bytes would not compare equal.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(0, gpNvm_oem_WriteBlock(0, 512, image.data()));
    std::vector<uint8_t> back(512, 0);
    kmodhost::clearKernelLog();
    EXPECT_EQ(0, gpNvm_oem_ReadBlock(0, 512, back.data()));
    EXPECT_EQ(image, back);
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("ReadBlock\n"));

    // Past the end the partition gives less than asked.
    EXPECT_EQ(-1, gpNvm_oem_ReadBlock(kNvmSize - 100, 512, back.data()));
    // A short read is a failure as a whole: 100 of the 512 bytes exist, and the result is -1, not
    // a partial count.
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("**********Cannot Read GP510 NVRAM DATA ********\n"));

    storage::MtdFaults::failWrite("gp_rf4ce_nvm", 0);
    // The flipped byte makes the block differ from the stored one, so the write has something to
    // change.
    image[0] ^= 0xFF;
    EXPECT_EQ(-1, gpNvm_oem_WriteBlock(0, 512, image.data()));
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("********Cannot Write GP510 NVRAM DATA **********\n"));
}

TEST_F(Gp510Layer, WithoutPartitionReadsAreEmptyAndWritesFail)
{
    // Formats again with the base table, which lacks the NVM partition. This has to come before
    // start().
    ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), OemBox::flash()));
    start();
    kmodhost::clearKernelLog();
    std::vector<uint8_t> buffer(512, 0x5C);
    // Without the partition a read reports success but does not touch the buffer, so a caller
    // cannot tell from the result that nothing was read.
    EXPECT_EQ(0, gpNvm_oem_ReadBlock(0, 512, buffer.data()));
    EXPECT_EQ(std::vector<uint8_t>(512, 0x5C), buffer);
    EXPECT_EQ(-1, gpNvm_oem_WriteBlock(0, 512, buffer.data()));
    EXPECT_EQ(-1, gpNvm_oem_WriteBlock(0, 512, buffer.data()));
    const std::string log = kmodhost::kernelLog();
    EXPECT_EQ(std::string::npos, log.find("ReadBlock\n"));
    // Two failed writes give one notice: it is logged once, not per call.
    EXPECT_EQ(1u, count(log, "non-volatile data not kept"));
}

TEST_F(Gp510Layer, StartFailsWithoutTheSpiChannel)
{
    kmodhost::chip::failSpiOpen(true);
    load();
    // Initialisation is called directly because start() asserts success. mStarted stays false, so
    // TearDown does not call tremon_oem_exit() after the failed start.
    EXPECT_NE(0, tremon_oem_init());
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("Error:: Acquire I2C/SPI handle\n"));
    kmodhost::chip::failSpiOpen(false);
}

} // namespace
