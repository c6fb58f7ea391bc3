#include "FlashBox.h"

#include "BootVars.h"
#include "ImageManager.h"

#include "flashkeeper/FlashManager.h"
#include "pavotest/LogCapture.h"

#include "pavotest/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace boot_test;
using flashkeeper::FlashSim;
using pavo_boot::BootVars;

namespace {

// Counts the writes the flash starts (each reports 0 first).
class WriteCounter final : public pavo_boot::FlashManagerCallback
{
public:
    WriteCounter() { pavo_boot::FlashManager::getInstance()->setCallback(this); }
    ~WriteCounter() override { pavo_boot::FlashManager::getInstance()->setCallback(nullptr); }
    void callback(int percent) override { writes += percent == 0; }
    int writes = 0;
};

class BootVarsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FlashSim::clearFaults();
        layOutFlash();
    }
    void TearDown() override { FlashSim::clearFaults(); }
};

std::vector<uint32_t> fieldsOf(const pavo_boot::kz_boot_variables& v)
{
    return {v.booted, v.booted_image_newer, v.flash_cleared_word, v.last_download_major, v.last_download_minor,
            v.last_download_count};
}

// The six fields of a block as it lies on flash.
std::vector<uint32_t> fieldsOfBlock(const std::vector<uint8_t>& block)
{
    std::vector<uint32_t> fields;
    for (size_t at = 8; at + 4 <= 32 && at + 4 <= block.size(); at += 4)
        fields.push_back(block[at] | block[at + 1] << 8 | block[at + 2] << 16 |
                         static_cast<uint32_t>(block[at + 3]) << 24);
    return fields;
}

// Whether the thread sleeps in the kernel: for a thread in the middle of a
// call on the block, that it waits for another's to end.
bool sleeping(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}

// A thread that runs one call when told and says when it has begun it and
// when it has returned.
class Caller
{
public:
    Caller() : mThread([this] { run(); }) {}
    ~Caller()
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mQuit = true;
        }
        mChanged.notify_all();
        mThread.join();
    }

    void start(std::function<void()> call)
    {
        std::lock_guard<std::mutex> hold(mLock);
        mBegun = false;
        mDone = false;
        mCall = std::move(call);
        mChanged.notify_all();
    }

    bool waitDone()
    {
        std::unique_lock<std::mutex> hold(mLock);
        return mChanged.wait_for(hold, std::chrono::seconds(20), [&] { return mDone.load(); });
    }

    bool begun() const { return mBegun; }
    bool done() const { return mDone; }
    pid_t thread() const { return mId; }

private:
    void run()
    {
        mId = static_cast<pid_t>(syscall(SYS_gettid));
        std::unique_lock<std::mutex> hold(mLock);
        for (;;) {
            mChanged.wait(hold, [&] { return mQuit || mCall; });
            if (mQuit)
                return;
            std::function<void()> call = std::move(mCall);
            mCall = nullptr;
            hold.unlock();
            mBegun = true;
            call();
            hold.lock();
            mDone = true;
            mChanged.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::function<void()> mCall;
    std::atomic<bool> mBegun{false};
    std::atomic<bool> mDone{false};
    std::atomic<pid_t> mId{0};
    bool mQuit = false;
    std::thread mThread;   // last: started once the rest is made
};

// Sees every write of the flash. The first one after arm() is held between
// its erase and its bytes until release(); each write's block is kept as the
// write leaves it, in the order the writes end.
class WriteWatch final : public pavo_boot::FlashManagerCallback
{
public:
    WriteWatch() { pavo_boot::FlashManager::getInstance()->setCallback(this); }
    ~WriteWatch() override { pavo_boot::FlashManager::getInstance()->setCallback(nullptr); }

    void arm()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mHeld = false;
        mReleased = false;
        mWrites = 0;
        mArmed = true;
    }

    bool waitHeld()
    {
        std::unique_lock<std::mutex> hold(mLock);
        return mChanged.wait_for(hold, std::chrono::seconds(20), [&] { return mHeld; });
    }

    void release()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mReleased = true;
        mChanged.notify_all();
    }

    std::vector<std::vector<uint8_t>> written() const
    {
        const int count = std::min<int>(mWrites, kMaxWrites);
        return std::vector<std::vector<uint8_t>>(mBlocks.begin(), mBlocks.begin() + count);
    }

    void callback(int percent) override
    {
        if (percent == 0 && mArmed.exchange(false)) {
            std::unique_lock<std::mutex> hold(mLock);
            mHeld = true;
            mChanged.notify_all();
            mChanged.wait_for(hold, std::chrono::seconds(20), [&] { return mReleased; });
        }
        if (percent == 100) {
            // No lock here: a writer that does not wait for the block must
            // not be made to wait by the test either.
            const int slot = mWrites++;
            if (slot < kMaxWrites)
                mBlocks[slot] = storedBlock();
        }
    }

