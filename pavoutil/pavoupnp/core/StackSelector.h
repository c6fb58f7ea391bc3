#pragma once

namespace Tolvane {
class Selector;
}

namespace pavo_upnp {

// The thread that carries the stack's control-point work: the controller's
// network thread, which is also its internal and user-callback thread.
// Before the controller is initialised this is the web server's selector,
// the one the controller takes at init, so remote objects built earlier
// (or by a test without a controller) run where they will run later.
Tolvane::Selector* stackSelector();

} // namespace pavo_upnp
