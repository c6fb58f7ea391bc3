#pragma once

#include "PixelDataSubBlock.h"

#include "DvbRefCount.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <vector>

namespace pavo_cc {

// The subtitling segments of a subtitle PES packet and their entries, each
// read from the reassembled packet buffer at an absolute position, never
// past dataSize. An element whose fixed part does not fit keeps zero
// fields; an entry cut off by the end of the data is left out.

// A region entry of a page composition (and the one region of a display
// definition).
class DisplaySetRegion : public DvbRefCount
{
public:
    static constexpr uint64_t kLength = 6;
    DisplaySetRegion(const uint8_t* data, uint64_t position, uint64_t dataSize);
    DisplaySetRegion(uint8_t regionId, uint16_t x, uint16_t y) : mRegionId(regionId), mX(x), mY(y) {}
    uint8_t getRegionId() const { return mRegionId; }
    uint16_t getRegionHorizontalAddress() const { return mX; }
    uint16_t getRegionVerticalAddress() const { return mY; }

private:
    ~DisplaySetRegion() override {}
    uint8_t mRegionId = 0;
    uint16_t mX = 0;
    uint16_t mY = 0;
};

// An object entry of a region composition: 6 bytes, or 8 for a character
// object, which adds its two pixel codes.
class DisplaySetObject : public DvbRefCount
{
public:
    DisplaySetObject(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint16_t getObjectId() const { return mObjectId; }
    uint8_t getObjectType() const { return mObjectType; }
    uint8_t getObjectProviderFlag() const { return mProviderFlag; }
    uint16_t getObjectHorizontalPosition() const { return mX; }
    uint16_t getObjectVerticalPosition() const { return mY; }
    uint8_t getForegroundPixelCode() const { return mForeground; }
    uint8_t getBackgroundPixelCode() const { return mBackground; }
    uint64_t getLength() const { return mLength; }   // 0: cut off

private:
    ~DisplaySetObject() override {}
    uint16_t mObjectId = 0;
    uint8_t mObjectType = 0;
    uint8_t mProviderFlag = 0;
    uint16_t mX = 0;
    uint16_t mY = 0;
    uint8_t mForeground = 0;
    uint8_t mBackground = 0;
    uint64_t mLength = 0;
};

// A CLUT entry: 6 bytes at full range, 4 at reduced range, whose values
// keep their reduced widths here (Y 6 bits, Cr and Cb 4, T 2); the region
// widens them when it makes the colour.
class DisplaySetCLUTEntry : public DvbRefCount
{
public:
    DisplaySetCLUTEntry(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t getClutEntryId() const { return mEntryId; }
    bool getTwoBitEntryClutFlag() const { return mFlags & 0x80; }
    bool getFourBitEntryClutFlag() const { return mFlags & 0x40; }
    bool getEightBitEntryClutFlag() const { return mFlags & 0x20; }
    bool getFullRangeFlag() const { return mFlags & 0x01; }
    uint8_t getYValue() const { return mY; }
    uint8_t getCrValue() const { return mCr; }
    uint8_t getCbValue() const { return mCb; }
    uint8_t getTValue() const { return mT; }
    uint64_t getLength() const { return mLength; }   // 0: cut off

private:
    ~DisplaySetCLUTEntry() override {}
    uint8_t mEntryId = 0;
    uint8_t mFlags = 0;
    uint8_t mY = 0, mCr = 0, mCb = 0, mT = 0;
    uint64_t mLength = 0;
};

// The six-byte header every segment starts with.
class SubtitlingSegment : public DvbRefCount
{
public:
    static constexpr uint64_t SUBTITLING_SEGMENT_ELEMENT_LENGTH = 6;
    enum Type : uint8_t {
        kPageComposition = 0x10,
        kRegionComposition = 0x11,
        kClutDefinition = 0x12,
        kObjectData = 0x13,
        kDisplayDefinition = 0x14,
        kEndOfDisplaySet = 0x80,
        kStuffing = 0xFF,
    };

