/*
 * Key presses from scripted remotes go in at the simulated radio, and the tests check the records
 * that come out of the key node. The fixture opens the control node, pairs three remotes, then
 * opens and configures the key node. After that, press() injects one remote command and lets the
 * kernel side settle, and keys() drains what has been queued, so each check sees just the records
 * since the last drain. Held-key repeats depend on the simulated clock, moved by advance(). Vendor
 * frames are tried twice: directly against the decoder, and through the node.
 */
#include "Rf4ceBox.h"

using namespace oem_test;

extern "C" {
// Declared by hand for the C function below, so field order and widths must stay equal to the
// definition it is linked with.
struct rf4ce_vendor_key {
    uint16_t code;
    uint8_t state;
};
// Gives the number of keys decoded into the array, or -1 when the frame is refused; max is the
// room in keys, not in bytes.
int UAPI_getKeyCodesFromVendorFrame(const uint8_t* payload, uint32_t length, rf4ce_vendor_key* keys, uint32_t max);
}

namespace {

// One record as the node delivers it. In these tests state 2 is a press, 1 a release and 3 a
// repeat.
struct Key {
    uint16_t index, code, state;
    bool operator==(const Key& o) const { return index == o.index && code == o.code && state == o.state; }
};

std::ostream& operator<<(std::ostream& out, const Key& k)
{
    // The code is shown in hex to match the expectations; std::dec puts the stream back, or the
    // state and later output would be hex too.
    return out << "{" << k.index << ", 0x" << std::hex << k.code << std::dec << ", " << k.state << "}";
}

class Rf4ceKeyInput : public Rf4ceBox
{
protected:
    // Control open, three remotes paired (indexes 0 to 2), the key node
    // open and configured.
    void openKeys(uint32_t autoRepeat)
    {
        openControl();
        // pair() returns the event word, so the pairing event has to be subscribed to before the
        // first remote is offered.
        ASSERT_EQ(0, ctl(RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x1u));
        for (uint64_t remote : {kRemoteA, kRemoteB, kRemoteC})
            ASSERT_EQ(0x1u, pair(remote));
        ASSERT_EQ(0, kmodhost::UserFile::open("/dev/vaz/rf4ce/zrcinput", kmodhost::UserFile::kReadWrite, mKeys));
        const uint32_t configure[2] = {2, autoRepeat};
        ASSERT_EQ(0, mKeys->ioctl(RF4CE_ZRC_INPUT_CONFIGURE, reinterpret_cast<unsigned long>(configure)));
    }

    void press(uint8_t index, uint8_t action, uint8_t command)
    {
        ASSERT_TRUE(rf::zrcKey(index, action, command));
        // Without settling, a following keys() could read before the key has been handled.
        kmodhost::settle();
    }

