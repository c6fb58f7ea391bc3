// The self-test server with the board module's RF4CE code behind its radio
// nodes: the kernel modules are hosted in the server's own process and
// their two RF4CE nodes bridged into its simulated devices, so that the
// sandbox's RF4CE commands reach the board's driver and the kit's stand-in.
// Everything else is the simulator's, as in selftest_main.

#include "server/main.h"

#include "kmodbridge/KernelNodeBridge.h"
#include "kmodhost/ChipModel.h"
#include "kmodhost/KernelHost.h"
#include "kmodhost/Rf4ceModel.h"
#include "tremon_core.h"
#include "tremon_gpl.h"
#include "tremon_oem.h"

#include "cdisim/Simulator.h"
#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"

#include <cstdio>
#include <memory>

int main()
{
    using flashkeeper::FlashSim;
    kmodhost::reset();
    kmodhost::rf4ce::reset();
    storage::MtdDevice::powerCycle();
    // The stack keeps its memory in a partition of its own.
    if (!FlashSim::format(Tolvane::getBoxRoot(), {FlashSim::Partition("rf4ce_nvm", 0x10000)})) {
        std::fprintf(stderr, "selftest_main_rf4ce: no flash for the radio\n");
        return 1;
    }
    kmodhost::chip::setLineLevel(3, 3, 1);   // the front-panel key idles high
    const std::shared_ptr<kmodhost::rf4ce::Gp510Chip> chip = kmodhost::rf4ce::Gp510Chip::attach();
    if (tremon_gpl_init() != 0 || tremon_core_load(1) != 0 || tremon_oem_init() != 0) {
        std::fprintf(stderr, "selftest_main_rf4ce: the board module did not load\n");
        return 1;
    }
    for (const char* node : {"/dev/vaz/rf4ce/control", "/dev/vaz/rf4ce/zrcinput"})
        cdisim::Simulator::instance().addNode(
            node, std::make_shared<kmodbridge::KernelNodeBridge>(node, true, std::string(node).find("control") != std::string::npos));
    const int status = MAIN_Run();
    cdisim::Simulator::instance().reset();
    kmodbridge::waitForClosedOpens();
    tremon_oem_exit();
    tremon_core_unload();
    return status;
}
