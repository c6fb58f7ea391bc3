/*
 * Starts the layer's parts and stops them in reverse order.
 */
#include "kapi.h"

int KAPI_init(void)
{
    KDEBUG_init();
    KOS_init();
    KMEM_init();
    return KDEV_init();
}

void KAPI_exit(void)
{
    KDEV_exit();
    KMEM_exit();
    KOS_exit();
    KDEBUG_exit();
}
