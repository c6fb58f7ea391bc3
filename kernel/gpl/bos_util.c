/*
 * Wraps zeroed allocation that may sleep, freeing, and info-level printing that adds the newline
 * itself.
 */
#include "bos_util.h"

void* bos_util_alloc(size_t size)
{
    return kp_zalloc(size, KP_SLEEP);
}

void bos_util_free(const void* p)
{
    kp_free(p);
}

void bos_util_print(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    kp_vprintk(KP_LOG_INFO, fmt, args);
    va_end(args);
    kp_printk(KP_LOG_CONT, "\n");
}
