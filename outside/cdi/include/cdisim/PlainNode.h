#pragma once

#include "cdisim/NodeModel.h"

namespace cdisim {

// A node that opens and closes and knows no request (ENOTTY): a stand-in
// for a device whose model the simulator does not have yet.
class PlainNode : public NodeModel
{
};

} // namespace cdisim
