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
    size_t getNumberOfPixelCodeStrings() const { return mStrings.size(); }
    const PixelCodeString* getPixelCodeStringAt(size_t index) const
    {
        return index < mStrings.size() ? &mStrings[index] : nullptr;
    }
    const std::vector<PixelCodeString>& strings() const { return mStrings; }
    // Null unless this sub-block carries that table.
    const uint8_t* getTwoToFourBitMapTable() const { return mDataType == kTwoToFourBitMapTable ? mMap : nullptr; }
    const uint8_t* getTwoToEightBitMapTable() const { return mDataType == kTwoToEightBitMapTable ? mMap : nullptr; }
    const uint8_t* getFourToEightBitMapTable() const { return mDataType == kFourToEightBitMapTable ? mMap : nullptr; }

private:
    template <class Reader>
    void readStrings(const uint8_t* data, uint64_t position, uint64_t dataSize);
    void readMapTable(const uint8_t* data, uint64_t position, uint64_t dataSize, unsigned entries, unsigned bits);

    uint8_t mDataType = 0;
    uint64_t mLength = 0;
    std::vector<PixelCodeString> mStrings;
    uint8_t mMap[16] = {};
};

} // namespace pavo_cc
