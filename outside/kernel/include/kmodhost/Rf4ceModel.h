#pragma once

// The test side of the RF4CE kit's stand-in (rf4ce_stack.h).
//
// Gp510Chip plays the radio chip on the SPI bus (kmodhost::chip's SPI
// device): a register map behind the chip driver's framing (a read sends
// the address high byte first and gets 3 and the value; a write sends the
// address with 0x40 in its high byte and the value, and gets 1), with the
// one-time programmable bytes in a window at 0x2000.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace kmodhost {
namespace rf4ce {

class Gp510Chip
{
public:
    static constexpr uint16_t kOtpWindow = 0x2000;

    // Installs itself as the bus's device; a new one replaces the old.
    static std::shared_ptr<Gp510Chip> attach();

    void setRegister(uint16_t address, uint8_t value);
    uint8_t reg(uint16_t address);
    void setOtp(uint32_t address, uint8_t value) { setRegister(static_cast<uint16_t>(kOtpWindow + address), value); }

    uint8_t exchange(uint8_t sent);

private:
    std::mutex mLock;
    std::map<uint16_t, uint8_t> mRegisters;
    uint8_t mFrame[3] = {0, 0, 0};
    unsigned mCount = 0;
};

// Chip interrupts the kit's driver was told of.
unsigned interruptCount();
void reset();

} // namespace rf4ce
} // namespace kmodhost
