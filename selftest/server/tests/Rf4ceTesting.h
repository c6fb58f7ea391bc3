#pragma once

// A stand-in for the board module's RF4CE nodes in the simulated box: the
// control node answers the requests of the radio layer with a canned
// capability set and pairing table (plain, or the extended one whose key
// records name the remote by its pairing reference), pairs and unpairs at
// once when told to, counts antenna choices, keeps test-mode state and
// answers a latency request with a scripted remote's frame; the key node
// hands out 6-byte key records.

#include "KeyTesting.h"

#include "cdi/cdi_rf4ce.h"
#include "cdisim/NodeModel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace selftest_test {

// A buffer the driver's records name by a 32-bit address.
inline uint8_t* lowBuffer(uint32_t address)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

class FakeRf4ceControl : public cdisim::NodeModel
{
public:
    struct Remote {
        uint64_t address;
        uint16_t network;
        uint16_t reference;
    };

    static constexpr uint16_t kNetwork = 0x1234;
    static constexpr uint8_t kLinkQuality = 0xB4;   // of every remote

    std::vector<Remote> remotes;
    bool extendedTable = false;   // set before the radio layer starts
    bool pairAnswers = false;     // a pairing request finds a new remote at once
    bool answerLatency = false;   // a remote answers the latency request
    uint8_t latencyByte = 0x5A;
    int antennaCalls = 0;
    int starts = 0;               // capability reads: one per start of the radio layer
    uint32_t lastRunMode = 99;
    uint32_t stats[4] = {11, 22, 33, 44};
    bool transmitting = false;
    bool receiving = false;
    std::vector<uint8_t> lastTransmit;

    void addRemotes(int count, uint16_t network = kNetwork)
    {
        auto guard = lock();
        for (int i = 0; i < count; ++i)
            addRemote(network);
    }

    // The remotes now paired, as the driver's table holds them.
    std::vector<Remote> paired() const { return underLock(remotes); }

    // A receive-test record with its signal strength and link quality.
    void receive(uint8_t strength, uint8_t quality)
    {
        auto guard = lock();
        std::vector<uint8_t> record(148, 0);
        record[0] = strength;
        record[1] = quality;
        mReceived.push_back(record);
        for (cdisim::OpenFile* file : openFiles())
            file->setReadable(true);
    }

    // A remote's latency answer, unasked: all 60 bytes are value.
    void answerLatencyNow(uint8_t value)
    {
        auto guard = lock();
        answerLatency = true;
        latencyByte = value;
        raiseEvents(RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED);
    }

    void endTransmission()
    {
        auto guard = lock();
        transmitting = false;
        raiseEvents(RF4CE_CTRL_EVENT_TEST_TRANSMISSION_ENDED);
    }

