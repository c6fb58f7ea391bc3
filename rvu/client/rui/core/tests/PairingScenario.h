#pragma once

// A server that uses its data channels in every way the protocol allows,
// played against a session on loopback, its choices taken from a seed or
// from a fuzzer's bytes, and a small model of the rules that says what must
// come of it.
//
// The server: two command channels and two data channels; any command
// channel names any data channel at any time; one token is named on both
// command channels at once, or again later; data comes before or after its
// command, from nothing to 1 MiB; the client's own backlog and holds for
// unread answers run on the test clock; data channels are closed while
// their frames wait and opened again; data comes for commands answered
// without it or never sent.
//
// The model: a data channel's frames meet the commands naming their pair
// in the order the client read the commands. A frame is lost when its
// channel closes, when a command that runs waits behind it while its own
// command waits for the server (a hold) or has not come, or when its time
// runs out with no command. Then every command is answered exactly once and
// in order, a Draw or Write whose frame is not lost reads exactly its pixels,
// one whose frame is lost or never sent is answered as data that did not
// come, no frame is left waiting, a closed data channel's place is free at
// once, and memory stays within the bound.
//
// Every step brings the client to rest before the clock moves, so that what
// the clock decides is the same on every run: the frames it counts for have
// arrived, the payloads of frames dropped are all read.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "CommandChannel.h"
#include "DataChannel.h"
#include "HeldMemory.h"
#include "Informer.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "SessionPeers.h"
#include "kz/Clock.h"
#include "kz/EventDispatcher.h"

namespace rui_test {

// Where the server's choices come from.
class Choices
{
public:
    virtual ~Choices() {}
    // A number below `count` (at least 1).
    virtual size_t pick(size_t count) = 0;
    // Nothing more to choose from: the scenario ends.
    virtual bool exhausted() const { return false; }
    bool chance(double p) { return pick(1000) < size_t(p * 1000); }
};

class SeededChoices : public Choices
{
public:
    explicit SeededChoices(unsigned seed) : mRandom(seed) {}
    size_t pick(size_t count) override { return std::uniform_int_distribution<size_t>(0, count - 1)(mRandom); }

private:
    std::mt19937 mRandom;
};

class ByteChoices : public Choices
{
public:
    ByteChoices(const uint8_t* bytes, size_t size) : mBytes(bytes), mSize(size) {}
    size_t pick(size_t count) override
    {
        if (mAt + 2 > mSize) {
            mAt = mSize;
            return 0;
        }
        const size_t value = size_t(mBytes[mAt]) << 8 | mBytes[mAt + 1];
        mAt += 2;
        return value % count;
    }
    bool exhausted() const override { return mAt >= mSize; }

private:
    const uint8_t* mBytes;
    size_t mSize;
    size_t mAt = 0;
};

class PairingScenario
{
public:
    static constexpr uint32_t kCommandIds[2] = {1, 2};
    static constexpr uint32_t kDataIds[2] = {31, 32};

    explicit PairingScenario(Choices& choices) : mChoices(choices), mThread("pavo::rvu") {}
    ~PairingScenario()
    {
        // The session goes before its peers: the health check the clock has
        // reached finds every socket open. It stops first, so no command of a
        // scenario cut short is still running in the provider.
        if (mSession)
            mSession->shutdown();
        mProvider.reset();
        mSession.reset();
        for (Slot& slot : mSlots)
            slot.sender.reset();
    }

    // The session and its channels; false, with failure(), when they could
    // not be made.
    bool start()
    {
        mSession.reset(new pavo_rui::Session(&mThread));
        mProvider.reset(new TestProvider(mSession.get()));
        mSession->setLocalAddress(Tolvane::Socket::Address("127.0.0.1", 0));
        if (!mSession->listen())
            return fail("the session does not listen");
        mPort = mSession->getLocalAddress().getPort();
        for (int c = 0; c < 2; ++c) {
            mCommand[c].reset(new RawPeer);
            if (!mCommand[c]->connectTo(mPort) || !mCommand[c]->send(hello(c + 1, int(kCommandIds[c]))) ||
                mCommand[c]->readFrame() != response("ERR_SUCCESS", c + 1))
                return fail("command channel " + std::to_string(kCommandIds[c]) + " not opened");
        }
        for (int d = 0; d < 2; ++d) {
            if (!openSlot(d))
                return false;
        }
        // A channel's Hello is answered before the dispatch thread has the
        // channel: the selector is through with that before anything holds
        // the dispatch thread.
        passThrough(mSession->getSocketSelector());
        mHeldBefore = heldBytes();
        return true;
    }

