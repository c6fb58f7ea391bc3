#include "Rf4ceBox.h"

#include "pavotest/Eventually.h"
#include "pavotest/Prerequisite.h"

extern "C" {
#include "oem_rf4ce.h"
}

#include <linux/userfaultfd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef UFFD_USER_MODE_ONLY
#define UFFD_USER_MODE_ONLY 1
#endif

using namespace oem_test;

namespace {

// A page whose first touch stops the touching thread until the test lets
// it go: an ioctl copying its answer there is held inside the node without
// holding anything of the module's.
class HeldPage
{
public:
    HeldPage()
    {
        mSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        mFd = static_cast<int>(syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
        if (mFd < 0)
            return;
        uffdio_api api{};
        api.api = UFFD_API;
        void* p = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (ioctl(mFd, UFFDIO_API, &api) != 0 || p == MAP_FAILED)
            return;
        mPage = p;
        uffdio_register reg{};
        reg.range.start = reinterpret_cast<uintptr_t>(mPage);
        reg.range.len = mSize;
        reg.mode = UFFDIO_REGISTER_MODE_MISSING;
        mHeld = ioctl(mFd, UFFDIO_REGISTER, &reg) == 0;
    }

    ~HeldPage()
    {
        if (mPage)
            munmap(mPage, mSize);
        if (mFd >= 0)
            close(mFd);
    }

    bool held() const { return mHeld; }
    unsigned long address() const { return reinterpret_cast<unsigned long>(mPage); }

    // The bound only limits a failure: a thread that never touches the page.
    bool waitForTouch()
    {
        pollfd pfd{mFd, POLLIN, 0};
        uffd_msg msg{};
        return poll(&pfd, 1, 20000) == 1 && read(mFd, &msg, sizeof msg) == sizeof msg &&
               msg.event == UFFD_EVENT_PAGEFAULT;
    }

    void release()
    {
        uffdio_zeropage zero{};
        zero.range.start = reinterpret_cast<uintptr_t>(mPage);
        zero.range.len = mSize;
        ioctl(mFd, UFFDIO_ZEROPAGE, &zero);
    }

private:
    int mFd = -1;
    void* mPage = nullptr;
    size_t mSize = 0;
    bool mHeld = false;
};

// The id of the process's thread of that name, 0 when there is none.
int threadNamed(const std::string& name)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            return std::stoi(entry.path().filename().string());
    }
    return 0;
}

size_t restarts()
{
    const std::string log = kmodhost::kernelLog();
    size_t count = 0;
    for (size_t at = log.find("stack assert"); at != std::string::npos; at = log.find("stack assert", at + 1))
        ++count;
    return count;
}

// Runs fn at the node's entrance, once an ioctl is let in and before it is
// handled, for the ioctls made while it lives.
class AtEntrance
{
public:
    explicit AtEntrance(void (*fn)(void)) { rf4ce_ctrl_admitted = fn; }
    ~AtEntrance() { rf4ce_ctrl_admitted = nullptr; }
    AtEntrance(const AtEntrance&) = delete;
    AtEntrance& operator=(const AtEntrance&) = delete;
};

class Rf4ceControlDevice : public Rf4ceBox
{
protected:
    void subscribeAll() { ASSERT_EQ(0, ctl(RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x1FFFu)); }

    // The restart replaces the stack's scheduler: the kernel clock settles
    // again only once the node answers in normal mode.
    void expectOneRestartBackToNormal()
    {
        uint32_t after = 99;
        EXPECT_TRUE(pavo_test::eventually(
            [&] { return restarts() == 1 && ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &after) == 0; }, 20000));
        kmodhost::settle();
        EXPECT_EQ(1u, restarts());
        EXPECT_TRUE(rf::running());
        EXPECT_EQ(0u, after);
    }

    // A vendor frame from a paired remote, as the radio hands it up.
    void vendorFrame(uint8_t index, const std::vector<uint8_t>& payload, uint8_t profile = 0xC0)
    {
        ASSERT_TRUE(rf::frame(index, profile, 0x10EF, GP_RF4CE_RX_VENDOR_SPECIFIC, 0x80, payload));
        kmodhost::settle();
    }

    long send(uint8_t index, const std::vector<uint8_t>& payload, uint32_t length)
    {
        uint8_t* bytes = low(payload.size() + 1);
        std::memcpy(bytes, payload.data(), payload.size());
        struct __attribute__((packed)) {
            uint8_t index, profile;
            uint16_t vendor;
            uint32_t length;
            uint8_t options, unused[3];
            uint32_t payload;
        } record{index, 0xC0, 0x10EF, length, 0x0C, {0, 0, 0}, lowAddress(bytes)};
        static_assert(sizeof record == 16, "the record the node reads");
        const long r = ctl(RF4CE_CTRL_VENDOR_FRAME_SEND, &record);
        kmodhost::settle();
        return r;
    }
};

