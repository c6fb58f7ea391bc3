/*
 * Stores the owner and reports success from open and initialize; shutdown has nothing to release.
 */
#include "directcdi/Decode.h"

namespace DirectCDI {

Decode::Decode(CDIManager* owner) : mOwner(owner), mDecodeHdmiMutex(nullptr) {}

Decode::~Decode() = default;

bool Decode::open()
{
    return true;
}

bool Decode::initialize()
{
    return true;
}

void Decode::shutdown() {}

} // namespace DirectCDI