    // Up to `steps` steps, then the clock runs out every wait: false at the
    // first failure.
    bool run(int steps)
    {
        for (mStep = 0; mStep < steps && !mChoices.exhausted(); ++mStep) {
            const size_t kind = pick(22);
            static const char* const kKinds = "mmmmmmssssbbpppaaarrii";
            mSteps += kKinds[kind];
            const bool ok = kind < 6    ? mixed()
                            : kind < 10 ? shared()
                            : kind < 12 ? backlog()
                            : kind < 15 ? backPressure()
                            : kind < 18 ? answeredWithoutData()
                            : kind < 20 ? stray()
                                        : idle();
            if (!ok)
                return false;
        }
        if (!idle())
            return false;
        // Nothing more comes: each command was answered once.
        for (int c = 0; c < 2; ++c) {
            const std::string extra = mCommand[c]->readFrame(200);
            if (!extra.empty())
                return fail("command channel " + std::to_string(kCommandIds[c]) + " answered again: " + extra);
        }
        const long long bound = static_cast<long long>(pavo_rui::Session::kMaxQueuedDataBytes +
                                                       pavo_rui::Informer::kMaxAsideBytes + (2 << 20));
        if (mMostHeld > bound)
            return fail("held " + std::to_string(mMostHeld) + " bytes, more than " + std::to_string(bound));
        return true;
    }

    const std::string& failure() const { return mFailure; }

private:
    struct Slot
    {
        std::unique_ptr<RawPeer> peer;
        std::unique_ptr<BackgroundSender> sender;
        Tolvane::SmartPtr<pavo_rui::DataChannel> channel;
        std::deque<int> frames;   // sent and neither read by their command nor lost, in order
        bool open = false;
    };
    struct ModelCommand
    {
        int channel;
        std::string name;   // "Draw", "Write"; empty for a command without data
        int token;
        int slot;           // of its data channel; -1 for none
        bool held = false;  // it waits for the server to read its channel's answers
        int frame = -1;     // the frame that is its
    };
    struct ModelFrame
    {
        int slot;
        int token;
        std::string payload;
        int owner = -1;
        bool lost = false;
    };
    struct Expected
    {
        int token;
        int command;   // of the model; -1 for a command without data, answered ERR_SUCCESS
    };

    // ---- the model ---------------------------------------------------------

