#pragma once

// A server that uses its data channels in every way the protocol allows,
// played against a session on loopback, its choices taken from a seed or
// from a fuzzer's bytes.
//
// The server: two command channels and two data channels; any command
// channel names any data channel at any time; one token is named on both
// command channels at once, or again later; data comes before or after its
// command, from nothing to 1 MiB; the client's own backlog and holds for
// unread answers run on the test clock; data channels are closed while
// their frames wait and opened again, or opened late with commands waiting
// for them; data comes for commands answered without it or never sent; a
// payload stops half-way past the time to finish, then its rest comes and
// its pair is named again, or named again while it is being read; a
// command channel closes while its Write reads; frames are set aside to
// the bound, and a hold starts while they are, or the room they take frees
// while others wait for it.
//
// It plays in one of two modes.
//
// At rest: every step brings the client to rest before the clock moves, so
// that what the clock decides is the same on every run, and a small model
// of the rules says what must come of each step: every command is answered
// exactly once and in order, a Draw or Write whose frame is not lost reads
// exactly its pixels, one whose frame is lost is answered at once and one
// whose frame never came once its time is out, as data that did not come;
// no frame is left waiting, a closed data channel's place is free at once,
// memory stays within the bound, and the provider is told once of every
// command it was handed that ended without its data, and keeps nothing of
// it.
//
// In flight: steps follow each other without waiting for the client, so
// frames are still coming and hand-overs are on their way when the next
// step acts and the clock moves; a command channel goes now and then with
// its commands. The server takes the answers as they come and holds each
// against what it did, and when, by the test clock: a data command whose
// frame it sent whole and in time on a data channel it left open must
// read a whole frame of its pair (its own, when no other command of the
// pair was about); only one whose frame it delayed, cut, held back by a
// hold or the bound, or whose data channel it closed, may be answered as
// data that did not come. Every command is answered exactly once; the
// provider ends every command it was handed once and keeps nothing of it;
// in the end no data channel holds a frame or memory for anyone, and
// memory stays within the bound.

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
#include <thread>
#include <utility>
#include <vector>

