/*
 * Keeps the owner's pointer; open and initialize have no state to set up.
 */
#include "directcdi/Demux.h"

namespace DirectCDI {

Demux::Demux(CDIManager* owner) : mOwner(owner) {}

Demux::~Demux() = default;

bool Demux::open()
{
    return true;
}

bool Demux::initialize()
{
    return true;
}

} // namespace DirectCDI
