#ifndef BIST_LOG_H
#define BIST_LOG_H

/* Lines appended to the self test's log files. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One line of at most 1024 characters ("%08u | " and the milliseconds since
 * the layer started first when withTime is not 0), echoed to the standard
 * output when echo is not 0, appended to the file. The format brings its
 * own line end. */
u32 LOG_AddLine(const char* path, u8 withTime, u8 echo, const char* format, ...) BIST_PRINTF(4, 5);

#ifdef __cplusplus
}
#endif

#endif
