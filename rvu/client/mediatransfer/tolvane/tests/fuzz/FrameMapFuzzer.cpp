// Fuzz entry for the frame map of a trick answer, as the rendering sink's
// frame queue reads it. Whatever the text, a map is taken or refused whole
// on its byte offsets: a taken map's frames lie back to back, each as long
// as the distance to the next one's offset (never a length wrapped past the
// answer, nor longer than the largest frame), the last one as long as the
// largest frame; a refused map leaves
// the queue as it was. Every entry taken reads back from its own text, and
// ending an answer early keeps the frame being written.
//
// Input: byte 0 the frame count the header announces (signed), byte 1 the
// largest frame (a power of two), byte 2 the flags (bit 0 reverse play);
// the rest is one map, or two separated by a line feed, the second read
// after the first as the next answer's.

#include "FrameQueue.h"
#include "NptTime.h"

#include "kz/Log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using pavo_mediatransfer::FrameEntry;
using pavo_mediatransfer::FrameQueue;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

size_t pieceCount(const std::string& map)
{
    size_t pieces = 1;
    for (char c : map)
        pieces += c == ',';
    return pieces;
}

// Takes the queue's entries off the front, checking each against the one
// after it, and answers the last entry's time.
uint32_t drainAndCheck(FrameQueue& queue, uint32_t prevFrameTime)
{
    uint32_t previous = prevFrameTime;
    Tolvane::SmartPtr<FrameEntry> entry = queue.getFirstFrame();
    while (entry) {
        queue.dropFrameInfo();
        const Tolvane::SmartPtr<FrameEntry> next = queue.getFirstFrame();
        check(entry->mByteOffset >= 0);
        check(entry->mSkip == (entry->mTimeMs == previous));
        check(entry->mWritten == 0);
        if (next) {
            check(next->mByteOffset >= entry->mByteOffset);
            check(entry->mTotalLength == static_cast<uint32_t>(next->mByteOffset - entry->mByteOffset));
            check(entry->mTotalLength <= queue.getMaxFrameSize());
        } else {
            check(entry->mTotalLength == queue.getMaxFrameSize());
        }
        // The entry's own fields, written out again, read back the same.
        std::string time;
        pavo_streaming::NptTime::getTimeString(entry->mTimeMs, time);
        const Tolvane::SmartPtr<FrameEntry> again(FrameQueue::parseFrameEntry(
            "Frame:" + std::to_string(entry->mSequence) + " " + time + " " + std::to_string(entry->mByteOffset)));
        check(again && again->mSequence == entry->mSequence && again->mTimeMs == entry->mTimeMs &&
              again->mByteOffset == entry->mByteOffset);
        previous = entry->mTimeMs;
        entry = next;
    }
    return previous;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Quiet: millions of inputs, and errors print whatever the level.
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    if (size < 3 || size > 16384)
        return 0;
    const int frameCount = static_cast<int8_t>(data[0]);
    const uint32_t maxFrameSize = 1u << (data[1] % 32);
    const bool reverse = data[2] & 1;
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    const size_t feed = text.find('\n');
    const std::string first = text.substr(0, feed);
    const std::string second = feed == std::string::npos ? std::string() : text.substr(feed + 1);

    // Each map alone: taken whole or not at all, and laid out back to back.
    uint32_t lastTime = 1000;
    for (const std::string* map : {&first, &second}) {
        FrameQueue queue;
        queue.setMaxFrameSize(maxFrameSize);
        const bool taken = queue.parseFrameMap(*map, frameCount, lastTime, reverse);
        check(queue.getFrameCount() <= pieceCount(*map));
        check(taken || queue.getFrameCount() == 0);
        check(queue.getCompletedCount() == 0);
        if (queue.getFrameCount() > 0)
            lastTime = drainAndCheck(queue, lastTime);
        check(queue.getFrameCount() == 0);
    }

    // Both in one queue, as one answer after the other, the first frame
    // complete: ending the second answer early drops what follows the frame
    // being written, up to the end of that answer's map.
    FrameQueue queue;
    queue.setMaxFrameSize(maxFrameSize);
    const bool firstTaken = queue.parseFrameMap(first, frameCount, 0, reverse);
    const uint32_t afterFirst = queue.getFrameCount();
    check(firstTaken || afterFirst == 0);
    const bool secondTaken = queue.parseFrameMap(second, frameCount, 0, reverse);
    check(secondTaken || queue.getFrameCount() == afterFirst);
    if (queue.getFrameCount() == 0)
        return 0;
    const uint32_t timeMs = queue.getFirstFrame()->mTimeMs;
    queue.queueCompletedFrameTime();
    uint32_t completed = 0;
    check(queue.peekCompletedFrameTime(completed) && completed == timeMs);
    const uint32_t before = queue.getFrameCount();
    queue.dropIncompleteFrameEntries();
    check(queue.getFrameCount() <= before && (before == 0 || queue.getFrameCount() >= 1));
    check(queue.dequeueCompletedFrameTime(completed) && completed == timeMs);
    check(!queue.dequeueCompletedFrameTime(completed) && completed == 0);
    queue.clear();
    check(queue.getFrameCount() == 0 && !queue.getFirstFrame());
    return 0;
}
