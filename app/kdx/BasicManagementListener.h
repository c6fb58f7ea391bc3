#pragma once

#include "mediarenderer/IBasicManagementListener.h"

namespace pavo_kdx {

// Writes the box's generated log files just before the BasicManagement
// service serves one; each operation answers true when its file may be
// served. The daemon serves its logs with the client's service code, so its
// listener is that service's interface.
using BasicManagementListener = pavo_rvu_upnp::IBasicManagementListener;

} // namespace pavo_kdx
