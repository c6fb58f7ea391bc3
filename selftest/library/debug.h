#ifndef BIST_DEBUG_H
#define BIST_DEBUG_H

/* The self test's debug log: lines appended to a log file (when one is set)
 * and, for categories with bit 7, echoed to the standard output.
 *
 * A category is a bit set. DEBUG_DEFAULT_CATEGORY stands for the default
 * category when passed as a category, and selects bits 3 to 27 when passed
 * as a mask; a category with bit 5 counts as if bit 8 were set too. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_DEFAULT_CATEGORY 0x0FFFFFF8u
#define DEBUG_CATEGORY_STDOUT 0x80u

u32 DEBUG_Init(u32 defaultCategory, const char* logFile);   /* logFile may be null */
u32 DEBUG_Term(void);
u32 DEBUG_PrintBuffer(void);
u32 DEBUG_SetDefault(u32 category);
u32 DEBUG_GetEnabled(u32 category, u32 mask);               /* 1 or 0 */
/* One line of at most 1023 characters; "%08u | " (milliseconds since the
 * layer started) first when withTime is not 0. The format brings its own
 * line end. */
u32 DEBUG_Message(u32 category, u32 mask, u8 withTime, const char* fmt, ...) BIST_PRINTF(4, 5);

/* The name of the device or request a device call is working on, kept (not
 * copied) while the call runs, so that a crash report can name it. */
void DEBUG_FuncTrace(const char* name);
const char* DEBUG_GetLastFunction(void);

/* A message for the log and the standard output alike, as every program
 * writes them. */
#define DEBUG_PRINT(...) DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
