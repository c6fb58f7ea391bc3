/*
 * Formats lines into a fixed buffer and passes them to syslog while gOpen is set. Print and Error
 * differ only in priority, and both return BIST_OK even when the line is dropped.
 */
#include "library/osal_syslog.h"

#include "library/bist_status.h"

#include <stdarg.h>
#include <stdio.h>
#include <syslog.h>

static int gOpen;

u32 OSAL_SYSLOG_Init(void)
{
    openlog("bist", 0, LOG_USER);
    __atomic_store_n(&gOpen, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 OSAL_SYSLOG_Term(void)
{
    /* Cleared before closing, since a later syslog call would reopen the log by itself. */
    __atomic_store_n(&gOpen, 0, __ATOMIC_RELEASE);
    closelog();
    return BIST_OK;
}

static void print(int priority, const char* format, va_list args)
{
    if (!format || !__atomic_load_n(&gOpen, __ATOMIC_ACQUIRE))
        return;
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    /* Passed as an argument so that percent signs in the finished text are not interpreted again. */
    syslog(priority, "%s", text);
}

u32 OSAL_SYSLOG_Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(LOG_INFO, format, args);
    va_end(args);
    return BIST_OK;
}

u32 OSAL_SYSLOG_Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(LOG_ERR, format, args);
    va_end(args);
    return BIST_OK;
}
