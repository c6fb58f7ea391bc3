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
    uint64_t bits = readRuns(mDataType, data, position, dataSize, SkipRuns());
    if (bits == kRanOut) {
        // Cut off by the end of the data: read field by field, which says
        // where, or finds an end code in the bits the last field reads
        // past the end as zeros.
        PixelBitReader reader(data, position, dataSize);
        while (!Reader(reader).isEndOfString()) {
        }
        bits = (reader.position() - position) * 8;
    }
    mData = data;
    mPosition = position;
    mDataSize = dataSize;
    // A byte whose bits were only partly read is left to the next sub-block.
    mLength = 1 + bits / 8;
}

namespace {

struct RunTables {
    PixelDataSubBlock::RunCode twoBit[256];
    PixelDataSubBlock::RunCode fourBit[256];
    uint8_t twoBitSkips[4096];
    uint8_t fourBitSkips[4096];
    RunTables();
};

// From the run codes of the next 8 bits: an entry depends on no more bits
// than it takes, so zeros in place of the bits not known yet change none
// that fits in those known.
void buildSkips(const PixelDataSubBlock::RunCode* codes, uint8_t* skips)
{
    for (unsigned v = 0; v < 4096; ++v) {
        unsigned taken = 0;
        for (;;) {
            const PixelDataSubBlock::RunCode& c = codes[((v << taken) >> 4) & 0xFF];
            if (c.kind != PixelDataSubBlock::RunCode::kRun || taken + c.bits > 12)
                break;
            taken += c.bits;
        }
        skips[v] = uint8_t(taken);
    }
}

RunTables::RunTables()
{
    using Code = PixelDataSubBlock::RunCode;
    // 2-bit strings, on their next 8 bits.
    for (unsigned v = 0; v < 256; ++v) {
        Code& c = twoBit[v];
        if (v >> 6)
            c = Code{2, 1, uint8_t(v >> 6), Code::kRun};                              // cc
        else if ((v >> 5) & 1)
            c = Code{8, uint8_t(((v >> 2) & 7) + 3), uint8_t(v & 3), Code::kRun};     // 00 1 LLL cc
        else if ((v >> 4) & 1)
            c = Code{4, 1, 0, Code::kRun};                                            // 00 0 1
        else
            switch ((v >> 2) & 3) {
            case 1: c = Code{6, 2, 0, Code::kRun}; break;                             // 00 0 0 01
            case 2: c = Code{6, 12, 0, Code::kLength4}; break;                        // 00 0 0 10 LLLL cc
            case 3: c = Code{6, 29, 0, Code::kLength8}; break;                        // 00 0 0 11 LLLLLLLL cc
            default: c = Code{8, 0, 0, Code::kEnd}; break;                            // 00 0 0 00, 2 bits of stuffing
            }
    }
    // 4-bit strings, on their next 8 bits.
    for (unsigned v = 0; v < 256; ++v) {
        Code& c = fourBit[v];
        if (v >> 4)
            c = Code{4, 1, uint8_t(v >> 4), Code::kRun};                              // cccc
        else if (!((v >> 3) & 1))
            c = (v & 7) ? Code{8, uint8_t((v & 7) + 2), 0, Code::kRun}                // 0000 0 LLL
                        : Code{8, 0, 0, Code::kEnd};                                  // 0000 0 000
        else if (!((v >> 2) & 1))
            c = Code{6, 4, 0, Code::kLength2};                                        // 0000 1 0 LL cccc
        else
            switch (v & 3) {
            case 0: c = Code{8, 1, 0, Code::kRun}; break;                             // 0000 1 1 00
            case 1: c = Code{8, 2, 0, Code::kRun}; break;                             // 0000 1 1 01
            case 2: c = Code{8, 9, 0, Code::kLength4}; break;                         // 0000 1 1 10 LLLL cccc
            default: c = Code{8, 25, 0, Code::kLength8}; break;                       // 0000 1 1 11 LLLLLLLL cccc
            }
    }
    buildSkips(twoBit, twoBitSkips);
    buildSkips(fourBit, fourBitSkips);
}

const RunTables& runTables()
{
    static const RunTables tables;
    return tables;
}

} // namespace

const PixelDataSubBlock::RunCode* PixelDataSubBlock::runCodes(uint8_t dataType)
{
    return dataType == kTwoBitCodeString ? runTables().twoBit : runTables().fourBit;
}

const uint8_t* PixelDataSubBlock::runSkips(uint8_t dataType)
{
    if (dataType == kTwoBitCodeString)
        return runTables().twoBitSkips;
    return dataType == kFourBitCodeString ? runTables().fourBitSkips : nullptr;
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
