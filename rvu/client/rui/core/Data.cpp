#include "Data.h"

#include <cstring>
#include <new>

namespace pavo_rui {

Data::Data(const std::string& name, uint32_t length, uint32_t token)
    : mName(name), mLength(length), mCapacity(0), mToken(token),
      mPayload(new (std::nothrow) uint8_t[length > 0 ? length : 1])
{
    mCapacity = mPayload ? length : 0;
}

void Data::shrinkToLength()
{
    // A copy of what is used, worth it only when it frees a good part.
    if (!mPayload || mLength == mCapacity || mCapacity - mLength < mCapacity / 4)
        return;
    std::unique_ptr<uint8_t[]> used(new (std::nothrow) uint8_t[mLength > 0 ? mLength : 1]);
    if (!used)
        return;
    memcpy(used.get(), mPayload.get(), mLength);
    mPayload = std::move(used);
    mCapacity = mLength;
}

} // namespace pavo_rui
