#pragma once

#include "Q600BroadcomImageManager.h"

namespace pavo_boot {

// The Q630 keeps its slots as the Q600 does.
class Q630BroadcomImageManager : public Q600BroadcomImageManager
{
};

} // namespace pavo_boot
