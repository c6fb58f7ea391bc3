#include "directcdi/backend/Backend.h"

namespace DirectCDI {

Backend::Backend(CDIManager* owner) : mOwner(owner), mDecodeHdmiMutex(nullptr) {}

Backend::~Backend() = default;

bool Backend::open()
{
    return true;
}

bool Backend::initialize()
{
    return true;
}

void Backend::shutdown() {}

} // namespace DirectCDI
