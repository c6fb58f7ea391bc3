/*
 * Hands out and takes back kernel memory, letting an allocation sleep only where the context
 * permits.
 */
#include "kapi.h"

int KMEM_init(void)
{
    return 0;
}

int KMEM_exit(void)
{
    return 0;
}

void* KMEM_alloc(size_t size)
{
    if (size == 0)
        return NULL;
    return kp_alloc(size, KOS_Context_May_Sleep() ? KP_SLEEP : KP_ATOMIC);
}

void KMEM_free(void* p)
{
    if (p)
        kp_free(p);
}