    SubtitlingSegment() = default;
    SubtitlingSegment(const uint8_t* data, uint64_t position, uint64_t dataSize);

    uint8_t getSyncByte() const { return mSyncByte; }
    uint8_t getSegmentType() const { return mSegmentType; }
    uint16_t getPageId() const { return mPageId; }
    uint16_t getSegmentLength() const { return mSegmentLength; }
    // Bytes the segment occupies from its sync byte.
    uint64_t getLength() const { return mLength; }

protected:
    ~SubtitlingSegment() override {}
    bool headerRead() const { return mHeaderRead; }
    // The end of the segment's payload as its header gives it.
    uint64_t payloadEnd(uint64_t position) const
    {
        return position + SUBTITLING_SEGMENT_ELEMENT_LENGTH + mSegmentLength;
    }

    uint8_t mSyncByte = 0;
    uint8_t mSegmentType = 0;
    uint16_t mPageId = 0;
    uint16_t mSegmentLength = 0;
    uint64_t mLength = 0;

private:
    bool mHeaderRead = false;
};

class PCSPacket : public SubtitlingSegment
{
public:
    enum PageState : uint8_t { kNormalCase = 0, kAcquisitionPoint = 1, kModeChange = 2 };
    PCSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t getPageTimeOut() const { return mPageTimeOut; }
    uint8_t getPageVersionNumber() const { return mVersion; }
    uint8_t getPageState() const { return mPageState; }
    size_t getNumberOfRegions() const { return mRegions.size(); }
    DisplaySetRegion* getRegionAt(size_t index) const;

private:
    ~PCSPacket() override {}
    void deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t mPageTimeOut = 0;
    uint8_t mVersion = 0;
    uint8_t mPageState = 0;
    std::vector<Tolvane::SmartPtr<DisplaySetRegion>> mRegions;
};

class RCSPacket : public SubtitlingSegment
{
public:
    RCSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t getRegionId() const { return mRegionId; }
    uint8_t getRegionVersionNumber() const { return mVersion; }
    uint8_t getRegionFillFlag() const { return mFillFlag; }
    uint16_t getRegionWidth() const { return mWidth; }
    uint16_t getRegionHeight() const { return mHeight; }
    uint8_t getRegionLevelOfCompatibility() const { return mCompatibility; }
    uint8_t getRegionDepth() const { return mDepth; }
    uint8_t getClutId() const { return mClutId; }
    uint8_t getRegion8BitPixelCode() const { return mPixel8; }
    uint8_t getRegion4BitPixelCode() const { return mPixel4; }
    uint8_t getRegion2BitPixelCode() const { return mPixel2; }
    size_t getNumberOfObjects() const { return mObjects.size(); }
    DisplaySetObject* getObjectAt(size_t index) const
    {
        return index < mObjects.size() ? mObjects[index].get() : nullptr;
    }

private:
    ~RCSPacket() override {}
    void deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t mVersion = 0;
    uint8_t mFillFlag = 0;
    uint16_t mWidth = 0;
    uint16_t mHeight = 0;
    uint8_t mCompatibility = 0;
    uint8_t mDepth = 0;
    uint8_t mClutId = 0;
    uint8_t mPixel8 = 0, mPixel4 = 0, mPixel2 = 0;
    uint8_t mRegionId = 0;
    std::vector<Tolvane::SmartPtr<DisplaySetObject>> mObjects;
};

class CDSPacket : public SubtitlingSegment
{
public:
    CDSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t getClutId() const { return mClutId; }
    uint8_t getClutVersionNumber() const { return mVersion; }
    size_t getNumberOfEntries() const { return mEntries.size(); }
    DisplaySetCLUTEntry* getEntryAt(size_t index) const
    {
        return index < mEntries.size() ? mEntries[index].get() : nullptr;
    }

private:
    ~CDSPacket() override {}
    void deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t mClutId = 0;
    uint8_t mVersion = 0;
    std::vector<Tolvane::SmartPtr<DisplaySetCLUTEntry>> mEntries;
};

class ODSPacket : public SubtitlingSegment
{
public:
    enum CodingMethod : uint8_t { kPixels = 0, kCharacters = 1 };
    ODSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint16_t getObjectId() const { return mObjectId; }
    uint8_t getObjectVersionNumber() const { return mVersion; }
    uint8_t getObjectCodingMethod() const { return mCodingMethod; }
    uint8_t getNonModifyingColourFlag() const { return mNonModifying; }
    uint16_t getTopFieldDataBlockLength() const { return mTopLength; }
    uint16_t getBottomFieldDataBlockLength() const { return mBottomLength; }
    size_t getNumberOfTopFieldDataBlocks() const { return mTop.size(); }
    size_t getNumberOfBottomFieldDataBlocks() const { return mBottom.size(); }
    const PixelDataSubBlock* getTopFieldDataBlockAt(size_t index) const;
    const PixelDataSubBlock* getBottomFieldDataBlockAt(size_t index) const;
    uint32_t getNumberOfCodes() const { return mNumberOfCodes; }
    const std::vector<uint8_t>& getCodes() const { return mCodes; }
    // Its pixel data ran into the end of the packet: nothing after it is read.
    bool reachedEndOfData() const { return mReachedEnd; }

private:
    ~ODSPacket() override {}
    void deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize);
    void readField(const uint8_t* data, uint64_t position, uint64_t fieldLength, uint64_t dataSize,
                   std::vector<PixelDataSubBlock>& blocks);
    void keepPixelData(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint16_t mObjectId = 0;
    uint8_t mVersion = 0;
    uint8_t mCodingMethod = 0;
    uint8_t mNonModifying = 1;
    uint16_t mTopLength = 0;
    uint16_t mBottomLength = 0;
    std::vector<PixelDataSubBlock> mTop;
    std::vector<PixelDataSubBlock> mBottom;
    std::vector<uint8_t> mPixelData;   // what the code strings read, from the top field on
    uint64_t mPixelDataEnd = 0;        // in the packet: past the last byte read
    uint32_t mNumberOfCodes = 0;
    std::vector<uint8_t> mCodes;
    bool mReachedEnd = false;
};

class DDSPacket : public SubtitlingSegment
{
public:
    // The display definition of a stream that sends none: 720 x 576.
    DDSPacket();
    // The size in pixels: the width and height fields hold one less.
    DDSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint32_t getPixelWidth() const { return mWidth + 1u; }
    uint32_t getPixelHeight() const { return mHeight + 1u; }
    uint8_t getDdsVersionNumber() const { return mVersion; }
    uint8_t getDisplayWindowFlag() const { return mWindowFlag; }
    uint16_t getDisplayWidth() const { return mWidth; }
    uint16_t getDisplayHeight() const { return mHeight; }
    uint16_t getDisplayWindowHorizontalPositionMinimum() const { return mXMin; }
    uint16_t getDisplayWindowHorizontalPositionMaximum() const { return mXMax; }
    uint16_t getDisplayWindowVerticalPositionMinimum() const { return mYMin; }
    uint16_t getDisplayWindowVerticalPositionMaximum() const { return mYMax; }
    size_t getNumberOfRegions() const { return mRegions.size(); }
    DisplaySetRegion* getRegionAt(size_t index) const;

private:
    ~DDSPacket() override {}
    void deserialize(const uint8_t* data, uint64_t position, uint64_t dataSize);
    uint8_t mVersion = 0;
    uint8_t mWindowFlag = 0;
    uint16_t mWidth = 0;
    uint16_t mHeight = 0;
    uint16_t mXMin = 0, mXMax = 0, mYMin = 0, mYMax = 0;
    std::vector<Tolvane::SmartPtr<DisplaySetRegion>> mRegions;
};

class EDSSPacket : public SubtitlingSegment
{
public:
    EDSSPacket(const uint8_t* data, uint64_t position, uint64_t dataSize);

private:
    ~EDSSPacket() override {}
};

} // namespace pavo_cc
