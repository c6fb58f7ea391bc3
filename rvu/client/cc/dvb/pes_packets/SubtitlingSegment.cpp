/*
 * Turns the bytes of DVB subtitling segments into packet objects. The base constructor reads the
 * common header and sets mHeaderRead last; a packet constructor goes on to its own deserialize
 * only after that, and only when a byte follows the header. Fixed parts are checked against
 * dataSize before they are read, so data that is cut short is logged and leaves the fields not yet
 * read at their initial values. Lists are filled until the payload ends or an element does not
 * fit. Object data also catches the exceptions of the pixel readers and copies the bytes its
 * sub-blocks read again when drawn.
 */
#include "SubtitlingSegment.h"

#include <algorithm>

#include "kz/Exception.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_cc {

namespace {

// True when n bytes from position lie inside the data.
bool fits(uint64_t position, uint64_t n, uint64_t dataSize)
{
    // Compares by subtraction, as position + n could wrap around. With position 10, n 6 and
    // dataSize 12, 6 is more than the 2 bytes left, so it does not fit; the first test keeps the
    // subtraction from going below zero.
    return position <= dataSize && n <= dataSize - position;
}

// Both bytes must have been checked by the caller. 0x02 0xCF gives 719.
uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// The where argument must be a string literal: it is joined to the message at compile time.
#define OUT_OF_SCOPE(lvl, where, position, dataSize)                                                   \
    KZ_LOG(lvl, where " position out of scope. position: %llu, dataSize: %llu", (unsigned long long)(position), \
           (unsigned long long)(dataSize))

} // namespace

