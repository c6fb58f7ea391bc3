#pragma once

#include <cstdint>

namespace pavo_http {

// Read-only window on bytes that may be split in two pieces, as a ring
// buffer's contents are when they wrap. The header parsers read through it so
// that they work the same on a ring buffer, a datagram or a test string.
class ByteView
{
public:
    ByteView() : mFirst(nullptr), mFirstLength(0), mSecond(nullptr), mSecondLength(0) {}
    ByteView(const void* data, int length)
        : mFirst(static_cast<const uint8_t*>(data)), mFirstLength(length > 0 ? length : 0),
          mSecond(nullptr), mSecondLength(0)
    {
    }
    ByteView(const void* first, int firstLength, const void* second, int secondLength)
        : mFirst(static_cast<const uint8_t*>(first)), mFirstLength(firstLength > 0 ? firstLength : 0),
          mSecond(static_cast<const uint8_t*>(second)),
          mSecondLength(secondLength > 0 ? secondLength : 0)
    {
    }

    int size() const { return mFirstLength + mSecondLength; }

    // The byte at the index, or -1 past the end.
    int at(int index) const
    {
        if (index < 0)
            return -1;
        if (index < mFirstLength)
            return mFirst[index];
        index -= mFirstLength;
        return index < mSecondLength ? mSecond[index] : -1;
    }

    // The bytes from the offset on.
    ByteView from(int offset) const
    {
        if (offset <= 0)
            return *this;
        if (offset < mFirstLength)
            return ByteView(mFirst + offset, mFirstLength - offset, mSecond, mSecondLength);
        offset -= mFirstLength;
        if (offset >= mSecondLength)
            return ByteView();
        return ByteView(mSecond + offset, mSecondLength - offset);
    }

private:
    const uint8_t* mFirst;
    int mFirstLength;
    const uint8_t* mSecond;
    int mSecondLength;
};

} // namespace pavo_http
