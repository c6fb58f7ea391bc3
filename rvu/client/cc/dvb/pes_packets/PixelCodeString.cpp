#include "PixelCodeString.h"

#include "kz/Exception.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

#define DVB_THROW(...) throw Tolvane::Exception(__FILE_NAME__ ":" KZ_STR(__LINE__), static_cast<unsigned>(kzLogLevel), 0, __VA_ARGS__)
#define KZ_STR2(x) #x
#define KZ_STR(x) KZ_STR2(x)

namespace pavo_cc {

void PixelBitReader::outOfScope(const char* where) const
{
    DVB_THROW("%s position out of scope. position: %llu, dataSize: %llu", where, (unsigned long long)mPosition,
              (unsigned long long)mDataSize);
}

TwoBitPixelCodeString::TwoBitPixelCodeString(PixelBitReader& reader)
{
    if (reader.position() >= reader.dataSize())
        DVB_THROW("TwoBitPixelCodeString::TwoBitPixelCodeString position out of scope. position: %llu, dataSize: %llu",
                  (unsigned long long)reader.position(), (unsigned long long)reader.dataSize());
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

FourBitPixelCodeString::FourBitPixelCodeString(PixelBitReader& reader)
{
    if (reader.position() >= reader.dataSize())
        DVB_THROW("FourBitPixelCodeString::FourBitPixelCodeString position out of scope. position: %llu, dataSize: %llu",
                  (unsigned long long)reader.position(), (unsigned long long)reader.dataSize());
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

EightBitPixelCodeString::EightBitPixelCodeString(PixelBitReader& reader)
{
    if (reader.position() >= reader.dataSize())
        DVB_THROW("EightBitPixelCodeString::EightBitPixelCodeString position out of scope. position: %llu, dataSize: %llu",
                  (unsigned long long)reader.position(), (unsigned long long)reader.dataSize());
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
