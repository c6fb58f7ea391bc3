/*
 * Starts the board module under different conditions and checks what startup leaves behind:
 * identity text, register writes, pin states, I2C clocks, video DAC calls, power properties and
 * the operation tables that other code looks up. Since start() does all of this in one go, each
 * test sets flash contents, registers or chip status first and then reads the simulator's logs,
 * /proc entries or device nodes. The two register tables are the expected write sequence, replayed
 * in the test to predict each value. The last test makes startup fail and checks that what it had
 * set up is gone.
 */
#include "OemBox.h"

#include "bos_proc.h"
#include "chip_kernel.h"

#include "cdi/cdi_power.h"

#include <map>
#include <set>

using namespace oem_test;
using kmodhost::chip::LineOpen;

namespace {

class OemStartup : public OemBox
{
};

// One expected register write. Set stores the value outright, Change clears the mask bits and then
// sets the value bits, and Low16 replaces the lower half and keeps the upper. For example, Change
// with mask 0x3FC0 and value 0x1540 turns 0xA5A5A5A5 into 0xA5A59565.
struct RegisterStep {
    enum Kind { Set, Change, Low16 } kind;
    uint32_t address;
    // A mask of 0 makes a Change that just sets bits; a value of 0 makes one that just clears
    // them.
    uint32_t mask;    // Change: the bits cleared
    uint32_t value;
};

// The board's pin functions, then its pads, as the hardware wants them.
const std::vector<RegisterStep> kPinmux = {
    {RegisterStep::Set, 0x410700, 0, 0},
    {RegisterStep::Change, 0x41070C, 0x3FC0, 0x1540},
    {RegisterStep::Set, 0x410704, 0, 0x500000},
    {RegisterStep::Change, 0x41070C, 0x3FC00000, 0x14400000},
    {RegisterStep::Change, 0x410710, 0xF3, 0x52},
    {RegisterStep::Low16, 0x410708, 0, 0x0022},
    {RegisterStep::Change, 0x404108, 0xF0000000, 0},
    {RegisterStep::Change, 0x404140, 0x00C00000, 0x00400000},
    {RegisterStep::Set, 0x40410C, 0, 0},
    {RegisterStep::Change, 0x404140, 0x3F000000, 0x15000000},
    {RegisterStep::Change, 0x404144, 0x3FF, 0x155},
    {RegisterStep::Set, 0x404110, 0, 0},
    {RegisterStep::Change, 0x404144, 0x03FFFC00, 0x01555400},
    {RegisterStep::Set, 0x404114, 0, 0},
    {RegisterStep::Change, 0x404144, 0x3C000000, 0x14000000},
    {RegisterStep::Change, 0x404148, 0xFFF, 0x555},
    {RegisterStep::Set, 0x404118, 0, 0},
    {RegisterStep::Change, 0x404148, 0x0FFFF000, 0x05555000},
    {RegisterStep::Set, 0x40411C, 0, 0},
    {RegisterStep::Change, 0x404148, 0x30000000, 0x10000000},
    {RegisterStep::Change, 0x40414C, 0x3FFF, 0x1555},
    {RegisterStep::Set, 0x404120, 0, 0},
    {RegisterStep::Change, 0x40414C, 0x3FFF0000, 0x15550000},
    {RegisterStep::Set, 0x404124, 0, 0},
    {RegisterStep::Change, 0x404150, 0x300F, 0x1005},
    {RegisterStep::Set, 0x404128, 0, 0},
    {RegisterStep::Change, 0x404150, 0x33F00000, 0x11500000},
    {RegisterStep::Change, 0x404154, 0x3, 0x1},
    {RegisterStep::Set, 0x40412C, 0, 0},
    {RegisterStep::Change, 0x404154, 0x3FFFC, 0x15554},
    {RegisterStep::Set, 0x404130, 0, 0x2020000},
    {RegisterStep::Change, 0x404154, 0x3FFC0000, 0x15540000},
    {RegisterStep::Change, 0x404158, 0xF, 0x5},
    {RegisterStep::Low16, 0x404134, 0, 0x0112},
    {RegisterStep::Change, 0x404158, 0x3F0, 0x150},
    {RegisterStep::Change, 0x404108, 0x00FF0000, 0x00110000},
};

// Order counts, also for registers that appear twice: 0x4E04E8 first gains 0xC and near the end
// 0x3, so the second write must still carry the bits of the first.
const std::vector<RegisterStep> kPads = {
    {RegisterStep::Change, 0x4E04E8, 0, 0xC},   {RegisterStep::Set, 0x4E04F0, 0, 0},
    {RegisterStep::Set, 0x4D1870, 0, 1},        {RegisterStep::Set, 0x4E03FC, 0, 0},
    {RegisterStep::Change, 0x4E0098, 0, 0x401}, {RegisterStep::Set, 0x4D18B8, 0, 1},
    {RegisterStep::Set, 0x4E059C, 0, 0},        {RegisterStep::Change, 0x4E0094, 0, 0x401},
    {RegisterStep::Set, 0x4D18C0, 0, 1},        {RegisterStep::Set, 0x4E05A4, 0, 1},
    {RegisterStep::Set, 0x4E05AC, 0, 0},        {RegisterStep::Change, 0x4E0090, 0, 0x401},
    {RegisterStep::Set, 0x4D1868, 0, 1},        {RegisterStep::Set, 0x4E03F4, 0, 0},
    {RegisterStep::Change, 0x4E008C, 0, 0x401}, {RegisterStep::Set, 0x4D18E8, 0, 1},
    {RegisterStep::Set, 0x4E047C, 0, 0},        {RegisterStep::Change, 0x4E00E0, 0, 0x401},
    {RegisterStep::Set, 0x4E0474, 0, 1},        {RegisterStep::Set, 0x4D18F0, 0, 1},
    {RegisterStep::Change, 0x4E0420, 0xC, 0},   {RegisterStep::Change, 0x4E0160, 0, 0x401},
    {RegisterStep::Set, 0x4D18F8, 0, 1},        {RegisterStep::Set, 0x4E0560, 0, 0},
    {RegisterStep::Change, 0x4E040C, 0, 0x3},   {RegisterStep::Change, 0x4E0414, 0xF, 0},
    {RegisterStep::Change, 0x4E0420, 0x3, 0},   {RegisterStep::Set, 0x4D18E0, 0, 1},
    {RegisterStep::Set, 0x4E03B0, 0, 0},        {RegisterStep::Set, 0x4E03BC, 0, 0},
    {RegisterStep::Set, 0x4E03C4, 0, 0},        {RegisterStep::Set, 0x4E057C, 0, 0},
    {RegisterStep::Change, 0x4E04E8, 0, 0x3},   {RegisterStep::Change, 0x4E01A0, 0, 0x401},
    {RegisterStep::Change, 0x4E01A4, 0, 0x401}, {RegisterStep::Change, 0x4E01A8, 0, 0x401},
};

// Reads at most 4096 bytes. A failed read marks the test as failed but still returns, with the
// path in the message.
std::string readProc(const std::string& path)
{
    std::string out;
    EXPECT_TRUE(kmodhost::readFile(path, 4096, out)) << path;
    return out;
}

TEST_F(OemStartup, VersionTextComesFromTheIdentityBytes)
{
    poke(kAll, 0xDF87C, {0x21});
    // Eight bytes are stored but the ESN shows the first six; 0x66 and 0x77 must not appear. The
    // revision byte 0x21 is printed by its hex digits as 2.1.
    poke(kAll, 0xDF890, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    start();
    EXPECT_STREQ("ManufacturerID:100\nModel:Q600\nSubModel:Q600\nDriverVersion:Tremon\nHardwareRevisionID:2.1\n"
                 "CDICommonVersion:v5b0002\nESN:001122334455\n",
                 tremon_core_version_text());
    EXPECT_EQ("type:Q600\n", readProc("/proc/manufacturer/info/board"));
}

TEST_F(OemStartup, VersionTextIsZeroWithoutTheWholeFlash)
{
    // Replaces the table made by SetUp with one that has no "all" partition. Startup must still
    // succeed and print zeros for the identity.
    ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), {FlashSim::Partition("other", kImageSize)}));
    start();
    const std::string text = tremon_core_version_text();
    EXPECT_NE(std::string::npos, text.find("HardwareRevisionID:0.0\n")) << text;
    EXPECT_NE(std::string::npos, text.find("ESN:000000000000\n")) << text;
}

