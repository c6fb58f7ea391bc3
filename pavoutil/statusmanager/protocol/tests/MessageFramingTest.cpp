/*
 * Checks how a text becomes a multipart ZeroMQ message and how such a message becomes a text
 * again. One end of a socket pair sends, either through sendMessage or frame by frame with raw
 * calls, and the other end reads through receiveMessage or as raw frame sizes, so each direction
 * is also tested without its counterpart. Tests preset the output string to tell a result that was
 * written from one left alone.
 */
#include "MessageFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zmq.h>

using pavo_status::wire::ReceiveResult;
using pavo_status::wire::receiveMessage;
using pavo_status::wire::sendMessage;

namespace {

// Two connected in-process sockets: what one end sends, the other reads
// frame by frame.
class Framing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mContext = zmq_ctx_new();
        mA = zmq_socket(mContext, ZMQ_PAIR);
        mB = zmq_socket(mContext, ZMQ_PAIR);
        // An inproc name is known only within one context, so both sockets are made from mContext.
        ASSERT_EQ(0, zmq_bind(mA, "inproc://framing"));
        ASSERT_EQ(0, zmq_connect(mB, "inproc://framing"));
        // A missing frame then ends a blocking read on B after five seconds instead of hanging the
        // test.
        const int timeoutMs = 5000;
        zmq_setsockopt(mB, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    }

    void TearDown() override
    {
        // zmq_ctx_term blocks until the context's sockets are closed, so both are closed first.
        zmq_close(mA);
        zmq_close(mB);
        zmq_ctx_term(mContext);
    }

    // The sizes of the frames of the next message on B.
    std::vector<size_t> readFrameSizes()
    {
        std::vector<size_t> sizes;
        for (;;) {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            if (zmq_msg_recv(&frame, mB, 0) < 0) {
                zmq_msg_close(&frame);
                ADD_FAILURE() << "no frame";
                return sizes;
            }
            sizes.push_back(zmq_msg_size(&frame));
            // The flag belongs to the frame, so it is read before the frame is closed.
            const bool more = zmq_msg_more(&frame);
            zmq_msg_close(&frame);
            if (!more)
                return sizes;
        }
    }

    void sendFrames(const std::vector<std::string>& frames)
    {
        for (size_t i = 0; i < frames.size(); ++i) {
            // Every frame but the last carries ZMQ_SNDMORE, which makes the list one message: for
            // three frames, the first two have it. An empty list sends nothing.
            const int flags = i + 1 < frames.size() ? ZMQ_SNDMORE : 0;
            ASSERT_EQ(static_cast<int>(frames[i].size()),
                      zmq_send(mA, frames[i].data(), frames[i].size(), flags));
        }
    }

    void* mContext = nullptr;
    void* mA = nullptr;
    void* mB = nullptr;
};

// Repeats the alphabet, whose 26 letters do not divide 512: the second frame starts with s (512 %
// 26 = 18), so frames lost or joined in the wrong order change the text.
std::string pattern(size_t length)
{
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST_F(Framing, MessagesAreCutInto512ByteFramesAndJoinedAgain)
{
    struct Case { size_t length; std::vector<size_t> frames; };
    // The lengths sit on both sides of the frame limit. An exact multiple such as 1024 ends with a
    // full frame, with no empty one after it.
    const Case cases[] = {
        {1, {1}},
        {511, {511}},
        {512, {512}},
        {513, {512, 1}},
        {1024, {512, 512}},
        {1025, {512, 512, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text = pattern(c.length);
        ASSERT_TRUE(sendMessage(mA, text));
        EXPECT_EQ(c.frames, readFrameSizes());

        // Reading the raw frames used up the first copy, so the text is sent again for
        // receiveMessage.
        ASSERT_TRUE(sendMessage(mA, text));
        std::string received;
        ASSERT_EQ(ReceiveResult::Ok, receiveMessage(mB, received, "socket"));
        EXPECT_EQ(text, received);
    }
}

TEST_F(Framing, EmptyMessageIsNotSent)
{
    EXPECT_FALSE(sendMessage(mA, ""));
    // Had the empty message been queued, the read below would meet it before this one.
    ASSERT_TRUE(sendMessage(mA, "next"));
    std::string received;
    ASSERT_EQ(ReceiveResult::Ok, receiveMessage(mB, received, "socket"));
    EXPECT_EQ("next", received);
}

TEST_F(Framing, ForeignFramingIsReadWholeOrRejectedToItsEnd)
{
    struct Case {
        const char* name;
        std::vector<std::string> frames;
        ReceiveResult result;
        std::string text;
    };
    const Case cases[] = {
        {"frame longer than 512", {pattern(700), "z"}, ReceiveResult::Ok, pattern(700) + "z"},
        {"small frames", {"ab", "c", "d"}, ReceiveResult::Ok, "abcd"},
        {"empty message", {""}, ReceiveResult::Rejected, "unchanged"},
        {"empty middle frame", {"ab", "", "cd"}, ReceiveResult::Rejected, "unchanged"},
        {"empty last frame", {"ab", ""}, ReceiveResult::Rejected, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sendFrames(c.frames);
        sendFrames({"after"});
        std::string received = "unchanged";
        EXPECT_EQ(c.result, receiveMessage(mB, received, "socket"));
        EXPECT_EQ(c.text, received);
        // The rejected message was read to its end: the next one is intact.
        ASSERT_EQ(ReceiveResult::Ok, receiveMessage(mB, received, "socket"));
        EXPECT_EQ("after", received);
    }
}

TEST_F(Framing, TimeoutLeavesTextAndReportsFailure)
{
    const int timeoutMs = 10;
    // Replaces the five seconds from SetUp, as here the time-out is the expected outcome.
    zmq_setsockopt(mB, ZMQ_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    std::string received = "unchanged";
    EXPECT_EQ(ReceiveResult::Failed, receiveMessage(mB, received, "Brokerd"));
    EXPECT_EQ("unchanged", received);
}

// A socket drained without polling: nothing waiting is no failure, and
// the message behind the empty read arrives whole.
TEST_F(Framing, DrainingWithoutWaitingStopsAtAnEmptySocket)
{
    std::string received = "unchanged";
    EXPECT_EQ(ReceiveResult::Empty, receiveMessage(mB, received, "socket", ZMQ_DONTWAIT));
    EXPECT_EQ("unchanged", received);
    // At 513 bytes this takes two frames, so the read without waiting has to join them as well.
    const std::string two = std::string(512, 'a') + "b";
    sendFrames({"one"});
    ASSERT_TRUE(sendMessage(mA, two));
    ASSERT_EQ(ReceiveResult::Ok, receiveMessage(mB, received, "socket"));   // waits for the first
    EXPECT_EQ("one", received);
    ASSERT_EQ(ReceiveResult::Ok, receiveMessage(mB, received, "socket", ZMQ_DONTWAIT));
    EXPECT_EQ(two, received);
    EXPECT_EQ(ReceiveResult::Empty, receiveMessage(mB, received, "socket", ZMQ_DONTWAIT));
    EXPECT_EQ(two, received);
}

} // namespace
