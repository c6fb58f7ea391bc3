// The payload reader on a real socket: it never reads past its payload, it
// swallows the trailer with the last byte, and whatever the consumer leaves
// is dropped so that the next frame starts cleanly.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>

#include "DataFrame.h"
#include "DataReader.h"
#include "kz/Socket.h"

namespace {

using pavo_rui::DataFrame;
using pavo_rui::DataReader;

// One end of a socket pair as a connected Tolvane::Socket.
class ConnectedSocket : public Tolvane::Socket
{
public:
    explicit ConnectedSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

class DataReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        mOurs = new ConnectedSocket(fds[0]);
        mPeer = fds[1];
    }
    void TearDown() override
    {
        delete mOurs;
        if (mPeer >= 0)
            ::close(mPeer);
    }

    // The peer sends a payload, its trailer and the start of the next frame.
    DataFrame send(const std::string& payload)
    {
        const std::string wire = payload + "\r\n" + kNext;
        EXPECT_EQ(static_cast<ssize_t>(wire.size()), ::write(mPeer, wire.data(), wire.size()));
        DataFrame frame;
        frame.name = "Write";
        frame.token = 9;
        frame.length = static_cast<uint32_t>(payload.size());
        return frame;
    }

    // What the socket holds after the reader is done with its payload.
    std::string rest()
    {
        std::string text(sizeof(kNext) - 1, '\0');
        EXPECT_EQ(static_cast<int>(text.size()), mOurs->readAll(&text[0], static_cast<int>(text.size())));
        return text;
    }

    static constexpr char kNext[] = "0016 Hello 0 1\r\n";
    const std::string kPayload = std::string("ab\r\ncd\0\r\nef", 11);   // CR LF inside, and a NUL
    Tolvane::Socket* mOurs = nullptr;
    int mPeer = -1;
};

TEST_F(DataReaderTest, ReadAskingForMoreGetsOnlyThePayload)
{
    DataReader reader(send(kPayload), mOurs);
    std::string got;
    char buffer[64];
    int n;
    while ((n = reader.read(buffer, sizeof(buffer))) > 0)
        got.append(buffer, n);
    EXPECT_EQ(0, n);
    EXPECT_EQ(kPayload, got);
    EXPECT_TRUE(reader.isComplete());
    EXPECT_EQ(kNext, rest());
}

TEST_F(DataReaderTest, WhateverIsLeftIsDroppedWithTheTrailer)
{
    struct Case { const char* what; std::string payload; int readFirst; };
    const Case cases[] = {
        {"destroyed unread", kPayload, 0},
        {"destroyed after a part", kPayload, 3},
        {"destroyed one byte short", kPayload, 10},
        {"empty payload", "", 0},
        {"larger than a scratch area", std::string(10000, '\n'), 4097},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            DataReader reader(send(c.payload), mOurs);
            std::string part(c.readFirst, '\0');
            if (c.readFirst > 0) {
                EXPECT_EQ(c.readFirst, reader.readAll(&part[0], c.readFirst));
            }
            EXPECT_EQ(c.payload.substr(0, c.readFirst), part);
        }
        EXPECT_EQ(kNext, rest());
    }
}

TEST_F(DataReaderTest, ScatterReadStopsAtThePayload)
{
    DataReader reader(send(kPayload), mOurs);
    char first[4];
    char second[32];   // more room than the payload has left
    struct iovec parts[] = {{first, sizeof(first)}, {second, sizeof(second)}};
    EXPECT_EQ(11, reader.readVector(parts, 2, 0));
    EXPECT_EQ(kPayload, std::string(first, 4) + std::string(second, 7));
    EXPECT_TRUE(reader.isComplete());
    EXPECT_EQ(0, reader.readVector(parts, 2, 0));
    EXPECT_EQ(kNext, rest());
}

TEST_F(DataReaderTest, StreamEndingEarlyFailsWithoutWaiting)
{
    const std::string cut = kPayload.substr(0, 5);
    ASSERT_EQ(5, ::write(mPeer, cut.data(), cut.size()));
    ::close(mPeer);
    mPeer = -1;
    DataFrame frame;
    frame.name = "Write";
    frame.length = static_cast<uint32_t>(kPayload.size());
    DataReader reader(frame, mOurs);
    char buffer[64];
    EXPECT_EQ(5, reader.read(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, reader.read(buffer, sizeof(buffer)));
    EXPECT_EQ(5u, reader.getCount());
    EXPECT_FALSE(reader.flush());
}

TEST_F(DataReaderTest, TheTrailerIsTakenAsItComesNeverWaitedFor)
{
    const std::string payload = "abcd";
    ASSERT_EQ(4, ::write(mPeer, payload.data(), payload.size()));
    DataFrame frame;
    frame.name = "Write";
    frame.length = 4;
    DataReader reader(frame, mOurs);
    mOurs->setRcvTimeOut(5000);   // a read that waits for the trailer fails here rather than hang
    char buffer[8];
    EXPECT_EQ(4, reader.read(buffer, sizeof(buffer)));   // returns though no trailer is there
    EXPECT_FALSE(reader.isComplete());
    EXPECT_EQ(0, reader.read(buffer, sizeof(buffer)));
    ASSERT_EQ(1, ::write(mPeer, "\r", 1));
    EXPECT_EQ(0, reader.read(buffer, 0));
    EXPECT_FALSE(reader.isComplete());
    const std::string rest = std::string("\n") + kNext;
    ASSERT_EQ(static_cast<ssize_t>(rest.size()), ::write(mPeer, rest.data(), rest.size()));
    EXPECT_EQ(0, reader.read(buffer, 0));
    EXPECT_TRUE(reader.isComplete());
    EXPECT_EQ(kNext, this->rest());
}

} // namespace
