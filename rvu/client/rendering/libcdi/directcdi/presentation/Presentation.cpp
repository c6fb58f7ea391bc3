#include "directcdi/presentation/Presentation.h"

namespace DirectCDI {

Presentation::Presentation(CDIManager* owner) : mOwner(owner) {}

Presentation::~Presentation() = default;

bool Presentation::open()
{
    return true;
}

bool Presentation::initialize()
{
    return true;
}

} // namespace DirectCDI