    int ioctl(cdisim::OpenFile& file, uint32_t request, void* argument) override
    {
        auto* bytes = static_cast<uint8_t*>(argument);
        auto put32 = [](uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); };
        auto get32 = [](const uint8_t* p) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        };
        switch (request) {
        case RF4CE_CTRL_SUBSCRIBE_EVENTS:
            return subscribeEvents(file, argument);
        case RF4CE_CTRL_GET_EVENTS:
            return giveEvents(file, argument);
        case RF4CE_CTRL_GET_CAPS_EX_VERSIONS:
            ++starts;
            put32(bytes, 2);
            return 0;
        case RF4CE_CTRL_GET_CAPS_EX: {
            // {version, buffer address, buffer size}
            if (get32(bytes) != 2 || get32(bytes + 8) < 16)
                return -EINVAL;
            uint8_t* caps = lowBuffer(get32(bytes + 4));
            std::memset(caps, 0, 16);
            put32(caps, 1u | 1u << 9 | (extendedTable ? 1u << 8 : 0));   // diagnostics, settable power
            caps[8] = 5;
            caps[12] = 3;
            return 0;
        }
        case RF4CE_CTRL_GET_DIAGNOSTICS_CAPS:
            put32(bytes, 7);
            return 0;
        case RF4CE_CTRL_GET_SUPPORTED_PROFILES:
            bytes[0] = 1;
            bytes[1] = 0;
            return 0;
        case RF4CE_CTRL_GET_NETWORK_INFO:
            std::memset(bytes, 0, 12);
            bytes[10] = kNetwork & 0xFF;
            bytes[11] = kNetwork >> 8;
            return 0;
        case RF4CE_CTRL_PAIR_DEVICE:
            if (pairAnswers) {
                addRemote(kNetwork);
                raiseEvents(RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED);
            }
            return 0;   // else no remote in pairing mode: no answer
        case RF4CE_CTRL_UNPAIR_DEVICE: {
            // {u16 status, 8 address bytes}
            uint64_t address = 0;
            for (int b = 0; b < 8; ++b)
                address = address << 8 | bytes[2 + b];
            const auto gone = std::find_if(remotes.begin(), remotes.end(),
                                           [address](const Remote& r) { return r.address == address; });
            if (gone == remotes.end())
                return -EINVAL;
            remotes.erase(gone);
            raiseEvents(RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED);
            return 0;
        }
        case RF4CE_CTRL_SET_TX_POWER:
        case RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE:
        case RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE:
        case RF4CE_CTRL_RESET:
        case RF4CE_CTRL_TEST_SET_CHANNEL:
        case RF4CE_CTRL_TEST_SET_TX_POWER:
        case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START:
        case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP:
        case RF4CE_CTRL_TEST_ECHO_START:
        case RF4CE_CTRL_TEST_ECHO_STOP:
            return 0;
        case RF4CE_CTRL_SET_RUN_MODE:
            lastRunMode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
            return 0;
        case RF4CE_CTRL_SELECT_ANTENNA:
            ++antennaCalls;
            return 0;
        case RF4CE_CTRL_GET_NUM_PAIRED_DEVICES:
            put32(bytes, static_cast<uint32_t>(remotes.size()));
            return 0;
        case RF4CE_CTRL_GET_PAIRING_TABLE:
            for (size_t i = 0; i < remotes.size(); ++i) {
                uint8_t* r = bytes + i * 14;
                std::memset(r, 0, 14);
                r[0] = 1;
                for (int b = 0; b < 8; ++b)
                    r[2 + b] = uint8_t(remotes[i].address >> (56 - 8 * b));
                r[12] = remotes[i].network & 0xFF;
                r[13] = remotes[i].network >> 8;
            }
            return 0;
        case RF4CE_CTRL_GET_PAIRING_TABLE_EX: {
            // {version, buffer address, most entries}
            uint8_t* table = lowBuffer(get32(bytes + 4));
            for (size_t i = 0; i < remotes.size() && i < get32(bytes + 8); ++i) {
                uint8_t* r = table + i * 16;
                std::memset(r, 0, 16);
                r[0] = 1;
                for (int b = 0; b < 8; ++b)
                    r[2 + b] = uint8_t(remotes[i].address >> (56 - 8 * b));
                std::memcpy(r + 10, &remotes[i].reference, 2);
                std::memcpy(r + 14, &remotes[i].network, 2);
            }
            return 0;
        }
        case RF4CE_CTRL_GET_DIAGNOSTIC:
            // {u32 type, 4 unused, 8 address bytes, reference, link quality}
            if (get32(bytes) != 2)
                return -EINVAL;
            bytes[17] = kLinkQuality;
            return 0;
        case RF4CE_CTRL_TEST_GET_CAPS:
            bytes[0] = 11;
            bytes[1] = 26;
            bytes[2] = uint8_t(int8_t(-20));
            bytes[3] = 5;
            return 0;
        case RF4CE_CTRL_TEST_GET_STATS:
            std::memcpy(bytes, stats, 16);
            return 0;
        case RF4CE_CTRL_TEST_RESET_STATS:
            mReceived.clear();
            return 0;
        case RF4CE_CTRL_TEST_TRANSMIT_START:
            transmitting = true;
            lastTransmit.assign(bytes, bytes + 132);
            return 0;
        case RF4CE_CTRL_TEST_TRANSMIT_STOP:
            transmitting = false;
            return 0;
        case RF4CE_CTRL_TEST_RECEIVE_START:
            receiving = true;
            return 0;
        case RF4CE_CTRL_TEST_RECEIVE_STOP:
            receiving = false;
            return 0;
        case RF4CE_CTRL_VENDOR_FRAME_SEND:
            raiseEvents(RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_OK | (answerLatency ? RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED : 0));
            return 0;
        case RF4CE_CTRL_GET_VENDOR_FRAME_INFO:
            if (!answerLatency)
                return -EAGAIN;
            // Header: pairing index, profile, vendor id, payload length.
            std::memset(bytes, 0, 12);
            bytes[1] = 0xCC;
            put32(bytes + 4, 60);
            return 0;
        case RF4CE_CTRL_GET_VENDOR_FRAME:
            std::memset(bytes, latencyByte, 60);
            answerLatency = false;
            return 0;
        default:
            (void)get32;
            return -ENOTTY;
        }
    }

    ssize_t read(cdisim::OpenFile& file, void* buffer, size_t length, std::unique_lock<std::mutex>&) override
    {
        if (mReceived.empty())
            return -EAGAIN;
        const size_t n = std::min(length, mReceived.front().size());
        std::memcpy(buffer, mReceived.front().data(), n);
        mReceived.erase(mReceived.begin());
        file.setReadable(!mReceived.empty());
        return static_cast<ssize_t>(n);
    }

