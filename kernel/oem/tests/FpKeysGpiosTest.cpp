/*
 * Drives the simulated input lines of the board and checks what comes out: key words on the keypad
 * node, the key mask and board revision in proc, and video-detect events in the core. Time moves
 * by calls of advance, in milliseconds, so the debounce and settle delays can be tested to the
 * exact step. Each test starts the module itself, since some need line levels or key presses in
 * place before the start or before the keypad is opened.
 */
#include "OemBox.h"

#include "chip_kernel.h"

#include "cdi/cdi_userinput.h"

#include <thread>

using namespace oem_test;

namespace {

class FpKeysGpios : public OemBox
{
protected:
    // The argument is the line's level, and the key pulls it low: 0 presses and 1 releases.
    void press(int level)
    {
        kmodhost::chip::setLineLevel(kAon, kKeyPin, level);
        kmodhost::settle();
    }

    // The key words waiting on the keypad node, taken.
    static std::vector<uint32_t> words(kmodhost::UserFile& keypad)
    {
        std::vector<uint32_t> out;
        // Polls with no timeout, so an empty keypad ends the loop instead of blocking in read.
        // Each read takes up to eight words and returns bytes, hence the division by 4.
        while (keypad.poll(0x1 /* POLLIN */, 0) > 0) {
            uint32_t word[8];
            const long n = keypad.read(word, sizeof word);
            if (n <= 0)
                break;
            out.insert(out.end(), word, word + n / 4);
        }
        return out;
    }