DisplaySetRegion::DisplaySetRegion(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!data)
        return;
    if (!fits(position, kLength, dataSize)) {
        OUT_OF_SCOPE(0, "DisplaySetRegion::deserialize", position, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    // p[1] is skipped: the coordinates start at the third byte.
    mRegionId = p[0];
    mX = be16(p + 2);
    mY = be16(p + 4);
}

DisplaySetObject::DisplaySetObject(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!data)
        return;
    // The shortest form is checked first, because the type that decides the full length is itself
    // in the third byte.
    if (!fits(position, 6, dataSize)) {
        OUT_OF_SCOPE(0, "DisplaySetObject::deserialize", position, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    const uint8_t type = p[2] >> 6;
    // Types 1 and 2 carry two more bytes, the foreground and background codes.
    const uint64_t length = (type == 1 || type == 2) ? 8 : 6;
    if (!fits(position, length, dataSize)) {
        OUT_OF_SCOPE(0, "DisplaySetObject::deserialize", position, dataSize);
        return;
    }
    mObjectId = be16(p);
    mObjectType = type;
    mProviderFlag = (p[2] >> 4) & 3;
    // The third byte is shared: 2 bits of type, 2 of provider flag and the top 4 of x. 0x51 0x2C
    // gives type 1, provider flag 1 and x 0x12C, which is 300.
    mX = uint16_t(((p[2] & 0x0F) << 8) | p[3]);
    mY = uint16_t(((p[4] & 0x0F) << 8) | p[5]);
    if (length == 8) {
        mForeground = p[6];
        mBackground = p[7];
    }
    // Set only when the whole object has been read: RCSPacket::deserialize takes a length of 0 as
    // the sign to stop.
    mLength = length;
}

DisplaySetCLUTEntry::DisplaySetCLUTEntry(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!data)
        return;
    if (!fits(position, 2, dataSize)) {
        OUT_OF_SCOPE(0, "DisplaySetCLUTEntry::deserialize", position, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    // The lowest flag bit chooses between one byte per component and all four packed into two
    // bytes.
    const bool fullRange = p[1] & 0x01;
    const uint64_t length = fullRange ? 6 : 4;
    if (!fits(position, length, dataSize)) {
        OUT_OF_SCOPE(0, "DisplaySetCLUTEntry::deserialize", position, dataSize);
        return;
    }
    mEntryId = p[0];
    mFlags = p[1];
    if (fullRange) {
        mY = p[2];
        mCr = p[3];
        mCb = p[4];
        mT = p[5];
    } else {
        // 16 bits split into 6, 4, 4 and 2. 0xB7 0x5E gives Y 45, Cr 13, Cb 7 and T 2. The values
        // are not scaled up to 8 bits here, so whoever uses them must look at the range bit in
        // mFlags.
        mY = p[2] >> 2;
        mCr = uint8_t(((p[2] & 0x03) << 2) | (p[3] >> 6));
        mCb = (p[3] >> 2) & 0x0F;
        mT = p[3] & 0x03;
    }
    mLength = length;
}

SubtitlingSegment::SubtitlingSegment(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!data)
        return;
    if (position >= dataSize) {
        OUT_OF_SCOPE(0, "SubtitlingSegment::SubtitlingSegment", position, dataSize);
        return;
    }
    if (!fits(position, SUBTITLING_SEGMENT_ELEMENT_LENGTH, dataSize)) {
        OUT_OF_SCOPE(0, "SubtitlingSegment::deserialize", position, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    mSyncByte = p[0];
    mSegmentType = p[1];
    mPageId = be16(p + 2);
    mSegmentLength = be16(p + 4);
    mLength = SUBTITLING_SEGMENT_ELEMENT_LENGTH;
    // Set last, so that a packet class never parses a payload behind a header that was not read.
    mHeaderRead = true;
}

PCSPacket::PCSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize)
    : SubtitlingSegment(data, position, dataSize)
{
    if (!headerRead())
        return;
    // A segment that ends right after its header is not parsed further and keeps the header's
    // length as its own.
    if (position + SUBTITLING_SEGMENT_ELEMENT_LENGTH < dataSize)
        deserialize(data, position, dataSize);
    else
        OUT_OF_SCOPE(6, "PCSPacket::PCSPacket", position, dataSize);
}

void PCSPacket::deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!fits(position + 6, 2, dataSize)) {
        OUT_OF_SCOPE(0, "PCSPacket::deserialize", position + 6, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    mPageTimeOut = p[6];
    mVersion = p[7] >> 4;
    mPageState = (p[7] >> 2) & 3;
    mLength = 8;
    const uint64_t end = payloadEnd(position);
    // The segment length is only a claim, so the room reserved is also bounded by the bytes
    // present: with 60 bytes from position on, at most 10 regions, whatever the header says.
    mRegions.reserve(std::min<uint64_t>(mSegmentLength / DisplaySetRegion::kLength, (dataSize - position) / 6));
    for (uint64_t at = position + 8; at < end; at += DisplaySetRegion::kLength) {
        if (!fits(at, DisplaySetRegion::kLength, dataSize)) {
            OUT_OF_SCOPE(0, "DisplaySetRegion::DisplaySetRegion", at, dataSize);
            break;
        }
        mRegions.push_back(new DisplaySetRegion(data, at, dataSize));
        mLength += DisplaySetRegion::kLength;
    }
}

// The list keeps its reference to the region; the caller gets a plain pointer, or null when the
// index is out of range.
DisplaySetRegion* PCSPacket::getRegionAt(size_t index) const
{
    if (index >= mRegions.size()) {
        KZ_LOG(0, "Position out of range");
        return nullptr;
    }
    return mRegions[index].get();
}

RCSPacket::RCSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize)
    : SubtitlingSegment(data, position, dataSize)
{
    if (!headerRead())
        return;
    if (position + SUBTITLING_SEGMENT_ELEMENT_LENGTH < dataSize)
        deserialize(data, position, dataSize);
    else
        OUT_OF_SCOPE(0, "RCSPacket::RCSPacket", position, dataSize);
}

void RCSPacket::deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!fits(position + 6, 10, dataSize)) {
        OUT_OF_SCOPE(0, "RCSPacket::deserialize", position + 6, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    mRegionId = p[6];
    mVersion = p[7] >> 4;
    mFillFlag = (p[7] >> 3) & 1;
    mWidth = be16(p + 8);
    mHeight = be16(p + 10);
    // The top 3 bits are the compatibility and the next 3 the depth, both kept as coded: 0x4C
    // gives 2 and 3.
    mCompatibility = p[12] >> 5;
    mDepth = (p[12] >> 2) & 7;
    mClutId = p[13];
    mPixel8 = p[14];
    mPixel4 = p[15] >> 4;
    mPixel2 = (p[15] >> 2) & 3;
    mLength = 16;
    const uint64_t end = payloadEnd(position);
    // An object takes 6 or 8 bytes, so dividing by the smaller size gives an upper bound.
    mObjects.reserve(std::min<uint64_t>(mSegmentLength / 6, (dataSize - position) / 6));
    for (uint64_t at = position + 16; at < end;) {
        Tolvane::SmartPtr<DisplaySetObject> object = new DisplaySetObject(data, at, dataSize);
        // The step to the next object is this one's own length. Going on with 0 would read the
        // same place forever.
        if (object->getLength() == 0)
            break;
        mObjects.push_back(object);
        at += object->getLength();
        mLength += object->getLength();
    }
}

CDSPacket::CDSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize)
    : SubtitlingSegment(data, position, dataSize)
{
    if (!headerRead())
        return;
    if (position + SUBTITLING_SEGMENT_ELEMENT_LENGTH < dataSize)
        deserialize(data, position, dataSize);
    else
        OUT_OF_SCOPE(0, "CDSPacket::CDSPacket", position, dataSize);
}

void CDSPacket::deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!fits(position + 6, 2, dataSize)) {
        OUT_OF_SCOPE(0, "CDSPacket::deserialize", position + 6, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    mClutId = p[6];
    mVersion = p[7] >> 4;
    mLength = 8;
    const uint64_t end = payloadEnd(position);
    // Entries take 4 or 6 bytes; the smaller size gives the upper bound.
    mEntries.reserve(std::min<uint64_t>(mSegmentLength / 4, (dataSize - position) / 4));
    for (uint64_t at = position + 8; at < end;) {
        Tolvane::SmartPtr<DisplaySetCLUTEntry> entry = new DisplaySetCLUTEntry(data, at, dataSize);
        // As with region objects, a length of 0 means the entry was cut short, and the loop could
        // not advance.
        if (entry->getLength() == 0)
            break;
        mEntries.push_back(entry);
        at += entry->getLength();
        mLength += entry->getLength();
    }
}

ODSPacket::ODSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize)
    : SubtitlingSegment(data, position, dataSize)
{
    if (!headerRead())
        return;
    if (position + SUBTITLING_SEGMENT_ELEMENT_LENGTH >= dataSize) {
        OUT_OF_SCOPE(0, "ODSPacket::ODSPacket", position, dataSize);
        return;
    }
    try {
        deserialize(data, position, dataSize);
    } catch (const Tolvane::Exception& e) {
        KZ_LOG(0, "%s", e.what());
        // A code string that runs out of data ends the parsing but not the object: the sub-blocks
        // gathered before it are kept.
        mReachedEnd = true;
    }
    // Done after the catch, so that the sub-blocks of a broken object also get their own copy.
    // Byte 13 is where the top field starts.
    keepPixelData(data, position + 13, dataSize);
}

