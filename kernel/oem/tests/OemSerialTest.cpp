/*
 * Drives the oem_serial character device as its user would: bytes written to the node are
 * commands, and the answers are read back from a queue on the same node. The four-byte entry
 * sequence has to come first; after it, 0xFA 0xE0 and a subcommand start an exchange, which ends
 * with a result byte or, after 100 ms of silence, with a timeout answer. Time is simulated and
 * moves when a test calls advance(). The ping test also needs a real network peer, so it builds
 * one in a second network namespace.
 */
#include "OemBox.h"

#include "chip_kernel.h"

#include "pavotest/Eventually.h"
#include "pavotest/ForkEndingWithTest.h"
#include "pavotest/Prerequisite.h"

#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace oem_test;
using Bytes = std::vector<uint8_t>;

namespace {

// The bytes that open command mode. They are answered with 0xF0 0xF4 once the last one has
// arrived.
const Bytes kEntry{0xC3, 0x3C, 0x5A, 0xA5};

class OemSerial : public OemBox
{
protected:
    void SetUp() override
    {
        OemBox::SetUp();
        // Flash bytes, lock status and board lines are all put in place before start(), so the
        // module finds them from the beginning.
        poke(kAll, 0xDF87C, {0x21});
        poke(kAll, 0xDF890, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
        familyOneChip(0xB4);
        // Board revision 5.
        kmodhost::chip::setLineLevel(kStd, 2, 1);
        // Pins 2 and 0 are high, matching revision 5 as binary 101.
        kmodhost::chip::setLineLevel(kStd, 0, 1);
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be looked for here before the module is started.
        if (HasFailure())
            return;
        start();
        mChannel = open();
    }

    void TearDown() override
    {
        // The channel is closed first because the base TearDown unloads the module behind it.
        mChannel.reset();
        OemBox::TearDown();
    }

    // The major number is looked up by name, as it is not fixed here. Without a result pointer the
    // open must succeed; with one, the caller gets the code and judges it.
    static std::unique_ptr<kmodhost::UserFile> open(int* result = nullptr)
    {
        const int major = kmodhost::charDeviceMajor("oem_serial");
        EXPECT_GT(major, 0);
        std::unique_ptr<kmodhost::UserFile> file;
        const int r = kmodhost::UserFile::open("/dev/char/" + std::to_string(major) + ":0",
                                               kmodhost::UserFile::kReadWrite, file);
        if (result)
            *result = r;
        else
            EXPECT_EQ(0, r);
        return file;
    }

    // What is queued now, taken.
    Bytes queued()
    {
        Bytes out;
        // Polls without waiting first, because a read of an empty queue would block the test.
        if (mChannel->poll(0x1 /* POLLIN */, 0) > 0) {
            uint8_t buffer[512];
            const long n = mChannel->read(buffer, sizeof buffer);
            if (n > 0)
                out.assign(buffer, buffer + n);
        }
        return out;
    }

    // Expects the whole input to be accepted, so it suits inputs of at most 255 bytes. The answers
    // returned are those already queued when the write comes back; later ones need advance() and
    // queued().
    Bytes send(const Bytes& bytes)
    {
        EXPECT_EQ(static_cast<long>(bytes.size()), mChannel->write(bytes.data(), bytes.size()));
        return queued();
    }

    void enterCommandMode() { ASSERT_EQ((Bytes{0xF0, 0xF4}), send(kEntry)); }

    std::unique_ptr<kmodhost::UserFile> mChannel;
};

TEST_F(OemSerial, EntrySequenceOpensCommandMode)
{
    ASSERT_TRUE(mChannel);
    EXPECT_TRUE(send({0xC3, 0x3C, 0x00, 0xA5}).empty());
    EXPECT_TRUE(send({0xFA}).empty());   // not in command mode: part of nothing
    // The sequence may arrive in pieces.
    EXPECT_TRUE(send({0xC3, 0x3C}).empty());
    EXPECT_EQ((Bytes{0xF0, 0xF4}), send({0x5A, 0xA5}));
    int second = 0;
    // The fixture still holds the first channel, and the device takes one opener at a time.
    EXPECT_FALSE(open(&second));
    EXPECT_EQ(-EBUSY, second);
}

TEST_F(OemSerial, CommandsAnswerInBand)
{
    ASSERT_TRUE(mChannel);
    enterCommandMode();
    // In these answers 0xF0 accepts the 0xFA 0xE0 prefix, 0xF2 accepts a complete subcommand, data
    // may follow, and 0xF4 or 0xF5 ends the exchange as done or failed. 0xF1 and 0xFB turn down
    // input that starts no exchange.
    const struct {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{0xFA, 0xE0, 0x05}, {0xF0, 0xF2, 0x03, 0xF4}},          // locked
        {{0xFA, 0xE0, 0x2A}, {0xF0, 0xF2, 0x21, 0x05, 0xF4}},    // revision byte, board revision
        {{0xFA, 0x12}, {0xF1}},
        {{0x55}, {0xFB}},
        {{0xFA, 0xE0, 0x31, 0x04, 0x01, 0x10}, {0xF0, 0xF2, 0xF5}},
        {{0xFA, 0xE0, 0x31, 0x02, 0x01, 0x10}, {0xF0, 0xF2, 0xF4}},
        {{0xFA, 0xE0, 0xD0}, {0xF0, 0xF2, 0xF4}},                // already locked
        {{0xFA, 0xE0}, {0xF0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, send(c.in)) << ::testing::PrintToString(c.in);
        advance(100);   // whatever was left waiting ends here
        queued();
    }
    EXPECT_EQ(1, kmodhost::chip::lineLevel(CHIP_GPIO_TYPE_STANDARD, 42));   // "mocaw" on
    // 0x10, the last byte of the accepted LED command, arrives as the PWM on-interval of 16.
    EXPECT_EQ(16u, kmodhost::chip::pwm(2).onInterval);
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("exec CTRL_LED\n"));
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("exec READ_LOCK_STATE\n"));

