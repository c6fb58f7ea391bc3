/*
 * Turns the textual frame map of a trick-play answer into a queue of frames with times, byte
 * lengths and skip marks, and builds the packets that end a stream. parseFrameMap appends to the
 * queue, whose front is the current frame; when that frame is finished its time moves to a second
 * queue, from which it is peeked or dequeued in the same order. The largest frame size is shared
 * state: it bounds the lengths parsed, stands in for the unknown length of a map's last frame and
 * so marks where a map ends. getEoSLength gives the room that getEoSPackets needs for the same
 * definition.
 */
#include "FrameQueue.h"

#include "NptTime.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cstdlib>
#include <cstring>
#include <vector>

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::StreamDefinition;

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

std::string trimmed(const std::string& text, size_t from, size_t to)
{
    // The cast matters: isspace is undefined for the negative values a plain char can hold.
    while (from < to && isspace(static_cast<unsigned char>(text[from])))
        ++from;
    while (to > from && isspace(static_cast<unsigned char>(text[to - 1])))
        --to;
    return text.substr(from, to - from);
}

// A whole decimal number that fits `int32_t`.
bool readInt(const std::string& text, int32_t& value)
{
    // With no digits strtoll stops at once, and in an empty text that is the terminator, so the
    // check below would accept it as 0.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not reset it on success, so an old error
    // would look like a failure here.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

// Bytes per packet, including the 4-byte timestamp: 192 or 134 with TTS, 188 or 130 without. 0
// means that no end packets exist for this container.
int packetSizeOf(const StreamDefinition& definition)
{
    int size = 0;
    if (definition.TsType == pavo_rendering::kTsMpeg)
        size = 188;
    else if (definition.TsType == pavo_rendering::kTsQrt)
        size = 130;
    else
        return 0;
    return definition.TTS ? size + 4 : size;
}

} // namespace

FrameQueue::FrameQueue() : mMaxFrameSize(kDefaultMaxFrameSize) {}

FrameQueue::~FrameQueue() {}

// Entries gather in a local list and join the queue only after the whole map has passed, so a
// refused map leaves the queue as it was. The reverse flag is only logged; entries keep the map's
// order.
bool FrameQueue::parseFrameMap(const std::string& frames, int frameCount, uint32_t prevFrameTime, bool reverse)
{
    KZ_LOG(7, "frames=\"%s\", frameCount=%d, prevFrameTime=%d, reverse=%s", frames.c_str(), frameCount,
           static_cast<int>(prevFrameTime), reverse ? "true" : "false");
    std::vector<std::string> pieces;
    size_t from = 0;
    // Empty pieces are dropped, so "a,,b," yields two entries.
    while (from <= frames.size()) {
        size_t comma = frames.find(',', from);
        if (comma == std::string::npos)
            comma = frames.size();
        std::string piece = trimmed(frames, from, comma);
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        from = comma + 1;
    }
    // A wrong count is only logged; what follows goes by the pieces found.
    if (static_cast<int>(pieces.size()) != frameCount)
        KZ_LOG(1, "incorrect frame count?");
    const unsigned first = mEntries.size();
    KZ_LOG(7, "firstFrameIndex=%u", first);
    std::vector<Tolvane::SmartPtr<FrameEntry>> parsed;
    parsed.reserve(pieces.size());
    for (unsigned i = 0; i < pieces.size(); ++i) {
        const Tolvane::SmartPtr<FrameEntry> entry(parseFrameEntry(pieces[i]));
        // A bad entry does not refuse the map. Its bytes fall to the frame before it: with offsets
        // 0, unreadable, 9000 the first frame becomes 9000 bytes long, if the limit allows that.
        if (!entry) {
            KZ_LOG(1, "Failed to parse frame entry %u", i);
            continue;
        }
        // A frame's length is the distance to the next one's offset: an
        // offset behind its predecessor's would make that length wrap to
        // gigabytes, and the frame would take in the rest of the answer.
        if (!parsed.empty() && entry->mByteOffset < parsed.back()->mByteOffset) {
            KZ_LOG(1, "frame map refused: byte offset %d of frame %d lies before %d of the frame before it",
                   static_cast<int>(entry->mByteOffset), static_cast<int>(entry->mSequence),
                   static_cast<int>(parsed.back()->mByteOffset));
            return false;
        }
        // Offsets that jump forward past the largest frame would make one
        // frame of the gap: it would take in the frames after it, and the
        // rest of the map would never be shown.
        if (!parsed.empty()) {
            const uint32_t length = static_cast<uint32_t>(entry->mByteOffset - parsed.back()->mByteOffset);
            if (length > mMaxFrameSize) {
                KZ_LOG(1, "Invalid total length for frame %u, %u", static_cast<unsigned>(first + parsed.size() - 1),
                       length);
                KZ_LOG(1, "frame map refused: frame %d is longer than the largest frame, %u bytes",
                       static_cast<int>(parsed.back()->mSequence), mMaxFrameSize);
                return false;
            }
        }
        parsed.push_back(entry);
    }
    for (const Tolvane::SmartPtr<FrameEntry>& entry : parsed)
        mEntries.push_back(entry);
    // Without this return, size() - 1 below would index an empty queue.
    if (mEntries.empty()) {
        KZ_LOG(2, "mFrameEntries is unexpectedly empty, returning early");
        return true;
    }
    uint32_t previous = prevFrameTime;
    for (unsigned i = first; i < mEntries.size(); ++i) {
        FrameEntry* entry = mEntries[i];
        // A frame repeating the time before it is marked. After a previous time of 1000, the times
        // 1000, 1500, 1500 give skip, show, skip.
        entry->mSkip = entry->mTimeMs == previous;
        previous = entry->mTimeMs;
    }
    // Starts at this map's first entry, because offsets of different answers cannot be subtracted.
    // Offsets 0, 5000, 12000 give lengths 5000 and 7000; the last frame has no successor and gets
    // the limit below.
    for (unsigned i = first; i + 1 < mEntries.size(); ++i) {
        FrameEntry* entry = mEntries[i];
        entry->mTotalLength = static_cast<uint32_t>(mEntries[i + 1]->mByteOffset - entry->mByteOffset);
    }
    mEntries[mEntries.size() - 1]->mTotalLength = mMaxFrameSize;
    return true;
}