TEST_F(Rf4ceControlDevice, AThirdPairingEvictsTheRemoteHeardFromLongestAgo)
{
    openControl();
    subscribeAll();
    const uint32_t two = 2;
    ASSERT_EQ(0, ctl(RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, &two));
    uint32_t max = 0;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_MAX_PAIRED_DEVICES, &max));
    EXPECT_EQ(2u, max);

    EXPECT_EQ(0x1u, pair(kRemoteA));
    EXPECT_EQ(0x1u, pair(kRemoteB, 20));
    const int a = indexOf(kRemoteA);
    ASSERT_GE(a, 0);
    // A speaks last: B is now the one heard from longest ago.
    ASSERT_TRUE(rf::zrcKey(static_cast<uint8_t>(a), GP_ZRC_ACTION_PRESSED, 0x00));
    kmodhost::settle();
    EXPECT_EQ(0x1u, pair(kRemoteC, 25));
    EXPECT_EQ(0u, events());   // the eviction's unpairing is not reported
    EXPECT_EQ(2u, paired());
    EXPECT_GE(indexOf(kRemoteA), 0);
    EXPECT_EQ(-1, indexOf(kRemoteB));
    EXPECT_GE(indexOf(kRemoteC), 0);

    // The limit survives in the stack's block 0.
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0}), rf::nvmBlock(0, 4));
}

TEST_F(Rf4ceControlDevice, PairingOutcomesAndUnpairing)
{
    openControl();
    subscribeAll();
    EXPECT_EQ(0x1u, pair(kRemoteA));
    EXPECT_EQ(0x8u, pair(kRemoteA));   // already paired
    EXPECT_EQ(1u, paired());

    const struct {
        uint8_t status;
        uint32_t event;
    } failures[] = {{0xB5, 0x8}, {0xB7, 0x4}, {0xE8, 0x2}, {0x01, 0x2}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.status);
        rf::failNextPairing(f.status);
        const uint8_t request[8] = {};
        ASSERT_EQ(0, ctl(RF4CE_CTRL_PAIR_DEVICE, request));
        EXPECT_EQ(f.event, events());
        EXPECT_EQ(1u, paired());
    }

    // An address nobody has: success, and nothing happened.
    uint8_t unknown[10] = {0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(0, ctl(RF4CE_CTRL_UNPAIR_DEVICE, unknown));
    EXPECT_EQ(0u, events());
    const uint32_t badIndex = 5;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX, &badIndex));
    EXPECT_EQ(0u, events());
    EXPECT_EQ(1u, paired());

    uint8_t known[10] = {0, 0};
    for (int i = 0; i < 8; ++i)
        known[2 + i] = static_cast<uint8_t>(kRemoteA >> (8 * (7 - i)));
    EXPECT_EQ(0, ctl(RF4CE_CTRL_UNPAIR_DEVICE, known));
    EXPECT_EQ(0x10u, events());
    EXPECT_EQ(0u, paired());

    // A remote that leaves on its own is answered, without an event.
    EXPECT_EQ(0x1u, pair(kRemoteB));
    const int b = indexOf(kRemoteB);
    ASSERT_TRUE(rf::unpairFromRemote(static_cast<uint8_t>(b)));
    EXPECT_EQ(0u, events());
    EXPECT_EQ(0u, paired());
    EXPECT_EQ(std::vector<uint8_t>{static_cast<uint8_t>(b)}, rf::unpairResponses());
}

