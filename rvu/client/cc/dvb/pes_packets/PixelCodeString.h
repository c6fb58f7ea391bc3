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
    // Reads and consumes n bits.
    uint8_t take(unsigned n)
    {
        uint8_t value = readBitsFromDataBytes(n);
        decrementBitsToTheEndOfByte(n);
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

} // namespace pavo_cc