    // 0xAA leaves command mode: 0xFA means nothing until the entry sequence.
    EXPECT_TRUE(send({0xAA}).empty());
    EXPECT_TRUE(send({0xFA, 0xE0, 0x05}).empty());
    enterCommandMode();
}

TEST_F(OemSerial, SilenceEndsAnExchange)
{
    ASSERT_TRUE(mChannel);
    enterCommandMode();
    EXPECT_TRUE(send({0xFA}).empty());
    // The limit is exact: nothing at 99 ms, the answer at 100 ms. A lone 0xFA ends in 0xFB, while
    // an accepted prefix ends in 0xF3.
    advance(99);
    EXPECT_TRUE(queued().empty());
    advance(1);
    EXPECT_EQ((Bytes{0xFB}), queued());

    EXPECT_EQ((Bytes{0xF0}), send({0xFA, 0xE0}));
    advance(100);
    EXPECT_EQ((Bytes{0xF3}), queued());

    // Each parameter byte gives the sender another 100 ms.
    EXPECT_EQ((Bytes{0xF0}), send({0xFA, 0xE0, 0x31}));
    advance(90);
    EXPECT_TRUE(send({0x00}).empty());
    advance(90);
    EXPECT_TRUE(send({0x01}).empty());
    advance(90);
    // By now 270 ms have passed since the subcommand, so a timer that was not restarted by the
    // parameter bytes would have ended the exchange.
    EXPECT_EQ((Bytes{0xF2, 0xF4}), send({0x00}));
    // A finished exchange must leave no timer running that could queue a late 0xF3.
    advance(500);
    EXPECT_TRUE(queued().empty());
    // An unknown subcommand waits for the timer.
    EXPECT_EQ((Bytes{0xF0}), send({0xFA, 0xE0, 0x77}));
    advance(100);
    EXPECT_EQ((Bytes{0xF3}), queued());
}

