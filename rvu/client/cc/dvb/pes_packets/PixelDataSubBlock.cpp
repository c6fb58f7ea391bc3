#include "PixelDataSubBlock.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_cc {

PixelDataSubBlock::PixelDataSubBlock(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    if (!data)
        return;
    if (position >= dataSize) {
        KZ_LOG(0, "PixelDataSubBlock::PixelDataSubBlock position out of scope. position: %llu, dataSize: %llu",
               (unsigned long long)position, (unsigned long long)dataSize);
        return;
    }
    mDataType = data[position];
    mLength = 1;
    switch (mDataType) {
    case kTwoBitCodeString:
        KZ_LOG(6, "Processing: TWO_BIT_CODE_STRING");
        readStrings<TwoBitPixelCodeString>(data, position + 1, dataSize);
        break;
    case kFourBitCodeString:
        KZ_LOG(6, "Processing: FOUR_BIT_CODE_STRING");
        readStrings<FourBitPixelCodeString>(data, position + 1, dataSize);
        break;
    case kEightBitCodeString:
        KZ_LOG(6, "Processing: EIGHT_BIT_CODE_STRING");
        readStrings<EightBitPixelCodeString>(data, position + 1, dataSize);
        break;
    case kTwoToFourBitMapTable:
        KZ_LOG(6, "Processing: TWO_TO_FOUR_BIT_MAP_TABLE_DATA");
        readMapTable(data, position + 1, dataSize, 4, 4);
        break;
    case kTwoToEightBitMapTable:
        KZ_LOG(6, "Processing: TWO_TO_EIGHT_BIT_MAP_TABLE_DATA");
        readMapTable(data, position + 1, dataSize, 4, 8);
        break;
    case kFourToEightBitMapTable:
        KZ_LOG(6, "Processing: FOUR_TO_EIGHT_BIT_MAP_TABLE_DATA");
        readMapTable(data, position + 1, dataSize, 16, 8);
        break;
    case kEndOfLine:
        KZ_LOG(6, "Processing: END_OF_LINE");
        break;
    default:
        break;
    }
}

template <class Reader>
void PixelDataSubBlock::readStrings(const uint8_t* data, uint64_t position, uint64_t dataSize)
{
    PixelBitReader reader(data, position, dataSize);
    while (!Reader(reader).isEndOfString()) {
    }
    mData = data;
    mPosition = position;
    mDataSize = dataSize;
    // A byte whose bits were only partly read is left to the next sub-block.
    mLength = 1 + (reader.position() - position);
}

std::vector<PixelCodeString> PixelDataSubBlock::strings() const
{
    std::vector<PixelCodeString> runs;
    forEachRun([&runs](const PixelCodeString& run) { runs.push_back(run); });
    return runs;
}

void PixelDataSubBlock::readMapTable(const uint8_t* data, uint64_t position, uint64_t dataSize, unsigned entries,
                                     unsigned bits)
{
    const uint64_t bytes = entries * bits / 8;
    // A table cut short by the end of the packet keeps the default entries
    // where it has none.
    for (unsigned i = 0; i < entries; ++i) {
        const uint64_t at = position + i * bits / 8;
        if (at >= dataSize) {
            KZ_LOG(0, "PixelDataSubBlock::PixelDataSubBlock position out of scope. position: %llu, dataSize: %llu",
                   (unsigned long long)at, (unsigned long long)dataSize);
            mDataType = 0;
            mLength = 1 + (at - position);
            return;
        }
        mMap[i] = bits == 8 ? data[at] : uint8_t((i % 2 == 0 ? data[at] >> 4 : data[at]) & 0x0F);
    }
    mLength = 1 + bytes;
}

} // namespace pavo_cc