private:
    static constexpr int kMaxWrites = 8;

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeld = false;
    bool mReleased = false;
    std::atomic<bool> mArmed{false};
    std::atomic<int> mWrites{0};
    std::array<std::vector<uint8_t>, kMaxWrites> mBlocks;
};

} // namespace

// What the process holds after reading the flash, and that nothing reaches
// the flash before the first put.
TEST_F(BootVarsTest, ABlockThatIsNotWholeAndValidLoadsAsDefaultsAndStaysUntilPut)
{
    const std::vector<uint32_t> fields = {1, 1, 0, 3, 32, 2};
    const std::vector<uint32_t> defaults = {0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> wrongMagic = blockBytes(fields);
    putWord(&wrongMagic[0], 0x56789ABE);

    struct Case {
        const char* name;
        std::vector<uint8_t> block;          // empty: the partition as erased
        std::function<void()> fault;
        std::vector<uint32_t> loaded;
        const char* logged;                  // nullptr: nothing logged about the block
        bool putWrites;
    };
    const Case cases[] = {
        {"valid", blockBytes(fields), {}, fields, nullptr, false},
        {"wrong CRC", blockBytes(fields, false), {}, defaults, "Invalid calc CRC =0x", true},
        {"wrong magic", wrongMagic, {}, defaults, "Invalid boot var version: [0x56789ABE] expected [0x56789ABF]", true},
        {"erased", {}, {}, defaults, "Invalid boot var version: [0xFFFFFFFF]", true},
        {"short read", blockBytes(fields), [] { FlashSim::limitReads("kz_boot_vars", 20); }, defaults,
         "Could not read boot vars from flash", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layOutFlash();
        if (!c.block.empty())
            putPartition("kz_boot_vars", c.block);
        const std::vector<uint8_t> before = storedBlock();
        inChild([&] {
            pavo_test::LogCapture log;
            if (c.fault)
                c.fault();
            BootVars* vars = BootVars::getInstance();
            EXPECT_EQ(c.loaded, fieldsOf(vars->get()));
            EXPECT_EQ(0x56789ABFu, vars->get().magic);
            if (c.logged) {
                EXPECT_TRUE(log.contains(c.logged));
                EXPECT_TRUE(log.contains("Resetting Boot Vars to Defaults!"));
            }
            EXPECT_EQ(before, storedBlock());   // read, never repaired on its own
            FlashSim::clearFaults();
            WriteCounter counter;
            EXPECT_TRUE(vars->put());
            EXPECT_EQ(c.putWrites ? 1 : 0, counter.writes);
        });
        EXPECT_EQ(blockBytes(c.loaded), storedBlock());
    }
}

TEST_F(BootVarsTest, WithoutThePartitionTheDefaultsStayInMemory)
{
    inChild([] {
        pavo_test::LogCapture log;
        FlashSim::hidePartition("kz_boot_vars");
        BootVars* vars = BootVars::getInstance();
        EXPECT_TRUE(log.contains("Could not find MTD device 'kz_boot_vars'!"));
        EXPECT_EQ(std::vector<uint32_t>(6, 0), fieldsOf(vars->get()));
        EXPECT_FALSE(vars->update([](pavo_boot::kz_boot_variables& v) { v.booted = 1; }));
        EXPECT_FALSE(vars->put());
        EXPECT_FALSE(vars->putDefaults());
    });
}

// Only a change reaches the flash; a write that fails keeps the change in
// memory for the next put.
TEST_F(BootVarsTest, PutWritesOnlyAChangeAndTriesAFailedOneAgain)
{
    putPartition("kz_boot_vars", blockBytes({0, 0, 0, 0, 0, 0}));
    inChild([] {
        pavo_test::LogCapture log;
        BootVars* vars = BootVars::getInstance();
        WriteCounter counter;
        EXPECT_TRUE(vars->putDefaults());   // already the defaults
        EXPECT_EQ(0, counter.writes);

        FlashSim::limitWrites("kz_boot_vars", 20);
        EXPECT_FALSE(vars->update([](pavo_boot::kz_boot_variables& v) {
            v.last_download_count = 4;
            v.magic = 0;   // put sets magic, length and CRC itself
        }));
        EXPECT_TRUE(log.contains("could not write boot variables back to flash"));
        EXPECT_EQ(4u, vars->get().last_download_count);
        FlashSim::clearFaults();
        EXPECT_TRUE(vars->put());
        EXPECT_EQ(blockBytes({0, 0, 0, 0, 0, 4}), storedBlock());
        EXPECT_EQ(2, counter.writes);

        EXPECT_TRUE(vars->update([](pavo_boot::kz_boot_variables& v) {
            v.last_download_count = 5;
            v.last_download_count = 4;   // back as stored: nothing to write
        }));
        EXPECT_EQ(2, counter.writes);
    });
}

// The bootloader's view of a confirmed boot, read by Python's struct and zlib.
TEST_F(BootVarsTest, AConfirmedBootReadsRightWithPython)
{
    putPartition("kz_boot_vars", blockBytes({0, 1, 0, 3, 33, 1}));
    bootedFrom(1);
    inChild([] {
        std::unique_ptr<pavo_boot::ImageManager> images(pavo_boot::ImageManagerFactory::createImageManager());
        EXPECT_TRUE(images->noteSuccessfulBoot());
    });
    int code = -1;
    const std::string out = checkBlockWithPython(
        "booted=1 booted_image_newer=1 last_download_major=3 last_download_minor=33 last_download_count=1", code);
    EXPECT_EQ(0, code) << out;

    // The checker itself refuses a block whose CRC is off by one bit.
    putPartition("kz_boot_vars", blockBytes({1, 1, 0, 3, 33, 1}, false));
    checkBlockWithPython("booted=1", code);
    EXPECT_EQ(1, code);
}

// The three writers of the block at once: the boot supervisor's note of a
// good boot (its loop thread) and its clear of the download record (its
// status thread), and the update client's record of an offered version or
// of one more attempt (its own thread). The first of them to write is held
// between its erase and its bytes until the other two have returned or wait,
// so that a writer that does not wait for the block writes inside the
// other's write every round. The writes must then be exactly those of the
// three calls one after the other in some order: one write for each call
// that changes the block, none for a note of a boot already noted, and the
// flash ends holding what the process holds.
TEST_F(BootVarsTest, WritersOnThreeThreadsAtOnceWriteOneAfterTheOtherAndUndoNothing)
{
    using Fields = std::vector<uint32_t>;   // booted, newer, cleared, major, minor, count
    struct Writer {
        const char* name;
        std::function<void(Fields&, uint32_t round)> change;   // what the call means for the block
    };
    const Writer note{"note of a good boot", [](Fields& f, uint32_t) { f[0] = 1; }};
    const Writer clear{"clear of the download record", [](Fields& f, uint32_t) { f[3] = f[4] = f[5] = 0; }};
    const Writer offered{"record of an offered version", [](Fields& f, uint32_t round) {
                             f[3] = 5;
                             f[4] = round;
                             f[5] = 0;
                         }};
    const Writer counted{"count of an attempt", [](Fields& f, uint32_t) {
                             if (f[3] != 0 || f[4] != 0)
                                 ++f[5];
                         }};

    struct Case {
        int first;          // 0 the note, 1 the clear, 2 the client's record
        bool offer;         // the client records an offered version, else counts an attempt
        bool bootNoted;     // the note changes nothing: held first only when it writes
    };
    std::vector<Case> cases;
    for (int first = 0; first < 3; ++first)
        for (bool offer : {false, true})
            for (bool bootNoted : {false, true})
                if (!(first == 0 && bootNoted))
                    cases.push_back({first, offer, bootNoted});

    inChild([&] {
        BootVars* vars = BootVars::getInstance();
        // The supervisor's two threads share its manager; the client has its own.
        std::unique_ptr<pavo_boot::ImageManager> supervisor(pavo_boot::ImageManagerFactory::createImageManager());
        std::unique_ptr<pavo_boot::ImageManager> client(pavo_boot::ImageManagerFactory::createImageManager());
        WriteWatch watch;
        std::array<Caller, 3> callers;

        int failedRounds = 0;
        for (uint32_t round = 1; round <= 12 * cases.size() && failedRounds < 3; ++round) {
            const Case& c = cases[round % cases.size()];
            const Writer* writers[3] = {&note, &clear, c.offer ? &offered : &counted};
            const std::function<void()> calls[3] = {
                [&] { supervisor->noteSuccessfulBoot(); },
                [&] { supervisor->noteDownloadVersionInfo(0, 0, 0); },
                [&, round] {
                    if (c.offer)
                        client->noteDownloadVersionInfo(5, static_cast<int>(round), 0);
                    else
                        client->countDownloadAttempt();
                },
            };
            // The clear and the client's record change this block whichever
            // comes first.
            const Fields start = {c.bootNoted ? 1u : 0u, 0, 0, 3, round, 1};
            ASSERT_TRUE(vars->update([&](pavo_boot::kz_boot_variables& v) {
                v.booted = start[0];
                v.booted_image_newer = start[1];
                v.flash_cleared_word = start[2];
                v.last_download_major = start[3];
                v.last_download_minor = start[4];
                v.last_download_count = start[5];
            }));

            watch.arm();
            callers[c.first].start(calls[c.first]);
            ASSERT_TRUE(watch.waitHeld()) << writers[c.first]->name << " wrote nothing";
            for (int i = 0; i < 3; ++i)
                if (i != c.first)
                    callers[i].start(calls[i]);
            // A call that waits for the held one sleeps; a brief sleep on the
            // way is not taken for it.
            int asleep[3] = {0, 0, 0};
            EXPECT_TRUE(pavo_test::eventually(
                [&] {
                    bool all = true;
                    for (int i = 0; i < 3; ++i) {
                        if (i == c.first || callers[i].done())
                            continue;
                        asleep[i] = callers[i].begun() && sleeping(callers[i].thread()) ? asleep[i] + 1 : 0;
                        all = all && asleep[i] >= 3;
                    }
                    return all;
                },
                20000));
            watch.release();
            for (Caller& caller : callers)
                ASSERT_TRUE(caller.waitDone());

            // The writes each order of the three calls would make.
            const std::vector<std::vector<uint8_t>> written = watch.written();
            int order[3] = {0, 1, 2};
            bool explained = false;
            do {
                Fields state = start;
                std::vector<std::vector<uint8_t>> expected;
                for (int i : order) {
                    Fields next = state;
                    writers[i]->change(next, round);
                    if (next != state)
                        expected.push_back(blockBytes(next));
                    state = next;
                }
                explained = explained || expected == written;
            } while (std::next_permutation(order, order + 3));

            const Fields held = fieldsOf(vars->get());
            const std::vector<uint8_t> stored = storedBlock();
            if (!explained || stored != blockBytes(held)) {
                ++failedRounds;
                std::ostringstream writes;
                for (const std::vector<uint8_t>& block : written)
                    writes << ::testing::PrintToString(fieldsOfBlock(block)) << " ";
                ADD_FAILURE() << "round " << round << ", " << writers[c.first]->name << " first, with the "
                              << writers[2]->name << (c.bootNoted ? ", the boot noted already" : "")
                              << ": from " << ::testing::PrintToString(start)
                              << " the writes were " << writes.str() << "; the process holds "
                              << ::testing::PrintToString(held) << ", the flash "
                              << ::testing::PrintToString(fieldsOfBlock(stored));
            }
        }
    });
}
