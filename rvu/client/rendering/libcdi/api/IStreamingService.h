#pragma once

#include "kz/RefCount.h"

namespace pavo_rendering {

// The streaming service: stream data into the demultiplexer and decoders.
// Its operations arrive with the service itself; until then the rendering
// service holds none and hands out null.
class IStreamingService : public Tolvane::RefCount
{
};

} // namespace pavo_rendering