TEST_F(Rf4ceControlDevice, RefusedRequests)
{
    openControl();
    const uint32_t six = 6, zero = 0;
    const int8_t powers[] = {-28, 4};
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, &six));
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, &zero));
    for (int8_t p : powers) {
        SCOPED_TRACE(p);
        EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_SET_TX_POWER, &p));
        EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE, &p));
    }
    uint8_t byte = 0;
    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_GET_VENDOR_FRAME, &byte));        // nothing fetched before
    uint8_t header[12];
    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_GET_VENDOR_FRAME_INFO, header));  // nothing queued
    EXPECT_EQ(-ENOTTY, ctl(0x0004627Fu, 0ul));
    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, kmodhost::badUserAddress()));
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_SELECT_ANTENNA, 3ul));

    const int8_t lowest = -27;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_SET_TX_POWER, &lowest));
    EXPECT_EQ(-27, rf::powers().txPower);

    std::unique_ptr<kmodhost::UserFile> readOnly;
    mControl.reset();
    EXPECT_EQ(-EINVAL, kmodhost::UserFile::open("/dev/vaz/rf4ce/control", kmodhost::UserFile::kRead, readOnly));
}

TEST_F(Rf4ceControlDevice, CapabilityAndDiagnosticRecords)
{
    openControl();
    uint32_t versions = 0;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_CAPS_EX_VERSIONS, &versions));
    EXPECT_EQ(2u, versions);

    uint32_t* caps = reinterpret_cast<uint32_t*>(low(16));
    const struct {
        uint32_t version, size;
        long result;
        std::vector<uint32_t> words;
    } capCases[] = {
        {1, 12, 0, {0x301, 1, 5}}, {2, 16, 0, {0x301, 1, 5, 3}}, {1, 11, -EINVAL, {}}, {2, 12, -EINVAL, {}},
        {3, 16, -EINVAL, {}},
    };
    for (const auto& c : capCases) {
        SCOPED_TRACE(c.version * 100 + c.size);
        std::memset(caps, 0xEE, 16);
        const uint32_t request[3] = {c.version, lowAddress(caps), c.size};
        EXPECT_EQ(c.result, ctl(RF4CE_CTRL_GET_CAPS_EX, request));
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(c.words[i], caps[i]) << i;
    }
    uint16_t profiles[2] = {};
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_SUPPORTED_PROFILES, profiles));
    EXPECT_EQ(1, profiles[0]);
    EXPECT_EQ(1, profiles[1]);
    uint32_t diagCaps[2] = {9, 9};
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_DIAGNOSTICS_CAPS, diagCaps));
    EXPECT_EQ(15u, diagCaps[0]);
    EXPECT_EQ(0u, diagCaps[1]);

    uint8_t info[12] = {};
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_NETWORK_INFO, info));
    EXPECT_EQ(0x11, info[0]);
    EXPECT_EQ(0x34, info[10]);

    // Two failed sends on channel 20 show up in the agility record.
    subscribeAll();
    ASSERT_EQ(0x1u, pair(kRemoteA, 20));
    rf::setChannel(20);
    rf::setSendStatus(0xE9);
    EXPECT_EQ(0, send(0, {1, 2, 3}, 3));
    EXPECT_EQ(0, send(0, {1, 2, 3}, 3));
    EXPECT_EQ(0x80u, events());
    uint8_t diag[72] = {};
    diag[0] = 1;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_DIAGNOSTIC, diag));
    uint16_t agility[7];
    std::memcpy(agility, diag + 8, sizeof agility);
    EXPECT_EQ((std::vector<uint16_t>{0xFF, 20, 2, 25, 0, 15, 0}), std::vector<uint16_t>(agility, agility + 7));

    // Link quality: the address must match the index's remote.
    ASSERT_TRUE(rf::zrcKey(0, GP_ZRC_ACTION_PRESSED, 0x00, 0x5D));
    kmodhost::settle();
    std::memset(diag, 0, sizeof diag);
    diag[0] = 2;
    for (int i = 0; i < 8; ++i)
        diag[8 + i] = static_cast<uint8_t>(kRemoteA >> (8 * (7 - i)));
    diag[16] = 0;
    EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_DIAGNOSTIC, diag));
    EXPECT_EQ(0x5D, diag[17]);
    diag[9] ^= 1;
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_GET_DIAGNOSTIC, diag));

    const struct {
        uint32_t type;
        int8_t current;
    } powerCases[] = {{4, 3}, {8, -15}};
    for (const auto& c : powerCases) {
        std::memset(diag, 0, sizeof diag);
        diag[0] = static_cast<uint8_t>(c.type);
        EXPECT_EQ(0, ctl(RF4CE_CTRL_GET_DIAGNOSTIC, diag));
        EXPECT_EQ(c.current, static_cast<int8_t>(diag[8]));
        EXPECT_EQ(3, static_cast<int8_t>(diag[9]));
        EXPECT_EQ(-27, static_cast<int8_t>(diag[10]));
    }
    std::memset(diag, 0, sizeof diag);
    diag[0] = 16;
    EXPECT_EQ(-EINVAL, ctl(RF4CE_CTRL_GET_DIAGNOSTIC, diag));
}

