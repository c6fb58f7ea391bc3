#pragma once

#include "PixelCodeString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pavo_cc {

// One sub-block of an object's pixel data: a code string (its runs, up to
// the end-of-string code), a map table, or an end of line.
//
// Reading a code string that runs past the end of the data throws
// Tolvane::Exception; the object data reader catches it. Held by value in
// its object data segment: an object has a sub-block per line and field.
//
// A code string is read once to find where it ends and keeps only where it
// starts: its runs are read again as it is drawn, straight into the region,
// rather than kept run by run. The data must outlive the sub-block (the
// object data segment keeps its own copy).
class PixelDataSubBlock
{
public:
    enum DataType : uint8_t {
        kTwoBitCodeString = 0x10,
        kFourBitCodeString = 0x11,
        kEightBitCodeString = 0x12,
        kTwoToFourBitMapTable = 0x20,
        kTwoToEightBitMapTable = 0x21,
        kFourToEightBitMapTable = 0x22,
        kEndOfLine = 0xF0,
    };

    PixelDataSubBlock(const uint8_t* data, uint64_t position, uint64_t dataSize);

    uint8_t getDataType() const { return mDataType; }
    uint64_t getLength() const { return mLength; }   // with the data_type byte; 0: nothing read
    bool isCodeString() const
    {
        return mLength > 0 && (mDataType == kTwoBitCodeString || mDataType == kFourBitCodeString ||
                               mDataType == kEightBitCodeString);
    }
    // Each run in order (an end of line is one run of that type), without
    // its end-of-string code.
    template <class F>
    void forEachRun(F&& f) const;
    std::vector<PixelCodeString> strings() const;
    // Null unless this sub-block carries that table.
    const uint8_t* getTwoToFourBitMapTable() const { return mDataType == kTwoToFourBitMapTable ? mMap : nullptr; }
    const uint8_t* getTwoToEightBitMapTable() const { return mDataType == kTwoToEightBitMapTable ? mMap : nullptr; }
    const uint8_t* getFourToEightBitMapTable() const { return mDataType == kFourToEightBitMapTable ? mMap : nullptr; }

private:
    friend class ODSPacket;
    // The same bytes, now at data - offset, with dataSize bytes in all.
    void rebase(const uint8_t* data, uint64_t offset, uint64_t dataSize)
    {
        if (!mData)
            return;
        mData = data;
        mPosition -= offset;
        mDataSize = dataSize;
    }

    template <class Reader>
    void readStrings(const uint8_t* data, uint64_t position, uint64_t dataSize);
    template <class Reader, class F>
    void runsOf(F&& f) const;
    void readMapTable(const uint8_t* data, uint64_t position, uint64_t dataSize, unsigned entries, unsigned bits);

    uint8_t mDataType = 0;
    uint64_t mLength = 0;
    const uint8_t* mData = nullptr;   // a code string's, from its first run
    uint64_t mPosition = 0;
    uint64_t mDataSize = 0;
    uint8_t mMap[16] = {};
};

template <class Reader, class F>
void PixelDataSubBlock::runsOf(F&& f) const
{
    PixelBitReader reader(mData, mPosition, mDataSize);
    for (;;) {
        const Reader run(reader);
        if (run.isEndOfString())
            return;
        f(static_cast<const PixelCodeString&>(run));
    }
}

template <class F>
void PixelDataSubBlock::forEachRun(F&& f) const
{
    if (mLength == 0)
        return;
    switch (mDataType) {
    case kTwoBitCodeString:
        runsOf<TwoBitPixelCodeString>(f);
        break;
    case kFourBitCodeString:
        runsOf<FourBitPixelCodeString>(f);
        break;
    case kEightBitCodeString:
        runsOf<EightBitPixelCodeString>(f);
        break;
    case kEndOfLine:
        f(PixelCodeString(PixelCodeString::kEndOfLine, 0, 0, false));
        break;
    default:
        break;
    }
}

} // namespace pavo_cc