    // A command the client has read.
    int modelCommand(int c, const std::string& name, int token, int slot, bool held = false)
    {
        mCommands.push_back(ModelCommand{c, name, token, slot, held});
        const int id = int(mCommands.size()) - 1;
        mWaitingCommands[{slot, token}].push_back(id);
        match(slot, token);
        return id;
    }
    // A frame sent on its data channel.
    int modelFrame(int slot, int token, const std::string& payload)
    {
        mFrames.push_back(ModelFrame{slot, token, payload});
        const int id = int(mFrames.size()) - 1;
        mSlots[slot].frames.push_back(id);
        mWaitingFrames[{slot, token}].push_back(id);
        match(slot, token);
        return id;
    }
    // Frames meet the commands of their pair in the order both came.
    void match(int slot, int token)
    {
        std::deque<int>& commands = mWaitingCommands[{slot, token}];
        std::deque<int>& frames = mWaitingFrames[{slot, token}];
        while (!commands.empty() && !frames.empty()) {
            mCommands[commands.front()].frame = frames.front();
            mFrames[frames.front()].owner = commands.front();
            commands.pop_front();
            frames.pop_front();
        }
    }
    // The command is answered without data: it takes no frame from now on.
    void answeredWithout(int command)
    {
        const ModelCommand& c = mCommands[command];
        std::deque<int>& commands = mWaitingCommands[{c.slot, c.token}];
        commands.erase(std::remove(commands.begin(), commands.end(), command), commands.end());
    }
    void lose(int frame)
    {
        ModelFrame& f = mFrames[frame];
        f.lost = true;
        // A frame no command took may still be claimed by the next command
        // of its pair until something drops it: its pair is not named again.
        if (f.owner < 0)
            mStrayTokens[f.slot].insert(f.token);
        std::deque<int>& frames = mWaitingFrames[{f.slot, f.token}];
        frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
        std::deque<int>& order = mSlots[f.slot].frames;
        order.erase(std::remove(order.begin(), order.end(), frame), order.end());
    }
    // A command that runs now will wait on the data channel: every frame
    // that is not its own and waits at the channel's head for a command
    // that has not come goes.
    void strayFramesGo(int slot)
    {
        std::vector<int> gone;
        for (int frame : mSlots[slot].frames) {
            if (mFrames[frame].owner < 0)
                gone.push_back(frame);
        }
        for (int frame : gone)
            lose(frame);
    }
    // The answer the command must get, and the payload it must read.
    std::string expectedCode(int command) const
    {
        const ModelCommand& c = mCommands[command];
        if (c.frame >= 0 && !mFrames[c.frame].lost)
            return "ERR_SUCCESS";
        return mSlots[c.slot].open ? "ERR_TIMEOUT_DATA" : "ERR_TIMEOUT_CHANNEL";
    }
    // The frame at the head of the data channel once the client is at rest:
    // the first one sent that is neither read nor lost.
    long long headToken(int slot) const
    {
        return mSlots[slot].frames.empty() ? -1 : mFrames[mSlots[slot].frames.front()].token;
    }

    // ---- the server's acts -----------------------------------------------

    size_t pick(size_t count) { return mChoices.pick(count); }
    bool chance(double p) { return mChoices.chance(p); }

    bool fail(const std::string& why)
    {
        if (mFailure.empty())
            mFailure = "step " + std::to_string(mStep) + " (" + mSteps + "): " + why;
        return false;
    }

    bool openSlot(int d)
    {
        Slot& slot = mSlots[d];
        slot.peer.reset(new RawPeer);
        if (!slot.peer->connectTo(mPort) || !slot.peer->send(dataFrame("Hello", 0, std::to_string(kDataIds[d]))))
            return fail("data channel " + std::to_string(kDataIds[d]) + " not connected");
        slot.channel = static_cast<pavo_rui::DataChannel*>(mSession->waitForChannel(kDataIds[d], kWaitMs / 1000));
        if (!slot.channel)
            return fail("data channel " + std::to_string(kDataIds[d]) + " not taken");
        slot.sender.reset(new BackgroundSender(*slot.peer));
        slot.open = true;
        passThrough(mSession->getSocketSelector());   // the dispatch thread has it
        return true;
    }

    // The server closes the data channel: its place is free at once. A
    // close comes behind what was sent before it, so one behind more than
    // the sockets hold is an abort.
    bool closeSlot(int d)
    {
        Slot& slot = mSlots[d];
        size_t unread = 0;
        for (int frame : slot.frames)
            unread += mFrames[frame].payload.size();
        const bool abort = unread > (32 << 10) || chance(0.5);
        slot.sender.reset();
        if (abort)
            slot.peer->abort();
        slot.peer.reset();
        slot.open = false;
        const std::vector<int> frames(slot.frames.begin(), slot.frames.end());
        for (int frame : frames)
            lose(frame);
        if (!within([&] { return mSession->getChannel(kDataIds[d]) == nullptr; }))
            return fail("data channel " + std::to_string(kDataIds[d]) + " closed by the server is still open");
        slot.channel = nullptr;
        return true;
    }

    pavo_rui::CommandChannel* commandChannel(int c)
    {
        return static_cast<pavo_rui::CommandChannel*>(mSession->getChannel(kCommandIds[c]));
    }

