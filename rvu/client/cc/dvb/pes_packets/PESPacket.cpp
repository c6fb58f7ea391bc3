/*
 * Turns one subtitle PES packet, starting at its stream id, into a time stamp and a list of typed
 * segments. The PESPacket constructor reads the header and looks for the start of the subtitle
 * data, then hands the same buffer to PESPacketData, whose deserialize() walks the segments by
 * their lengths. Positions count from the start of the buffer throughout, and dataSize is an end
 * position, not a remaining count.
 */
#include "PESPacket.h"

#include "kz/Log.h"

#include <algorithm>

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

const uint64_t kPtsEnd = 11;   // the PTS's five bytes end here

} // namespace

PESPacket::PESPacket(const uint8_t* buffer, uint64_t size)
{
    if (!buffer || size < 3)
        return;
    mStreamId = buffer[0];
    mLength = uint16_t((buffer[1] << 8) | buffer[2]);
    // The length field counts the bytes after itself, hence the 3 for the id and the field; a
    // length of 100 in a 200-byte buffer gives 103, and the rest is ignored.
    const uint64_t dataSize = std::min<uint64_t>(size, uint64_t(mLength) + 3);
    if (dataSize >= kPtsEnd) {
        const uint8_t* p = buffer + 6;
        // 33 bits, taken as 3, 8, 7, 8 and 7; the shifts right by one drop the marker bits.
        mPTS = (uint64_t((p[0] >> 1) & 7) << 30) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] >> 1) << 15) |
               (uint64_t(p[3]) << 7) | (p[4] >> 1);
    }
    // Matches the data identifier, stream id 0 and the first segment's sync byte together, which
    // passes over header bytes that follow the PTS.
    for (uint64_t at = kPtsEnd; at + 2 < dataSize; ++at) {
        if (buffer[at] == 0x20 && buffer[at + 1] == 0x00 && buffer[at + 2] == 0x0F) {
            mData = new PESPacketData(buffer, at, dataSize);
            return;
        }
    }
    // Without a match there is still a data object, one with no segments.
    mData = new PESPacketData(nullptr, 0, 0);
}

PESPacketData::PESPacketData(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!data)
        return;
    if (position >= dataSize) {
        KZ_LOG(0, "PESPacketData::PESPacketData position out of scope. position: %llu, dataSize: %llu",
               (unsigned long long)position, (unsigned long long)dataSize);
        return;
    }
    deserialize(data, position, dataSize);
}

void PESPacketData::deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    mSegments.reserve(8);   // a display set's usual segments
    if (data[position] == 0x20 && position + 1 < dataSize) {
        mDataIdentifier = data[position];
        mSubtitleStreamId = data[position + 1];
        position += 2;
    }
    while (position < dataSize) {
        while (position < dataSize && data[position] == 0x0F) {
            // Parsed only for its type; the typed packet reads the same bytes again from the same
            // position.
            const Tolvane::SmartPtr<SubtitlingSegment> header = new SubtitlingSegment(data, position, dataSize);
            Tolvane::SmartPtr<SubtitlingSegment> segment;
            switch (header->getSegmentType()) {
            case SubtitlingSegment::kPageComposition:
                KZ_LOG(6, "DESERIALIZING PCS, Itr: %llu", (unsigned long long)position);
                segment = new PCSPacket(data, position, dataSize);
                break;
            case SubtitlingSegment::kRegionComposition:
                KZ_LOG(6, "DESERIALIZING RCS, Itr: %llu", (unsigned long long)position);
                segment = new RCSPacket(data, position, dataSize);
                break;
            case SubtitlingSegment::kClutDefinition:
                KZ_LOG(6, "DESERIALIZING CDS, Itr: %llu", (unsigned long long)position);
                segment = new CDSPacket(data, position, dataSize);
                break;
            case SubtitlingSegment::kObjectData:
                KZ_LOG(6, "DESERIALIZING ODS, Itr: %llu", (unsigned long long)position);
                segment = new ODSPacket(data, position, dataSize);
                break;
            case SubtitlingSegment::kDisplayDefinition:
                KZ_LOG(6, "DESERIALIZING DDS, Itr: %llu", (unsigned long long)position);
                segment = new DDSPacket(data, position, dataSize);
                break;
            case SubtitlingSegment::kEndOfDisplaySet:
                KZ_LOG(6, "DESERIALIZING EDDS, Itr: %llu", (unsigned long long)position);
                segment = new EDSSPacket(data, position, dataSize);
                break;
            default:
                break;
            }
            // An unknown type or a zero length moves on by one byte and the search for 0x0F
            // resumes there; without that step the loop would never end.
            if (!segment || segment->getLength() == 0) {
                ++position;
                continue;
            }
            mSegments.push_back(segment);
            // Such an object segment is kept, but nothing after it is read.
            if (segment->getSegmentType() == SubtitlingSegment::kObjectData &&
                static_cast<ODSPacket*>(segment.get())->reachedEndOfData())
                return;
            position += segment->getLength();
        }
        while (position < dataSize && data[position] != 0x0F)
            ++position;
    }
}

SubtitlingSegment* PESPacketData::getSubtitlingSegmentAt(size_t index) const
{
    KZ_LOG(7, "getting subtitling segment");
    // The list keeps its own reference to the segment; an index past the end gives null.
    return index < mSegments.size() ? mSegments[index].get() : nullptr;
}

} // namespace pavo_cc
