/*
 * Builds one log line in a local buffer, optionally stamped and echoed, and appends it to the file
 * through OSAL_FILE_Write.
 */
#include "library/log.h"

#include "library/bist_status.h"
#include "library/osal_file.h"
#include "library/osal_time.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

u32 LOG_AddLine(const char* path, u8 withTime, u8 echo, const char* format, ...)
{
    if (!path || !format)
        return BIST_ERR_PARAMETER;
    char line[1025];
    int used = 0;
    if (withTime)
        used = snprintf(line, sizeof line, "%08u | ", OSAL_TIME_GetStartDelay());
    va_list args;
    va_start(args, format);
    /* Continues right after the stamp; whatever passes 1024 characters in all is cut. */
    vsnprintf(line + used, sizeof line - (size_t)used, format, args);
    va_end(args);
    if (echo) {
        printf("%s", line);
        fflush(stdout);
    }
    return OSAL_FILE_Write(path, line, -1, (u32)strlen(line));
}