    // Mostly small, now and then a whole tile or more than the sockets hold.
    size_t payloadSize()
    {
        const size_t most[] = {256, 16 << 10, 256 << 10, 1 << 20};
        const size_t band = pick(10);
        const size_t limit = most[band < 4 ? 0 : band < 7 ? 1 : band < 9 ? 2 : 3];
        return chance(0.05) ? 0 : 1 + pick(limit);
    }

    // A token for a data command on the data channel: a new one, or one a
    // command used before (whose frames have all met their commands).
    int tokenFor(int d)
    {
        int token = mNextToken++;
        if (!mUsed[d].empty() && chance(0.3)) {
            const int used = mUsed[d][pick(mUsed[d].size())];
            if (mWaitingFrames[{d, used}].empty() && mWaitingCommands[{d, used}].empty() &&
                !mStrayTokens[d].count(used))
                token = used;
        }
        mUsed[d].push_back(token);
        return token;
    }

    enum class Until { kSent, kRead, kQueued };
    // Sends the commands; until kRead, the client has read them and handed
    // them on (to a held dispatch thread); until kQueued, the dispatch
    // thread has them.
    bool sendCommands(int c, const std::string& commands, Until until = Until::kSent)
    {
        if (commands.empty())
            return true;
        Tolvane::SmartPtr<pavo_rui::CommandChannel> channel = commandChannel(c);
        const size_t before = channel->getQueuedBytes();
        const uint64_t queued = until == Until::kQueued ? commandsRead(*mSession, &mThread) : 0;
        if (!mCommand[c]->send(commands))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " does not take commands");
        bool read = true;
        if (until == Until::kRead) {
            read = within([&] { return channel->getQueuedBytes() >= before + commands.size(); });
            passThrough(mSession->getSocketSelector());   // it counts a command before handing it over
        } else if (until == Until::kQueued) {
            const uint64_t count = uint64_t(std::count(commands.begin(), commands.end(), '<'));
            read = within([&] { return commandsRead(*mSession, &mThread) == queued + count; });
        }
        if (!read)
            return fail("command channel " + std::to_string(kCommandIds[c]) + " does not read its commands (" +
                        std::to_string(channel->getQueuedBytes()) + " bytes queued of " + std::to_string(before) +
                        " + " + std::to_string(commands.size()) + ": " + commands + ")");
        return true;
    }

    void sendFrame(int d, int token, const std::string& payload)
    {
        modelFrame(d, token, payload);
        mSlots[d].sender->send(dataFrame("PixelData", uint32_t(token), payload));
    }

    void expect(int c, int token, int command = -1) { mExpected[c].push_back(Expected{token, command}); }

    // The next answer on the channel; the clock steps while none comes, for
    // a command whose data does not come.
    std::string answerSteppingClock(int c)
    {
        std::string answer;
        for (const Clock::time_point start = Clock::now(); msSince(start) < kWaitMs;) {
            if (!(answer = mCommand[c]->readFrame(20)).empty())
                break;
            mClock.advance(100);
        }
        return answer;
    }

    int slotOf(int command) const { return mCommands[command].slot; }

    // Every answer expected on the channel, in order, and the payloads read.
    bool collectChannel(int c)
    {
        for (const Expected& e : mExpected[c]) {
            const std::string code = e.command < 0 ? "ERR_SUCCESS" : expectedCode(e.command);
            const std::string answer = code == "ERR_SUCCESS" ? mCommand[c]->readFrame() : answerSteppingClock(c);
            if (answer != response(code.c_str(), e.token))
                return fail("command channel " + std::to_string(kCommandIds[c]) + " answered \"" + answer + "\" where " +
                            code + " for token " + std::to_string(e.token) + " was due");
            if (e.command < 0)
                continue;
            const ModelCommand& command = mCommands[e.command];
            const std::string what = command.name + " " + std::to_string(command.token) + " #" + std::to_string(e.command);
            if (code != "ERR_SUCCESS") {
                answeredWithout(e.command);
                continue;
            }
            const ModelFrame& frame = mFrames[command.frame];
            if (readBy(*mProvider, what) != digestOf(frame.payload)) {
                std::string calls;
                for (const std::string& call : mProvider->calls()) {
                    if (call.find(" " + std::to_string(command.token) + " ") != std::string::npos)
                        calls += " [" + call + "]";
                }
                return fail(what + " did not read its own " + std::to_string(frame.payload.size()) + " bytes;" +
                            calls);
            }
            std::deque<int>& order = mSlots[frame.slot].frames;
            order.erase(std::remove(order.begin(), order.end(), command.frame), order.end());
        }
        mExpected[c].clear();
        return true;
    }

