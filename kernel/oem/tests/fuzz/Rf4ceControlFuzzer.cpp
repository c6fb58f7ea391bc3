// Fuzz entry for the records callers hand the RF4CE control node: whatever
// a request carries, it gets a result, nothing is written outside the
// caller's buffers and the node still answers afterwards.
//
// Input: byte 0 picks the request, byte 1 says where the addresses inside
// the record point (bit 0: the caller's buffer, else memory that cannot be
// reached), the rest is the record (or, for requests by value, its first
// four bytes are the value).

#include "OemFuzzHost.h"

#include "kmodhost/Rf4ceModel.h"

#include "cdi/cdi_rf4ce.h"

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

const unsigned kRequests[] = {
    RF4CE_CTRL_SUBSCRIBE_EVENTS, RF4CE_CTRL_GET_CAPS_EX, RF4CE_CTRL_RESET, RF4CE_CTRL_GET_NETWORK_INFO,
    RF4CE_CTRL_PAIR_DEVICE, RF4CE_CTRL_GET_PAIRING_TABLE, RF4CE_CTRL_UNPAIR_DEVICE,
    RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, RF4CE_CTRL_GET_VENDOR_FRAME_INFO, RF4CE_CTRL_GET_VENDOR_FRAME,
    RF4CE_CTRL_VENDOR_FRAME_SEND, RF4CE_CTRL_GET_PAIRING_TABLE_EX, RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX,
    RF4CE_CTRL_GET_DIAGNOSTIC, RF4CE_CTRL_SELECT_ANTENNA, RF4CE_CTRL_SET_RUN_MODE, RF4CE_CTRL_TEST_SET_CHANNEL,
    RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START, RF4CE_CTRL_TEST_TRANSMIT_START, RF4CE_CTRL_TEST_TRANSMIT_STOP,
    RF4CE_CTRL_TEST_RECEIVE_START, RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN, RF4CE_CTRL_TEST_GET_STATS,
    RF4CE_CTRL_TEST_SET_TX_POWER, RF4CE_CTRL_SET_TX_POWER, RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE,
    RF4CE_ZRC_INPUT_CONFIGURE,
};

constexpr size_t kLow = 1 << 16;
constexpr size_t kRecord = 512;

uint8_t* lowMemory()
{
    static uint8_t* low = [] {
        void* p = mmap(nullptr, kLow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        oem_fuzz::check(p != MAP_FAILED);
        return static_cast<uint8_t*>(p);
    }();
    return low;
}

// Where each request keeps a 32-bit address, as an offset into its record.
int addressAt(unsigned request)
{
    switch (request) {
    case RF4CE_CTRL_GET_CAPS_EX:
    case RF4CE_CTRL_GET_PAIRING_TABLE_EX:
        return 4;
    case RF4CE_CTRL_VENDOR_FRAME_SEND:
        return 12;
    case RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN:
        return 4;
    default:
        return -1;
    }
}

bool byValue(unsigned request)
{
    return CDI_IOC_DIR(request) == CDI_IOC_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using oem_fuzz::check;
    oem_fuzz::host();
    if (size < 2)
        return 0;
    const unsigned request = kRequests[data[0] % (sizeof kRequests / sizeof kRequests[0])];
    const bool reachable = data[1] & 1;
    uint8_t* low = lowMemory();
    uint8_t* record = low;                 // the request's own record
    uint8_t* target = low + kRecord;       // what its addresses point at
    uint8_t* guard = low + kLow - 4096;    // must stay untouched
    std::memset(low, 0, kLow);
    std::memset(guard, 0x5A, 4096);
    std::memcpy(record, data + 2, std::min(size - 2, kRecord));
    const int at = addressAt(request);
    if (at >= 0) {
        const uint32_t address = reachable ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target)) : 0;
        std::memcpy(record + at, &address, 4);
    }
    uint32_t value = 0;
    std::memcpy(&value, record, 4);

    std::unique_ptr<kmodhost::UserFile> node;
    check(kmodhost::UserFile::open("/dev/vaz/rf4ce/control", kmodhost::UserFile::kReadWrite, node) == 0);
    kmodhost::settle();
    kmodhost::rf4ce::offerRemote(0x0102030405060708ull);
    const uint8_t pair[8] = {};
    node->ioctl(RF4CE_CTRL_PAIR_DEVICE, reinterpret_cast<unsigned long>(pair));
    kmodhost::settle();

    // Requests may wait on the clock: step it until the answer comes.
    std::atomic<bool> done{false};
    long result = 0;
    std::thread caller([&] {
        result = node->ioctl(request, byValue(request) ? value : reinterpret_cast<unsigned long>(record));
        done = true;
    });
    for (int i = 0; !done && i < 2000; ++i) {
        oem_fuzz::host().advance(50);   // no settle: the request may be taking a queue down
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    caller.join();
    check(result <= 0);
    for (size_t i = 0; i < 4096; ++i)
        check(guard[i] == 0x5A);

    uint8_t status = 0;
    (void)status;
    node.reset();
    std::string text;
    check(kmodhost::readFile("/proc/tremon/cdi/gprf4ce_ctrl/0/status", 4096, text));
    check(text.find("Closed") != std::string::npos);
    return 0;
}
