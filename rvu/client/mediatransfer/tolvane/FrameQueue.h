#pragma once

#include "directcdi/StreamDefinition.h"

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_mediatransfer {

// One frame of a trick answer's frame map. Created unreferenced, held by
// smart pointers.
class FrameEntry : public Tolvane::RefCount
{
public:
    FrameEntry(int32_t sequence, uint32_t timeMs, int32_t byteOffset)
        : mSequence(sequence), mTimeMs(timeMs), mByteOffset(byteOffset), mTotalLength(0), mWritten(0), mSkip(false)
    {
    }

    int32_t mSequence;
    uint32_t mTimeMs;
    int32_t mByteOffset;     // in the answer's body
    uint32_t mTotalLength;   // the queue's maximum frame size while unknown
    uint32_t mWritten;       // advanced by the rendering sink
    bool mSkip;              // same time as the frame before: not presented

private:
    ~FrameEntry() override {}   // only Release() deletes
};

// The rendering sink's record of the frames a trick answer announced: the
// entries of its frame maps in order, the times of frames written completely
// and waiting to be presented, and the end-of-stream packets that close a
// stream for the decoder.
//
// Threads: none of its own and no lock; used on the rendering sink's thread.
class FrameQueue
{
public:
    static constexpr uint32_t kDefaultMaxFrameSize = 0x100000;

    FrameQueue();
    virtual ~FrameQueue();

    // Appends the entries of a map "Frame:<n> <npt time> <byte offset>, ...";
    // an entry that does not parse is skipped, the rest are kept. A map
    // whose byte offsets go back, or give a frame other than its last more
    // than the largest frame's bytes, is refused whole: false, nothing
    // appended.
    bool parseFrameMap(const std::string& frames, int frameCount, uint32_t prevFrameTime, bool reverse);
    // Null when the text is not "Frame:<n> <npt time> <byte offset>".
    static FrameEntry* parseFrameEntry(const std::string& text);

    void queueCompletedFrameTime();   // the first entry is complete
    bool dequeueCompletedFrameTime(uint32_t& timeMs);
    bool peekCompletedFrameTime(uint32_t& timeMs) const;
    void dropFrameInfo();
    // After an answer ended early: the entries after the first up to and
    // including the map's last one.
    void dropIncompleteFrameEntries();

    void setMaxFrameSize(uint32_t bytes);
    uint32_t getMaxFrameSize() const { return mMaxFrameSize; }
    uint32_t getFrameCount() const { return mEntries.size(); }
    FrameEntry* getFirstFrame() const;
    uint32_t getCompletedCount() const { return mCompleted.size(); }
    void clear();

    // The end-of-stream packets for the definition's transport into `out`,
    // which must hold getEoSLength(definition) bytes; `length` their size.
    void getEoSPackets(const pavo_rendering::StreamDefinition& definition, char* out, int& length) const;
    // The size getEoSPackets will write.
    static int getEoSLength(const pavo_rendering::StreamDefinition& definition);

private:
    Tolvane::vector<Tolvane::SmartPtr<FrameEntry>> mEntries;
    Tolvane::vector<uint32_t> mCompleted;
    uint32_t mMaxFrameSize;
};

} // namespace pavo_mediatransfer