    std::vector<Key> keys()
    {
        // Room for 64 records of three 16-bit words, 6 bytes each. A 12-byte read gives records at
        // words 0 and 3. An empty queue must read as 0 bytes, and a negative result fails the
        // check and yields an empty list.
        uint16_t words[3 * 64];
        const long n = mKeys->read(words, sizeof words);
        EXPECT_GE(n, 0);
        EXPECT_EQ(0, n % 6);
        std::vector<Key> out;
        for (long i = 0; i + 6 <= n; i += 6)
            out.push_back({words[i / 2], words[i / 2 + 1], words[i / 2 + 2]});
        return out;
    }
};

TEST_F(Rf4ceKeyInput, PressAndReleaseWithoutRepeat)
{
    openKeys(0);
    press(2, GP_ZRC_ACTION_PRESSED, 0x21);
    press(2, GP_ZRC_ACTION_REPEATED, 0x21);   // the remote's own repeats are not passed on
    press(2, GP_ZRC_ACTION_RELEASED, 0x21);
    EXPECT_EQ((std::vector<Key>{{2, 0xE301, 2}, {2, 0xE301, 1}}), keys());

    // Another key pressed while one is held lets go of the held one first;
    // a release of a key that is not the held one is ignored.
    press(0, GP_ZRC_ACTION_PRESSED, 0x01);
    press(0, GP_ZRC_ACTION_PRESSED, 0x02);
    press(0, GP_ZRC_ACTION_RELEASED, 0x01);
    press(0, GP_ZRC_ACTION_RELEASED, 0x02);
    press(1, GP_ZRC_ACTION_PRESSED, 0x7F);   // no key of its own
    // The five calls add 1, 2, 0, 1 and 1 records: the second press brings a release with it, and
    // the release of 0x01 comes when 0x02 is already the held key.
    EXPECT_EQ((std::vector<Key>{{0, 0xE100, 2}, {0, 0xE100, 1}, {0, 0xE101, 2}, {0, 0xE101, 1}, {1, 0xE011, 2}}),
              keys());

    std::string text;
    // Keys available is False only because keys() has just emptied the queue.
    ASSERT_TRUE(kmodhost::readFile("/proc/tremon/cdi/gprf4ce_zrcinput/0/status", 4096, text));
    EXPECT_EQ("\nrf4ce zrcinput:\n Keys available False \n", text);
}

TEST_F(Rf4ceKeyInput, AHeldKeyRepeatsEveryIntervalUntilReleased)
{
    openKeys(1);
    const uint32_t interval = 100;
    ASSERT_EQ(0, mKeys->ioctl(RF4CE_ZRC_INPUT_SET_ATTRIBUTES, reinterpret_cast<unsigned long>(&interval)));
    press(1, GP_ZRC_ACTION_PRESSED, 0x00);
    // Takes the press out of the queue, so the loop below should meet nothing but repeats.
    EXPECT_EQ((std::vector<Key>{{1, 0xE001, 2}}), keys());
    std::vector<uint64_t> repeats;
    // Steps of 1 ms give each repeat its own time; one large step would deliver them together and
    // hide the spacing.
    for (uint64_t t = 1; t <= 1000; ++t) {
        advance(1);
        for (const Key& k : keys()) {
            EXPECT_EQ((Key{1, 0xE001, 3}), k);
            repeats.push_back(t);
        }
    }
    // At 100 ms, 1000 ms hold at most ten repeats; the lower bound leaves room for late ones. The
    // gaps are measured between repeats, so the delay from the press to the first is not checked.
    ASSERT_GE(repeats.size(), 8u);
    ASSERT_LE(repeats.size(), 10u);
    for (size_t i = 1; i < repeats.size(); ++i) {
        EXPECT_GE(repeats[i] - repeats[i - 1], 90u);
        EXPECT_LE(repeats[i] - repeats[i - 1], 110u);
    }
    press(1, GP_ZRC_ACTION_RELEASED, 0x00);
    EXPECT_EQ((std::vector<Key>{{1, 0xE001, 1}}), keys());
    // Five intervals long, enough for a repeat timer that outlived the release to show itself.
    advance(500);
    EXPECT_TRUE(keys().empty());
    // The interval is kept in the stack's block 4, lowest byte first.
    EXPECT_EQ((std::vector<uint8_t>{100, 0, 0, 0}), rf::nvmBlock(4, 4));
}

TEST_F(Rf4ceKeyInput, RequestsAndRefusals)
{
    openControl();
    ASSERT_EQ(0, kmodhost::UserFile::open("/dev/vaz/rf4ce/zrcinput", kmodhost::UserFile::kReadWrite, mKeys));
    uint16_t words[3];
    EXPECT_EQ(-1, mKeys->read(words, sizeof words));   // not configured yet

    const uint32_t refused[] = {40, 49, 201};
    for (uint32_t v : refused) {
        SCOPED_TRACE(v);
        EXPECT_EQ(-EINVAL, mKeys->ioctl(RF4CE_ZRC_INPUT_SET_ATTRIBUTES, reinterpret_cast<unsigned long>(&v)));
    }
    // Still 100 after the three refusals: a refused value leaves the interval as it was.
    uint32_t interval = 0;
    EXPECT_EQ(0, mKeys->ioctl(RF4CE_ZRC_INPUT_GET_ATTRIBUTES, reinterpret_cast<unsigned long>(&interval)));
    EXPECT_EQ(100u, interval);
    EXPECT_EQ(-EINVAL, mKeys->ioctl(RF4CE_ZRC_INPUT_GET_ATTRIBUTES, 0ul));
    EXPECT_EQ(-ENOTTY, mKeys->ioctl(0x4004622Fu, 0ul));
    uint32_t versions = 0;
    EXPECT_EQ(0, mKeys->ioctl(RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS, reinterpret_cast<unsigned long>(&versions)));
    EXPECT_EQ(1u, versions);
    uint32_t* caps = reinterpret_cast<uint32_t*>(low(8));
    const uint32_t good[3] = {1, lowAddress(caps), 8};
    EXPECT_EQ(0, mKeys->ioctl(RF4CE_ZRC_INPUT_GET_CAPS_EX, reinterpret_cast<unsigned long>(good)));
    EXPECT_EQ(2u, caps[0]);
    EXPECT_EQ(1u, caps[1]);
    // The answer is two 32-bit words, so 7 bytes is one too few.
    const uint32_t small[3] = {1, lowAddress(caps), 7};
    EXPECT_EQ(-EINVAL, mKeys->ioctl(RF4CE_ZRC_INPUT_GET_CAPS_EX, reinterpret_cast<unsigned long>(small)));

    // A stored interval out of range is put back to 100 on the next start.
    mKeys.reset();
    mControl.reset();
    // Written while both nodes are closed, so that the start caused by opening the control node
    // finds 20 there. The key node is not needed for the repair.
    rf::setNvmBlock(4, {20, 0, 0, 0});
    ASSERT_EQ(0, kmodhost::UserFile::open("/dev/vaz/rf4ce/control", kmodhost::UserFile::kReadWrite, mControl));
    EXPECT_EQ((std::vector<uint8_t>{100, 0, 0, 0}), rf::nvmBlock(4, 4));
}

TEST_F(Rf4ceKeyInput, VendorFrameKeys)
{
    // After four leading bytes each key takes two. The top two bits of the second give the state
    // less one, and the next two the page: 0x62 is 01 10 0010, so state 2 on page 2. An empty key
    // list means that only the result is compared.
    const struct {
        std::vector<uint8_t> payload;
        int result;
        std::vector<std::pair<uint16_t, uint8_t>> keys;
    } cases[] = {
        {{0x00, 0x99, '!', 'A', 0x1E, 0x10}, 1, {{0xEF02, 1}}},
        {{0x00, 0x99, '!', 'A', 0x1E, 0xD0}, -1, {}},                               // state bits 3
        {{0x00, 0x99, '!', 'A', 0x2A, 0x62, 0x40, 0x20}, 2, {{0xE522, 2}, {0xEF0B, 1}}},
        {{0x00, 0x99, '!', 'B', 0x1E, 0x10}, -1, {}},                               // marker
        {{0x01, 0x99, '!', 'A', 0x1E, 0x10}, -1, {}},
        {{0x00, 0x99, '!', 'A', 0x1E}, -1, {}},                                     // too short
        {{0x00, 0x99, '!', 'A', 0x1E, 0x30}, -1, {}},                               // page 3
        {{0x00, 0x99, '!', 'A', 0x1D, 0x10}, -1, {}},                               // no such code
        {{0x00, 0x99, '!', 'A', 0x1E, 0x10, 0x1E, 0x10, 0x1E, 0x10, 0x1E, 0x10}, 4, {}},
        {{0x00, 0x99, '!', 'A', 0x1E, 0x10, 0x1E, 0x10, 0x1E, 0x10, 0x1E, 0x10, 0x1E, 0x10}, -1, {}},  // above 2 x (4 + 3)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload));
        rf4ce_vendor_key found[4] = {};
        EXPECT_EQ(c.result, UAPI_getKeyCodesFromVendorFrame(c.payload.data(), static_cast<uint32_t>(c.payload.size()),
                                                            found, 4));
        for (size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(c.keys[i].first, found[i].code);
            EXPECT_EQ(c.keys[i].second, found[i].state);
        }
    }
    rf4ce_vendor_key one[1];
    const uint8_t ok[] = {0x00, 0x99, '!', 'A', 0x1E, 0x10};
    // A valid frame is refused as well when there is no room for any key.
    EXPECT_EQ(-1, UAPI_getKeyCodesFromVendorFrame(ok, sizeof ok, one, 0));

    // On the node: the keys, and the frame still queued as a vendor frame.
    openKeys(0);
    ASSERT_EQ(0, ctl(RF4CE_CTRL_SUBSCRIBE_EVENTS, 0x20u));
    // The two frames differ only in the state bits: 0x50 has 01 on top and gives state 2, 0x10 has
    // 00 and gives state 1, both for key 0xEF02.
    ASSERT_TRUE(rf::frame(0, 0xC0, 0x10EF, GP_RF4CE_RX_VENDOR_SPECIFIC, 0x80, {0x00, 0x99, '!', 'A', 0x1E, 0x50}));
    ASSERT_TRUE(rf::frame(0, 0xC0, 0x10EF, GP_RF4CE_RX_VENDOR_SPECIFIC, 0x80, {0x00, 0x99, '!', 'A', 0x1E, 0x10}));
    kmodhost::settle();
    EXPECT_EQ((std::vector<Key>{{0, 0xEF02, 2}, {0, 0xEF02, 1}}), keys());
    // Reading the keys has not used up the vendor frames; their event is still reported on the
    // control node.
    EXPECT_EQ(0x20u, events());
}

} // namespace