// The packet's buffer is reused once it is parsed: the bytes the code
// strings read are copied, once for the object, and the sub-blocks read
// them there when they are drawn. A byte past each string's end is kept
// too: a string may end inside a byte, and the reader looks a byte ahead.
void ODSPacket::keepPixelData(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (mTop.empty() && mBottom.empty())
        return;
    // mPixelDataEnd leaves out a byte that was only partly read, so one extra byte is for that and
    // one for the look ahead. With position 20, mPixelDataEnd 40 and enough data, bytes 20 to 41
    // are copied, and a string at 25 moves to 5.
    const uint64_t end = std::min(dataSize, mPixelDataEnd + 2);
    if (end <= position)
        return;
    mPixelData.assign(data + position, data + end);
    // The sub-blocks now point into mPixelData, so it must not be resized or replaced while they
    // are in use. Map tables and ends of line hold no data pointer, and rebase leaves them as they
    // are.
    for (auto* blocks : {&mTop, &mBottom})
        for (PixelDataSubBlock& block : *blocks)
            block.rebase(mPixelData.data(), position, mPixelData.size());
}

void ODSPacket::deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!fits(position + 6, 4, dataSize)) {
        OUT_OF_SCOPE(0, "ODSPacket::deserialize", position + 6, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    mObjectId = be16(p + 6);
    mVersion = p[8] >> 4;
    mCodingMethod = (p[8] >> 2) & 3;
    mNonModifying = (p[8] >> 1) & 1;
    if (mCodingMethod == kCharacters) {
        mNumberOfCodes = p[9];
        mLength = 10;
        const uint64_t available = dataSize - (position + 10);
        // The check above covers bytes 6 to 9, so available cannot wrap. If 200 codes are
        // announced and 50 bytes are left, 50 are kept while mNumberOfCodes stays 200.
        const uint64_t kept = mNumberOfCodes < available ? mNumberOfCodes : available;
        mCodes.assign(p + 10, p + 10 + kept);
        return;
    }
    if (mCodingMethod != kPixels) {
        mLength = 9;
        return;
    }
    // Pixel objects need three bytes more than the first check covered: the two field lengths end
    // at byte 12.
    if (!fits(position + 6, 7, dataSize)) {
        OUT_OF_SCOPE(0, "ODSPacket::deserialize", position + 6, dataSize);
        return;
    }
    mTopLength = be16(p + 9);
    mBottomLength = be16(p + 11);
    mLength = 13 + uint64_t(mTopLength) + mBottomLength;
    readField(data, position + 13, mTopLength, dataSize, mTop);
    // The bottom field is found from the announced top length, not from where the top field's
    // reading stopped. It is not read at all if the top field throws.
    readField(data, position + 13 + mTopLength, mBottomLength, dataSize, mBottom);
}

void ODSPacket::readField(const uint8_t* data, uint64_t position, uint64_t fieldLength, uint64_t dataSize,
                          std::vector<PixelDataSubBlock>& blocks)
{
    // A field has a few sub-blocks a line: they are gathered in a vector
    // that keeps its room from object to object (up to a bound), and kept
    // in one allocation of their number.
    thread_local std::vector<PixelDataSubBlock> gathered;
    // Drops the sub-blocks of the previous field but keeps the capacity.
    gathered.clear();
    auto keep = [&blocks] {
        blocks.assign(gathered.begin(), gathered.end());
        if (gathered.capacity() > 4096)
            std::vector<PixelDataSubBlock>().swap(gathered);
    };
    const uint64_t end = position + fieldLength;
    uint64_t at = position;
    try {
        while (at < end) {
            if (at >= dataSize) {
                // One message for a field that claims more than the packet holds.
                OUT_OF_SCOPE(0, "PixelDataSubBlock::PixelDataSubBlock", at, dataSize);
                // Without this stop, each position left in the field would give an empty sub-block
                // and a log message of its own.
                mReachedEnd = true;
                break;
            }
            gathered.emplace_back(data, at, dataSize);
            const uint64_t length = gathered.back().getLength();
            if (length == 0) {
                // An unknown data type does not come here: it has length 1 and is kept as a
                // sub-block.
                gathered.pop_back();   // read nothing
                ++at;
                continue;
            }
            at += length;
            // Shared by both fields, hence the maximum: keepPixelData needs the furthest byte that
            // either of them used. A sub-block that throws is not counted.
            mPixelDataEnd = std::max(mPixelDataEnd, at);
        }
    } catch (...) {
        // The sub-blocks read before stay with the object.
        keep();
        // Passed on to the constructor, which logs it and sets mReachedEnd.
        throw;
    }
    keep();
}

const PixelDataSubBlock* ODSPacket::getTopFieldDataBlockAt(size_t index) const
{
    // Each sub-block kept by readField takes at least one byte, so a field cannot hold more of
    // them than its length in bytes.
    if (index >= mTop.size() || mTop.size() > mTopLength)
        return nullptr;
    return &mTop[index];
}

const PixelDataSubBlock* ODSPacket::getBottomFieldDataBlockAt(size_t index) const
{
    KZ_LOG(7, "Bottom: %d Index: %d, BottomFieldDataBlockLength %d", int(mBottom.size()), int(index),
           int(mBottomLength));
    if (index >= mBottom.size() || mBottom.size() > mBottomLength)
        return nullptr;
    return &mBottom[index];
}

// A display definition made without data. Width and height are held as the segment codes them, one
// less than the size, so this is 720 by 576 pixels. It adds no region.
DDSPacket::DDSPacket() : mWidth(719), mHeight(575) {}

DDSPacket::DDSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize)
    : SubtitlingSegment(data, position, dataSize)
{
    if (!headerRead())
        return;
    if (position + SUBTITLING_SEGMENT_ELEMENT_LENGTH < dataSize)
        deserialize(data, position, dataSize);
    else
        OUT_OF_SCOPE(0, "DDSPacket::DDSPacket", position, dataSize);
}

