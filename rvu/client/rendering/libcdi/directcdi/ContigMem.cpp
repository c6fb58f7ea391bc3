#include "directcdi/ContigMem.h"

#include "cdi/cdi_ioctl.h"

namespace DirectCDI {

ContigMem::ContigMem() : Device(CDI_NODE_ROOT "/contiguousmemory", -1) {}

ContigMem::~ContigMem() = default;

} // namespace DirectCDI
