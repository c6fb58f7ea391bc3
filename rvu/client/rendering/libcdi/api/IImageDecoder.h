#pragma once

#include "kz/KZCOM.h"

namespace pavo_rendering {

// A still-picture decoder, counted as a component: the hardware I-frame
// decoder or an outside image module. Its operations arrive with the
// I-frame decoder; until then the rendering service holds none and hands
// out null.
class IImageDecoder : public KZCOM::ISupports
{
};

} // namespace pavo_rendering