TEST_F(Rf4ceControlDevice, VendorFramesBothWays)
{
    openControl();
    subscribeAll();
    ASSERT_EQ(0x1u, pair(kRemoteA));

    vendorFrame(0, {9, 8, 7});
    vendorFrame(0, std::vector<uint8_t>(60, 0x33), 0xCC);   // statistics answer the latency probe too
    EXPECT_EQ(0x20u, events());
    uint8_t header[12] = {};
    ASSERT_EQ(0, ctl(RF4CE_CTRL_GET_VENDOR_FRAME_INFO, header));
    EXPECT_EQ(0, header[0]);
    EXPECT_EQ(0xC0, header[1]);
    EXPECT_EQ(0xEF, header[2]);
    EXPECT_EQ(0x10, header[3]);
    EXPECT_EQ(3, header[4]);
    EXPECT_EQ(0x80, header[8]);
    uint8_t payload[255] = {};
    ASSERT_EQ(0, ctl(RF4CE_CTRL_GET_VENDOR_FRAME, payload));
    EXPECT_EQ(9, payload[0]);
    EXPECT_EQ(7, payload[2]);
    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_GET_VENDOR_FRAME, payload));   // released
    EXPECT_EQ(0x20u, events());   // one more waits
    ASSERT_EQ(0, ctl(RF4CE_CTRL_GET_VENDOR_FRAME_INFO, header));
    EXPECT_EQ(0xCC, header[1]);
    EXPECT_EQ(60, header[4]);

    // At most 64 wait; the 65th is dropped.
    for (int i = 0; i < 65; ++i)
        vendorFrame(0, {static_cast<uint8_t>(i)});
    int fetched = 0;
    while (ctl(RF4CE_CTRL_GET_VENDOR_FRAME_INFO, header) == 0)
        ++fetched;
    EXPECT_EQ(64, fetched);
    EXPECT_EQ(0x20u, events());

    // Out: the payload lands in the descriptor; the largest one goes, a
    // larger one is refused before anything is copied.
    std::vector<uint8_t> big(494);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(0, send(0, big, 494));
    EXPECT_EQ(0x40u, events());
    ASSERT_EQ(1u, rf::sent().size());
    EXPECT_EQ(big, rf::sent()[0].payload);
    EXPECT_EQ(0x0C, rf::sent()[0].options);
    EXPECT_EQ(1000000u, rf::sent()[0].timeoutUs);
    EXPECT_EQ(-EINVAL, send(0, big, 495));
    EXPECT_EQ(1u, rf::sent().size());

    const struct {
        uint8_t status;
        uint32_t event;
    } outcomes[] = {{0xB3, 0x80}, {0xE1, 0x80}, {0xF1, 0x80}, {0x42, 0x100}};
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.status);
        rf::setSendStatus(o.status);
        EXPECT_EQ(0, send(0, {1}, 1));
        EXPECT_EQ(o.event, events());
    }
    rf::setFreeDescriptors(0);
    EXPECT_EQ(0, send(0, {1}, 1));
    EXPECT_EQ(0x80u, events());
}

