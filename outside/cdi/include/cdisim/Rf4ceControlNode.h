#pragma once

#include "cdisim/NodeModel.h"

#include <deque>
#include <vector>

namespace cdisim {

// The RF4CE network controller "/dev/vaz/rf4ce/control": the pairing table
// (at most five remotes), pairing and unpairing answered by events that
// tests script in advance, vendor frames from the remotes (one pending at a
// time: reading a frame's information takes it off the queue, and the
// event is raised again while more wait) and the frames sent to them.
//
// Without a script a pairing request finds no remote (NOT_FOUND at once)
// and an unpairing request of a paired remote succeeds at once.
class Rf4ceControlNode : public NodeModel
{
public:
    static constexpr size_t kFrameQueue = 32;
    static constexpr size_t kFrameMax = 255;   // what a frame holds, header included

    struct PairedRemote {
        uint16_t pairingRef = 0;
        uint16_t profileId = 0;
        uint64_t address = 0;
    };

    // The driver's answer to the next pairing or unpairing request: the
    // event bits it raises (0: none ever) after delayMs on the simulator's
    // clock. A PAIRED bit adds a remote to the table (a full table answers
    // GENERAL_FAILURE instead); an UNPAIRED bit takes the asked one out.
    struct Reply {
        uint32_t events = 0;
        unsigned delayMs = 0;
    };

    struct SentFrame {
        uint8_t pairingRef = 0;
        uint8_t profileId = 0;
        uint16_t vendorId = 0;
        uint8_t txOptions = 0;
        std::vector<uint8_t> bytes;
    };

    // How the remote answers a frame sent to it: the first rule whose bytes
    // begin the frame applies. It sends its reply (a whole frame, header
    // included) after the delay, or nothing when silent; a rule with a count
    // applies that many times, one without applies every time. A frame that
    // no rule matches gets no answer.
    struct AnswerRule {
        std::vector<uint8_t> match;
        std::vector<uint8_t> reply;
        unsigned delayMs = 0;
        bool silent = false;
        unsigned count = 0;   // 0: every time
    };
    static constexpr size_t kAnswerRules = 32;

    Rf4ceControlNode();

    // --- control (each takes the simulator's lock)
    // Adds a remote to the table as if it had paired; its pairing reference,
    // or -1 when the table is full.
    int addRemote(uint16_t profileId, uint64_t address);
    std::vector<PairedRemote> pairingTable() const;
    void scriptPairing(const Reply& reply);     // replies are used in order
    void scriptUnpairing(const Reply& reply);
    // What the table-size request reports, whatever the limit.
    void setPairingTableMaxSize(uint32_t size);
    uint32_t pairingTableMaxSize() const;
    // Queues a frame from a remote and raises VENDOR_FRAME_RECEIVED.
    // reportedLength < 0: the frame's own length; otherwise the length the
    // frame information claims (the frame read then delivers that many
    // bytes, zeros after the frame's own). Without announce the frame only
    // waits; a later event word tells of it.
    bool injectVendorFrame(uint8_t pairingRef, const std::vector<uint8_t>& bytes, long reportedLength = -1,
                           bool announce = true);
    std::vector<SentFrame> sentFrames() const;
    bool addAnswerRule(const AnswerRule& rule);   // false when the rule table is full
    void clearAnswerRules();
    // Events as the driver reports them: raise() and subscription() of
    // NodeModel.
    unsigned pairRequests() const;
    std::vector<int> resets() const;  // the mode of every reset request

    // --- driver hooks
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    struct Frame {
        uint8_t pairingRef = 0;
        std::vector<uint8_t> bytes;
        uint32_t reportedLength = 0;
    };

    int addRemoteLocked(uint16_t profileId, uint64_t address);
    int findLocked(uint16_t pairingRef) const;
    void answerLocked(const Reply& reply, bool pairing, uint16_t pairingRef);
    int unpairLocked(uint16_t pairingRef);
    void answerFrameLocked(uint8_t pairingRef, const std::vector<uint8_t>& bytes);

    std::vector<PairedRemote> mTable;
    uint32_t mMaxSize;
    std::deque<Reply> mPairScript;
    std::deque<Reply> mUnpairScript;
    std::deque<Frame> mFrames;
    Frame mCurrent;
    bool mHasCurrent = false;
    std::vector<SentFrame> mSent;
    std::vector<AnswerRule> mRules;
    unsigned mPairRequests = 0;
    std::vector<int> mResets;
};

} // namespace cdisim