// Expects three fields parted by white space: "Frame:" joined to its number, the time and the byte
// offset. "Frame: 3" would split in two and fail the count. Returns null on failure, otherwise a
// new entry that the caller must take into a smart pointer.
FrameEntry* FrameQueue::parseFrameEntry(const std::string& text)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isspace(static_cast<unsigned char>(text[at])))
            ++at;
        const size_t start = at;
        while (at < text.size() && !isspace(static_cast<unsigned char>(text[at])))
            ++at;
        if (at > start)
            fields.push_back(text.substr(start, at - start));
    }
    if (fields.size() != 3) {
        KZ_LOG(1, "Invalid number of parameters in a frame map entry");
        return nullptr;
    }
    int32_t sequence = 0;
    // The prefix test must come first: substr(6) throws on a field shorter than six characters.
    if (fields[0].compare(0, 6, "Frame:") != 0 || !readInt(fields[0].substr(6), sequence)) {
        KZ_LOG(1, "Invalid sequence field in entry");
        return nullptr;
    }
    uint32_t timeMs = 0;
    if (!pavo_streaming::NptTime::getMilliseconds(fields[1], timeMs)) {
        KZ_LOG(1, "Invalid time_msec field in entry");
        return nullptr;
    }
    // An offset within the answer's body is never negative; a negative one
    // would also overflow the difference that gives a frame's length.
    int32_t offset = 0;
    if (!readInt(fields[2], offset) || offset < 0) {
        KZ_LOG(1, "Invalid byte_offset field in entry");
        return nullptr;
    }
    return new FrameEntry(sequence, timeMs, offset);
}

// Moves the front frame's time to the completed queue and removes its entry, so the next frame
// becomes the current one.
void FrameQueue::queueCompletedFrameTime()
{
    if (mEntries.empty()) {
        KZ_LOG(2, "No frames available to pop!");
        return;
    }
    mCompleted.push_back(mEntries[0]->mTimeMs);
    mEntries.erase(0);
}

bool FrameQueue::dequeueCompletedFrameTime(uint32_t& timeMs)
{
    if (!peekCompletedFrameTime(timeMs))
        return false;
    mCompleted.erase(0);
    return true;
}

// Leaves the time queued; on an empty queue it sets timeMs to 0 and returns false.
bool FrameQueue::peekCompletedFrameTime(uint32_t& timeMs) const
{
    if (mCompleted.empty()) {
        KZ_LOG(1, "No frame time available, why did you call me?!");
        timeMs = 0;
        return false;
    }
    timeMs = mCompleted[0];
    return true;
}

