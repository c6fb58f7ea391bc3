#pragma once

// The test side of the chip model behind chip_kernel.h: line levels and
// their edges, what the board drove its lines to, the register log, PWM
// and DAC state, the temperature monitor's words, the voltage status and
// the calls made to the CPU reset and I2C settings.
//
// An edge runs the line's interrupt handler at once, on the caller's thread
// in interrupt context; what it schedules runs as the kernel clock allows.
// kmodhost::reset() puts the chip back as it was at power-on.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kmodhost {
namespace chip {

void reset();

// --- GPIO
// The level the outside world puts on a line (input lines read it). An
// edge raises the line's interrupt when it is enabled for that edge.
void setLineLevel(int type, unsigned pin, int level);
// What the line shows: the driven level of a push-pull line (kept after
// close, as the pad keeps it), else the outside level.
int lineLevel(int type, unsigned pin);
bool lineOpen(int type, unsigned pin);
int lineIrqMode(int type, unsigned pin);
struct LineOpen {
    int type;
    unsigned pin;
    int mode;
    int value;
};
std::vector<LineOpen> lineOpens();   // every open, in order

// --- SPI channel 0: the device on the bus answers each byte sent (no
// device: zeros). Every exchanged byte is logged with the level the
// select line (setSpiSelectLine) showed meanwhile.
using SpiDevice = std::function<uint8_t(uint8_t sent)>;
void setSpiDevice(SpiDevice device);
void setSpiSelectLine(int type, unsigned pin);
struct SpiByte {
    uint8_t sent;
    uint8_t received;
    int select;   // -1 without a select line
};
std::vector<SpiByte> spiLog();
void clearSpiLog();
// The exchange after `succeeding` more fails with the controller's code.
void failSpiExchange(unsigned succeeding, int code);
bool spiOpen();
struct SpiSettingsSeen {
    uint32_t baud;
    unsigned bits;
    unsigned flags[3];
    unsigned tailFlags[2];
};
SpiSettingsSeen spiSettings();
void failSpiOpen(bool fail);

// --- registers
struct RegisterWrite {
    uint32_t address;
    uint32_t value;
};
std::vector<RegisterWrite> registerLog();
void clearRegisterLog();
void setRegister(uint32_t address, uint32_t value);   // not logged
uint32_t registerValue(uint32_t address);

// --- PWM
struct PwmState {
    bool open = false;
    bool running = false;
    int freqMode = 0;
    unsigned control = 0;
    unsigned onInterval = 0;
    unsigned period = 0;
    unsigned clock = 0;
    unsigned openDrain = 0;
};
PwmState pwm(unsigned channel);
void failPwmOpen(bool fail);

// --- temperature monitor: the words a measurement reports (until set, a
// monitor reports words that read as a warm board)
void setMonitorWords(unsigned index, const std::vector<uint32_t>& words);
bool monitorRunning(unsigned index);

// --- adaptive voltage
void setVoltageStatus(int millivolts, bool initialAdjust, bool trackingAdjust);

// --- I2C: which controllers exist (bit n for controller n; 0xF at power-on)
void setI2cControllers(unsigned mask);
uint32_t i2cClockRate(unsigned index);

// --- other calls, one line each, in order: "composite 1",
// "component 1 3 2", "i2c 2 400000", "wdog_start 5000", "reset 0", ...
std::vector<std::string> calls();
void setCpuResetResult(int result);

} // namespace chip
} // namespace kmodhost