TEST_F(OemStartup, RegisterWritesFollowTheBoardSequences)
{
    // Every read-modify-write target starts with bits set on both sides of
    // its mask, so that a wrong mask shows.
    std::map<uint32_t, uint32_t> registers;
    // Seeds each register that is read before it is written, once, with the same value in the
    // local map and in the simulator. The two must agree, or the prediction below would start from
    // a different state. Plain Set targets need no seed, as their old value does not matter.
    for (const auto* steps : {&kPinmux, &kPads})
        for (const RegisterStep& s : *steps)
            if (s.kind != RegisterStep::Set && !registers.count(s.address)) {
                registers[s.address] = 0xA5A5A5A5u;
                kmodhost::chip::setRegister(s.address, 0xA5A5A5A5u);
            }
    start();

    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (const auto* steps : {&kPinmux, &kPads}) {
        for (const RegisterStep& s : *steps) {
            // A reference into the map, so that each step works on the result of the step before
            // it for the same register.
            uint32_t& r = registers[s.address];
            if (s.kind == RegisterStep::Set)
                r = s.value;
            else if (s.kind == RegisterStep::Change)
                r = (r & ~s.mask) | s.value;
            else
                r = (r & 0xFFFF0000u) | s.value;
            expected.emplace_back(s.address, r);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> logged;
    for (const auto& w : kmodhost::chip::registerLog())
        logged.emplace_back(w.address, w.value);
    // Comparing whole sequences catches a missing, additional or reordered write as well as a
    // wrong value.
    EXPECT_EQ(expected, logged);
}

TEST_F(OemStartup, UnconnectedPinsAreDrivenLow)
{
    start();
    // Pins opened as push-pull outputs at 0, grouped by line type. A set counts a pin once even if
    // it was opened more than once.
    std::map<int, std::set<unsigned>> low;
    for (const LineOpen& o : kmodhost::chip::lineOpens())
        if (o.mode == CHIP_GPIO_MODE_PUSH_PULL && o.value == 0)
            low[o.type].insert(o.pin);
    EXPECT_EQ((std::set<unsigned>{0, 1, 2, 4, 5, 6, 7, 8, 10, 14, 15}), low[CHIP_GPIO_TYPE_AON]);
    EXPECT_EQ((std::set<unsigned>{2, 3}), low[CHIP_GPIO_TYPE_AON_SPECIAL]);
    // 61 unconnected standard pins, and the board's own three that start low
    // (the radio's reset and the two MoCA LEDs).
    EXPECT_EQ(64u, low[CHIP_GPIO_TYPE_STANDARD].size());
    // 98, 43 and 42 are the board's own three lines; the others are samples of the unconnected
    // pins.
    for (unsigned pin : {98u, 43u, 42u, 5u, 17u, 19u, 50u, 82u, 115u})
        EXPECT_TRUE(low[CHIP_GPIO_TYPE_STANDARD].count(pin)) << pin;
    // These lines must not be driven low at startup. 103, for one, is the radio's interrupt input.
    for (unsigned pin : {18u, 41u, 103u})
        EXPECT_FALSE(low[CHIP_GPIO_TYPE_STANDARD].count(pin)) << pin;
    // The level has to stay low although the line has been closed again, as the next check shows.
    EXPECT_EQ(0, kmodhost::chip::lineLevel(CHIP_GPIO_TYPE_STANDARD, 44));
    // Only the lines the board keeps stay open.
    EXPECT_FALSE(kmodhost::chip::lineOpen(CHIP_GPIO_TYPE_STANDARD, 44));
    EXPECT_TRUE(kmodhost::chip::lineOpen(CHIP_GPIO_TYPE_STANDARD, 103));
    EXPECT_FALSE(kmodhost::chip::lineOpen(CHIP_GPIO_TYPE_AON, 11));
}

TEST_F(OemStartup, ControllersAndVideoDacsAreSetUp)
{
    kmodhost::chip::setI2cControllers(0x7);   // controller 3 missing
    start();
    // The mask 0x7 has bits 0 to 2 set, so three controllers get their clock rates and the absent
    // fourth must not make startup fail.
    EXPECT_EQ(100000u, kmodhost::chip::i2cClockRate(0));
    EXPECT_EQ(400000u, kmodhost::chip::i2cClockRate(1));
    EXPECT_EQ(400000u, kmodhost::chip::i2cClockRate(2));
    std::vector<std::string> dacs;
    // rfind() with position 0 tests for a prefix, which keeps just the video DAC calls, in the
    // order they were made.
    for (const std::string& call : kmodhost::chip::calls())
        if (call.rfind("composite", 0) == 0 || call.rfind("component", 0) == 0)
            dacs.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"composite 0", "component 0 0 0", "composite 1", "component 1 3 2"}), dacs);
}

