#pragma once

#include <cstdint>

namespace pavo_cc {

// Reads a subtitle object's pixel data bit by bit, most significant bit
// first, never past the end of its data: a read or a move beyond it throws
// Tolvane::Exception, which the object data reader catches.
class PixelBitReader
{
public:
    PixelBitReader(const uint8_t* data, uint64_t position, uint64_t dataSize)
        : mData(data), mPosition(position), mDataSize(dataSize)
    {
    }

    // The next n bits (n up to 8), not consumed.
    uint8_t readBitsFromDataBytes(unsigned n) const
    {
        if (mPosition >= mDataSize)
            outOfScope("PixelCodeString::readBitsFromDataBytes");
        const unsigned next = mPosition + 1 < mDataSize ? mData[mPosition + 1] : 0;
        const unsigned window = (unsigned(mData[mPosition]) << 8) | next;
        return uint8_t((window >> (8 + mUnread - n)) & ((1u << n) - 1));
    }
    // Consumes n bits.
    void decrementBitsToTheEndOfByte(unsigned n)
    {
        if (n < mUnread) {
            mUnread -= n;
            return;
        }
        if (mPosition >= mDataSize)
            outOfScope("PixelCodeString::decrementBitsToTheEndOfByte");
        mUnread = 8 - (n - mUnread);
        ++mPosition;
    }
    // Throws Tolvane::Exception: "<where> position out of scope. ...".
    [[noreturn]] void outOfScope(const char* where) const;
    // Reads and consumes n bits: one check covers both, as consuming never
    // moves past the byte just read.
    uint8_t take(unsigned n)
    {
        if (mPosition >= mDataSize)
            outOfScope("PixelCodeString::readBitsFromDataBytes");
        const unsigned next = mPosition + 1 < mDataSize ? mData[mPosition + 1] : 0;
        const unsigned window = (unsigned(mData[mPosition]) << 8) | next;
        const uint8_t value = uint8_t((window >> (8 + mUnread - n)) & ((1u << n) - 1));
        if (n < mUnread) {
            mUnread -= n;
        } else {
            mUnread = 8 - (n - mUnread);
            ++mPosition;
        }
        return value;
    }

    uint64_t position() const { return mPosition; }
    unsigned unreadBits() const { return mUnread; }
    uint64_t dataSize() const { return mDataSize; }

private:
    const uint8_t* mData;
    uint64_t mPosition;
    uint64_t mDataSize;
    unsigned mUnread = 8;   // of the byte at mPosition
};

// One run of pixels of one pixel code, or the end of a line. The three
// readers below each read one run from a code string.
class PixelCodeString
{
public:
    enum Type : uint8_t {
        kTwoBit = 0x10,
        kFourBit = 0x11,
        kEightBit = 0x12,
        kEndOfLine = 0xF0,
    };

    PixelCodeString() = default;
    PixelCodeString(uint8_t type, uint32_t runLength, uint8_t pixelCode, bool endOfString)
        : mRunLength(runLength), mType(type), mPixelCode(pixelCode), mEndOfString(endOfString)
    {
    }

    uint8_t getType() const { return mType; }
    uint64_t getRunLength() const { return mRunLength; }
    uint8_t getPixelCode() const { return mPixelCode; }
    bool isEndOfString() const { return mEndOfString; }

protected:
    // Throws Tolvane::Exception: "<where> position out of scope. ...".
    [[noreturn]] static void outOfScope(const char* where, const PixelBitReader& reader);

    // A run is at most 284 pixels: eight bytes in all keep the runs of a
    // line close together.
    uint32_t mRunLength = 0;
    uint8_t mType = 0;
    uint8_t mPixelCode = 0;
    bool mEndOfString = false;
};

class TwoBitPixelCodeString : public PixelCodeString
{
public:
    explicit TwoBitPixelCodeString(PixelBitReader& reader);
};

class FourBitPixelCodeString : public PixelCodeString
{
public:
    explicit FourBitPixelCodeString(PixelBitReader& reader);
};

class EightBitPixelCodeString : public PixelCodeString
{
public:
    explicit EightBitPixelCodeString(PixelBitReader& reader);
};

// The readers are inline: a line of text is hundreds of runs, each read
// once to find where its string ends and again as it is drawn.
inline TwoBitPixelCodeString::TwoBitPixelCodeString(PixelBitReader& reader)
{
    if (reader.position() >= reader.dataSize())
        outOfScope("TwoBitPixelCodeString::TwoBitPixelCodeString", reader);
    mType = kTwoBit;
    mRunLength = 1;
    uint8_t code = reader.take(2);
    if (code != 0) {
        mPixelCode = code;
        return;
    }
    if (reader.take(1)) {
        mRunLength = reader.take(3) + 3;
        mPixelCode = reader.take(2);
        return;
    }
    if (reader.take(1))
        return;   // one pixel of code 0
    switch (reader.take(2)) {
    case 1:
        mRunLength = 2;
        break;
    case 2:
        mRunLength = reader.take(4) + 12;
        mPixelCode = reader.take(2);
        break;
    case 3:
        mRunLength = reader.take(8) + 29;
        mPixelCode = reader.take(2);
        break;
    default:
        // The end code is padded to a whole byte's worth of bits.
        mRunLength = 0;
        mEndOfString = true;
        reader.take(2);
        break;
    }
}

inline FourBitPixelCodeString::FourBitPixelCodeString(PixelBitReader& reader)
{
    if (reader.position() >= reader.dataSize())
        outOfScope("FourBitPixelCodeString::FourBitPixelCodeString", reader);
    mType = kFourBit;
    mRunLength = 1;
    uint8_t code = reader.take(4);
    if (code != 0) {
        mPixelCode = code;
        return;
    }
    if (reader.take(1) == 0) {
        uint8_t length = reader.take(3);
        if (length == 0) {
            mRunLength = 0;
            mEndOfString = true;
        } else {
            mRunLength = length + 2;
        }
        return;
    }
    if (reader.take(1) == 0) {
        mRunLength = reader.take(2) + 4;
        mPixelCode = reader.take(4);
        return;
    }
    switch (reader.take(2)) {
    case 0:
        mRunLength = 1;
        break;
    case 1:
        mRunLength = 2;
        break;
    case 2:
        mRunLength = reader.take(4) + 9;
        mPixelCode = reader.take(4);
        break;
    default:
        mRunLength = reader.take(8) + 25;
        mPixelCode = reader.take(4);
        break;
    }
}

inline EightBitPixelCodeString::EightBitPixelCodeString(PixelBitReader& reader)
{
    if (reader.position() >= reader.dataSize())
        outOfScope("EightBitPixelCodeString::EightBitPixelCodeString", reader);
    mType = kEightBit;
    mRunLength = 1;
    uint8_t code = reader.take(8);
    if (code != 0) {
        mPixelCode = code;
        return;
    }
    const bool withCode = reader.take(1);
    const uint8_t length = reader.take(7);
    mRunLength = length;
    if (withCode)
        mPixelCode = reader.take(8);
    else if (length == 0)
        mEndOfString = true;
}

} // namespace pavo_cc