    // Every answer expected, the read-backs; then the client is at rest.
    bool collect()
    {
        if (!collectChannel(0) || !collectChannel(1))
            return false;
        for (int d = 0; d < 2; ++d) {
            std::vector<std::pair<int, size_t>> came;
            for (size_t i = 0; i < mReads[d].size(); ++i) {
                const ReadFrame frame = readDataFrame(*mSlots[d].peer, kWaitMs);
                if (!frame.whole || frame.payload != std::string(frame.payload.size(), '\x5A'))
                    return fail("read-back " + std::to_string(i) + " on data channel " +
                                std::to_string(kDataIds[d]) + " is not whole");
                came.emplace_back(int(frame.token), frame.payload.size());
            }
            // Read-backs asked for on both command channels come in the
            // order the channels took their turns.
            std::sort(came.begin(), came.end());
            std::sort(mReads[d].begin(), mReads[d].end());
            if (came != mReads[d])
                return fail("the read-backs on data channel " + std::to_string(kDataIds[d]) + " are not those asked");
            mReads[d].clear();
        }
        mMostHeld = std::max(mMostHeld, heldBytes() - mHeldBefore);
        return settle();
    }

    // Every frame sent has reached the client, each dropped payload is all
    // read, and each data channel's head is the frame the model has waiting
    // there; nothing is set aside beyond the bound.
    bool settle()
    {
        for (int d = 0; d < 2; ++d) {
            if (!mSlots[d].open)
                continue;
            const long long head = headToken(d);
            if (head < 0 && !mSlots[d].sender->waitSent())
                return fail("data channel " + std::to_string(kDataIds[d]) + " takes nothing");
            if (!within([&] { return payloadToken(&mThread, mSlots[d].channel.get()) == head; }))
                return fail("data channel " + std::to_string(kDataIds[d]) + " holds frame " +
                            std::to_string(payloadToken(&mThread, mSlots[d].channel.get())) + " where " +
                            std::to_string(head) + " was due");
        }
        passThrough(&mThread);   // what came with the last payload is placed
        const size_t aside = asideBytes(*mSession, &mThread);
        if (aside > pavo_rui::Informer::kMaxAsideBytes)
            return fail(std::to_string(aside) + " bytes set aside");
        return true;
    }

    // A Draw or Write on command channel `c` for data channel `d`; its frame
    // before it, after it, or (frame < 0) later by the caller.
    int dataCommand(int c, int d, int token, bool dataFirst, std::string& commands, bool held = false)
    {
        const char* name = chance(0.5) ? "Draw" : "Write";
        const std::string payload = pixels(token, payloadSize());
        mLastPayloadBytes = payload.size();
        if (dataFirst)
            sendFrame(d, token, payload);
        const int command = modelCommand(c, name, token, d, held);
        commands += taggedCommand(name, token, d, command);
        if (!dataFirst)
            mLater.emplace_back(d, std::make_pair(token, payload));
        expect(c, token, command);
        return command;
    }
    void sendLater()
    {
        for (const auto& frame : mLater)
            sendFrame(frame.first, frame.second.first, frame.second.second);
        mLater.clear();
    }

    static std::string taggedCommand(const char* name, int token, int d, int command)
    {
        return std::string("<") + name + " commandToken=\"" + std::to_string(token) + "\" channelId=\"" +
               std::to_string(kDataIds[d]) + "\" tag=\"" + std::to_string(command) + "\" />";
    }