    static std::string keys()
    {
        std::string out;
        EXPECT_TRUE(kmodhost::readFile("/proc/manufacturer/fp/keys", 4096, out));
        return out;
    }
};

TEST_F(FpKeysGpios, HeldKeyGivesOnePressAndOneRelease)
{
    start();
    auto keypad = openNode("/dev/vaz/userinputfp");
    ASSERT_TRUE(keypad);
    uint32_t mode = USER_INPUT_MODE_KEY_WORDS;
    EXPECT_EQ(0, keypad->ioctl(USER_INPUT_CONFIGURE, reinterpret_cast<unsigned long>(&mode)));

    press(0);
    EXPECT_TRUE(words(*keypad).empty());   // not before the second reading
    advance(50);
    EXPECT_EQ("800\n", keys());
    uint32_t status = 0;
    EXPECT_EQ(0, keypad->ioctl(USER_INPUT_GET_FP_BUTTON_STATUS, reinterpret_cast<unsigned long>(&status)));
    EXPECT_EQ(0x800u, status);
    // Raw key 0x800 translates to 0xE000, and the press adds 0x10000.
    EXPECT_EQ(std::vector<uint32_t>{0x1E000}, words(*keypad));

    advance(1000);   // held: nothing more
    EXPECT_TRUE(words(*keypad).empty());

    press(1);
    advance(50);
    EXPECT_EQ("000\n", keys());
    UserInputKeyEvent_cdi events[4] = {};
    // Offers room for four events and gets the number filled in back in count. The press was
    // already taken by words above, so only the release is left.
    UserInputKeyEvents_cdi batch{4, events};
    EXPECT_EQ(0, keypad->ioctl(USER_INPUT_GET_KEY_EVENTS, reinterpret_cast<unsigned long>(&batch)));
    ASSERT_EQ(1u, batch.count);
    EXPECT_EQ(0xE000u, events[0].key);
}

TEST_F(FpKeysGpios, BounceShorterThanTheDebounceIsIgnored)
{
    start();
    auto keypad = openNode("/dev/vaz/userinputfp");
    ASSERT_TRUE(keypad);
    press(0);
    // The key is up again after 20 ms, before the second reading at 50 ms could confirm it; the
    // later 80 ms show that nothing comes afterwards.
    advance(20);
    press(1);
    advance(30);
    advance(50);
    EXPECT_EQ("000\n", keys());
    EXPECT_TRUE(words(*keypad).empty());
}

TEST_F(FpKeysGpios, PressWithoutKeypadQueuesNothing)
{
    start();
    press(0);
    advance(50);
    EXPECT_EQ("800\n", keys());
    // Opening the node is what registers the keypad for key data, so the press before it was never
    // queued.
    auto keypad = openNode("/dev/vaz/userinputfp");
    ASSERT_TRUE(keypad);
    EXPECT_TRUE(words(*keypad).empty());
    // The key is down without the keypad knowing: its release is not told
    // either, and the next press is.
    press(1);
    advance(50);
    EXPECT_TRUE(words(*keypad).empty());
    press(0);
    advance(50);
    EXPECT_EQ(std::vector<uint32_t>{0x1E000}, words(*keypad));
}

TEST_F(FpKeysGpios, ReadWaitsForAKey)
{
    start();
    auto keypad = openNode("/dev/vaz/userinputfp");
    ASSERT_TRUE(keypad);
    uint32_t word = 0;
    long got = 0;
    // The order of reader and press does not matter: a read that comes first waits, and a press
    // that comes first stays queued on the open keypad.
    std::thread reader([&] { got = keypad->read(&word, sizeof word); });
    press(0);
    advance(50);
    reader.join();
    EXPECT_EQ(4, got);
    EXPECT_EQ(0x1E000u, word);
    // Two bytes cannot hold a key word.
    EXPECT_EQ(-EINVAL, keypad->read(&word, 2));
}

TEST_F(FpKeysGpios, BoardRevisionFromThreePins)
{
    load();
    // The three levels form a binary number with pin 2 as its highest bit: 1, 0, 1 reads as 5.
    const struct {
        int bit2, bit1, bit0;
        const char* text;
    } cases[] = {{1, 0, 1, "5\n"}, {0, 1, 0, "2\n"}, {1, 1, 1, "7\n"}, {0, 0, 0, "0\n"}};
    for (const auto& c : cases) {
        // The levels must be in place before tremon_oem_init, which reads the pins; that is why
        // this test uses load and runs the start and exit once per case.
        kmodhost::chip::setLineLevel(kStd, 2, c.bit2);
        kmodhost::chip::setLineLevel(kStd, 1, c.bit1);
        kmodhost::chip::setLineLevel(kStd, 0, c.bit0);
        ASSERT_EQ(0, tremon_oem_init());
        std::string text;
        EXPECT_TRUE(kmodhost::readFile("/proc/manufacturer/info/brdrev", 4096, text));
        EXPECT_EQ(c.text, text);
        // The revision pins are read once and let go.
        EXPECT_FALSE(kmodhost::chip::lineOpen(kStd, 2));
        tremon_oem_exit();
    }
}

TEST_F(FpKeysGpios, VideoDetectReadsOnceAfterTheLineSettles)
{
    start();
    // The composite cable seen at start-up reaches the core once it listens.
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), dacEvents());
    // Clears the start-up event, so that the later checks see only what the edges below cause.
    tremon_core_clear_dac_events();

    // The first edge, at 0 ms. The edges at 100 and 150 ms do not extend the wait: 100 + 50 + 100
    // + 749 makes 999 ms with no event yet, and one more millisecond brings it.
    kmodhost::chip::setLineLevel(kAon, kVideoDetectPin, 0);
    kmodhost::settle();
    advance(100);
    kmodhost::chip::setLineLevel(kAon, kVideoDetectPin, 1);
    advance(50);
    kmodhost::chip::setLineLevel(kAon, kVideoDetectPin, 0);
    advance(100);   // the line is looked at again from here
    advance(749);
    EXPECT_TRUE(dacEvents().empty());
    advance(1);   // 1000 ms after the first edge
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), dacEvents());
    advance(3000);
    // Still the single pair from above: the bouncing edges led to one event, not one each.
    EXPECT_EQ(2u, dacEvents().size());
    EXPECT_EQ(CHIP_GPIO_IRQ_BOTH_EDGES, kmodhost::chip::lineIrqMode(kAon, kVideoDetectPin));
}

} // namespace
