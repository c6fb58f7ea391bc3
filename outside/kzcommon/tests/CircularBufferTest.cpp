/*
 * Checks a fixed-size byte ring first from one thread, then with a producer and a consumer that
 * meet in its blocking waits, and last through the reader/writer adapter around it. Data goes in
 * by write, write_overflow or fillFromFile and comes out by read, while copy, byteAt and getBytes
 * look without consuming. The waits return a byte count, 0 on a timeout, or a negative code once
 * the data has ended or the ring was aborted. The threaded tests join their threads before they
 * look at plain variables those threads wrote.
 */
#include "kz/CircularBuffer.h"
#include "kz/CircularBufferReaderWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Tolvane::CircularBuffer;

namespace {

// Copies the whole content in logical order without consuming it, so a test can look between steps
// and still read the same bytes afterwards.
std::string peek(const CircularBuffer& ring)
{
    std::string s(ring.getLength(), '\0');
    ring.copy(&s[0], static_cast<int>(s.size()));
    return s;
}

// Hands out scripted results: a count of bytes ('x'), 0 for the end, or a
// negative error.
class ScriptedReader : public Tolvane::IReaderWriter
{
public:
    explicit ScriptedReader(std::vector<int> script) : mScript(std::move(script)) {}
    int read(void* buffer, int length) override
    {
        ++reads;
        if (mNext >= mScript.size())
            return 0;
        int n = mScript[mNext++];
        // A script entry may exceed what the caller offers: 100 against a length of 2 yields 2.
        // Errors pass through unchanged and must skip the memset, where a negative count would
        // turn into a huge size.
        if (n > length)
            n = length;
        if (n > 0)
            memset(buffer, 'x', n);
        return n;
    }
    int write(const void*, int length) override { return length; }
    int close() override { return 0; }
    int reads = 0;

private:
    std::vector<int> mScript;
    size_t mNext = 0;
};

} // namespace

TEST(CircularBuffer, WriteOverflowDropsTheOldestBytes)
{
    CircularBuffer ring(8);
    EXPECT_EQ(6, ring.write("abcdef", 6));
    // Six of eight bytes are in use, so five more need three dropped: a, b and c go.
    EXPECT_EQ(5, ring.write_overflow("ghijk", 5));
    EXPECT_EQ("defghijk", peek(ring));
    EXPECT_EQ(0, ring.getFreeSpace());

    // More than fits: only the newest bytes stay.
    EXPECT_EQ(12, ring.write_overflow("0123456789AB", 12));
    // The return value counts all 12 bytes as accepted although the first four, "0123", are
    // already gone.
    EXPECT_EQ("456789AB", peek(ring));

    char out[8];
    EXPECT_EQ(3, ring.read(out, 3));
    EXPECT_EQ("456", std::string(out, 3));
}

TEST(CircularBuffer, ReadsWrapAroundAndLeaveCopiesAlone)
{
    CircularBuffer ring(8);
    EXPECT_EQ(8, ring.write("abcdefghij", 10));   // at most the free space
    EXPECT_EQ(0, ring.writeByte('z'));
    EXPECT_EQ(5, ring.read(nullptr, 5));           // discarded
    EXPECT_EQ(5, ring.write("12345", 5));          // wraps
    EXPECT_EQ("fgh12345", peek(ring));
    EXPECT_EQ('f', ring.byteAt(0));
    EXPECT_EQ('5', ring.byteAt(7));
    EXPECT_EQ(-1, ring.byteAt(8));
    EXPECT_EQ(-1, ring.byteAt(-1));

    int contiguous = 0;
    // The content is now split: "fgh" fills the last three slots and "12345" the first five.
    // Offset 0 therefore has a run of 3, and offset 3 starts the run of 5.
    const uint8_t* p = ring.getBytes(0, contiguous);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3, contiguous);   // "fgh" up to the wrap
    EXPECT_EQ(0, memcmp(p, "fgh", 3));
    p = ring.getBytes(3, contiguous);
    EXPECT_EQ(5, contiguous);
    EXPECT_EQ(nullptr, ring.getBytes(8, contiguous));
    EXPECT_EQ(0, contiguous);

    char out[16];
    EXPECT_EQ(8, ring.read(out, 16));
    EXPECT_EQ("fgh12345", std::string(out, 8));
    EXPECT_EQ(0, ring.read(out, 1));   // empty, not ended
}

TEST(CircularBuffer, FillFromFileMovesOneReadAndPassesErrorsOn)
{
    CircularBuffer ring(8);
    ring.write("abcdef", 6);
    ring.read(nullptr, 4);        // two bytes left, at the end of the storage
    ScriptedReader reader({100, -5});
    // Only the free run up to the wrap is offered, in one read.
    EXPECT_EQ(2, ring.fillFromFile(&reader, 100));
    EXPECT_EQ(1, reader.reads);
    EXPECT_EQ("efxx", peek(ring));
    EXPECT_EQ(-5, ring.fillFromFile(&reader, 100));
    EXPECT_EQ("efxx", peek(ring));
    EXPECT_EQ(0, ring.fillFromFile(&reader, 100));   // the reader ended
    EXPECT_EQ(-1, ring.fillFromFile(nullptr, 100));

    CircularBuffer full(2);
    full.write("ab", 2);
    // Zero stands for a full ring as well as for a reader that ended, so a caller has to look at
    // the free space to tell them apart.
    EXPECT_EQ(0, full.fillFromFile(&reader, 10));
}