void DDSPacket::deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!fits(position + 6, 5, dataSize)) {
        OUT_OF_SCOPE(0, "DDSPacket::deserialize", position + 6, dataSize);
        return;
    }
    const uint8_t* p = data + position;
    mVersion = p[6] >> 4;
    mWindowFlag = (p[6] >> 3) & 1;
    mWidth = be16(p + 7);
    mHeight = be16(p + 9);
    mLength = 11;
    if (mWindowFlag) {
        if (!fits(position + 11, 8, dataSize)) {
            OUT_OF_SCOPE(0, "DDSPacket::deserialize", position + 11, dataSize);
            // A window that is cut short is treated as absent; the width and height already read
            // stay valid.
            mWindowFlag = 0;
        } else {
            mXMin = be16(p + 11);
            mXMax = be16(p + 13);
            mYMin = be16(p + 15);
            mYMax = be16(p + 17);
            mLength = 19;
        }
    }
    // Added with or without a window, so a definition that was read has exactly one region, at the
    // window's top left corner if there is one.
    mRegions.push_back(new DisplaySetRegion(0, mXMin, mYMin));
}

DisplaySetRegion* DDSPacket::getRegionAt(size_t index) const
{
    if (index >= mRegions.size()) {
        KZ_LOG(0, "Position out of range");
        return nullptr;
    }
    return mRegions[index].get();
}

// Reads the header only; no payload is parsed for this segment.
EDSSPacket::EDSSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize)
    : SubtitlingSegment(data, position, dataSize)
{
}

} // namespace pavo_cc
