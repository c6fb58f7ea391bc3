#pragma once

#include "kz/RefCount.h"

#include <cstdint>

namespace pavo_rendering {

// One block of caption-PID payload on its way to a subtitle decoder. It owns
// the bytes (made with new[]) and frees them with its last reference, so a
// block dropped anywhere on the way is not lost memory.
class CCBuffer final : public Tolvane::RefCount
{
public:
    CCBuffer(uint8_t* data, int length) : mData(data), mLength(length) {}
    CCBuffer(const CCBuffer&) = delete;
    CCBuffer& operator=(const CCBuffer&) = delete;

    uint8_t* data() const { return mData; }
    int length() const { return mLength; }

private:
    ~CCBuffer() override { delete[] mData; }   // only Release() deletes

    uint8_t* mData;
    int mLength;
};

} // namespace pavo_rendering
