#pragma once

#include "cdisim/InputQueueNode.h"

#include <deque>
#include <vector>

namespace cdisim {

// A key-input node: an infrared remote receiver ("userinputremote<n>") or
// the front-panel keypad ("userinputfp"). Keys wait in one buffer of the
// node as 32-bit key words (bits 0-15 the code, bit 16 set for a press)
// and are read with read() or as a batch; the buffer holds 32 words like
// the board's and drops what does not fit. The board's buffer belongs to
// the box, not to a process: keys that arrive while this process has the
// node closed, and those left unread when it closes the node, are held for
// whichever process of the box opens it next (see HeldKeys.h). Remote nodes also answer the
// model id of the remote last heard, the key filter and the XMP2 exchange,
// whose answers tests script in advance.
class KeyInputNode : public InputQueueNode
{
public:
    enum class Kind { Remote, FrontPanel };

    static constexpr size_t kBufferWords = 32;

    // What the driver does after the next XMP2 message it is given.
    struct Xmp2Reply {
        enum class Kind { Answer, Events, Silence };
        Kind kind = Kind::Silence;
        std::vector<uint8_t> answer;   // Answer: the remote's message (may exceed 1040 bytes)
        uint32_t events = 0;           // Events: the XMP2 event bits to raise
        unsigned delayMs = 0;          // on the simulator's clock
    };

    explicit KeyInputNode(Kind kind);

    // --- control (each takes the simulator's lock)
    // Queues a key as the driver reports it; false when the buffer is full
    // or the node's key filter drops it (a non-zero remote id that differs).
    bool injectKey(uint32_t code, bool pressed, uint32_t remoteId = 0);
    bool injectWord(uint32_t word);
    unsigned droppedWords() const;

    void setModelId(uint32_t id);
    void forgetModelId();                 // GET_RCMID fails until set again
    uint32_t filter() const;
    uint32_t configuredMode() const;      // 0 until configured
    void setButtonStatus(uint32_t status);

    void scriptXmp2(const Xmp2Reply& reply);   // replies are used in order
    std::vector<std::vector<uint8_t>> xmp2Messages() const;   // every message sent
    bool inXmp2Mode() const;

    // --- driver hooks
    int open(OpenFile& file) override;
    void close(OpenFile& file) override;
    void endOfProcessLocked() override;
    int ioctl(OpenFile& file, uint32_t request, void* argument) override;

private:
    bool pushWordLocked(uint32_t word);
    // With no open in this process, the key goes to the box's held keys.
    bool holdWhileClosedLocked(uint32_t word, uint32_t remoteId);
    // Moves the whole words still buffered to the box's held keys.
    void holdUnreadLocked();
    int ioctlRemoteLocked(OpenFile& file, uint32_t request, void* argument);
    void replyLocked(const Xmp2Reply& reply, unsigned exchange);

    const Kind mKind;
    unsigned mDropped = 0;
    uint32_t mMode = 0;
    uint32_t mFilter = 0;
    bool mModelIdKnown = true;
    uint32_t mModelId = 0;
    uint32_t mButtonStatus = 0;

    std::deque<Xmp2Reply> mScript;
    std::vector<std::vector<uint8_t>> mSent;
    std::vector<uint8_t> mAnswer;
    bool mHasAnswer = false;
    bool mXmp2Mode = false;
    unsigned mExchange = 0;   // replies of an ended exchange are dropped
};

} // namespace cdisim
