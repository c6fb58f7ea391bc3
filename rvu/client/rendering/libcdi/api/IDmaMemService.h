#pragma once

#include "kz/RefCount.h"

namespace pavo_rendering {

// The DMA memory service: DMA buffers in the demultiplexer's contiguous memory.
// Its operations arrive with the service itself; until then the rendering
// service holds none and hands out null.
class IDmaMemService : public Tolvane::RefCount
{
};

} // namespace pavo_rendering