TEST(CircularBuffer, WaitsTimeOutAndEndWithTheData)
{
    CircularBuffer ring(4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, ring.waitForData(1, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));

    ring.write("abcd", 4);
    EXPECT_EQ(0, ring.waitForFreeSpace(1, 10));
    EXPECT_EQ(4, ring.waitForData(100, 10));   // a minimum beyond the capacity is capped

    ring.read(nullptr, 2);
    EXPECT_EQ(0, ring.waitForData(3, 10));     // two bytes are not three
    ring.endOfDataReached();
    // Before the end was marked, the same request for three bytes timed out with two present. Once
    // it is marked no more can come, so the wait hands over those two, and reports the end only
    // when they have been read.
    EXPECT_EQ(2, ring.waitForData(3, 0));      // the rest, however short
    ring.read(nullptr, 2);
    EXPECT_EQ(CircularBuffer::kEndOfData, ring.waitForData(1, 0));
    EXPECT_EQ(CircularBuffer::kEndOfData, ring.read(nullptr, 1));
}

TEST(CircularBuffer, ProducerAndConsumerMeetInTheWaits)
{
    CircularBuffer ring(64);
    const int total = 200000;
    std::thread producer([&] {
        unsigned char chunk[37];
        int sent = 0;
        while (sent < total) {
            // A timeout of 0 sets no limit, so this blocks until the consumer makes room or the
            // ring is aborted.
            const int space = ring.waitForFreeSpace(1, 0);
            // Only this thread adds data, so the space reported can only grow before the write.
            // Keeping n within it means the write must take all n bytes.
            const int n = std::min<int>({space, static_cast<int>(sizeof chunk), total - sent});
            for (int i = 0; i < n; ++i)
                chunk[i] = static_cast<unsigned char>((sent + i) % 251);
            if (n <= 0 || ring.write(chunk, n) != n) {
                ADD_FAILURE() << "producer stuck at " << sent;
                ring.abort();   // let the consumer out
                return;
            }
            sent += n;
        }
        ring.endOfDataReached();
    });

    int received = 0;
    bool inOrder = true;
    unsigned char buf[50];
    for (;;) {
        // A negative answer ends the loop for the end of data and for an abort alike; the wait
        // after the join tells which it was. The last block may hold fewer than 16 bytes.
        const int ready = ring.waitForData(16, 0);
        if (ready < 0)
            break;
        EXPECT_GT(ready, 0);
        const int n = ring.read(buf, sizeof buf);
        // The expected value depends on the total received so far, so a lost, repeated or swapped
        // block breaks the pattern. 251 is no multiple or divisor of the ring's 64 bytes, so data
        // one lap off shows too.
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && buf[i] == (received + i) % 251;
        received += n;
    }
    producer.join();
    EXPECT_EQ(CircularBuffer::kEndOfData, ring.waitForData(1, 0));
    EXPECT_EQ(total, received);
    EXPECT_TRUE(inOrder);
}

TEST(CircularBuffer, AbortWakesEveryWaiterAndStaysAborted)
{
    CircularBuffer empty(8);
    CircularBuffer full(2);
    full.write("ab", 2);
    std::atomic<int> waiting{0};
    int dataResult = 1;
    int spaceResult = 1;
    std::thread reader([&] {
        ++waiting;
        dataResult = empty.waitForData(1, 0);
    });
    std::thread writer([&] {
        ++waiting;
        spaceResult = full.waitForFreeSpace(1, 0);
    });
    // The counter goes up just before each wait, so an abort may still arrive before a thread has
    // blocked. The result is the same, because the ring stays aborted.
    while (waiting < 2)
        std::this_thread::yield();
    empty.abort();
    full.abort();
    reader.join();
    writer.join();
    EXPECT_EQ(CircularBuffer::kAborted, dataResult);
    EXPECT_EQ(CircularBuffer::kAborted, spaceResult);
    EXPECT_EQ(CircularBuffer::kAborted, full.read(nullptr, 1));   // data or not
    EXPECT_EQ(CircularBuffer::kAborted, full.waitForData(1, 0));
}

TEST(CircularBufferReaderWriter, ReadsWhatIsThereAndReportsEndAndAbort)
{
    CircularBuffer ring(16);
    Tolvane::CircularBufferReaderWriter rw(&ring);
    ring.write("abcd", 4);
    char out[10];
    EXPECT_EQ(4, rw.read(out, 10));
    EXPECT_EQ(9, rw.close());

    // A reader blocked on an empty ring gets the bytes written later.
    std::string got;
    std::thread reader([&] {
        char buf[32];
        // Asks for 32 bytes but can get only 11, five from writeAll and six from the direct write,
        // in whatever pieces they arrive.
        const int n = rw.readAll(buf, sizeof buf);
        if (n > 0)
            got.assign(buf, n);
    });
    EXPECT_EQ(5, rw.writeAll("hello", 5));
    ring.write(" world", 6);
    ring.endOfDataReached();
    reader.join();
    EXPECT_EQ("hello world", got);   // the end reads as 0, so readAll keeps the count

    CircularBuffer other(4);
    Tolvane::CircularBufferReaderWriter aborted(&other);
    int result = 0;
    // Whether the abort comes before or during this read, the result is negative.
    std::thread blocked([&] { result = aborted.read(out, 10); });
    other.abort();
    blocked.join();
    EXPECT_LT(result, 0);
    EXPECT_LT(aborted.write("x", 1), 0);
}
