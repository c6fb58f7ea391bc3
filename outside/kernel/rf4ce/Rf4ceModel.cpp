// The test side of the kit's stand-in.

#include "kmodhost/Rf4ceModel.h"

#include "kmodhost/ChipModel.h"
#include "rf4ce_sim.h"

#include <atomic>

namespace {

std::atomic<unsigned> gInterrupts{0};

} // namespace

extern "C" void rf4ce_sim_chip_interrupt(void)
{
    ++gInterrupts;
}

namespace kmodhost {
namespace rf4ce {

std::shared_ptr<Gp510Chip> Gp510Chip::attach()
{
    auto chip = std::make_shared<Gp510Chip>();
    std::weak_ptr<Gp510Chip> weak = chip;
    kmodhost::chip::setSpiDevice([weak](uint8_t sent) -> uint8_t {
        auto c = weak.lock();
        return c ? c->exchange(sent) : 0;
    });
    return chip;
}

void Gp510Chip::setRegister(uint16_t address, uint8_t value)
{
    std::lock_guard<std::mutex> guard(mLock);
    mRegisters[address] = value;
}

uint8_t Gp510Chip::reg(uint16_t address)
{
    std::lock_guard<std::mutex> guard(mLock);
    const auto it = mRegisters.find(address);
    return it == mRegisters.end() ? 0 : it->second;
}

// Frames are three bytes either way: the answer comes with the last
// address byte of a read (then the value on the dummy byte) and with the
// value byte of a write.
uint8_t Gp510Chip::exchange(uint8_t sent)
{
    std::lock_guard<std::mutex> guard(mLock);
    mFrame[mCount++] = sent;
    const bool write = (mFrame[0] & 0x40) != 0;
    const uint16_t address = static_cast<uint16_t>(((mFrame[0] & 0x3F) << 8) | mFrame[1]);
    uint8_t answer = 0;
    if (mCount == 2 && !write) {
        answer = 3;
    } else if (mCount == 3) {
        if (write) {
            mRegisters[address] = sent;
            answer = 1;
        } else {
            const auto it = mRegisters.find(address);
            answer = it == mRegisters.end() ? 0 : it->second;
        }
        mCount = 0;
    }
    return answer;
}

unsigned interruptCount()
{
    return gInterrupts.load();
}

void resetStack();

void reset()
{
    gInterrupts = 0;
    resetStack();
}

} // namespace rf4ce
} // namespace kmodhost
