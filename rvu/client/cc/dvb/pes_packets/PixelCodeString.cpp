/*
 * Builds and throws the out-of-scope exception for the inline pixel readers of the header. The
 * file and line in it are those of the throw here, so the where text is what tells which reader
 * ran out of data.
 */
#include "PixelCodeString.h"

#include "kz/Exception.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

#define DVB_THROW(...) throw Tolvane::Exception(__FILE_NAME__ ":" KZ_STR(__LINE__), static_cast<unsigned>(kz_log::levelOf(kzLogLevel)), 0, __VA_ARGS__)
#define KZ_STR2(x) #x
#define KZ_STR(x) KZ_STR2(x)

namespace pavo_cc {

void PixelCodeString::outOfScope(const char* where, const PixelBitReader& reader)
{
    DVB_THROW("%s position out of scope. position: %llu, dataSize: %llu", where,
              (unsigned long long)reader.position(), (unsigned long long)reader.dataSize());
}

void PixelBitReader::outOfScope(const char* where) const
{
    DVB_THROW("%s position out of scope. position: %llu, dataSize: %llu", where, (unsigned long long)mPosition,
              (unsigned long long)mDataSize);
}

} // namespace pavo_cc