TEST_F(OemStartup, PowerPropertiesComeFromTheVoltageStatus)
{
    // The three arguments come back as the texts 987, Yes and No.
    kmodhost::chip::setVoltageStatus(987, true, false);
    start();
    auto power = openNode("/dev/vaz/power");
    ASSERT_TRUE(power);
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"CoreVoltage", "987"},
        {"InitialVoltageAdjust", "Yes"},
        {"TrackingVoltageAdjust", "No"},
        {"FanSpeed", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        PowerProperty_cdi property{c.name, nullptr, 0};
        ASSERT_EQ(0, power->ioctl(POWER_GET_PROPERTY, reinterpret_cast<unsigned long>(&property))) << c.name;
        ASSERT_NE(nullptr, property.value);
        EXPECT_STREQ(c.value, property.value) << c.name;
    }
    // A name that never ends within the room is refused, not read past.
    std::string longName(200, 'x');
    PowerProperty_cdi property{longName.c_str(), nullptr, 0};
    EXPECT_EQ(-EINVAL, power->ioctl(POWER_GET_PROPERTY, reinterpret_cast<unsigned long>(&property)));
}

TEST_F(OemStartup, SelfTestAndCpuResetTables)
{
    start();
    const auto* selftest = static_cast<const selftest_ops*>(tremon_core_implementor(CDI_CLASS_SELFTEST));
    ASSERT_NE(nullptr, selftest);
    uint8_t caps = 0;
    // The operation tables are called directly through the pointers registered for each class,
    // without a device node.
    EXPECT_EQ(0, selftest->get_caps(0, &caps));
    EXPECT_EQ(1, caps);

    const auto* reset = static_cast<const cpu_reset_ops*>(tremon_core_implementor(CDI_CLASS_CPU_RESET));
    ASSERT_NE(nullptr, reset);
    EXPECT_EQ(0, reset->wdog_start(5000));
    EXPECT_EQ(0, reset->wdog_kick());
    // Makes the reset call return, so the test can see that the chip's error is passed on
    // unchanged.
    kmodhost::chip::setCpuResetResult(-EIO);
    EXPECT_EQ(-EIO, reset->reset(3));
    const std::vector<std::string> calls = kmodhost::chip::calls();
    // cpu_reset_init comes from startup, before any call through the table.
    const std::vector<std::string> expected{"cpu_reset_init", "wdog_start 5000", "wdog_kick", "reset 3"};
    std::vector<std::string> resetCalls;
    for (const std::string& c : calls)
        if (c.rfind("cpu_", 0) == 0 || c.rfind("wdog", 0) == 0 || c.rfind("reset", 0) == 0)
            resetCalls.push_back(c);
    EXPECT_EQ(expected, resetCalls);
}

TEST_F(OemStartup, FailedStartIsReportedAndUndone)
{
    load();
    // Someone else holds the board entry's place: phase B cannot finish.
    bos_proc_obj* squatter = nullptr;
    const bos_proc_oem_desc desc = {"/proc/manufacturer/info/board", nullptr, nullptr, nullptr};
    // Two entries cannot share one path, so the module's own attempt to create this one must fail
    // partway through startup.
    ASSERT_EQ(0, bos_proc_oem_create(&desc, &squatter));
    // Called directly because start() asserts success. As mStarted stays false, TearDown will not
    // call tremon_oem_exit(), and the failed start has to undo its own work.
    EXPECT_GT(0, tremon_oem_init());
    EXPECT_FALSE(kmodhost::exists("/proc/manufacturer/info/brdrev"));
    EXPECT_FALSE(kmodhost::exists("/dev/vaz/fpindicator"));
    EXPECT_FALSE(kmodhost::chip::lineOpen(CHIP_GPIO_TYPE_STANDARD, 103));
    // The test made this entry, so the module's cleanup does not cover it.
    bos_proc_oem_destroy(squatter);
}

} // namespace
