#pragma once

#include "kz/RefCount.h"

namespace pavo_rendering {

// The video service: the video window, screen format and blinding.
// Its operations arrive with the service itself; until then the rendering
// service holds none and hands out null.
class IVideoService : public Tolvane::RefCount
{
};

} // namespace pavo_rendering
