#pragma once

#include "SubtitlingSegment.h"

#include "DvbRefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace pavo_cc {

// The data field of a subtitle PES packet: its identifiers and its
// segments in stream order.
class PESPacketData : public DvbRefCount
{
public:
    PESPacketData(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t getDataIdentifier() const { return mDataIdentifier; }
    uint8_t getSubtitleStreamId() const { return mSubtitleStreamId; }
    size_t getNumberOfSegments() const { return mSegments.size(); }
    SubtitlingSegment* getSubtitlingSegmentAt(size_t index) const;

private:
    ~PESPacketData() override {}
    void deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t mDataIdentifier = 0;
    uint8_t mSubtitleStreamId = 0;
    std::vector<Tolvane::SmartPtr<SubtitlingSegment>> mSegments;
};

// One reassembled subtitle PES packet, from its stream id byte on (the
// start code prefix is not part of it).
class PESPacket : public DvbRefCount
{
public:
    // Reads at most the packet's own length and never past size.
    PESPacket(const uint8_t* buffer, uint64_t size);
    uint16_t getPESPacketLength() const { return mLength; }
    uint8_t getStreamId() const { return mStreamId; }
    uint64_t getPTS() const { return mPTS; }
    PESPacketData* getPESPacketData() const { return mData.get(); }

private:
    ~PESPacket() override {}
    uint16_t mLength = 0;
    uint8_t mStreamId = 0;
    uint64_t mPTS = 0;
    Tolvane::SmartPtr<PESPacketData> mData;
};

} // namespace pavo_cc