#include "CommandChannel.h"
#include "DataChannel.h"
#include "HeldMemory.h"
#include "Informer.h"
#include "RuiErrorCodes.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "SessionPeers.h"
#include "StatusManager.h"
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
        // Two bytes a choice, three where more than they reach is asked
        // (sizes up to 1 MiB).
        const size_t width = count > 0x10000 ? 3 : 2;
        if (mAt + width > mSize) {
            mAt = mSize;
            return 0;
        }
        size_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = value << 8 | mBytes[mAt + i];
        mAt += width;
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
    enum class Mode { kAtRest, kInFlight };
    static constexpr uint32_t kCommandIds[2] = {1, 2};
    static constexpr uint32_t kDataIds[2] = {31, 32};
    static constexpr uint32_t kMissingDataId = 39;   // no data channel has it

    explicit PairingScenario(Choices& choices, Mode mode = Mode::kAtRest)
        : mChoices(choices), mMode(mode), mThread("pavo::rvu")
    {
        // No broker runs here: the session's reports go to the stand-in.
        StatusManager::getInstance(true);
    }
    ~PairingScenario()
    {
        mOutputGate.reset();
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

    // Up to `steps` steps, then what must hold at the end: false at the
    // first failure.
    bool run(int steps) { return mMode == Mode::kAtRest ? runAtRest(steps) : runInFlight(steps); }

    const std::string& failure() const { return mFailure; }

private:
    // ---- the model ---------------------------------------------------------
    //
    // What the server knows of the client: the commands it read, in that
    // order, and the frames sent on each data channel, in that order. The
    // steps tell the model what the client does (a command runs, a frame is
    // sent, the time of waiting frames runs out, a data channel closes, a
    // channel's hold starts or ends); decide() alone says, from the rules,
    // whose each frame is and which frames are set aside, read or lost.

    enum class FrameState { kWaits, kAside, kRead, kLost };
    struct ModelCommand
    {
        int channel;
        std::string name;   // "Draw", "Write"
        int token;
        int slot;           // of its data channel
        int frame = -1;     // the frame that is its
        bool running = false;    // runs and waits for its frame
        bool lost = false;       // its frame went: it waits on nothing and takes no other
        bool answered = false;   // answered without data: it takes no frame from now on
        std::string code;        // its answer, when the step knows it (its payload stalled)
    };
    struct ModelFrame
    {
        int slot;
        int token;
        size_t bytes;       // of its payload...
        uint64_t digest;    // ...and their digest: the model keeps no payload
        int owner = -1;
        FrameState state = FrameState::kWaits;
        // Set aside for a held owner when room was needed: the client may
        // have dropped it to make room, or kept it.
        bool mayGo = false;
        unsigned leftMs = pavo_rui::Informer::kDataCommandTimeoutMs;   // of its time to wait for its command
    };
    struct Expected
    {
        int token;
        int command;   // of the model; -1 for a command without data...
        const char* code = pavo_rui::kSuccess_ErrCode;   // ...answered so
    };
    enum class Event { kRead, kSent, kRuns, kTimePasses, kCloses, kHolds, kAnswered };

    // The rules, in one place. Every step reports the event; this says what
    // becomes of every frame.
    void decide(Event event, int slot = -1, int command = -1, unsigned ms = 0)
    {
        switch (event) {
        case Event::kRuns: {
            // A command whose frame went waits on nothing: answered at once.
            // One that has read its frame is done.
            ModelCommand& c = mCommands[size_t(command)];
            c.running = !c.lost && !c.answered && c.code.empty() && (c.frame < 0 || waiting(c.frame));
            break;
        }
        case Event::kTimePasses:
            // The time of a frame waiting for a command that does not run
            // runs (the steps let time pass only while no command received
            // waits to run); at its end the frame goes.
            for (size_t f = 0; f < mFrames.size(); ++f) {
                ModelFrame& frame = mFrames[f];
                if (!waiting(int(f)) || (frame.owner >= 0 && mCommands[size_t(frame.owner)].running))
                    continue;
                frame.leftMs -= std::min(frame.leftMs, ms);
                if (frame.leftMs == 0)
                    lose(int(f));
            }
            break;
        case Event::kCloses: {
            // The frames the client has met, set aside or at the head of the
            // socket, are lost to their owners. Those behind the head it
            // never read: they go with the channel unknown, and their
            // commands still wait for a frame of their pair.
            const int head = mSlots[slot].frames.empty() ? -1 : mSlots[slot].frames.front();
            for (size_t f = 0; f < mFrames.size(); ++f) {
                if (!waiting(int(f)) || mFrames[f].slot != slot)
                    continue;
                if (mFrames[f].state == FrameState::kAside || int(f) == head)
                    lose(int(f));
                else
                    vanish(int(f));
            }
            break;
        }
        case Event::kRead:
        case Event::kSent:
        case Event::kHolds:
        case Event::kAnswered:
            break;
        }
        // A frame belongs to the oldest command read that names its pair,
        // has no frame, has not lost one and was not answered without.
        for (size_t f = 0; f < mFrames.size(); ++f) {
            ModelFrame& frame = mFrames[f];
            if (!waiting(int(f)) || frame.owner >= 0)
                continue;
            for (size_t k = 0; k < mCommands.size(); ++k) {
                ModelCommand& c = mCommands[k];
                if (c.slot == frame.slot && c.token == frame.token && c.frame == -1 && !c.lost && !c.answered) {
                    frame.owner = int(k);
                    c.frame = int(f);
                    break;
                }
            }
        }
        // A running command reads its frame when it is at hand; a frame in
        // its way is set aside, within the bound, for an owner that will run
        // or for the command that has not come yet; one whose owner waits
        // behind a hold is dropped. Room that frees on the way is offered
        // to the frames that stay for want of it.
        for (int d = 0; d < 2; ++d) {
            for (;;) {
                for (size_t f = 0; f < mFrames.size(); ++f) {
                    if (mFrames[f].state == FrameState::kAside && mFrames[f].slot == d && mFrames[f].owner >= 0 &&
                        mCommands[size_t(mFrames[f].owner)].running)
                        read(int(f));
                }
                bool waits = false;
                for (const ModelCommand& c : mCommands)
                    waits = waits || (c.running && c.slot == d);
                if (!waits || mSlots[d].frames.empty())
                    break;
                const int head = mSlots[d].frames.front();
                ModelFrame& frame = mFrames[size_t(head)];
                if (frame.owner >= 0 && mCommands[size_t(frame.owner)].running) {
                    read(head);
                } else if (frame.owner < 0 || !mHeld[mCommands[size_t(frame.owner)].channel]) {
                    if (roomFor(frame.bytes, frame.owner >= 0)) {
                        frame.state = FrameState::kAside;
                        mAsideBytes += frame.bytes;
                        mSlots[d].frames.pop_front();
                    } else if (frame.owner >= 0) {
                        break;   // it stays: the command behind counts its own time
                    } else {
                        lose(head);   // nobody is owed it yet
                    }
                } else {
                    lose(head);
                }
            }
        }
    }

    bool waiting(int frame) const
    {
        const FrameState state = mFrames[size_t(frame)].state;
        return state == FrameState::kWaits || state == FrameState::kAside;
    }
    // Room to set `bytes` aside for a frame with an owner (`owned`) or none.
    // Frames set aside for nobody yet give way first, and alone to a frame
    // with no owner; frames set aside for held owners give way to a frame
    // with an owner once those are not enough. Which frames of a kind go is
    // the client's choice (its order across data channels is its own): all
    // that may are marked so, and what is set aside is not known until the
    // step ends. While it is not known, held owners' frames may give way to
    // a frame with an owner whenever any room is made.
    bool roomFor(size_t bytes, bool owned)
    {
        const size_t bound = pavo_rui::Informer::kMaxAsideBytes;
        // Frames that may have gone may still be there, and want room made.
        size_t unsure = 0;
        for (const ModelFrame& frame : mFrames) {
            if (frame.state == FrameState::kAside && frame.mayGo)
                unsure += frame.bytes;
        }
        if (mAsideBytes + unsure + bytes <= bound)
            return true;
        const auto givesWay = [this](const ModelFrame& frame, bool heldOwner) {
            if (frame.state != FrameState::kAside || frame.mayGo)
                return false;
            return heldOwner ? frame.owner >= 0 && mHeld[mCommands[size_t(frame.owner)].channel] : frame.owner < 0;
        };
        size_t nobodys = 0, held = 0;
        for (const ModelFrame& frame : mFrames) {
            if (givesWay(frame, false))
                nobodys += frame.bytes;
            else if (owned && givesWay(frame, true))
                held += frame.bytes;
        }
        const size_t needed = mAsideBytes + bytes > bound ? mAsideBytes + bytes - bound : 0;
        if (nobodys + held < needed)
            return false;
        const bool heldGo = owned && (nobodys < needed || !mAsideKnown);
        for (ModelFrame& frame : mFrames) {
            if (givesWay(frame, false) || (heldGo && givesWay(frame, true))) {
                frame.mayGo = true;
                mAsideBytes -= frame.bytes;
                if (frame.owner < 0)
                    mStrayTokens[frame.slot].insert(frame.token);   // its pair is not named again
            }
        }
        mAsideKnown = false;
        return true;
    }
    void read(int frame)
    {
        ModelFrame& f = mFrames[size_t(frame)];
        if (f.state == FrameState::kAside && !f.mayGo)
            mAsideBytes -= f.bytes;
        f.state = FrameState::kRead;
        mCommands[size_t(f.owner)].running = false;
        std::deque<int>& order = mSlots[f.slot].frames;
        order.erase(std::remove(order.begin(), order.end(), frame), order.end());
    }
    void lose(int frame)
    {
        ModelFrame& f = mFrames[size_t(frame)];
        if (f.state == FrameState::kAside && !f.mayGo)
            mAsideBytes -= f.bytes;
        f.state = FrameState::kLost;
        if (f.owner >= 0) {
            mCommands[size_t(f.owner)].lost = true;
            mCommands[size_t(f.owner)].running = false;
        } else {
            // A frame no command took may still be claimed by the next
            // command of its pair until the client drops it: its pair is
            // not named again.
            mStrayTokens[f.slot].insert(f.token);
        }
        std::deque<int>& order = mSlots[f.slot].frames;
        order.erase(std::remove(order.begin(), order.end(), frame), order.end());
    }

    // A frame the client never read goes with its channel: no command has
    // had it.
    void vanish(int frame)
    {
        ModelFrame& f = mFrames[size_t(frame)];
        f.state = FrameState::kLost;
        if (f.owner >= 0)
            mCommands[size_t(f.owner)].frame = -1;
        f.owner = -1;
        std::deque<int>& order = mSlots[f.slot].frames;
        order.erase(std::remove(order.begin(), order.end(), frame), order.end());
    }

    // A command the client has read.
    int modelCommand(int c, const std::string& name, int token, int slot)
    {
        ModelCommand command;
        command.channel = c;
        command.name = name;
        command.token = token;
        command.slot = slot;
        mCommands.push_back(command);
        const int id = int(mCommands.size()) - 1;
        decide(Event::kRead);
        return id;
    }
    // A frame sent on its data channel.
    int modelFrame(int slot, int token, const std::string& payload)
    {
        ModelFrame frame;
        frame.slot = slot;
        frame.token = token;
        frame.bytes = payload.size();
        frame.digest = digestOf(payload);
        mFrames.push_back(frame);
        const int id = int(mFrames.size()) - 1;
        mSlots[slot].frames.push_back(id);
        decide(Event::kSent);
        return id;
    }
    // The command is answered without data: it takes no frame from now on.
    void answeredWithout(int command)
    {
        mCommands[size_t(command)].answered = true;
        mCommands[size_t(command)].running = false;
    }
    // The answer the command must get; "either" when it may read its own
    // frame or be answered ERR_TIMEOUT_DATA.
    std::string expectedCode(int command) const
    {
        const ModelCommand& c = mCommands[size_t(command)];
        if (!c.code.empty())
            return c.code;
        if (c.frame >= 0 && mFrames[size_t(c.frame)].state != FrameState::kLost)
            return mFrames[size_t(c.frame)].mayGo ? "either" : pavo_rui::kSuccess_ErrCode;
        return mSlots[c.slot].open ? pavo_rui::kTimeoutData_ErrCode : pavo_rui::kTimeoutChannel_ErrCode;
    }
    // The frame at the head of the data channel once the client is at rest:
    // the first one sent that is neither set aside, read nor lost.
    long long headToken(int slot) const
    {
        return mSlots[slot].frames.empty() ? -1 : mFrames[size_t(mSlots[slot].frames.front())].token;
    }
    // The pair has a frame or a command that has not met its own.
    bool pairBusy(int d, int token) const
    {
        for (size_t f = 0; f < mFrames.size(); ++f) {
            if (waiting(int(f)) && mFrames[f].slot == d && mFrames[f].token == token)
                return true;
        }
        for (const ModelCommand& c : mCommands) {
            if (c.slot == d && c.token == token && c.frame == -1 && !c.lost && !c.answered)
                return true;
        }
        return mStrayTokens[d].count(token) > 0;
    }

    // ---- the server's acts -----------------------------------------------

    struct Slot
    {
        std::unique_ptr<RawPeer> peer;
        std::unique_ptr<BackgroundSender> sender;
        Tolvane::SmartPtr<pavo_rui::DataChannel> channel;
        std::deque<int> frames;   // in its socket: sent and neither set aside, read nor lost, in order
        bool open = false;
        // In flight: the rest of a frame sent in part, and that frame.
        std::string rest;
        int restFrame = -1;
    };

    size_t pick(size_t count) { return mChoices.pick(count); }
    bool chance(double p) { return mChoices.chance(p); }

    bool fail(const std::string& why)
    {
        if (mFailure.empty())
            mFailure = std::string(mMode == Mode::kAtRest ? "at rest, " : "in flight, ") + "step " +
                       std::to_string(mStep) + " (" + mSteps + "): " + why + modelState();
        return false;
    }

    // The model's latest commands and frames, for a failure's report.
    std::string modelState() const
    {
        if (mCommands.empty())
            return std::string();
        static const char* const kStates[] = {"waits", "aside", "read", "lost"};
        std::string text = "\nthe model's last commands (#, channel, name, slot, token, frame, state):";
        for (size_t k = mCommands.size() > 24 ? mCommands.size() - 24 : 0; k < mCommands.size(); ++k) {
            const ModelCommand& c = mCommands[k];
            text += "\n  #" + std::to_string(k) + " " + std::to_string(kCommandIds[c.channel]) + " " + c.name + " " +
                    std::to_string(kDataIds[c.slot]) + " " + std::to_string(c.token) + " f" + std::to_string(c.frame) +
                    (c.running ? " running" : "") + (c.lost ? " lost" : "") + (c.answered ? " answered" : "") +
                    (c.code.empty() ? "" : " " + c.code);
        }
        text += "\nthe model's last frames (f, slot, token, bytes, owner, state):";
        for (size_t f = mFrames.size() > 24 ? mFrames.size() - 24 : 0; f < mFrames.size(); ++f) {
            const ModelFrame& frame = mFrames[f];
            text += "\n  f" + std::to_string(f) + " " + std::to_string(kDataIds[frame.slot]) + " " +
                    std::to_string(frame.token) + " " + std::to_string(frame.bytes) + " #" +
                    std::to_string(frame.owner) + " " + kStates[int(frame.state)] + (frame.mayGo ? " may go" : "");
        }
        return text;
    }

    bool openSlot(int d)
    {
        Slot& slot = mSlots[d];
        slot.peer.reset(new RawPeer);
        if (!slot.peer->connectTo(mPort) || !slot.peer->send(dataFrame("Hello", 0, std::to_string(kDataIds[d]))))
            return fail("data channel " + std::to_string(kDataIds[d]) + " not connected");
        forgetChannel(slot);
        slot.channel = static_cast<pavo_rui::DataChannel*>(mSession->waitForChannel(kDataIds[d], kWaitMs / 1000));
        if (!slot.channel)
            return fail("data channel " + std::to_string(kDataIds[d]) + " not taken" + tooSlow());
        slot.sender.reset(new BackgroundSender(*slot.peer));
        slot.open = true;
        slot.rest.clear();
        passThrough(mSession->getSocketSelector());   // the dispatch thread has it
        Era era;
        era.openedMs = mClock.nowMs();
        mEras[d].push_back(era);
        return true;
    }

    // Our reference to a data channel the client has closed goes on the
    // session's selector, between its callbacks: the last one may be ours,
    // and the channel and its socket end where the selector does not look.
    void forgetChannel(Slot& slot)
    {
        if (!slot.channel)
            return;
        struct Forget {
            Tolvane::SmartPtr<pavo_rui::DataChannel>* channel;
            void run() { *channel = nullptr; }
        } forget{&slot.channel};
        (new Tolvane::SyncEventAgent0<Forget>(&forget, &Forget::run))->send(mSession->getSocketSelector());
    }

    // The server closes (or resets) the data channel's connection.
    void dropSlot(int d, bool abort)
    {
        Slot& slot = mSlots[d];
        slot.sender.reset();
        if (abort)
            slot.peer->abort();
        slot.peer.reset();
        slot.open = false;
        slot.rest.clear();
    }

    // The server closes the data channel: its place is free at once. A
    // close comes behind what was sent before it, so one behind more than
    // the sockets hold is an abort.
    bool closeSlot(int d)
    {
        Slot& slot = mSlots[d];
        size_t unread = 0;
        for (int frame : slot.frames)
            unread += mFrames[size_t(frame)].bytes;
        dropSlot(d, unread > (32 << 10) || chance(0.5));
        decide(Event::kCloses, d);
        if (!within([&] { return mSession->getChannel(kDataIds[d]) == nullptr; }))
            return fail("data channel " + std::to_string(kDataIds[d]) + " closed by the server is still open" +
                        tooSlow());
        forgetChannel(slot);
        return true;
    }

    // What a wait past its bound (within()) is reported as: its bound only
    // limits a failure.
    static std::string tooSlow(int ms = kWaitMs)
    {
        return " within " + std::to_string(ms / 1000) + " s (too slow, or never)";
    }

    // A gate of the step held its thread until the step opened it; one that
    // gave way by itself let the step's work go on before its time.
    bool gateHeld(const DispatchGate* gate, const char* what)
    {
        if (!gate || !gate->gaveWay())
            return true;
        return fail(std::string("too slow: the gate on the ") + what + " gave way after " +
                    std::to_string(kGateMs / 1000) + " s, before the step opened it");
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
            if (!pairBusy(d, used))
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
                        " + " + std::to_string(commands.size()) + ": " + commands.substr(0, 200) + ")" + tooSlow());
        return true;
    }

    void sendFrame(int d, int token, const std::string& payload)
    {
        modelFrame(d, token, payload);
        mSlots[d].sender->send(dataFrame("PixelData", uint32_t(token), payload));
    }

    void expect(int c, int token, int command = -1, const char* code = pavo_rui::kSuccess_ErrCode)
    {
        mExpected[c].push_back(Expected{token, command, code});
    }

    // The client's threads through what they had: the selector a poll round
    // after what came before, then the dispatch thread and the output.
    void catchUp()
    {
        passThrough(mSession->getSocketSelector());
        passThrough(mSession->getSocketSelector());
        passThrough(&mThread);
        passThrough(mSession->getOutput());
    }

    // The client at rest: every command and frame sent has been read, every
    // command that can run has run, and every answer it has given is taken
    // (answers of `c` only up to its next one, left in `answer`). False at a
    // wrong answer.
    bool rest(int c, std::string& answer)
    {
        // Every frame sent is in, unless one waits at the head of its
        // socket (the frames behind it may wait in ours).
        for (int d = 0; d < 2; ++d) {
            if (mSlots[d].open && headToken(d) < 0 && !mSlots[d].sender->waitSent())
                return fail("data channel " + std::to_string(kDataIds[d]) + " takes nothing" + tooSlow());
        }
        for (bool came = true; came;) {
            catchUp();
            came = false;
            const int other = 1 - c;
            while (mCommand[other] && !mExpected[other].empty()) {
                const std::string more = mCommand[other]->readFrame(5);
                if (more.empty())
                    break;
                if (!takeAnswer(other, more))
                    return false;
                came = true;
            }
            if (answer.empty() && !(answer = mCommand[c]->readFrame(5)).empty())
                came = true;
        }
        // A command the last answer let run takes one round more.
        for (int round = 0; round < 3; ++round)
            passThrough(&mThread);
        return true;
    }

    // The next answer on the channel, for a command whose data does not
    // come: the clock steps while none comes, the client at rest before each
    // step, so that it moves as far on every run, and the model counts the
    // time of the frames waiting meanwhile. The other channel's answers are
    // taken as they come, so that the model knows which commands wait to
    // run. Empty when none comes after all the client's waits would be over.
    bool answerSteppingClock(int c, std::string& answer)
    {
        static constexpr unsigned kStepMs = 100;
        const unsigned most = 4 * pavo_rui::Informer::kDataConsumeTimeoutMs;
        for (unsigned stepped = 0; stepped <= most; stepped += kStepMs) {
            if (!rest(c, answer))
                return false;
            if (!answer.empty())
                return true;
            // Behind a command that waits for data, commands received wait
            // to run, and the time of frames waiting for a command stands.
            const bool backlog = mExpected[c].size() > 1 || mExpected[1 - c].size() > 1;
            mClock.advance(kStepMs);
            if (!backlog)
                decide(Event::kTimePasses, -1, -1, kStepMs);
        }
        return true;
    }

    std::string what(int command) const
    {
        const ModelCommand& c = mCommands[size_t(command)];
        return c.name + " " + std::to_string(c.token) + " #" + std::to_string(command);
    }

    // Every answer expected on the channel (the first `count`), in order,
    // and the payloads read.
    bool collectChannel(int c, size_t count = SIZE_MAX)
    {
        for (; count > 0 && !mExpected[c].empty(); --count) {
            const Expected e = mExpected[c].front();
            const std::string code = e.command < 0 ? e.code : expectedCode(e.command);
            // One whose frame went is answered as soon as it runs, without
            // the clock.
            const bool atOnce = e.command >= 0 && mCommands[size_t(e.command)].lost;
            std::string answer;
            if (code == pavo_rui::kSuccess_ErrCode || atOnce)
                answer = mCommand[c]->readFrame();
            else if (!answerSteppingClock(c, answer))
                return false;
            if (!takeAnswer(c, answer))
                return false;
        }
        return true;
    }

    // The channel's next answer, held against the first command expected
    // there, which it takes off the list.
    bool takeAnswer(int c, const std::string& answer)
    {
        const Expected e = mExpected[c].front();
        mExpected[c].pop_front();
        std::string code = e.command < 0 ? e.code : expectedCode(e.command);
        if (code == "either")
            code = answer == response(pavo_rui::kSuccess_ErrCode, e.token) ? pavo_rui::kSuccess_ErrCode
                                                                            : pavo_rui::kTimeoutData_ErrCode;
        if (answer != response(code.c_str(), e.token))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " answered \"" + answer + "\" where " +
                        code + " for token " + std::to_string(e.token) +
                        (e.command < 0 ? std::string() : " (" + what(e.command) + ")") + " was due" +
                        (answer.empty() ? " (no answer within " + std::to_string(kWaitMs / 1000) + " s)" : ""));
        if (e.command < 0)
            return true;
        const ModelCommand& command = mCommands[size_t(e.command)];
        if (code != pavo_rui::kSuccess_ErrCode) {
            answeredWithout(e.command);
            return toldOnce(e.command);
        }
        const ModelFrame& frame = mFrames[size_t(command.frame)];
        if (readBy(*mProvider, what(e.command)) != frame.digest) {
            std::string calls;
            for (const std::string& call : mProvider->calls()) {
                if (call.find(" " + std::to_string(command.token) + " ") != std::string::npos)
                    calls += " [" + call + "]";
            }
            return fail(what(e.command) + " did not read its own " + std::to_string(frame.bytes) + " bytes;" + calls);
        }
        const TestProvider::Life life = mProvider->lifeOf(what(e.command));
        if (life.done != 1 || life.told != 0)
            return fail(what(e.command) + " done by its provider " + std::to_string(life.done) +
                        " times and told of its end " + std::to_string(life.told) + " times");
        if (waiting(command.frame)) {
            read(command.frame);
            decide(Event::kAnswered);   // the room it took is free
        }
        return true;
    }

    // A data command answered without its data has been told to its provider
    // exactly once when the provider had been handed its data, else never.
    bool toldOnce(int command)
    {
        passThrough(&mThread);   // the provider is told after the answer has gone
        const TestProvider::Life life = mProvider->lifeOf(what(command));
        if (life.done == 0 && life.told == (life.started ? 1 : 0))
            return true;
        return fail(what(command) + ", " + (life.started ? "handed its data" : "never handed its data") +
                    " and ended without it, is done " + std::to_string(life.done) + " times and told " +
                    std::to_string(life.told) + " times to its provider");
    }

    // The provider keeps no state of a command that has ended.
    bool noStateLeft()
    {
        const std::vector<std::string> held = mProvider->heldState();
        if (held.empty())
            return true;
        std::string names;
        for (const std::string& name : held)
            names += " [" + name + "]";
        return fail("the provider still keeps the state of commands that have ended:" + names);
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
        return noStateLeft() && settle();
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
                            std::to_string(head) + " was due" + tooSlow());
        }
        passThrough(&mThread);   // what came with the last payload is placed
        const size_t aside = asideBytes(*mSession, &mThread);
        if (aside > pavo_rui::Informer::kMaxAsideBytes)
            return fail(std::to_string(aside) + " bytes set aside");
        if (mAsideKnown && aside != mAsideBytes)
            return fail(std::to_string(aside) + " bytes set aside where " + std::to_string(mAsideBytes) +
                        " were due");
        return true;
    }

    // A Draw or Write on command channel `c` for data channel `d`; its frame
    // before it, after it (into mLater, sent by the caller).
    int dataCommand(int c, int d, int token, bool dataFirst, std::string& commands, size_t size = SIZE_MAX,
                    const char* name = nullptr)
    {
        if (!name)
            name = chance(0.5) ? "Draw" : "Write";
        const std::string payload = pixels(token, size == SIZE_MAX ? payloadSize() : size);
        mLastPayloadBytes = payload.size();
        if (dataFirst)
            sendFrame(d, token, payload);
        const int command = modelCommand(c, name, token, d);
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
    // The clock steps while the client is at rest, no command waiting to run.
    void advance(unsigned ms)
    {
        mClock.advance(ms);
        decide(Event::kTimePasses, -1, -1, ms);
    }
    void runs(const std::vector<int>& commands)
    {
        for (int command : commands)
            decide(Event::kRuns, mCommands[size_t(command)].slot, command);
    }

    static std::string taggedCommand(const std::string& name, int token, int d, int command)
    {
        return "<" + name + " commandToken=\"" + std::to_string(token) + "\" channelId=\"" +
               std::to_string(kDataIds[d]) + "\" tag=\"" + std::to_string(command) + "\" />";
    }

    // Echos and read-backs.
    void plainCommand(int c, std::string& commands)
    {
        const int token = mNextToken++;
        if (chance(0.6)) {
            const int d = int(pick(2));
            const size_t size = pick(4) == 0 ? 0 : payloadSize();
            commands += fetch(token, kDataIds[d], uint32_t(size));
            mReads[d].emplace_back(token, size);
        } else {
            commands += echoes(token, 1);
        }
        expect(c, token);
    }

    // ---- at rest -------------------------------------------------------------

    bool runAtRest(int steps)
    {
        for (mStep = 0; mStep < steps && !mChoices.exhausted(); ++mStep) {
            const size_t kind = pick(30);
            static const char* const kKinds = "mmmmmmssssbbpppaaarriiSSSFFLWW";
            mSteps += kKinds[kind];
            const bool ok = kind < 6    ? mixed()
                            : kind < 10 ? shared()
                            : kind < 12 ? backlog()
                            : kind < 15 ? backPressure()
                            : kind < 18 ? answeredWithoutData()
                            : kind < 20 ? stray()
                            : kind < 22 ? idle()
                            : kind < 25 ? stall()
                            : kind < 27 ? fillAside()
                            : kind < 28 ? lateChannel()
                                        : leaveWhileWriting();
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
                                                       pavo_rui::Informer::kMaxAsideBytes + (4 << 20));
        if (mMostHeld > bound)
            return fail("held " + std::to_string(mMostHeld) + " bytes, more than " + std::to_string(bound));
        return true;
    }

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
                const bool dataFirst = chance(0.5);
                const int command = dataCommand(c, d, tokenFor(d), dataFirst, commands[c]);
                if (!sendCommands(c, commands[c]))
                    return false;
                commands[c].clear();
                sendLater();
                runs({command});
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
    // At most half the aside bound a round: which frames are set aside
    // first depends on which channel's turn comes first (fillAside fills
    // the bound in an order the server fixes).
    bool shared()
    {
        std::unique_ptr<DispatchGate> dispatch(new DispatchGate(&mThread));
        std::vector<std::pair<int, int>> pairs;   // of this round, to name again
        std::vector<int> round;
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
                round.push_back(dataCommand(c, d, token, chance(0.5), commands));
                payloads += mLastPayloadBytes;
            }
            if (!sendCommands(c, commands, Until::kRead))
                return false;
            if (chance(0.5))
                sendLater();
            if (payloads > pavo_rui::Informer::kMaxAsideBytes / 2)
                break;
        }
        sendLater();
        if (!gateHeld(dispatch.get(), "dispatch thread"))
            return false;
        dispatch.reset();
        runs(round);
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
        std::vector<int> first, later;   // beside the backlog, behind it
        for (int d = 0; d < 2; ++d) {
            if (!chance(0.7))
                continue;
            // Behind the backlog, or on the other channel beside it.
            const int on = chance(0.5) ? c : 1 - c;
            (on == c ? later : first).push_back(dataCommand(on, d, tokenFor(d), true, on == c ? behind : beside));
            if (chance(0.6))
                first.push_back(dataCommand(1 - c, d, tokenFor(d), false, beside));
        }
        if (!sendCommands(c, behind, Until::kRead) || !sendCommands(1 - c, beside, Until::kRead))
            return false;
        sendLater();
        if (!gateHeld(dispatch.get(), "dispatch thread"))
            return false;
        dispatch.reset();
        runs(first);
        runs(later);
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
        std::vector<int> heldCommands, freeCommands;
        for (size_t n = 1 + pick(4); n > 0; --n) {
            const int d = int(pick(2));
            const int token = tokenFor(d);
            heldCommands.push_back(dataCommand(c, d, token, false, held));
            heldPairs.emplace_back(d, token);
        }
        if (!sendCommands(c, held, Until::kQueued))
            return false;
        Tolvane::SmartPtr<pavo_rui::CommandChannel> heldChannel = commandChannel(c);
        if (!within([&] { return heldChannel->isHeldForAnswers(); }, kGateMs / 2) || !gateHeld(output.get(), "output"))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " is not held" + tooSlow(kGateMs / 2));
        mHeld[c] = true;
        decide(Event::kHolds);
        // The held commands' data, and the other channel's commands and data
        // in between.
        std::vector<std::pair<int, std::pair<int, std::string>>> frames;
        frames.swap(mLater);
        std::string free;
        for (size_t n = pick(3); n > 0; --n) {
            int d = int(pick(2));
            int token;
            if (chance(0.3)) {
                std::tie(d, token) = heldPairs[pick(heldPairs.size())];
            } else {
                token = tokenFor(d);
            }
            freeCommands.push_back(dataCommand(1 - c, d, token, false, free));
            frames.insert(frames.begin() + long(pick(frames.size() + 1)), mLater.back());
            mLater.clear();
        }
        if (!sendCommands(1 - c, free, Until::kQueued))
            return false;
        mLater = frames;
        sendLater();
        runs(freeCommands);
        // The other channel's commands are done during the hold (their
        // answers wait with the held ones, for nothing is written).
        for (const Expected& e : mExpected[1 - c]) {
            const std::string done = what(e.command);
            if (!within([&] { return readBy(*mProvider, done) != 0; }))
                return fail(done + " is not done while the other channel is held" + tooSlow());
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
        if (!gateHeld(output.get(), "output"))
            return false;
        output.reset();
        mHeld[c] = false;
        decide(Event::kHolds);
        runs(heldCommands);
        const int firstHeld = heldCommands.front();
        const int d = mCommands[size_t(firstHeld)].slot;
        if (mCommands[size_t(firstHeld)].lost && mSlots[d].open && headToken(d) < 0) {
            // The first held command lost its frame: once it runs it waits on
            // nothing, so a frame sent now before its own command waits for it.
            if (!collectChannel(c, 1500))
                return false;
            passThrough(&mThread);
            passThrough(&mThread);   // the first held command has run
            const int token = tokenFor(d);
            std::string commands;
            const int command = dataCommand(1 - c, d, token, true, commands, 1 + pick(4096));
            if (!mSlots[d].sender->waitSent())
                return fail("data channel " + std::to_string(kDataIds[d]) + " takes nothing");
            passThrough(mSession->getSocketSelector());
            passThrough(&mThread);   // its header is read and the frame placed
            if (!sendCommands(1 - c, commands))
                return false;
            runs({command});
        }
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
        const int token = tokenFor(d);
        const int command = modelCommand(c, "Draw", token, d);
        if (!sendAndRun(*mCommand[c], commandChannel(c), &mThread, taggedCommand("Draw", token, d, command)))
            return fail("the Draw does not run" + tooSlow());
        runs({command});
        advance(pavo_rui::Informer::kCommandDataTimeoutMs);
        if (mCommand[c]->readFrame() != response(pavo_rui::kTimeoutData_ErrCode, token))
            return fail("the Draw without data is not answered ERR_TIMEOUT_DATA");
        answeredWithout(command);
        if (!toldOnce(command))
            return false;
        const std::string payload = pixels(token, payloadSize());
        const bool dataFirst = chance(0.5);
        if (dataFirst || chance(0.5)) {
            sendFrame(d, token, payload);
            if (!frameWaits(*mSession, &mThread, mSlots[d].channel, token))
                return fail("the late frame does not come" + tooSlow());
            if (!dataFirst)
                return true;   // it waits for a command that does not come
        }
        std::string again;
        const int retry = dataCommand(c, d, token, false, again);
        mLater.clear();
        if (!sendCommands(c, again))
            return false;
        if (!dataFirst)
            sendFrame(d, token, payload);
        runs({retry});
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
            return fail("the stray frame does not come" + tooSlow());
        if (chance(0.3))
            return closeSlot(d) && openSlot(d);
        return true;
    }

    // Nothing runs for as long as data may wait: whatever waited is gone.
    bool idle()
    {
        if (!settle())
            return false;
        advance(pavo_rui::Informer::kDataCommandTimeoutMs);
        return settle();
    }

    // A Draw or Write on command channel `c` that runs and has read some of
    // its payload from data channel `d`, not all: its frame is its own,
    // read by it and never by another. `command` is -1 when it did not get
    // so far.
    struct PartRead
    {
        int command = -1;
        size_t size = 0;    // of its payload
        std::string rest;   // of its frame, not sent
    };
    PartRead readsInPart(int c, int d, int token, const std::string& name)
    {
        PartRead part;
        part.size = 2 + pick(chance(0.5) ? (64 << 10) : (1 << 20) - 2);
        const std::string payload = pixels(token, part.size);
        const std::string bytes = dataFrame("PixelData", uint32_t(token), payload);
        const size_t header = bytes.size() - part.size - 2;
        const size_t cut = header + 1 + pick(part.size - 1);   // some of the payload, not all
        const int command = modelCommand(c, name, token, d);
        if (!sendAndRun(*mCommand[c], commandChannel(c), &mThread, taggedCommand(name, token, d, command))) {
            fail(what(command) + " does not run" + tooSlow());
            return part;
        }
        runs({command});
        const long long before = mProvider->consumed();
        modelFrame(d, token, payload);
        mSlots[d].sender->send(bytes.substr(0, cut));
        if (!mProvider->waitForConsumed(before + static_cast<long long>(cut - header))) {
            fail(what(command) + " does not read the first " + std::to_string(cut - header) + " bytes" + tooSlow());
            return part;
        }
        part.command = command;
        part.rest = bytes.substr(cut);
        return part;
    }

    // A payload stops part-way while its command reads it, and the time to
    // finish runs out: the command is answered ERR_TIMEOUT_DATA. Its rest
    // comes and the pair is named again (before the rest or after it, on
    // the same channel behind it or on the other while it is being read):
    // the retry reads its own next frame, whole. Or the rest never comes,
    // and the data channel goes within the time a dropped rest has. Or the
    // server closes the data channel while the command reads.
    bool stall()
    {
        if (!idle())
            return false;
        const int c = int(pick(2));
        const int d = int(pick(2));
        const int token = tokenFor(d);
        const std::string name = chance(0.5) ? "Draw" : "Write";
        const PartRead part = readsInPart(c, d, token, name);
        const int first = part.command;
        if (first < 0)
            return false;
        mCommands[size_t(first)].code = pavo_rui::kTimeoutData_ErrCode;
        const int variant = int(pick(5));
        if (variant == 4) {
            // The server closes the data channel under the command reading
            // it: answered at once, as data that stopped.
            if (!closeSlot(d))
                return false;
            if (mCommand[c]->readFrame() != response(pavo_rui::kTimeoutData_ErrCode, token))
                return fail(what(first) + " reading from a data channel closed under it is not answered "
                                          "ERR_TIMEOUT_DATA");
            return toldOnce(first) && openSlot(d) && settle();
        }
        const std::string againName = chance(0.5) ? "Draw" : "Write";
        int again = -1;
        int againOn = c;
        if (variant == 0) {
            // Named again on the other channel while it is being read.
            advance(pavo_rui::Informer::kDataConsumeTimeoutMs - 1000);
            againOn = 1 - c;
            again = modelCommand(againOn, againName, token, d);
            if (!sendAndRun(*mCommand[againOn], commandChannel(againOn), &mThread,
                            taggedCommand(againName, token, d, again)))
                return fail(what(again) + " does not run" + tooSlow());
            runs({again});
            advance(1000);
        } else if (variant == 1) {
            // Named again on the same channel while it is being read: it
            // runs once the first is answered.
            again = modelCommand(c, againName, token, d);
            if (!sendCommands(c, taggedCommand(againName, token, d, again), Until::kQueued))
                return false;
            advance(pavo_rui::Informer::kDataConsumeTimeoutMs);
            runs({again});
        } else {
            advance(pavo_rui::Informer::kDataConsumeTimeoutMs);
        }
        if (mCommand[c]->readFrame() != response(pavo_rui::kTimeoutData_ErrCode, token))
            return fail(what(first) + " stalled past its time is not answered ERR_TIMEOUT_DATA");
        if (!toldOnce(first))
            return false;
        if (variant == 3) {
            // The rest never comes: read and dropped as it comes, it has as
            // long again, then the channel goes.
            advance(pavo_rui::Informer::kDataConsumeTimeoutMs);
            if (!within([&] { return mSession->getChannel(kDataIds[d]) == nullptr; }))
                return fail("data channel " + std::to_string(kDataIds[d]) + " is open " +
                            std::to_string(2 * pavo_rui::Informer::kDataConsumeTimeoutMs) +
                            " ms after its frame stalled" + tooSlow());
            dropSlot(d, false);
            decide(Event::kCloses, d);
            forgetChannel(mSlots[d]);
            return openSlot(d) && settle();
        }
        const bool restFirst = chance(0.5);
        if (restFirst)
            mSlots[d].sender->send(part.rest);
        if (again < 0) {
            again = modelCommand(c, againName, token, d);
            if (!sendCommands(c, taggedCommand(againName, token, d, again)))
                return false;
            runs({again});
        }
        expect(againOn, token, again);
        if (!restFirst)
            mSlots[d].sender->send(part.rest);
        // Its own frame: other bytes than the first's.
        sendFrame(d, token, pixels(token * 7 + 3, 1 + pick(part.size)));
        return collect();
    }

    // Frames set aside to the bound: one channel's Draws queue behind a
    // Draw whose data the server holds back, their frames (more than the
    // bound) ahead of the other channel's Draw, which sets them aside until
    // there is no room. Then the first channel goes on, or is held for its
    // unread answers: what it has not set aside goes, and a frame whose
    // owner can run finds room from those set aside for the held. Or it
    // reads its first frame, large, and stops for a while behind a Fetch
    // for a data channel that is not there: the room that frees is offered
    // to the frames that stayed, and the other channel's Draw reads its own.
    bool fillAside()
    {
        if (!idle())
            return false;
        const int a = int(pick(2));
        const int b = 1 - a;
        const int d = int(pick(2));
        const int e = 1 - d;
        const bool hold = chance(0.5);
        std::unique_ptr<DispatchGate> output(hold ? new DispatchGate(mSession->getOutput()) : nullptr);
        std::unique_ptr<DispatchGate> dispatch(new DispatchGate(&mThread));
        std::string onA, onB;
        const int blocker = dataCommand(a, e, tokenFor(e), false, onA);
        const auto blockerFrame = mLater.back();
        mLater.clear();
        if (hold) {
            onA += echoes(mNextToken, 1500);
            for (int token = mNextToken; token < mNextToken + 1500; ++token)
                expect(a, token);
            mNextToken += 1500;
        }
        std::vector<int> queued;
        const size_t bound = pavo_rui::Informer::kMaxAsideBytes;
        const bool stops = !hold && chance(0.5);
        if (stops) {
            // Room, once it is read, for every frame that does not fit
            // behind it (1 MiB at most) and the other channel's second.
            queued.push_back(dataCommand(a, d, tokenFor(d), false, onA, (5 << 19) + pick(512 << 10)));
            const int token = mNextToken++;
            onA += fetch(token, kMissingDataId, 16);
            expect(a, token, -1, pavo_rui::kInvalidState_ErrCode);
            size_t total = mLastPayloadBytes;
            while (total + (1 << 20) <= bound) {
                queued.push_back(dataCommand(a, d, tokenFor(d), false, onA, (512 << 10) + pick(512 << 10)));
                total += mLastPayloadBytes;
            }
            while (total <= bound) {
                queued.push_back(dataCommand(a, d, tokenFor(d), false, onA, (256 << 10) + pick(256 << 10)));
                total += mLastPayloadBytes;
            }
        } else {
            for (size_t total = 0; total <= bound + (1 << 20);) {
                queued.push_back(dataCommand(a, d, tokenFor(d), false, onA, (512 << 10) + pick(512 << 10)));
                total += mLastPayloadBytes;
            }
        }
        // Now and then, under a hold, a frame nobody names fills the room
        // the first channel's frames leave, and the other channel's second
        // frame is its size: once the hold starts, that second frame takes
        // the room of the frame nobody names, not a held owner's. Another
        // frame nobody names, behind it, finds no room at all.
        size_t strayBytes = 0;
        if (hold && chance(0.5)) {
            size_t fits = 0, k = 0;
            while (k < mLater.size() && fits + mLater[k].second.second.size() <= bound)
                fits += mLater[k++].second.second.size();
            strayBytes = bound - fits;
            if (strayBytes > 0) {
                const int token = 900000 + mNextToken++;
                mLater.insert(mLater.begin() + long(k), {d, {token, pixels(token, strayBytes)}});
            }
        }
        std::vector<int> onBCommands;
        const bool second = strayBytes > 0 || chance(0.5);
        onBCommands.push_back(dataCommand(b, d, tokenFor(d), false, onB));
        if (second)   // 1 MiB: more than the room the first channel's frames leave
            onBCommands.push_back(dataCommand(b, d, tokenFor(d), false, onB, strayBytes > 0 ? strayBytes : 1 << 20));
        // The second's frame ahead of the first's.
        if (second)
            std::swap(mLater[mLater.size() - 1], mLater[mLater.size() - 2]);
        if (strayBytes > 0) {
            const int token = 900000 + mNextToken++;
            mLater.insert(mLater.end() - 1, {d, {token, pixels(token, (4 << 10) + pick(60 << 10))}});
        }
        if (!sendCommands(a, onA, Until::kRead) || !sendCommands(b, onB, Until::kRead))
            return false;
        sendLater();
        if (!gateHeld(dispatch.get(), "dispatch thread"))
            return false;
        dispatch.reset();
        runs({blocker, onBCommands[0]});
        if (!settle())
            return false;
        // The blocker's frame: the first channel goes on.
        sendFrame(blockerFrame.first, blockerFrame.second.first, blockerFrame.second.second);
        if (hold) {
            Tolvane::SmartPtr<pavo_rui::CommandChannel> held = commandChannel(a);
            if (!within([&] { return held->isHeldForAnswers(); }, kGateMs / 2) || !gateHeld(output.get(), "output"))
                return fail("command channel " + std::to_string(kCommandIds[a]) + " is not held" +
                            tooSlow(kGateMs / 2));
            mHeld[a] = true;
            decide(Event::kHolds);
            runs(onBCommands);
            for (int command : onBCommands) {
                const std::string done = what(command);
                if (!within([&] { return readBy(*mProvider, done) != 0; }))
                    return fail(done + " is not done while the other channel is held" + tooSlow());
            }
            if (!settle() || !gateHeld(output.get(), "output"))
                return false;
            output.reset();
            mHeld[a] = false;
            decide(Event::kHolds);
        }
        // Stopped by the Fetch, the first channel runs the rest once its
        // wait is over (collect steps the clock for it).
        runs(stops ? std::vector<int>{queued.front()} : queued);
        runs(onBCommands);
        if (!collect())
            return false;
        mAsideKnown = true;
        return true;
    }

    // A data channel closed, Draws on both channels run and wait for it
    // (one token or two); then it opens: every one of them now waits on a
    // channel that exists, and reads its frame when it comes, or is
    // answered ERR_TIMEOUT_DATA.
    bool lateChannel()
    {
        if (!idle())
            return false;
        const int d = int(pick(2));
        if (!closeSlot(d))
            return false;
        const bool oneToken = chance(0.5);
        int token = mNextToken++;
        std::vector<int> waiting;
        for (int c = 0; c < 2; ++c) {
            if (c == 1 && !oneToken)
                token = mNextToken++;
            const std::string name = chance(0.5) ? "Draw" : "Write";
            const int command = modelCommand(c, name, token, d);
            if (!sendAndRun(*mCommand[c], commandChannel(c), &mThread, taggedCommand(name, token, d, command)))
                return fail(what(command) + " does not run" + tooSlow());
            expect(c, token, command);
            waiting.push_back(command);
        }
        if (!openSlot(d))
            return false;
        passThrough(&mThread);   // the informer has heard of it
        runs(waiting);
        if (chance(0.5)) {
            for (int command : waiting)
                sendFrame(d, mCommands[size_t(command)].token,
                          pixels(mCommands[size_t(command)].token + command, payloadSize()));
        } else {
            advance(pavo_rui::Informer::kCommandDataTimeoutMs);
        }
        return collect();
    }

    // A command channel closes while its Write reads a payload, part of it
    // sent: the provider is told once that the Write ended and forgets it,
    // the rest of the payload is read and dropped as it comes, and the
    // channel opens again. Writes on the other channel then read exactly
    // their own frames, the pair of the one that went among them, and
    // leave no state behind.
    bool leaveWhileWriting()
    {
        if (!idle())
            return false;
        const int c = int(pick(2));
        const int d = int(pick(2));
        const int token = tokenFor(d);
        const PartRead part = readsInPart(c, d, token, "Write");   // no other reads its frame when its channel goes
        const int first = part.command;
        if (first < 0)
            return false;
        if (chance(0.5))
            mCommand[c]->abort();
        mCommand[c].reset();
        if (!within([&] { return mSession->getChannel(kCommandIds[c]) == nullptr; }))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " closed by the server is still open" +
                        tooSlow());
        passThrough(mSession->getSocketSelector());   // its removal is through
        passThrough(&mThread);                         // and what it posted
        const TestProvider::Life life = mProvider->lifeOf(what(first));
        if (life.done != 0 || life.told != 1)
            return fail(what(first) + ", reading its payload when its command channel closed, is done " +
                        std::to_string(life.done) + " times and told " + std::to_string(life.told) +
                        " times to its provider");
        mSlots[d].sender->send(part.rest);
        std::string commands;
        std::vector<int> writes;
        writes.push_back(dataCommand(1 - c, d, token, chance(0.5), commands, SIZE_MAX, "Write"));
        for (size_t n = pick(3); n > 0; --n) {
            const int e = int(pick(2));
            writes.push_back(dataCommand(1 - c, e, tokenFor(e), chance(0.5), commands, SIZE_MAX, "Write"));
        }
        if (!sendCommands(1 - c, commands))
            return false;
        sendLater();
        runs(writes);
        return collect() && openCommand(c);
    }

    // ---- in flight -----------------------------------------------------------
    //
    // The server keeps what it did and when (mMoments): the test clock,
    // which moves only when it steps it, the bytes of frames that may wait
    // at the client, and the answers each command channel owes. Every wait
    // of the client is 1500 ms of the clock or more. From that alone it
    // tells, as each answer comes, whether the command may have been
    // answered as data that did not come (risk()), or must have read a
    // whole frame of its pair, whatever the timing was. It takes the
    // answers that have come at each step, without waiting for any.

    struct Sent
    {
        int token;
        int command;   // -1 for a command without data (an Echo)...
        const char* code = pavo_rui::kSuccess_ErrCode;   // ...answered so
    };
    // After an act of the server.
    struct Moment
    {
        uint64_t clockMs;
        size_t liveBytes;   // of frames sent that the client may hold
        size_t owed[2];     // bytes of answers each command channel owes
    };
    // A data command sent.
    struct SentCommand
    {
        std::string name;
        int slot;
        int token;
        int channel;           // its command channel...
        int channelEra;        // ...and the connection it came on
        int slotEra;           // the data channel's connection when it was sent...
        bool slotOpen;         // ...and whether the server had it open
        size_t sentAt;         // the moment
        size_t answeredAt = SIZE_MAX;
        int frame = -1;        // the frame sent for it (mFlightFrames), if any
        bool roomKept = false;   // the frames in its way find room, however many wait (flightFill)
    };
    // A frame sent, whole or in parts.
    struct FlightFrame
    {
        int slot;
        int era;
        int token;
        size_t bytes;
        uint64_t digest;
        size_t sentAt;                // its first bytes
        size_t wholeAt = SIZE_MAX;    // all sent but its trailer, which the client takes as it comes
        bool read = false;            // by a command whose answer has come
    };
    // A connection of a data channel.
    struct Era
    {
        size_t closedAt = SIZE_MAX;   // by the server
        bool clientClosed = false;    // by the client, the server keeping it open
        uint64_t openedMs;            // the client had it
        size_t bytes = 0;             // of its frames that may wait at the client
    };

    bool runInFlight(int steps)
    {
        mMoments.push_back(Moment{mClock.nowMs(), 0, {0, 0}});
        for (mStep = 0; mStep < steps && !mChoices.exhausted(); ++mStep) {
            const size_t kind = pick(19);
            static const char* const kKinds = "ddddddeerrttcohwxgs";
            mSteps += kKinds[kind];
            bool came = false;
            if (!takeFlightAnswers(came, 1))
                return false;
            for (int c = 0; c < 2; ++c) {
                if (mLeaving[c])
                    leave(c);
            }
            const bool ok = kind < 6    ? flightData()
                            : kind < 8  ? flightEchoes()
                            : kind < 10 ? flightRest()
                            : kind < 12 ? flightClock()
                            : kind < 13 ? flightClose()
                            : kind < 14 ? flightOpen()
                            : kind < 15 ? flightHold()
                            : kind < 16 ? flightShared()
                            : kind < 17 ? flightLeave()
                            : kind < 18 ? flightInTheWay()
                                        : flightStall();
            if (!ok || !mFailure.empty())
                return false;
        }
        for (int c = 0; c < 2; ++c) {
            if (mLeaving[c])
                leave(c);
        }
        return flightEnd();
    }

    // Keeps what the server's last act changed.
    size_t moment()
    {
        Moment now{mClock.nowMs(), mEras[0].back().bytes + mEras[1].back().bytes, {0, 0}};
        for (int c = 0; c < 2; ++c)
            now.owed[c] = mOwed[c];
        mMoments.push_back(now);
        return mMoments.size() - 1;
    }

    // A token of data channel `d`'s pairs, now and then one named before.
    int flightToken(int d)
    {
        if (!mFlightTokens[d].empty() && chance(0.5))
            return mFlightTokens[d][pick(mFlightTokens[d].size())];
        return newFlightToken(d);
    }
    // A pair of its own: no command named before takes its frames.
    int newFlightToken(int d)
    {
        mFlightTokens[d].push_back(mNextToken++);
        return mFlightTokens[d].back();
    }

    // The longest answer a command may get.
    static size_t answerBytes() { return response(pavo_rui::kTimeoutChannel_ErrCode, INT32_MAX).size(); }

    int flightCommand(int c, int d, int token, std::string& commands)
    {
        SentCommand sent;
        sent.name = chance(0.5) ? "Draw" : "Write";
        sent.slot = d;
        sent.token = token;
        sent.channel = c;
        sent.channelEra = mCommandEra[c];
        sent.slotEra = int(mEras[d].size()) - 1;
        sent.slotOpen = mSlots[d].open;
        mOwed[c] += answerBytes();
        sent.sentAt = moment();
        mSent.push_back(sent);
        const int command = int(mSent.size()) - 1;
        commands += taggedCommand(sent.name, token, d, command);
        mFlightExpected[c].push_back(Sent{token, command});
        return command;
    }

    enum class Cut { kMaybe, kNever, kAlways };
    // A frame of the command's pair, whole or, now and then when it may be,
    // in part (its rest later, or never).
    void flightFrame(int command, size_t size, Cut cut = Cut::kMaybe)
    {
        const int d = mSent[size_t(command)].slot;
        const int token = mSent[size_t(command)].token;
        Slot& slot = mSlots[d];
        if (!slot.open)
            return;
        if (!slot.rest.empty())
            sendRest(d, slot.rest.size());   // what follows a part would be read as its rest: it goes first
        const std::string payload = pixels(token * 13 + int(size), size);
        const std::string bytes = dataFrame("PixelData", uint32_t(token), payload);
        FlightFrame frame;
        frame.slot = d;
        frame.era = int(mEras[d].size()) - 1;
        frame.token = token;
        frame.bytes = size;
        frame.digest = digestOf(payload);
        mEras[d].back().bytes += size;
        frame.sentAt = moment();
        mFlightFrames.push_back(frame);
        const int index = int(mFlightFrames.size()) - 1;
        mSent[size_t(command)].frame = index;
        if (size > 1 && cut != Cut::kNever && (cut == Cut::kAlways || chance(0.25))) {
            const size_t at = bytes.size() - size - 2 + 1 + pick(size - 1);
            slot.sender->send(bytes.substr(0, at));
            slot.rest = bytes.substr(at);
            slot.restFrame = index;
            return;
        }
        slot.sender->send(bytes);
        mFlightFrames.back().wholeAt = frame.sentAt;
    }

    // Data commands on any channel for any data channel, their frames
    // before, after, in part or not at all.
    bool flightData()
    {
        for (size_t n = 1 + pick(3); n > 0; --n) {
            const int c = liveChannel();
            const int d = int(pick(2));
            if (c < 0)
                return mFailure.empty();
            const int token = flightToken(d);
            const size_t size = payloadSize();
            const size_t when = pick(4);   // before, after, never
            std::string commands;
            const int command = flightCommand(c, d, token, commands);
            if (when == 0)
                flightFrame(command, size);
            if (!mCommand[c]->send(commands))
                return fail("command channel " + std::to_string(kCommandIds[c]) + " does not take commands");
            if (when == 1 || when == 2)
                flightFrame(command, size);
        }
        return true;
    }

    bool flightEchoes()
    {
        const int c = liveChannel();
        if (c < 0)
            return mFailure.empty();
        return mCommand[c]->send(owedEchoes(c, 1 + int(pick(20)))) || fail("command channel does not take echoes");
    }

    // A burst of Echos for command channel `c`, their answers owed.
    std::string owedEchoes(int c, int count)
    {
        for (int token = mNextToken; token < mNextToken + count; ++token)
            mFlightExpected[c].push_back(Sent{token, -1});
        mOwed[c] += size_t(count) * answerBytes();
        moment();
        const std::string burst = echoes(mNextToken, count);
        mNextToken += count;
        return burst;
    }

    // The rest of a frame sent in part, all of it or some more.
    bool flightRest()
    {
        const int d = int(pick(2));
        Slot& slot = mSlots[d];
        if (!slot.open || slot.rest.empty())
            return true;
        sendRest(d, chance(0.7) ? slot.rest.size() : 1 + pick(slot.rest.size()));
        return true;
    }

    void sendRest(int d, size_t bytes)
    {
        Slot& slot = mSlots[d];
        slot.sender->send(slot.rest.substr(0, bytes));
        slot.rest.erase(0, bytes);
        // Whole once no more than its trailer is left to come: the client
        // takes the trailer as it comes, and its command may be done before.
        FlightFrame& frame = mFlightFrames[size_t(slot.restFrame)];
        if (slot.rest.size() <= 2 && frame.wholeAt == SIZE_MAX)
            frame.wholeAt = moment();
    }

    bool flightClock()
    {
        static const unsigned kSteps[] = {50, 400, 1000, 1500, 3000, 5000, 6000};
        mClock.advance(kSteps[pick(sizeof(kSteps) / sizeof(kSteps[0]))]);
        moment();
        return true;
    }

    bool flightClose()
    {
        const int d = int(pick(2));
        if (!mSlots[d].open)
            return true;
        dropSlot(d, chance(0.5));
        mEras[d].back().closedAt = moment();
        return true;
    }

    // A closed channel opens again once the client has let it go.
    bool flightOpen()
    {
        // A command channel's Hello is answered: not while the server leaves
        // its answers unread.
        for (int c = 0; c < 2 && !mOutputGate; ++c) {
            if (!mCommand[c] && mSession->getChannel(kCommandIds[c]) == nullptr && !openCommand(c))
                return false;
        }
        for (int d = 0; d < 2; ++d) {
            if (!mSlots[d].open && mSession->getChannel(kDataIds[d]) == nullptr)
                return openSlot(d);
        }
        return true;
    }

    bool openCommand(int c)
    {
        const int token = mNextToken++;
        mCommand[c].reset(new RawPeer);
        if (!mCommand[c]->connectTo(mPort) || !mCommand[c]->send(hello(token, int(kCommandIds[c]))) ||
            mCommand[c]->readFrame() != response(pavo_rui::kSuccess_ErrCode, token))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " not opened again");
        passThrough(mSession->getSocketSelector());
        ++mCommandEra[c];
        mOwed[c] = 0;
        return true;
    }

    // A command channel whose commands are still coming or waiting for their
    // data goes: the frames they own pass on to the next commands of their
    // pairs. Its commands' answers are nobody's. Or, now and then, a Write
    // on it first takes part of a frame, and the channel goes at the next
    // step, as the Write reads (its rest, when it comes, is nobody's).
    bool flightLeave()
    {
        const int c = int(pick(2));
        if (!mCommand[c])
            return true;
        const int d = int(pick(2));
        if (!mSlots[d].open || !chance(0.5)) {
            leave(c);
            return true;
        }
        std::string commands;
        const int command = flightCommand(c, d, flightToken(d), commands);
        if (!mCommand[c]->send(commands))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " does not take commands");
        flightFrame(command, 2 + pick(64 << 10), Cut::kAlways);
        mLeaving[c] = true;
        return true;
    }

    void leave(int c)
    {
        mLeaving[c] = false;
        mCommand[c].reset();
        mLeftAt[{c, mCommandEra[c]}] = moment();
        mFlightExpected[c].clear();
    }

    // A command channel that is open, or -1; one the client has let go
    // comes back unless the server leaves its answers unread.
    int liveChannel()
    {
        const int c = int(pick(2));
        if (!mCommand[c] && !mOutputGate && mSession->getChannel(kCommandIds[c]) == nullptr && !openCommand(c))
            return -1;
        return mCommand[c] ? c : mCommand[1 - c] ? 1 - c : -1;
    }

    // The server stops reading answers and a burst of echoes holds one
    // channel; or it reads them again.
    bool flightHold()
    {
        if (mOutputGate) {
            mOutputGate.reset();
            return true;
        }
        const int c = liveChannel();
        if (c < 0)
            return mFailure.empty();
        mOutputGate.reset(new DispatchGate(mSession->getOutput()));
        return mCommand[c]->send(owedEchoes(c, 1500)) || fail("command channel does not take echoes");
    }

    // Both command channels' Draws on one data channel, 1 MiB each, the
    // first channel's command and frame then the second's, nothing queued:
    // whichever runs first waits behind the other's frame.
    bool flightShared()
    {
        const int d = int(pick(2));
        if (!mSlots[d].open || !mCommand[0] || !mCommand[1])
            return true;
        for (int c = 0; c < 2; ++c) {
            std::string commands;
            const int command = flightCommand(c, d, newFlightToken(d), commands);
            if (!mCommand[c]->send(commands))
                return fail("command channel " + std::to_string(kCommandIds[c]) + " does not take commands");
            flightFrame(command, (1 << 20) - pick(64 << 10));
        }
        return true;
    }

    // On a command channel that owes no answer, a Draw or Write reads part
    // of its frame (the step waits for it to start, as at rest); the clock
    // runs its time out, its pair is named again, and the rest comes before
    // the retry's own frame: the rest is nobody's, and the retry reads its
    // own.
    bool flightStall()
    {
        int c = int(pick(2));
        if (!mCommand[c] || !mFlightExpected[c].empty())
            c = 1 - c;
        const int d = int(pick(2));
        observeEras();
        if (!mCommand[c] || !mFlightExpected[c].empty() || !mSlots[d].open || mEras[d].back().clientClosed ||
            mEras[0].back().bytes + mEras[1].back().bytes > pavo_rui::Informer::kMaxAsideBytes / 2)
            return true;
        std::string commands;
        const int stalled = flightCommand(c, d, newFlightToken(d), commands);
        if (!mCommand[c]->send(commands))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " does not take commands");
        flightFrame(stalled, 2 + pick(256 << 10), Cut::kAlways);
        if (!within([&] { return mProvider->lifeOf(flightName(stalled)).started; }))
            return fail(flightName(stalled) + " does not start reading its frame" + tooSlow());
        mClock.advance(pavo_rui::Informer::kDataConsumeTimeoutMs + pick(2000));
        moment();
        std::string again;
        const int retry = flightCommand(c, d, mSent[size_t(stalled)].token, again);
        if (!mCommand[c]->send(again))
            return fail("command channel " + std::to_string(kCommandIds[c]) + " does not take commands");
        sendRest(d, mSlots[d].rest.size());
        flightFrame(retry, 1 + pick(64 << 10), Cut::kNever);
        return true;
    }

    // Frames in the way of a command waiting for its own behind them: one
    // for a command queued behind another whose data does not come (set
    // aside for it), and one for a command the server sends only after
    // them (set aside for nobody yet, then claimed). The waiting command
    // reads its frame without the clock; the other two once the one before
    // them has timed out.
    bool flightInTheWay()
    {
        const int a = int(pick(2));
        const int b = 1 - a;
        const int d = int(pick(2));
        if (!mSlots[0].open || !mSlots[1].open || !mCommand[0] || !mCommand[1])
            return true;
        std::string onA, onB, later;
        const int waits = flightCommand(b, d, newFlightToken(d), onB);
        flightCommand(a, 1 - d, newFlightToken(1 - d), onA);   // its data never comes
        const int queued = flightCommand(a, d, newFlightToken(d), onA);
        const int claims = flightCommand(a, d, newFlightToken(d), later);
        if (!mCommand[b]->send(onB) || !mCommand[a]->send(onA))
            return fail("a command channel does not take commands");
        flightFrame(claims, payloadSize(), Cut::kNever);
        flightFrame(queued, payloadSize(), Cut::kNever);
        flightFrame(waits, payloadSize(), Cut::kNever);
        return mCommand[a]->send(later) || fail("a command channel does not take commands");
    }

    // At the end, now and then, every answer read: frames set aside to the
    // bound. One command channel has a Draw wait for a frame the server
    // sends last, then more Draws whose frames, more than the bound,
    // stand in the way of the other channel's Draw, which waits for its own
    // behind them: they are set aside until there is no room. Then the
    // first channel either reads a large one of them and stops behind a
    // Fetch for a data channel that is not there (5 s of the clock): the
    // room that frees takes every frame left (however many of earlier steps
    // wait at the client), and the waiting Draw reads its own without the
    // clock; or, the server leaving its answers unread, it is held behind a
    // burst of Echos: its frames give way to a 1 MiB one of the other
    // channel's second Draw, ahead of the waiting Draw's own, which the
    // waiting Draw reads while the first channel is still held.
    bool flightFill()
    {
        const size_t bound = pavo_rui::Informer::kMaxAsideBytes;
        const int a = int(pick(2));
        const int b = 1 - a;
        const bool held = chance(0.5);
        const int d = int(pick(2));
        // The channels that went come back, once the client has let them go.
        observeEras();
        for (int c = 0; c < 2; ++c) {
            if (!mCommand[c] && mSession->getChannel(kCommandIds[c]) == nullptr && !openCommand(c))
                return false;
        }
        for (int slot = 0; slot < 2; ++slot) {
            if (mSlots[slot].open && !mEras[slot].back().clientClosed)
                continue;
            if (mSession->getChannel(kDataIds[slot]) != nullptr)
                return true;
            if (mSlots[slot].open) {
                dropSlot(slot, false);
                mEras[slot].back().closedAt = moment();
            }
            if (!openSlot(slot))
                return false;
        }
        const size_t before = mEras[0].back().bytes + mEras[1].back().bytes;
        if (!mCommand[0] || !mCommand[1] || before > bound / 2)
            return true;
        mSteps += held ? 'H' : 'F';
        if (held)
            mOutputGate.reset(new DispatchGate(mSession->getOutput()));
        std::string onA, onB;
        const int waits = flightCommand(b, d, newFlightToken(d), onB);
        mSent[size_t(waits)].roomKept = true;
        const int second = held ? flightCommand(b, d, newFlightToken(d), onB) : -1;
        // The first channel goes on once the frames ahead of its first
        // Draw's are set aside: for a hold, that frame comes on the same data
        // channel behind as many as fit, in the room they leave; else last,
        // on the other data channel.
        const int first = flightCommand(a, held ? d : 1 - d, newFlightToken(held ? d : 1 - d), onA);
        const size_t room = (64 << 10) + pick(448 << 10);   // less than the second's frame
        const size_t firstBytes = 1 + pick(held ? room / 2 : 64 << 10);
        std::vector<std::pair<int, size_t>> frames;   // ahead of it...
        std::vector<std::pair<int, size_t>> behind;   // ...and behind it, on the data channel
        const auto draws = [&](std::vector<std::pair<int, size_t>>& list, size_t bytes) {
            for (size_t total = 0; total < bytes;) {
                const size_t each = std::min(bytes - total, (512 << 10) + pick(512 << 10));
                list.emplace_back(flightCommand(a, d, newFlightToken(d), onA), each);
                total += each;
            }
        };
        if (held) {
            mReadWhileHeld.push_back(waits);
            onA += owedEchoes(a, 1500);
            draws(frames, bound - before - room);
            draws(behind, (1 << 20) + pick(1 << 20));
        } else {
            // What may want room once the large frame is read: all that
            // waited before, the first's frame and the frames behind it.
            frames.emplace_back(flightCommand(a, d, newFlightToken(d), onA), before + firstBytes + (1 << 20));
            const int fetchToken = mNextToken++;
            onA += fetch(fetchToken, kMissingDataId, 16);
            mFlightExpected[a].push_back(Sent{fetchToken, -1, pavo_rui::kInvalidState_ErrCode});
            mOwed[a] += answerBytes();
            draws(frames, bound - before - firstBytes - pick(512 << 10));
        }
        const uint64_t read = commandsRead(*mSession, &mThread);
        if (!mCommand[b]->send(onB) || !mCommand[a]->send(onA))
            return fail("a command channel does not take commands");
        if (held) {
            // Its commands read before their frames come, every frame of
            // the held channel is set aside for its owner, or goes and its
            // owner with it: once the hold ends, each is answered without
            // the clock, reading its frame or at once as data that did not
            // come.
            const uint64_t count = uint64_t(std::count(onA.begin(), onA.end(), '<') +
                                            std::count(onB.begin(), onB.end(), '<'));
            if (!within([&] { return commandsRead(*mSession, &mThread) >= read + count; }))
                return fail("the commands of the bound's fill are not read" + tooSlow());
            for (const auto& each : frames)
                mWithoutClock.insert(each.first);
            for (const auto& each : behind)
                mWithoutClock.insert(each.first);
        }
        for (const auto& each : frames)
            flightFrame(each.first, each.second, Cut::kNever);
        if (held)
            flightFrame(first, firstBytes, Cut::kNever);
        for (const auto& each : behind)
            flightFrame(each.first, each.second, Cut::kNever);
        if (held)
            flightFrame(second, 1 << 20, Cut::kNever);
        flightFrame(waits, payloadSize(), Cut::kNever);
        if (!held)
            flightFrame(first, firstBytes, Cut::kNever);
        return true;
    }

    // A data channel's connection that the client closed while the server
    // kept it open: a payload that stalled past its time costs it.
    void observeEras()
    {
        for (int d = 0; d < 2; ++d) {
            if (mSlots[d].open && mSession->getChannel(kDataIds[d]) != mSlots[d].channel.get())
                mEras[d].back().clientClosed = true;
        }
    }

    // Why the command, over its life up to `to` (a moment), may have been
    // answered as data that did not come, by itself; empty when it must
    // have read a whole frame of its pair. Only when
    // - no whole frame was sent for it by then;
    // - the server closed its data channel, before or since it was sent, or
    //   the client did;
    // - the clock moved as long as a command waits for its data since the
    //   earlier of it and its frame was sent: before that no wait of the
    //   client, of it or of its frame, can run out;
    // - its command channel owed so many answers that it may have been
    //   held for them, which drops its commands' frames;
    // - more frames than may be set aside could wait at the client, so that
    //   a frame nobody had yet may have been dropped for want of room.
    std::string riskAlone(const SentCommand& sent, size_t to) const
    {
        const auto left = mLeftAt.find({sent.channel, sent.channelEra});
        if (left != mLeftAt.end() && left->second <= to)
            return "its command channel went";
        if (sent.frame < 0 || mFlightFrames[size_t(sent.frame)].sentAt > to)
            return "no frame sent for it";
        const FlightFrame& frame = mFlightFrames[size_t(sent.frame)];
        if (frame.wholeAt > to)
            return "its frame cut";
        const Era& era = mEras[sent.slot][size_t(sent.slotEra)];
        if (!sent.slotOpen || frame.era != sent.slotEra || era.closedAt <= to)
            return "its data channel closed by the server";
        if (era.clientClosed)
            return "its data channel closed by the client";
        // The clock the end steps reaches none of its waits (takeEveryAnswer).
        const size_t from = std::min(sent.sentAt, frame.sentAt);
        const size_t until = mEndAt >= from ? std::min(to, mEndAt) : to;
        const uint64_t moved = mMoments[until].clockMs - mMoments[from].clockMs;
        if (moved >= pavo_rui::Informer::kCommandDataTimeoutMs)
            return "the clock moved " + std::to_string(moved) + " ms";
        for (size_t m = from; m <= to; ++m) {
            if (m >= sent.sentAt && mMoments[m].owed[sent.channel] > pavo_rui::Session::kMaxUnsentBytes)
                return "its channel owed answers enough to be held";
            if (mMoments[m].liveBytes > pavo_rui::Informer::kMaxAsideBytes && !sent.roomKept)
                return "more frames than may be set aside";
        }
        return std::string();
    }

    // Why the command may have been answered as data that did not come:
    // by itself, or because another command of its pair alive with it may
    // have been or went, or one alive with that one, and so on (frames go
    // to whichever of them the client read first, and one left without
    // takes the frame of the next: what one lacks passes down the line,
    // and what one leaves of a frame is nobody's), or a frame of its pair
    // is cut (it may meet it first). Empty when it must have read a whole
    // frame of its pair.
    std::string risk(int command)
    {
        observeEras();
        const SentCommand& sent = mSent[size_t(command)];
        const size_t to = std::min(sent.answeredAt, mMoments.size() - 1);
        std::string why = riskAlone(sent, to);
        if (!why.empty())
            return why;
        for (const FlightFrame& frame : mFlightFrames) {
            if (frame.slot == sent.slot && frame.token == sent.token && frame.sentAt <= to && frame.wholeAt > to)
                return "a frame of its pair cut";
        }
        // The pair's commands up to then, their lives cut there.
        std::vector<size_t> pair;
        std::vector<std::string> whyOf;
        for (size_t k = 0; k < mSent.size(); ++k) {
            const SentCommand& other = mSent[k];
            if (other.slot == sent.slot && other.token == sent.token && other.sentAt <= to) {
                pair.push_back(k);
                whyOf.push_back(riskAlone(other, std::min(to, other.answeredAt)));
            }
        }
        const auto end = [&](size_t k) { return std::min(to, mSent[k].answeredAt); };
        for (bool spread = true; spread;) {
            spread = false;
            for (size_t i = 0; i < pair.size(); ++i) {
                for (size_t j = 0; j < pair.size() && whyOf[i].empty(); ++j) {
                    if (!whyOf[j].empty() && mSent[pair[j]].sentAt <= end(pair[i]) &&
                        mSent[pair[i]].sentAt <= end(pair[j])) {
                        whyOf[i] = "alive with " + flightName(int(pair[j])) + ", " + whyOf[j].substr(0, 200);
                        spread = true;
                    }
                }
            }
        }
        for (size_t i = 0; i < pair.size(); ++i) {
            if (int(pair[i]) == command)
                return whyOf[i];
        }
        return std::string();
    }

    // ERR_TIMEOUT_CHANNEL only when the client may have been without the
    // data channel as the command waited: not while the connection it was
    // sent for stayed, nor when a new one came before its wait could run
    // out. A command whose frame went before it ran does not wait: it is
    // answered as it runs, which may be before the new one came, whenever
    // its answer is read. Sent after the server closed the connection, it
    // may have owned a frame of its pair left on it, which went with it.
    bool mayLackChannel(const SentCommand& sent, size_t to) const
    {
        const Era& era = mEras[sent.slot][size_t(sent.slotEra)];
        if (sent.slotOpen)
            return era.closedAt <= to || era.clientClosed;
        if (size_t(sent.slotEra) + 1 >= mEras[sent.slot].size())
            return true;   // none came
        for (const FlightFrame& frame : mFlightFrames) {
            if (frame.slot == sent.slot && frame.era == sent.slotEra && frame.token == sent.token)
                return true;
        }
        const Era& next = mEras[sent.slot][size_t(sent.slotEra) + 1];
        return next.openedMs - mMoments[sent.sentAt].clockMs >= pavo_rui::Informer::kCommandDataTimeoutMs ||
               next.closedAt <= to || next.clientClosed;
    }

    std::string flightName(int command) const
    {
        const SentCommand& sent = mSent[size_t(command)];
        return sent.name + " " + std::to_string(sent.token) + " #" + std::to_string(command);
    }

    // The answers that have come (waiting up to `waitMs` for the first),
    // held against those due: false at a wrong one; `came` when there were
    // any. A command channel the client closed owes its answers no more
    // when it could be held for them, else it fails.
    bool takeFlightAnswers(bool& came, int waitMs)
    {
        for (int c = 0; c < 2; ++c) {
            while (mCommand[c] && !mFlightExpected[c].empty()) {
                const std::string answer = mCommand[c]->readFrame(came ? 1 : waitMs);
                if (answer.empty()) {
                    if (mSession->getChannel(kCommandIds[c]) == nullptr) {
                        if (mOwed[c] <= pavo_rui::Session::kMaxUnsentBytes)
                            return fail("command channel " + std::to_string(kCommandIds[c]) +
                                        " closed by the client, " + std::to_string(mFlightExpected[c].size()) +
                                        " answers due");
                        leave(c);
                    }
                    break;
                }
                came = true;
                const Sent due = mFlightExpected[c].front();
                mFlightExpected[c].erase(mFlightExpected[c].begin());
                mOwed[c] -= std::min(mOwed[c], answerBytes());
                if (due.command >= 0)
                    mSent[size_t(due.command)].answeredAt = moment();
                if (!checkAnswer(c, due, answer))
                    return false;
            }
        }
        return true;
    }

    bool checkAnswer(int c, const Sent& due, const std::string& answer)
    {
        const std::string channel = "command channel " + std::to_string(kCommandIds[c]);
        if (due.command < 0) {
            if (answer != response(due.code, due.token))
                return fail(channel + " answered \"" + answer + "\" where " + due.code + " for " +
                            std::to_string(due.token) + " was due");
            return true;
        }
        const SentCommand& command = mSent[size_t(due.command)];
        const std::string name = flightName(due.command);
        for (const char* code : {pavo_rui::kTimeoutData_ErrCode, pavo_rui::kTimeoutChannel_ErrCode}) {
            if (answer != response(code, due.token))
                continue;
            if (risk(due.command).empty())
                return fail(name + ", whose frame the server sent whole and in time on a data channel it left open, "
                                   "is answered " + code);
            if (code == pavo_rui::kTimeoutChannel_ErrCode && !mayLackChannel(command, command.answeredAt))
                return fail(name + " is answered " + code + " though the client had its data channel as it waited");
            return true;
        }
        if (answer != response(pavo_rui::kSuccess_ErrCode, due.token))
            return fail(channel + " answered \"" + answer + "\" for " + name);
        const uint64_t digest = readBy(*mProvider, name);
        for (FlightFrame& frame : mFlightFrames) {
            if (frame.slot != command.slot || frame.token != command.token || frame.digest != digest ||
                frame.wholeAt > command.answeredAt || frame.read)
                continue;
            // The client holds it no more.
            frame.read = true;
            Era& era = mEras[frame.slot][size_t(frame.era)];
            era.bytes -= std::min(era.bytes, frame.bytes);
            moment();
            return true;
        }
        return fail(name + " answered ERR_SUCCESS but read bytes that are no whole frame of its pair");
    }

    // The command due next that must be answered without the clock moving,
    // if any: an Echo, a data command that must read a whole frame, or one
    // whose frame the client surely met (flightFill).
    std::string awaitedWithoutClock()
    {
        for (int c = 0; c < 2; ++c) {
            if (!mCommand[c] || mFlightExpected[c].empty())
                continue;
            const Sent& next = mFlightExpected[c].front();
            if (next.command < 0 && next.code == pavo_rui::kSuccess_ErrCode)
                return "Echo " + std::to_string(next.token);
            if (next.command < 0)
                continue;   // a Fetch that waits for its data channel
            if (mWithoutClock.count(next.command))
                return flightName(next.command) + ", whose frame was set aside for it or went during a hold,";
            if (risk(next.command).empty())
                return flightName(next.command) + ", whose frame came whole and in time,";
        }
        return std::string();
    }

    std::string missing()
    {
        std::string left;
        for (int c = 0; c < 2; ++c) {
            if (mFlightExpected[c].empty())
                continue;
            const Sent& next = mFlightExpected[c].front();
            left += " channel " + std::to_string(kCommandIds[c]) + ": " + std::to_string(mFlightExpected[c].size()) +
                    " answers, from token " + std::to_string(next.token);
            if (next.command < 0)
                continue;
            left += " (" + flightName(next.command) + " on data channel " +
                    std::to_string(kDataIds[mSent[size_t(next.command)].slot]) + ";";
            for (const std::string& call : mProvider->calls()) {
                if (call.find(" #" + std::to_string(next.command)) != std::string::npos)
                    left += " [" + call + "]";
            }
            left += ")";
        }
        return left;
    }

    // Every answer due. A command that must be answered without the clock
    // is waited for in real time. While only commands that may fail are due
    // next, the clock steps to run their waits out, a little at a time, the
    // client caught up before each step: a command behind them that must
    // read its frame meets at most the one step that lets it run before its
    // answer is read, and a frame waiting for it stands, as the client has
    // read every command before.
    bool takeEveryAnswer()
    {
        // A Draw that must read its frame while the other channel is held
        // does, before the server reads the answers that hold it.
        for (int command : mReadWhileHeld) {
            const std::string name = flightName(command);
            if (!risk(command).empty())
                continue;
            if (!within([&] { return mProvider->lifeOf(name).done > 0; }) || !gateHeld(mOutputGate.get(), "output"))
                return fail(name + " is not done while the other channel is held" + tooSlow());
        }
        mReadWhileHeld.clear();
        mOutputGate.reset();
        static constexpr unsigned kStepMs = 100;
        const unsigned most = 200 * pavo_rui::Informer::kDataConsumeTimeoutMs;
        mEndAt = moment();
        Clock::time_point progress = Clock::now();
        for (unsigned stepped = 0;;) {
            bool came = false;
            if (!takeFlightAnswers(came, 20))
                return false;
            if (mFlightExpected[0].empty() && mFlightExpected[1].empty()) {
                mEndAt = SIZE_MAX;
                return true;
            }
            if (came) {
                progress = Clock::now();
                continue;
            }
            const std::string awaited = awaitedWithoutClock();
            if (!awaited.empty()) {
                if (msSince(progress) > kWaitMs)
                    return fail(awaited + " is not answered while the clock stands" + tooSlow() + ";" + missing());
                continue;
            }
            catchUp();
            for (int d = 0; d < 2; ++d) {
                if (mSlots[d].open)
                    mSlots[d].sender->waitSent(20);
            }
            if (!takeFlightAnswers(came, 1))
                return false;
            if (came)
                continue;
            if (stepped >= most)
                return fail("answers missing after " + std::to_string(most / 1000) + " s of the clock:" + missing());
            mClock.advance(kStepMs);
            stepped += kStepMs;
            moment();
        }
    }

    // Nothing more is answered, and whatever still waits runs out of time:
    // nothing is held for anyone, and the frames sent are no more at the
    // client.
    bool runOut()
    {
        for (int c = 0; c < 2; ++c) {
            const std::string extra = mCommand[c] ? mCommand[c]->readFrame(200) : std::string();
            if (!extra.empty())
                return fail("command channel " + std::to_string(kCommandIds[c]) + " answered again: " + extra);
        }
        std::string holds;
        for (const Clock::time_point start = Clock::now(); msSince(start) < kWaitMs;) {
            mClock.advance(500);
            holds.clear();
            for (int d = 0; d < 2; ++d) {
                Slot& slot = mSlots[d];
                if (!slot.open || mSession->getChannel(kDataIds[d]) != slot.channel.get())
                    continue;
                if (!slot.sender->waitSent(10)) {
                    holds += " data channel " + std::to_string(kDataIds[d]) + " takes nothing;";
                    continue;
                }
                const long long token = payloadToken(&mThread, slot.channel.get());
                if (token >= 0)
                    holds += " data channel " + std::to_string(kDataIds[d]) + " holds frame " +
                             std::to_string(token) +
                             (!slot.rest.empty() && mFlightFrames[size_t(slot.restFrame)].token == token
                                  ? " (its rest never sent)"
                                  : "") +
                             ";";
            }
            const size_t aside = asideBytes(*mSession, &mThread);
            if (aside != 0)
                holds += " " + std::to_string(aside) + " bytes set aside;";
            if (holds.empty())
                break;
        }
        if (!holds.empty())
            return fail("at the end," + holds);
        for (int d = 0; d < 2; ++d)
            mEras[d].back().bytes = 0;
        moment();
        return true;
    }

    // The server reads every answer, the clock runs out every wait: each
    // command is answered exactly once, as risk() allows; one that read data
    // read a whole frame of its pair; every command its provider was handed
    // ended there once; no data channel holds a frame or memory. Now and
    // then, with every answer read, it fills the bound first (flightFill).
    bool flightEnd()
    {
        // A rest left unsent goes now, or never: then its data channel goes
        // once the clock runs the payload's time out.
        for (int d = 0; d < 2; ++d) {
            if (mSlots[d].open && !mSlots[d].rest.empty() && chance(0.5))
                sendRest(d, mSlots[d].rest.size());
        }
        if (!takeEveryAnswer() || !runOut())
            return false;
        if (!mChoices.exhausted() && chance(0.5) && (!flightFill() || !takeEveryAnswer() || !runOut()))
            return false;
        // Every command handed to its provider ended there exactly once.
        passThrough(&mThread);
        for (size_t k = 0; k < mSent.size(); ++k) {
            const TestProvider::Life life = mProvider->lifeOf(flightName(int(k)));
            if (life.started ? life.done + life.told != 1 : life.done + life.told != 0)
                return fail(flightName(int(k)) + ", " + (life.started ? "handed its data" : "never handed its data") +
                            ", is done " + std::to_string(life.done) + " times and told of its end " +
                            std::to_string(life.told) + " times by its provider");
        }
        if (!noStateLeft())
            return false;
        mMostHeld = std::max(mMostHeld, heldBytes() - mHeldBefore);
        const long long bound = static_cast<long long>(pavo_rui::Session::kMaxQueuedDataBytes +
                                                       pavo_rui::Informer::kMaxAsideBytes + (4 << 20));
        if (mMostHeld > bound)
            return fail("held " + std::to_string(mMostHeld) + " bytes, more than " + std::to_string(bound));
        return true;
    }

    Choices& mChoices;
    const Mode mMode;
    Tolvane::TestClock mClock;
    Tolvane::EventThread mThread;   // outlives the session that borrows it
    std::unique_ptr<pavo_rui::Session> mSession;
    std::unique_ptr<TestProvider> mProvider;
    int mPort = 0;
    std::unique_ptr<RawPeer> mCommand[2];
    Slot mSlots[2];
    std::vector<ModelCommand> mCommands;
    std::vector<ModelFrame> mFrames;
    bool mHeld[2] = {false, false};   // the channel is held for its unread answers
    size_t mAsideBytes = 0;           // set aside, as the model has it
    bool mAsideKnown = true;          // unless the client chose which frames made room
    std::deque<Expected> mExpected[2];
    std::vector<std::pair<int, std::pair<int, std::string>>> mLater;   // frames to send after their commands
    std::vector<std::pair<int, size_t>> mReads[2];                      // read-backs to come
    std::vector<int> mUsed[2];
    std::set<int> mStrayTokens[2];   // of frames that no command took
    // In flight: what was sent and when, and the digests of each pair's
    // whole frames.
    std::vector<Moment> mMoments;
    std::vector<SentCommand> mSent;
    std::vector<FlightFrame> mFlightFrames;
    std::vector<Era> mEras[2];
    int mCommandEra[2] = {0, 0};
    std::map<std::pair<int, int>, size_t> mLeftAt;   // command channels' connections that went
    size_t mOwed[2] = {0, 0};                        // bytes of answers the current connections owe
    size_t mEndAt = SIZE_MAX;                        // the moment the end's stepping began
    bool mLeaving[2] = {false, false};               // goes at the next step
    std::vector<int> mReadWhileHeld;                 // Draws that read their frames during a hold
    std::set<int> mWithoutClock;                     // Draws answered without the clock, whatever their frame
    std::vector<Sent> mFlightExpected[2];
    std::vector<int> mFlightTokens[2];
    std::unique_ptr<DispatchGate> mOutputGate;
    int mNextToken = 100;
    size_t mLastPayloadBytes = 0;
    int mStep = 0;
    std::string mSteps;   // their kinds so far
    long long mHeldBefore = 0;
    long long mMostHeld = 0;
    std::string mFailure;
};

} // namespace rui_test
