#pragma once

#include "PixelCodeString.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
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
    // Each run of a code string as f(length, code), in order: the drawing
    // loop's way, which reads the string's bits through a 64-bit window.
    template <class F>
    void forEachCodeRun(F&& f) const
    {
        if (isCodeString())
            readRuns(mDataType, mData, mPosition, mDataSize, f);
    }
    std::vector<PixelCodeString> strings() const;
    // Null unless this sub-block carries that table.
    const uint8_t* getTwoToFourBitMapTable() const { return mDataType == kTwoToFourBitMapTable ? mMap : nullptr; }
    const uint8_t* getTwoToEightBitMapTable() const { return mDataType == kTwoToEightBitMapTable ? mMap : nullptr; }
    const uint8_t* getFourToEightBitMapTable() const { return mDataType == kFourToEightBitMapTable ? mMap : nullptr; }

    // What the next 8 bits of a 2-bit or a 4-bit string say: a whole run of
    // so many bits, the end code, or the prefix of a run whose length (and
    // code) follow.
    struct RunCode {
        enum Kind : uint8_t { kRun, kEnd, kLength2, kLength4, kLength8 };
        uint8_t bits;     // taken by this entry
        uint8_t length;   // of the run, or what the length field adds to
        uint8_t code;
        Kind kind;
    };
    static const RunCode* runCodes(uint8_t dataType);   // 2-bit or 4-bit strings
    // The bits that the whole runs of the next 12 bits of a 2-bit or a
    // 4-bit string take, up to the first that does not end in them or is
    // the end code or has a length field: 0 when the first is such.
    static const uint8_t* runSkips(uint8_t dataType);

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
    static constexpr uint64_t kRanOut = ~uint64_t(0);
    // Passed as f to readRuns: the runs are only stepped over, several at a time.
    struct SkipRuns {
        void operator()(uint32_t, uint8_t) const {}
    };
    // Reads the runs of a code string of that data type from the first bit
    // of data[position] on, calling f(length, code) for each, and returns
    // the bits read up to its end code and the stuffing it takes with it;
    // kRanOut, calling f no more, once a run would need a bit past the
    // data. Bit for bit the readers of PixelCodeString.h where the string
    // ends inside the data: a byte is looked at once, not once per field.
    template <class F>
    static uint64_t readRuns(uint8_t dataType, const uint8_t* data, uint64_t position, uint64_t dataSize, F&& f);
    template <uint8_t DataType, class F>
    static uint64_t readRunsOf(const uint8_t* data, uint64_t position, uint64_t dataSize, F&& f);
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

template <class F>
uint64_t PixelDataSubBlock::readRuns(uint8_t dataType, const uint8_t* data, uint64_t position, uint64_t dataSize,
                                     F&& f)
{
    if (!data || position >= dataSize)
        return kRanOut;
    switch (dataType) {
    case kTwoBitCodeString:
        return readRunsOf<kTwoBitCodeString>(data, position, dataSize, f);
    case kFourBitCodeString:
        return readRunsOf<kFourBitCodeString>(data, position, dataSize, f);
    case kEightBitCodeString:
        return readRunsOf<kEightBitCodeString>(data, position, dataSize, f);
    default:
        return kRanOut;
    }
}

template <uint8_t DataType, class F>
uint64_t PixelDataSubBlock::readRunsOf(const uint8_t* data, uint64_t position, uint64_t dataSize, F&& f)
{
    constexpr bool skipping = std::is_same<typename std::decay<F>::type, SkipRuns>::value;
    constexpr unsigned width = DataType == kTwoBitCodeString ? 2 : DataType == kFourBitCodeString ? 4 : 8;
    const RunCode* const table = width == 8 ? nullptr : runCodes(DataType);
    const uint8_t* const skips = skipping && width != 8 ? runSkips(DataType) : nullptr;
    const uint8_t* next = data + position;   // the next byte into the window
    const uint8_t* const end = data + dataSize;
    uint64_t window = 0;   // unread bits from the top; zeros past the data
    int held = 0;          // bits of data in the window; below 0 once past it
    auto take = [&](unsigned n) {
        const uint32_t value = uint32_t(window >> (64 - n));
        window <<= n;
        held -= int(n);
        return value;
    };
    for (;;) {
        // A run takes at most 24 bits.
        if (held < 24) {
            if (end - next >= 8) {
                uint64_t bytes = 0;
                for (int i = 0; i < 8; ++i)
                    bytes = (bytes << 8) | next[i];
                // The bits of a byte only partly taken in come again, the same, next time.
                window |= bytes >> held;
                const int whole = (63 - held) / 8;
                next += whole;
                held += whole * 8;
            } else {
                while (held <= 56 && next < end) {
                    window |= uint64_t(*next++) << (56 - held);
                    held += 8;
                }
            }
        }
        if (skipping && skips) {
            // Text is mostly runs of a pixel or a few: a handful at a time.
            while (held >= 12) {
                const uint8_t bits = skips[window >> 52];
                if (bits == 0)
                    break;
                take(bits);
            }
            if (held < 24 && next < end)
                continue;   // refilled first
        }
        uint32_t length;
        uint32_t code;
        if (width == 8) {
            length = 1;
            if ((code = take(8)) == 0) {
                const bool withCode = take(1);
                length = take(7);
                if (withCode)
                    code = take(8);
                else if (length == 0)
                    break;
            }
        } else {
            // Most runs of text are a single pixel of a code not 0: told
            // apart without waiting for the table.
            if (!skipping) {
                if (const uint32_t single = uint32_t(window >> (64 - width))) {
                    // Often two in a row.
                    const uint32_t second = uint32_t(window >> (64 - 2 * width)) & ((1u << width) - 1);
                    if (second && held >= int(2 * width)) {
                        take(2 * width);
                        f(1u, uint8_t(single));
                        f(1u, uint8_t(second));
                        continue;
                    }
                    take(width);
                    if (held < 0)
                        return kRanOut;
                    f(1u, uint8_t(single));
                    continue;
                }
            }
            const RunCode run = table[window >> 56];
            take(run.bits);
            length = run.length;
            code = run.code;
            switch (run.kind) {
            case RunCode::kRun:
                break;
            case RunCode::kEnd:
                goto ended;
            case RunCode::kLength4:
                length += take(4);
                code = take(width);
                break;
            case RunCode::kLength8:
                length += take(8);
                code = take(width);
                break;
            case RunCode::kLength2:
                length += take(2);
                code = take(4);
                break;
            }
        }
        if (held < 0)
            return kRanOut;
        f(length, uint8_t(code));
    }
ended:
    if (held < 0)
        return kRanOut;
    return uint64_t(next - (data + position)) * 8 - uint64_t(held);
}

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
