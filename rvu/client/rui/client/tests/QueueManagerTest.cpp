// The queue manager alone: commands kept and run for a recording provider,
// answers caught on a channel that records what it is asked to send. The
// limits, the cancelled rest of a long run, channel id 0 and the channel
// that goes are the cases a live session cannot reach cheaply.

#include "QueueManager.h"

#include "Channel.h"
#include "Command.h"
#include "ProviderBlitQueueInvoker.h"

#include "kz/Socket.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace pavo_rui;

namespace {

// A command channel that keeps the answers it would send.
class RecordingChannel final : public Channel
{
public:
    explicit RecordingChannel(uint32_t id) : Channel(nullptr, nullptr, id, new Tolvane::Socket(true)) {}

    void handleData(Tolvane::Socket*) override {}
    int32_t connect(uint32_t, RvuSpecVersion) override { return -1; }
    // The cast is unchecked, so whatever is sent on this channel has to be a Command. The answer
    // is flattened to text at once, for example "3:ERR_SUCCESS", so the order of entries in sent
    // is the order in which the answers went out.
    int32_t send(RUIMessageType* message) override
    {
        Command* answer = static_cast<Command*>(message);
        sent.push_back(answer->getAttribute("commandToken") + ":" + answer->getAttribute("errCode"));
        return 0;
    }
    ChannelType getType() const override { return kCommand_ChannelType; }

    std::vector<std::string> sent;   // "token:errCode"
};

// The graphics provider's part: what ran, and the listener calls.
class Recorder final : public IQueueManagerListener
{
public:
    QueueManager* getQueueManager() { return queues; }
    // Called through the member pointer given to mBlit. The "q" suffix tells a command run from a
    // queue ("2q") from one run at once ("2"), and the errCode set here is what ends up in the
    // command's answer.
    bool handle(Channel*, Command* command, Command* response, bool queued)
    {
        ran.push_back(command->getAttribute("commandToken") + (queued ? "q" : ""));
        response->setAttribute("errCode", "ERR_SUCCESS");
        return true;
    }
    void enableQueue() override {}
    void dispatchQueue() override { ++dispatches; }
    void removeOffsetMap(uint32_t objectId) override { removed.push_back(objectId); }
    void updateBlitStats() override { ++flushes; }

    QueueManager* queues = nullptr;
    std::vector<std::string> ran;
    std::vector<uint32_t> removed;
    int dispatches = 0;
    int flushes = 0;
};

class QueueManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRecorder.queues = &mQueues;
        mQueues.setListener(&mRecorder);
        // Only this invoker has a handler. The queue commands go through the other one, built with
        // a null handler, so ran lists blit commands only and never a BlitQueue or a Dispatch.
        mBlit.reset(new ProviderBlitQueueInvoker<Recorder>(&mRecorder, &Recorder::handle));
        mQueue.reset(new ProviderBlitQueueInvoker<Recorder>(&mRecorder, nullptr));
    }

    // One command through its invoker, as the informer passes it: the
    // informer's own answer when the invoker gives one, else "".
    std::string run(Channel* channel, const std::string& name, std::map<std::string, std::string> attributes = {})
    {
        // The token is raised before each command and set before the caller's attributes, so an
        // entry named commandToken in the map would replace it and token() would no longer match.
        Tolvane::SmartPtr<Command> command = new Command(name);
        command->setAttribute("commandToken", std::to_string(++mToken));
        for (const auto& attribute : attributes)
            command->setAttribute(attribute.first, attribute.second);
        Tolvane::SmartPtr<Command> response = new Command("Response");
        // The 13 characters compared are "CommandBuffer", which covers the Begin, End and Dispatch
        // forms. DeleteCommandBuffer does not start with them and is named separately. Any other
        // name, such as FillBlit or WaitVSync, goes to the blit invoker.
        const bool queueCommand = name == "BlitQueue" || name == "Dispatch" || name == "EmptyQueue" ||
                                  name.compare(0, 13, "CommandBuffer") == 0 || name == "DeleteCommandBuffer";
        ProviderInvokerBase* invoker = queueCommand ? mQueue.get() : mBlit.get();
        // An empty result means the invoker left the answer to others: a blit command was kept in
        // a queue, or a queue command answers on the channel. Tests therefore look at the return
        // value for fills and at sent for queue commands.
        return invoker->handleCommand(channel, command, response, nullptr) ? response->getAttribute("errCode") : "";
    }

    // Counts from the latest command passed to run(): token(0) is that command and token(-1) the
    // one before it. Call it before the next run(), which shifts the meaning.
    std::string token(int offset) const { return std::to_string(mToken + offset); }

    // The invokers point at mRecorder, which points at mQueues. Members are destroyed in reverse
    // order, so the invokers go first; keep this order when adding members.
    QueueManager mQueues;
    Recorder mRecorder;
    std::unique_ptr<ProviderInvokerBase> mBlit, mQueue;
    Tolvane::SmartPtr<RecordingChannel> mChannel = new RecordingChannel(2);
    int mToken = 0;
};

} // namespace