    // Echos and read-backs.
    void plainCommand(int c, std::string& commands)
    {
        const int token = mNextToken++;
        if (chance(0.6)) {
            const int d = int(pick(2));
            const size_t size = pick(4) == 0 ? 0 : pick(64 << 10);
            commands += fetch(token, kDataIds[d], uint32_t(size));
            mReads[d].emplace_back(token, size);
        } else {
            commands += echoes(token, 1);
        }
        expect(c, token);
    }

    // A data channel about to be named by a command that will wait on it:
    // a frame no command will take, waiting at its head, goes.
    void namedBy(int d) { strayFramesGo(d); }

    // Commands in any order on both channels, the dispatch running freely:
    // each data channel carries the data of one command channel this round,
    // so the order in which the channels are read does not matter.
    bool mixed()
    {
        const int owner[2] = {int(pick(2)), int(pick(2))};
        std::string commands[2];
        for (size_t n = 1 + pick(12); n > 0; --n) {
            const int c = int(pick(2));
            const int d = owner[0] == c ? 0 : owner[1] == c ? 1 : -1;
            if (d >= 0 && chance(0.5)) {
                namedBy(d);
                const bool dataFirst = chance(0.5);
                dataCommand(c, d, tokenFor(d), dataFirst, commands[c]);
                if (!sendCommands(c, commands[c]))
                    return false;
                commands[c].clear();
                sendLater();
                continue;
            }
            plainCommand(c, commands[c]);
            if (chance(0.5)) {
                if (!sendCommands(c, commands[c]))
                    return false;
                commands[c].clear();
            }
        }
        for (int c = 0; c < 2; ++c) {
            if (!sendCommands(c, commands[c]))
                return false;
        }
        return collect();
    }

    // Anything goes: any channel names any data channel, one token on both
    // command channels at once, data before or after its commands. The
    // dispatch is held while the server sends, so the client reads the
    // commands in the order the server sent them and the model knows it.
    bool shared()
    {
        std::unique_ptr<DispatchGate> dispatch(new DispatchGate(&mThread));
        std::vector<std::pair<int, int>> pairs;   // of this round, to name again
        size_t payloads = 0;
        for (size_t n = 1 + pick(12); n > 0; --n) {
            const int c = int(pick(2));
            std::string commands;
            if (chance(0.3)) {
                plainCommand(c, commands);
            } else {
                int d = int(pick(2));
                int token;
                if (!pairs.empty() && chance(0.4)) {
                    std::tie(d, token) = pairs[pick(pairs.size())];
                } else {
                    token = tokenFor(d);
                    pairs.emplace_back(d, token);
                }
                namedBy(d);
                dataCommand(c, d, token, chance(0.5), commands);
                payloads += mLastPayloadBytes;
            }
            if (!sendCommands(c, commands, Until::kRead))
                return false;
            if (chance(0.5))
                sendLater();
            if (payloads > (8 << 20))
                break;   // all set aside at worst, within the bound
        }
        sendLater();
        dispatch.reset();
        return collect();
    }

    // Data first, then its Write behind thousands of commands that each take
    // the dispatch a while (2 to 10 s of our own work), and Draws on the
    // other channel whose data is behind theirs.
    bool backlog()
    {
        if (!settle())
            return false;
        const int c = int(pick(2));
        std::unique_ptr<DispatchGate> dispatch(new DispatchGate(&mThread));
        const int count = 400 + int(pick(1600));
        // Our work takes its time once the commands beside it are done:
        // before, their data would be counting on frames still on the way.
        std::atomic<bool> besideDone(false);
        mProvider->onEcho([this, &besideDone] {
            if (besideDone)
                mClock.advance(5);
        });
        std::string behind = echoes(mNextToken, count);
        for (int token = mNextToken; token < mNextToken + count; ++token)
            expect(c, token);
        mNextToken += count;
        std::string beside;
        for (int d = 0; d < 2; ++d) {
            if (!chance(0.7))
                continue;
            namedBy(d);
            // Behind the backlog, or on the other channel beside it.
            const int on = chance(0.5) ? c : 1 - c;
            dataCommand(on, d, tokenFor(d), true, on == c ? behind : beside);
            if (chance(0.6)) {
                dataCommand(1 - c, d, tokenFor(d), false, beside);
            }
        }
        if (!sendCommands(c, behind, Until::kRead) || !sendCommands(1 - c, beside, Until::kRead))
            return false;
        sendLater();
        dispatch.reset();
        const bool ok = collectChannel(1 - c) && (besideDone = true) && collect();
        mProvider->onEcho(nullptr);
        return ok;
    }

