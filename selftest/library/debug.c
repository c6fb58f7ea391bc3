/*
 * Appends formatted messages to a log file and echoes them to the standard output when the
 * category has bit 7. The default category and file name set by DEBUG_Init are shared by later
 * calls, which first test category against mask. The traced name is separate state, held in one
 * atomic pointer.
 */
#include "library/debug.h"

#include "library/osal_file.h"
#include "library/osal_time.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Written once at start, read by every thread. */
static u32 gDefault;
static char gLogFile[256];
static const char* gLastFunction;
/* Set while this thread appends to the log file: a failure of that write is
 * reported on the console only, not through the log again. */
static __thread int tWriting;

u32 DEBUG_Init(u32 defaultCategory, const char* logFile)
{
    gDefault = defaultCategory;
    gLogFile[0] = 0;
    if (logFile)
        snprintf(gLogFile, sizeof gLogFile, "%s", logFile);
    __atomic_store_n(&gLastFunction, NULL, __ATOMIC_RELEASE);
    return 0;
}

u32 DEBUG_Term(void)
{
    return 0;
}

u32 DEBUG_PrintBuffer(void)
{
    return 0;
}

u32 DEBUG_SetDefault(u32 category)
{
    gDefault = category;
    return 0;
}

/* The default is put in before bit 5 is tested, so a default category of 0x20 also counts as
   0x120. */
static u32 effective(u32 category)
{
    if (category == DEBUG_DEFAULT_CATEGORY)
        category = gDefault;
    if (category & 0x20u)
        category |= 0x100u;
    return category;
}

u32 DEBUG_GetEnabled(u32 category, u32 mask)
{
    return (effective(category) & mask) != 0 ? 1u : 0u;
}

u32 DEBUG_Message(u32 category, u32 mask, u8 withTime, const char* fmt, ...)
{
    if (!fmt)
        return 1;
    if (!DEBUG_GetEnabled(category, mask))
        return 0;
    u32 status = 0;
    va_list args;
    if (gLogFile[0] && !tWriting) {
        char line[1024];
        int used = 0;
        if (withTime)
            used = snprintf(line, sizeof line, "%08u | ", OSAL_TIME_GetStartDelay());
        va_start(args, fmt);
        /* The text gets what the prefix leaves: after an 11-character time stamp, 1012 characters
           fit before the terminating 0. */
        vsnprintf(line + used, sizeof line - (size_t)used, fmt, args);
        va_end(args);
        const size_t length = strlen(line);
        if (length > 0) {
            tWriting = 1;
            status = OSAL_FILE_Write(gLogFile, line, -1, (u32)length);
            tWriting = 0;
        }
    }
    if (effective(category) & DEBUG_CATEGORY_STDOUT) {
        /* The list is started again because vsnprintf may have used up the first one. */
        va_start(args, fmt);
        vprintf(fmt, args);
        va_end(args);
        fflush(stdout);
    }
    return status;
}

void DEBUG_FuncTrace(const char* name)
{
    /* Only the pointer is stored, so the name must outlive its use by any later reader. */
    __atomic_store_n(&gLastFunction, name, __ATOMIC_RELEASE);
}

const char* DEBUG_GetLastFunction(void)
{
    return __atomic_load_n(&gLastFunction, __ATOMIC_ACQUIRE);
}