// Without a WaitVSync, 300 fills give 255 run and 45 cancelled. With one after fill 200, the
// stretches are 201 and 100 commands, neither above 255, and all 301 run.
TEST_F(QueueManagerTest, ALongRunStopsAfter255AndCancelsTheRest)
{
    struct Case {
        unsigned vsyncEvery;   // 0: none
        size_t executed;
        size_t cancelled;
    };
    for (const Case& c : {Case{0, 255, 45}, Case{200, 301, 0}}) {
        SCOPED_TRACE(c.vsyncEvery);
        // Both cases share the recorder and the channel, so the counts of the first must be
        // cleared before the second.
        mRecorder.ran.clear();
        mChannel->sent.clear();
        run(mChannel, "BlitQueue", {{"queuing", "1"}});
        size_t kept = 0;
        for (unsigned i = 1; i <= 300; ++i) {
            EXPECT_EQ("", run(mChannel, "FillBlit"));
            ++kept;
            if (c.vsyncEvery && i % c.vsyncEvery == 0) {
                run(mChannel, "WaitVSync");
                ++kept;
            }
        }
        EXPECT_EQ(1u, mChannel->sent.size());   // only the BlitQueue so far
        run(mChannel, "BlitQueue", {{"queuing", "0"}});
        EXPECT_EQ(c.executed, mRecorder.ran.size());
        size_t cancelled = 0, succeeded = 0;
        for (const std::string& answer : mChannel->sent) {
            cancelled += answer.find(":ERR_CANCELED") != std::string::npos;
            succeeded += answer.find(":ERR_SUCCESS") != std::string::npos;
        }
        EXPECT_EQ(c.cancelled, cancelled);
        EXPECT_EQ(kept + 2, mChannel->sent.size());   // every command answered once, both BlitQueues too
        // The closing BlitQueue is answered after the commands it sets running, so its token is
        // the last one sent.
        EXPECT_EQ(token(0) + ":ERR_SUCCESS", mChannel->sent.back());
        // For the first case this is 300 - 45 + 2 = 257: the fills that ran and the two BlitQueue
        // commands.
        EXPECT_EQ(kept - c.cancelled + 2, succeeded);
    }
}

TEST_F(QueueManagerTest, QueuesAndBuffersAreBounded)
{
    run(mChannel, "BlitQueue", {{"queuing", "1"}});
    for (size_t i = 0; i < QueueManager::kMaxCommandsPerQueue; ++i)
        ASSERT_EQ("", run(mChannel, "FillBlit"));
    // A full queue neither keeps the fill nor runs it at once: the code comes back from run(), and
    // ran stays empty.
    EXPECT_EQ("ERR_FAIL", run(mChannel, "FillBlit"));   // refused, answered by the informer
    EXPECT_TRUE(mRecorder.ran.empty());

    Tolvane::SmartPtr<RecordingChannel> other = new RecordingChannel(5);
    for (size_t i = 0; i < QueueManager::kMaxCommandBuffers; ++i) {
        run(other, "CommandBufferBegin");
        run(other, "CommandBufferEnd");
    }
    run(other, "CommandBufferBegin");
    EXPECT_EQ(token(0) + ":ERR_FAIL", other->sent.back());
    // Deleting an unknown buffer is answered with ERR_SUCCESS too, as the last test shows, so this
    // answer proves nothing. The Begin that follows does: it succeeds only if a place was freed.
    run(other, "DeleteCommandBuffer", {{"objectId", "3"}});
    run(other, "CommandBufferBegin");
    EXPECT_EQ(token(0) + ":ERR_SUCCESS", other->sent.back());
}