private:
    // With the simulator's lock held. Addresses and references are never
    // given twice, also after an unpairing.
    void addRemote(uint16_t network)
    {
        remotes.push_back({0x00A1A2A3A4A5A600ull + mAdded, network, uint16_t(mAdded)});
        ++mAdded;
    }

    std::vector<std::vector<uint8_t>> mReceived;
    uint32_t mAdded = 0;
};

class FakeRf4ceKeys : public cdisim::NodeModel
{
public:
    // From now on every read finds a key record of the remote with that
    // pairing reference, until stopKeys(); the count of records read.
    void keepPressing(uint16_t reference, uint16_t code)
    {
        auto guard = lock();
        uint8_t* r = mRecord;
        std::memcpy(r, &reference, 2);
        std::memcpy(r + 2, &code, 2);
        const uint16_t pressed = RF4CE_KEY_PRESSED;
        std::memcpy(r + 4, &pressed, 2);
        mPressing = true;
        for (cdisim::OpenFile* file : openFiles())
            file->setReadable(true);
    }
    uint64_t stopKeys()
    {
        auto guard = lock();
        mPressing = false;
        for (cdisim::OpenFile* file : openFiles())
            file->setReadable(false);
        return mRead;
    }

    ssize_t read(cdisim::OpenFile&, void* buffer, size_t length, std::unique_lock<std::mutex>&) override
    {
        if (!mPressing)
            return -EAGAIN;
        const size_t n = std::min(length, sizeof mRecord);
        std::memcpy(buffer, mRecord, n);
        ++mRead;
        return static_cast<ssize_t>(n);
    }

    int ioctl(cdisim::OpenFile&, uint32_t request, void* argument) override
    {
        auto* bytes = static_cast<uint8_t*>(argument);
        switch (request) {
        case RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS:
            std::memset(bytes, 0, 4);
            bytes[0] = 1;
            return 0;
        case RF4CE_ZRC_INPUT_GET_CAPS_EX: {
            uint32_t version, address, size;
            std::memcpy(&version, bytes, 4);
            std::memcpy(&address, bytes + 4, 4);
            std::memcpy(&size, bytes + 8, 4);
            if (version != 1 || size < 8)
                return -EINVAL;
            uint8_t* caps = lowBuffer(address);
            std::memset(caps, 0, 8);
            caps[0] = 2;
            caps[4] = 1;
            return 0;
        }
        case RF4CE_ZRC_INPUT_GET_ATTRIBUTES:
        case RF4CE_ZRC_INPUT_SET_ATTRIBUTES:
        case RF4CE_ZRC_INPUT_CONFIGURE:
            return 0;
        default:
            return -ENOTTY;
        }
    }

private:
    bool mPressing = false;
    uint8_t mRecord[6] = {};
    uint64_t mRead = 0;
};

// Installs the stand-ins in place of the simulator's own RF4CE nodes.
inline FakeRf4ceControl* installFakeRf4ce(FakeRf4ceKeys** keys = nullptr)
{
    auto control = std::make_shared<FakeRf4ceControl>();
    auto keyNode = std::make_shared<FakeRf4ceKeys>();
    sim().addNode("/dev/vaz/rf4ce/control", control);
    sim().addNode("/dev/vaz/rf4ce/zrcinput", keyNode);
    if (keys)
        *keys = keyNode.get();
    return control.get();
}

} // namespace selftest_test