TEST_F(OemSerial, IdentityFromTheFlash)
{
    ASSERT_TRUE(mChannel);
    // Written after start(), so the replies must come from the flash at the time of the command.
    // Each area has its own values, which shows where a reply byte was taken from.
    poke(kAll, 0xDF914, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    poke(kAll, 0xDF880, {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6});
    poke(kImage0, 156, {'v', '1', '.', '0', '0', '0', '0', '0', '0', '1'});
    poke(kImage0, 223, {'b', 'o', 'o', 't', '0', 'x', 'x', 'x', 'x', 'x'});
    poke(kAll, 0xDF910, {0x10, 0x11, 0x12, 0x13});
    poke(kAll, 0xDF930, {0, 0, 0, 0x33});
    poke(kAll, 0xDF908, {0, 0, 0x88, 0x89});
    enterCommandMode();

    // Fourteen bytes from 0xDF914, six from 0xDF880 and six from 0xDF890, framed by 0xF0 0xF2 and
    // 0xF4.
    Bytes stb{0xF0, 0xF2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
              0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xF4};
    EXPECT_EQ(stb, send({0xFA, 0xE0, 0x2C}));

    const Bytes reply = send({0xFA, 0xE0, 0x2D});
    ASSERT_EQ(2u + 4 + 20 + 2 + 10 + 1, reply.size());
    // The four bytes are not in flash order: 0xDF913, 0xDF911 and 0xDF912 come first, then
    // 0xDF933.
    EXPECT_EQ((Bytes{0xF0, 0xF2, 0x13, 0x11, 0x12, 0x33}), Bytes(reply.begin(), reply.begin() + 6));
    EXPECT_EQ("v1.0000001", std::string(reply.begin() + 6, reply.begin() + 16));
    // These are the third and fourth bytes at 0xDF908. Index 26 follows from two header bytes,
    // four revision bytes and twenty text bytes.
    EXPECT_EQ((Bytes{0x88, 0x89}), Bytes(reply.begin() + 26, reply.begin() + 28));
    EXPECT_EQ("boot0", std::string(reply.begin() + 28, reply.begin() + 33));
    EXPECT_EQ(0xF4, reply.back());
}

// A read takes what it asks for from the front; the rest waits for the next.
TEST_F(OemSerial, AShortReadLeavesTheRestQueued)
{
    ASSERT_TRUE(mChannel);
    enterCommandMode();
    ASSERT_EQ(4, mChannel->write(Bytes{0xFA, 0x12, 0x55, 0x56}.data(), 4));   // F1, FB, FB
    // An empty write is accepted and must not disturb the three queued answers.
    EXPECT_EQ(0, mChannel->write(Bytes{}.data(), 0));
    uint8_t one = 0;
    EXPECT_EQ(1, mChannel->read(&one, 1));
    EXPECT_EQ(0xF1, one);
    // Still readable (a read of an empty queue would wait).
    ASSERT_GT(mChannel->poll(0x1 /* POLLIN */, 0), 0);
    // A copy that fails takes nothing.
    EXPECT_EQ(0, mChannel->read(kmodhost::badUserAddress(), 1));
    ASSERT_GT(mChannel->poll(0x1 /* POLLIN */, 0), 0);
    EXPECT_EQ(1, mChannel->read(&one, 1));
    EXPECT_EQ(0xFB, one);
    EXPECT_EQ((Bytes{0xFB}), queued());
    EXPECT_TRUE(queued().empty());

    // A long write is taken up to 255 bytes.
    Bytes lots(300, 0x55);
    // The rest of a long write is the caller's to send again. Each accepted 0x55 gives one 0xFB,
    // hence 255 answers.
    EXPECT_EQ(255, mChannel->write(lots.data(), lots.size()));
    EXPECT_EQ(255u, queued().size());
    EXPECT_EQ(-EFAULT, mChannel->write(kmodhost::badUserAddress(), 4));

    // A reader waits for the next answer.
    std::atomic<long> got{0};
    uint8_t answer = 0;
    // Either order works: a reader that comes first sleeps until the answer, and one that comes
    // late finds it queued.
    std::thread reader([&] { got = mChannel->read(&answer, 1); });
    EXPECT_EQ(1, mChannel->write(Bytes{0x55}.data(), 1));
    reader.join();
    EXPECT_EQ(1, got.load());
    EXPECT_EQ(0xFB, answer);
}

// The test's thread in a network of its own, with a peer namespace behind a
// veth pair at 10.77.0.2; the pid of the peer's holder, or 0.
pid_t ownNetworkWithPeer(std::string& why)
{
    // unshare() moves just the calling thread, so threads started from it later share the new
    // network. Without the privilege it fails, and the reason goes back through why.
    if (unshare(CLONE_NEWNET) != 0) {
        why = std::string("unshare: ") + strerror(errno);
        return 0;
    }
    const pid_t peer = pavo_test::forkEndingWithTest();
    if (peer == 0) {
        // The child exists to keep the second namespace alive; it sleeps until it is killed.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(1);
        pause();
        _exit(0);
    }
    if (peer < 0) {
        why = "fork failed";
        return 0;
    }
    const std::string p = std::to_string(peer);
    // Waits until the child has left the parent's namespace. Earlier, the pid would still name the
    // parent's own network and v1 would end up on the wrong side.
    pavo_test::eventually([&] {
        return system(("test \"$(readlink /proc/" + p + "/ns/net)\" != \"$(readlink /proc/thread-self/ns/net)\"").c_str()) == 0;
    });
    const std::string script = "ip link set lo up && ip link add v0 type veth peer name v1 netns " + p +
                               " && ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up && nsenter -t " + p +
                               " -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev v1 && ip link set v1 up'";
    // The steps are chained with &&, so one failure fails them all. The peer is then killed and
    // reaped here; on success that is left to the caller.
    if (system(script.c_str()) != 0) {
        why = "the veth pair could not be set up";
        kill(peer, SIGKILL);
        waitpid(peer, nullptr, 0);
        return 0;
    }
    return peer;
}

TEST_F(OemSerial, MocaPingReachesAPeer)
{
    ASSERT_TRUE(mChannel);
    std::string why;
    const pid_t peer = ownNetworkWithPeer(why);
    if (peer == 0)
        PAVO_MISSING_PREREQUISITE(why);
    enterCommandMode();

    const struct {
        Bytes address;
        uint8_t result;
    } cases[] = {{{10, 77, 0, 2}, 0xF4}, {{10, 77, 0, 9}, 0xF5}, {{192, 0, 2, 1}, 0xF5}};
    for (const auto& c : cases) {
        Bytes command{0xFA, 0xE0, 0x06};
        command.insert(command.end(), c.address.begin(), c.address.end());
        std::atomic<int> pid{0};
        std::atomic<bool> done{false};
        // The write does not return until the ping has ended, so it needs its own thread while
        // this one moves the clock.
        std::thread writer([&] {
            pid = kmodhost::currentPid();
            mChannel->write(command.data(), command.size());
            done = true;
        });
        // Each look for the reply comes after a step of the clock; the peer
        // answers on real time meanwhile.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < giveUp) {
            // The clock moves when the writer is asleep, waiting on it. The 20 ms of real time
            // before each step let the peer's reply arrive.
            if (pid && kmodhost::isSleeping(pid)) {
                usleep(20000);
                advance(300);
            } else {
                usleep(1000);
            }
        }
        EXPECT_TRUE(done) << "the ping did not end on time";
        // Reached with work to do when the 60 seconds ran out: up to 6000 ms of simulated time let
        // the writer finish, so that join() returns.
        for (int i = 0; i < 20 && !done; ++i)
            advance(300);   // its looks all run out, so the writer ends
        writer.join();
        EXPECT_EQ((Bytes{0xF0, 0xF2, c.result}), queued()) << ::testing::PrintToString(c.address);
    }
    EXPECT_NE(std::string::npos, kmodhost::kernelLog().find("Moca_ping returned an error"));
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
}

} // namespace
