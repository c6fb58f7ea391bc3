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
#include <vector>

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
// Everything below back to power-on (the remotes forgotten).
void reset();

// --- the stack. Actions from the radio run on the kit's scheduler, as the
// stack's own do; a test settles the kernel clock to see them through.
// False when the stack is not running.
bool running();
// The next pairing request finds this remote (IEEE address as a number),
// on that channel.
void offerRemote(uint64_t ieee, uint8_t channel = 15);
// The next pairing request ends with this status instead.
void failNextPairing(uint8_t status);
// The next pairing request is never confirmed, as with a kit that lost it.
void silenceNextPairing();
bool unpairFromRemote(uint8_t index);
bool frame(uint8_t index, uint8_t profile, uint16_t vendor, uint8_t rxFlags, uint8_t lqi,
           const std::vector<uint8_t>& payload);
// A remote-control profile key frame (action 1 pressed, 2 repeated, 3
// released).
bool zrcKey(uint8_t index, uint8_t action, uint8_t command, uint8_t lqi = 0xC0);
bool commandDiscovery(uint8_t index);
bool raiseAssert();
std::vector<uint8_t> discoveryResponse(uint8_t index);   // empty when none was sent
std::vector<uint8_t> unpairResponses();                  // pairing indexes, in order

struct Sent {
    uint8_t index;
    uint8_t profile;
    uint16_t vendor;
    uint8_t options;
    std::vector<uint8_t> payload;
    uint32_t timeoutUs;
};
std::vector<Sent> sent();
void setSendStatus(uint8_t status);     // the status later sends confirm with
void setFreeDescriptors(int count);     // -1: as many as wanted
void setChannel(uint8_t channel);
void setInterfaceVersion(uint32_t version);
void setChipAnswers(bool answers);      // false: a start request never completes
void setAntennaConfirms(bool confirms);
struct Powers {
    int txPower;
    int keyExchangePower;
    int antenna;
    bool rxOn;
};
Powers powers();
unsigned factoryResets();
// Start requests the stack was given, answered or not.
unsigned startRequests();
std::vector<uint8_t> nvmBlock(uint8_t block, size_t length);

// --- the test component
bool testRunning();
// A frame the radio receives (IEEE 802.15.4 MAC frame, without its check
// sum).
bool testFrame(uint8_t rssi, uint8_t lqi, const std::vector<uint8_t>& frame);
struct TestRadio {
    int channel;
    int power;
    char carrier;   // 'U', 'M' or 'O'
    bool rxOn;
    bool transmitting;
    std::vector<std::vector<uint8_t>> bursts;   // the frame of each burst started
};
TestRadio testRadio();
void setReportedPowerOffset(int offset);   // the radio reports setting + offset
void setNvmBlock(uint8_t block, const std::vector<uint8_t>& bytes);

} // namespace rf4ce
} // namespace kmodhost
