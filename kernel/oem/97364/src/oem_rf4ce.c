/* The RF4CE layer's start and stop within the board's start-up. */

#include "oem_board.h"

#include "rf4ce_stack.h"

int oem_rf4ce_init(void)
{
    const int r = gp510_Init();
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "oem_rf4ce: chip layer start failed: %d\n", r);
        gp510_DeInit();
    }
    return r;
}

void oem_rf4ce_cleanup(void)
{
    gp510_DeInit();
}
