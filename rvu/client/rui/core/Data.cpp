#include "Data.h"

#include <new>

namespace pavo_rui {

Data::Data(const std::string& name, uint32_t length, uint32_t token)
    : mName(name), mLength(length), mToken(token), mPayload(new (std::nothrow) uint8_t[length > 0 ? length : 1])
{
}

} // namespace pavo_rui