    // The server leaves one channel's answers unread until its commands are
    // held, data commands queued behind them; the other channel's data
    // commands name the same data channels, a token of the held ones among
    // them now and then. Frames come in any order; a data channel is closed
    // while frames wait now and then; 6 s pass; then the answers are read.
    bool backPressure()
    {
        if (!settle())
            return false;
        const int c = int(pick(2));
        std::unique_ptr<DispatchGate> output(new DispatchGate(mSession->getOutput()));
        std::string held = echoes(mNextToken, 1500);
        for (int token = mNextToken; token < mNextToken + 1500; ++token)
            expect(c, token);
        mNextToken += 1500;
        std::vector<std::pair<int, int>> heldPairs;
        for (size_t n = 1 + pick(4); n > 0; --n) {
            const int d = int(pick(2));
            const int token = tokenFor(d);
            dataCommand(c, d, token, false, held, true);
            heldPairs.emplace_back(d, token);
        }
        if (!sendCommands(c, held, Until::kQueued))
            return false;
        Tolvane::SmartPtr<pavo_rui::CommandChannel> heldChannel = commandChannel(c);
        if (!within([&] { return heldChannel->isHeldForAnswers(); }))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " is not held");
        // The held commands' data, and the other channel's commands and data
        // in between.
        std::vector<std::pair<int, std::pair<int, std::string>>> frames;
        frames.swap(mLater);
        std::string free;
        std::vector<int> freeSlots;
        for (size_t n = pick(3); n > 0; --n) {
            int d = int(pick(2));
            int token;
            if (chance(0.3)) {
                std::tie(d, token) = heldPairs[pick(heldPairs.size())];
            } else {
                token = tokenFor(d);
            }
            dataCommand(1 - c, d, token, false, free);
            frames.insert(frames.begin() + long(pick(frames.size() + 1)), mLater.back());
            mLater.clear();
            freeSlots.push_back(d);
        }
        for (int d : freeSlots)
            namedBy(d);
        if (!sendCommands(1 - c, free, Until::kQueued))
            return false;
        mLater = frames;
        sendLater();
        // A held frame ahead of a frame whose command runs now goes: that
        // command waits behind it, and the server decides when its own runs.
        for (int d = 0; d < 2; ++d) {
            const auto runsNow = [this](int frame) {
                return mFrames[frame].owner >= 0 && !mCommands[mFrames[frame].owner].held;
            };
            int lastFree = -1;
            for (int frame : mSlots[d].frames) {
                if (runsNow(frame))
                    lastFree = frame;
            }
            std::vector<int> gone;
            for (int frame : mSlots[d].frames) {
                if (frame == lastFree)
                    break;
                if (lastFree >= 0 && !runsNow(frame))
                    gone.push_back(frame);
            }
            for (int frame : gone)
                lose(frame);
        }
        // The other channel's commands are done during the hold (their
        // answers wait with the held ones, for nothing is written).
        for (const Expected& e : mExpected[1 - c]) {
            const ModelCommand& command = mCommands[e.command];
            const std::string what = command.name + " " + std::to_string(command.token) + " #" + std::to_string(e.command);
            if (!within([&] { return readBy(*mProvider, what) != 0; }))
                return fail(what + " is held up by the other channel's hold");
            std::deque<int>& order = mSlots[slotOf(e.command)].frames;
            order.erase(std::remove(order.begin(), order.end(), command.frame), order.end());
        }
        if (!settle())
            return false;
        if (chance(0.3)) {
            const int d = int(pick(2));
            if (!closeSlot(d))
                return false;
            if (chance(0.5) && !openSlot(d))
                return false;
        }
        mClock.advance(6000);
        passThrough(&mThread);
        output.reset();
        for (const std::pair<int, int>& pair : heldPairs)
            namedBy(pair.first);   // the held commands run and wait behind a frame no command takes
        if (!collect())
            return false;
        for (int d = 0; d < 2; ++d) {
            if (!mSlots[d].open && !openSlot(d))
                return false;
        }
        return true;
    }

    // A data command whose data does not come in time; then its data comes
    // late, or the command is sent again with its token.
    bool answeredWithoutData()
    {
        if (!settle())
            return false;
        const int c = int(pick(2));
        const int d = int(pick(2));
        namedBy(d);
        const int token = tokenFor(d);
        const int command = modelCommand(c, "Draw", token, d);
        if (!sendAndRun(*mCommand[c], commandChannel(c), &mThread, taggedCommand("Draw", token, d, command)))
            return fail("the Draw does not run");
        mClock.advance(pavo_rui::Informer::kCommandDataTimeoutMs);
        if (mCommand[c]->readFrame() != response("ERR_TIMEOUT_DATA", token))
            return fail("the Draw without data is not answered ERR_TIMEOUT_DATA");
        answeredWithout(command);
        const std::string payload = pixels(token, payloadSize());
        const bool dataFirst = chance(0.5);
        if (dataFirst || chance(0.5)) {
            sendFrame(d, token, payload);
            if (!frameWaits(*mSession, &mThread, mSlots[d].channel, token))
                return fail("the late frame does not come");
            if (!dataFirst)
                return true;   // it waits for a command that does not come
        }
        std::string again;
        dataCommand(c, d, token, false, again);
        mLater.clear();
        if (!sendCommands(c, again))
            return false;
        if (!dataFirst)
            sendFrame(d, token, payload);
        return collect();
    }

    // Data for a command that never comes; now and then its channel is
    // closed while it waits and opened again.
    bool stray()
    {
        const int d = int(pick(2));
        if (headToken(d) >= 0)
            return true;   // one waits already, its socket holds this one back
        const int token = 900000 + mNextToken++;
        sendFrame(d, token, pixels(token, payloadSize()));
        if (!frameWaits(*mSession, &mThread, mSlots[d].channel, token))
            return fail("the stray frame does not come");
        if (chance(0.3))
            return closeSlot(d) && openSlot(d);
        return true;
    }

    // Nothing runs for as long as data may wait: whatever waited is gone.
    bool idle()
    {
        if (!settle())
            return false;
        mClock.advance(pavo_rui::Informer::kDataCommandTimeoutMs);
        for (int d = 0; d < 2; ++d) {
            const std::vector<int> frames(mSlots[d].frames.begin(), mSlots[d].frames.end());
            for (int frame : frames)
                lose(frame);
        }
        return settle();
    }

    Choices& mChoices;
    Tolvane::TestClock mClock;
    Tolvane::EventThread mThread;   // outlives the session that borrows it
    std::unique_ptr<pavo_rui::Session> mSession;
    std::unique_ptr<TestProvider> mProvider;
    int mPort = 0;
    std::unique_ptr<RawPeer> mCommand[2];
    Slot mSlots[2];
    std::vector<ModelCommand> mCommands;
    std::vector<ModelFrame> mFrames;
    std::map<std::pair<int, int>, std::deque<int>> mWaitingCommands;   // by (slot, token), without a frame yet
    std::map<std::pair<int, int>, std::deque<int>> mWaitingFrames;     // by (slot, token), without a command yet
    std::deque<Expected> mExpected[2];
    std::vector<std::pair<int, std::pair<int, std::string>>> mLater;   // frames to send after their commands
    std::vector<std::pair<int, size_t>> mReads[2];                      // read-backs to come
    std::vector<int> mUsed[2];
    std::set<int> mStrayTokens[2];   // of frames that no command took
    int mNextToken = 100;
    size_t mLastPayloadBytes = 0;
    int mStep = 0;
    std::string mSteps;   // their kinds so far
    long long mHeldBefore = 0;
    long long mMostHeld = 0;
    std::string mFailure;
};

} // namespace rui_test