TEST_F(Rf4ceControlDevice, DiscoveryResetAndStatus)
{
    openControl();
    subscribeAll();
    ASSERT_EQ(0x1u, pair(kRemoteA));
    ASSERT_TRUE(rf::commandDiscovery(0));
    kmodhost::settle();
    std::vector<uint8_t> expected(32, 0);
    expected[0] = 0x1F;
    expected[1] = 0x22;
    expected[6] = 0x03;
    expected[8] = 0x06;
    expected[13] = 0x38;
    EXPECT_EQ(expected, rf::discoveryResponse(0));

    std::string text;
    ASSERT_TRUE(kmodhost::readFile("/proc/tremon/cdi/gprf4ce_ctrl/0/status", 4096, text));
    EXPECT_EQ("\nrf4ce ctrl status:\n Opened \n Vendor frame available False \n", text);

    EXPECT_EQ(0, ctl(RF4CE_CTRL_RESET, 0ul));
    EXPECT_EQ(1u, paired());
    EXPECT_EQ(0, ctl(RF4CE_CTRL_RESET, 1ul));
    EXPECT_EQ(0u, paired());
    EXPECT_EQ(1u, rf::factoryResets());

    // Start-up chose diversity and the receiver, and the powers.
    EXPECT_EQ(-1, rf::powers().antenna);
    EXPECT_TRUE(rf::powers().rxOn);
    EXPECT_EQ(-15, rf::powers().keyExchangePower);
    EXPECT_EQ(0, ctl(RF4CE_CTRL_SELECT_ANTENNA, 2ul));
    rf::setAntennaConfirms(false);
    EXPECT_EQ(-EFAULT, ctl(RF4CE_CTRL_SELECT_ANTENNA, 1ul));

    mControl.reset();
    ASSERT_TRUE(kmodhost::readFile("/proc/tremon/cdi/gprf4ce_ctrl/0/status", 4096, text));
    EXPECT_EQ("\nrf4ce ctrl status:\n Closed \n Vendor frame available False \n", text);
    EXPECT_FALSE(rf::running());
}

// Two threads of the opener inside the node: when one leaves, the other
// still holds off a restart until it leaves too, and only then the stack
// restarts, once.
TEST_F(Rf4ceControlDevice, AnAssertWaitsForTheLastIoctlInside)
{
    openControl();
    HeldPage page;
    if (!page.held())
        PAVO_MISSING_PREREQUISITE("no userfaultfd to hold an ioctl with");

    long held = 0;
    std::thread inside([&] { held = ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, page.address()); });
    const bool touched = page.waitForTouch();
    const uint32_t count = paired();   // the other thread, in and out
    const bool raised = rf::raiseAssert();
    kmodhost::settle();
    const size_t restartsWhileInside = restarts();
    page.release();
    inside.join();
    ASSERT_TRUE(touched);
    EXPECT_EQ(0u, count);
    ASSERT_TRUE(raised);
    EXPECT_EQ(0u, restartsWhileInside);
    EXPECT_EQ(-EBUSY, held);

    expectOneRestartBackToNormal();
}

// While the restart waits for the stack to come back, an ioctl is turned
// away as while the assert was pending: the run mode and the pairing table
// change under it until the stack is back.
TEST_F(Rf4ceControlDevice, AnIoctlWhileTheRestartWaitsForTheStackIsTurnedAway)
{
    openControl();
    const int restarter = threadNamed("cdi_wq_Low");   // the restart's queue
    ASSERT_NE(0, restarter);
    const unsigned starts = rf::startRequests();
    rf::setChipAnswers(false);   // the restart's start request is never confirmed
    ASSERT_TRUE(rf::raiseAssert());
    ASSERT_TRUE(pavo_test::eventually(
        [&] { return rf::startRequests() > starts && kmodhost::isSleeping(restarter); }, 20000));
    uint32_t count = 99;
    EXPECT_EQ(-EBUSY, ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &count));
    EXPECT_EQ(99u, count);

    // The start is given up after its time, and the stack stays stopped.
    advance(RF4CE_LONG_WAIT_MS);
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("normal mode failed to start"));
    EXPECT_EQ(-1, ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &count));
}

// An assert that arrives as an ioctl is let in finds it counted: the stack
// restarts only once it has left, not under it.
TEST_F(Rf4ceControlDevice, AnAssertAsAnIoctlIsLetInWaitsForIt)
{
    openControl();
    static bool raised;
    static size_t restartsAtEntrance;
    raised = false;
    restartsAtEntrance = 99;
    long r = 1;
    {
        AtEntrance entrance([] {
            raised = rf::raiseAssert();
            kmodhost::settle();   // the assert is handled, and what it starts runs
            restartsAtEntrance = restarts();
        });
        uint32_t count = 99;
        r = ctl(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, &count);
    }
    ASSERT_TRUE(raised);
    EXPECT_EQ(0u, restartsAtEntrance);
    EXPECT_EQ(-EBUSY, r);

    expectOneRestartBackToNormal();
}

} // namespace
