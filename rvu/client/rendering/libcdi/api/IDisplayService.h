#pragma once

#include "kz/RefCount.h"

namespace pavo_rendering {

// The display service: the on-screen planes, off-screen buffers and the blenders.
// Its operations arrive with the service itself; until then the rendering
// service holds none and hands out null.
class IDisplayService : public Tolvane::RefCount
{
};

} // namespace pavo_rendering
