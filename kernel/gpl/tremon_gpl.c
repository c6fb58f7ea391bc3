/*
 * Empty load and unload entries; the 0 reports a successful load.
 */
#include "tremon_gpl.h"

int tremon_gpl_init(void)
{
    return 0;
}

void tremon_gpl_exit(void)
{
}
