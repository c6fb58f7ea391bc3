#pragma once

#include "kz/RefCount.h"

namespace pavo_rendering {

// A clip audio decoder: one hardware audio decoder besides the program's.
// Its operations arrive with the service itself; until then the rendering
// service holds none and hands out null.
class IAudioDecoder : public Tolvane::RefCount
{
};

} // namespace pavo_rendering