// Removes the front frame without reporting its time as completed.
void FrameQueue::dropFrameInfo()
{
    if (mEntries.empty()) {
        KZ_LOG(2, "No frames available to pop!");
        return;
    }
    mEntries.erase(0);
}

// Keeps the current frame at index 0 and drops those behind it, up to and including one whose
// length equals the limit, the mark of a map's end. With A, B, C, D queued and C the last of its
// map, A and D remain.
void FrameQueue::dropIncompleteFrameEntries()
{
    while (mEntries.size() > 1) {
        // Holds a reference, since the entry's length is still read after the queue has let go of
        // it.
        const Tolvane::SmartPtr<FrameEntry> entry = mEntries[1];
        KZ_LOG(1, "Dropping frame entry with time %d", static_cast<int>(entry->mTimeMs));
        mEntries.erase(1);
        if (entry->mTotalLength == mMaxFrameSize)
            break;
    }
}

// Queued entries keep their lengths, and dropIncompleteFrameEntries compares them with the current
// limit, so set it before parsing a map, not while entries are queued.
void FrameQueue::setMaxFrameSize(uint32_t bytes)
{
    KZ_LOG(6, "change the frame size upper bound to %d", static_cast<int>(bytes));
    mMaxFrameSize = bytes;
}

// The pointer is borrowed: the queue's reference ends when the entry is removed.
FrameEntry* FrameQueue::getFirstFrame() const
{
    return mEntries.empty() ? nullptr : static_cast<FrameEntry*>(mEntries[0]);
}

void FrameQueue::clear()
{
    mEntries.clear();
    mCompleted.clear();
}

int FrameQueue::getEoSLength(const StreamDefinition& definition)
{
    return static_cast<int>(gPlatform.getNumEoSPackets()) * packetSizeOf(definition);
}

// Writes without a bounds check, so out must hold getEoSLength bytes for the same definition. With
// no packets configured or an unsupported container, length is 0 and out stays untouched.
void FrameQueue::getEoSPackets(const StreamDefinition& definition, char* out, int& length) const
{
    const unsigned count = gPlatform.getNumEoSPackets();
    KZ_LOG(5, "Using %u end of stream packets", count);
    length = 0;
    if (count == 0)
        return;
    const int packetSize = packetSizeOf(definition);
    if (packetSize == 0) {
        KZ_LOG(5, "Not appending Eos Packets to [%s]", StreamDefinition::getTsTypeString(definition.TsType));
        return;
    }
    KZ_LOG(6, "Packetsize is %d", packetSize);
    length = static_cast<int>(count) * packetSize;
    KZ_LOG(6, "Expected length is %d", length);
    uint8_t* p = reinterpret_cast<uint8_t*>(out);
    const uint32_t pid = definition.VideoPid;
    for (unsigned k = 0; k < count; ++k) {
        if (definition.TTS) {
            memset(p, 0xFF, 4);
            p += 4;
        }
        if (definition.TsType == pavo_rendering::kTsMpeg) {
            p[0] = 0x47;
            p[1] = static_cast<uint8_t>(pid >> 8);
            p[2] = static_cast<uint8_t>(pid);
            // Payload only, with the continuity counter in the low four bits. It starts at 1 and
            // wraps: 0x11, 0x12, up to 0x1F, then 0x10.
            p[3] = static_cast<uint8_t>(0x10 | ((k + 1) % 16));
            // 4 header bytes, 182 zeros and 2 final bytes make 188. The last two zeros belong to
            // the start code 00 00 01 0A, an end of sequence in H.264.
            memset(p + 4, 0, 182);
            p[186] = 0x01;
            p[187] = 0x0A;
            p += 188;
        } else {
            // The PID's upper four bits share this byte with a top bit that alternates: PID 0x123
            // gives 0x21, then 0xA1.
            p[0] = static_cast<uint8_t>(((pid >> 8) & 0x0F) | (k % 2 == 0 ? 0x20 : 0xA0));
            p[1] = static_cast<uint8_t>(pid);
            p[2] = 0x04;
            // 3 + 125 + 2 bytes make 130; the packet ends in 00 00 01 B7, the MPEG-2 sequence end
            // code.
            memset(p + 3, 0, 125);
            p[128] = 0x01;
            p[129] = 0xB7;
            p += 130;
        }
    }
}

} // namespace pavo_mediatransfer