TEST_F(QueueManagerTest, AChannelWithIdZeroQueuesLikeAnyOther)
{
    Tolvane::SmartPtr<RecordingChannel> zero = new RecordingChannel(0);
    run(zero, "BlitQueue", {{"queuing", "1"}});
    EXPECT_EQ("", run(zero, "FillBlit"));
    EXPECT_TRUE(mRecorder.ran.empty());
    run(zero, "Dispatch");
    // The tokens are 1 for BlitQueue, 2 for the fill and 3 for Dispatch, so ran holds "2q". The
    // fill's answer comes before that of the Dispatch that ran it.
    EXPECT_EQ((std::vector<std::string>{token(-1) + "q"}), mRecorder.ran);
    EXPECT_EQ((std::vector<std::string>{token(-2) + ":ERR_SUCCESS", token(-1) + ":ERR_SUCCESS",
                                        token(0) + ":ERR_SUCCESS"}),
              zero->sent);
    EXPECT_EQ(1, mRecorder.dispatches);
    EXPECT_EQ(1, mRecorder.flushes);
}

TEST_F(QueueManagerTest, AChannelTakesItsQueuesWithIt)
{
    run(mChannel, "CommandBufferBegin");
    run(mChannel, "FillBlit");
    // Asking for id 7 gives the buffer a known id, which the test can look for in removed and
    // dispatch from another channel.
    run(mChannel, "CommandBufferEnd", {{"requestedBufId", "7"}});
    run(mChannel, "BlitQueue", {{"queuing", "1"}});
    // Passing false reports the channel as gone. Its finished buffer goes as well, and the
    // listener is told the buffer's id.
    mQueue->handleChannel(mChannel, false);
    EXPECT_EQ((std::vector<uint32_t>{7}), mRecorder.removed);
    Tolvane::SmartPtr<RecordingChannel> other = new RecordingChannel(3);
    run(other, "CommandBufferDispatch", {{"objectId", "7"}});
    EXPECT_EQ(token(0) + ":ERR_FAIL", other->sent.back());
    // A new channel of the same id starts without queues: its fill runs at once.
    Tolvane::SmartPtr<RecordingChannel> again = new RecordingChannel(2);
    // A fill kept in a leftover queue would return "" here.
    EXPECT_EQ("ERR_SUCCESS", run(again, "FillBlit"));
}

TEST_F(QueueManagerTest, QueueCommandsAnswerAsTheServerAsked)
{
    struct Step {
        const char* name;
        std::map<std::string, std::string> attributes;
        std::vector<std::string> answers;   // offsets from this command's token and codes
    };
    // The steps build on each other, so their order matters. EmptyQueue drops the two fills but
    // leaves queuing on, which is why the next Dispatch fails for want of commands while the third
    // fill is still kept.
    const std::vector<Step> steps = {
        {"BlitQueue", {}, {"0:ERR_MISSING_PARAM"}},
        {"BlitQueue", {{"queuing", "x"}}, {"0:ERR_INVALID_PARAM"}},
        {"Dispatch", {}, {"0:ERR_FAIL"}},
        {"BlitQueue", {{"queuing", "1"}, {"noRspReq", "1"}}, {}},
        {"FillBlit", {}, {}},
        {"FillBlit", {}, {}},
        {"EmptyQueue", {{"channelId", "2"}}, {"0:ERR_SUCCESS"}},   // cancelled unanswered: noRspReq
        {"Dispatch", {}, {"0:ERR_FAIL"}},
        {"FillBlit", {}, {}},
        {"BlitQueue", {{"queuing", "0"}}, {"0:ERR_SUCCESS"}},   // the fill runs unanswered
        {"DeleteCommandBuffer", {{"objectId", "99"}}, {"0:ERR_SUCCESS"}},
        {"CommandBufferDispatch", {}, {"0:ERR_MISSING_PARAM"}},
        {"EmptyQueue", {{"channelId", "9"}}, {"0:ERR_FAIL"}},
        {"CommandBufferEnd", {}, {"0:ERR_FAIL"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        mChannel->sent.clear();
        run(mChannel, step.name, step.attributes);
        std::vector<std::string> expected;
        // atoi stops at the colon, so for a command with token 3 the entry "0:ERR_FAIL" becomes
        // "3:ERR_FAIL".
        for (const std::string& answer : step.answers)
            expected.push_back(token(atoi(answer.c_str())) + answer.substr(answer.find(':')));
        EXPECT_EQ(expected, mChannel->sent);
    }
    // Only the third fill ran. A fill run at once instead of queued would not show in sent, as
    // run()'s result is ignored above, but it would raise this count.
    EXPECT_EQ(1u, mRecorder.ran.size());
}
