#pragma once

#include "kz/RefCount.h"

namespace pavo_rendering {

// The output service: resolutions, HDMI and the analogue outputs.
// Its operations arrive with the service itself; until then the rendering
// service holds none and hands out null.
class IOutputService : public Tolvane::RefCount
{
};

} // namespace pavo_rendering
