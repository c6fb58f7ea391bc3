#ifndef BIST_OSAL_SYSLOG_H
#define BIST_OSAL_SYSLOG_H

/* The system log, identity "bist", facility user: written only between
 * Init and Term. Lines are at most 1023 characters. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

u32 OSAL_SYSLOG_Init(void);
u32 OSAL_SYSLOG_Term(void);
u32 OSAL_SYSLOG_Print(const char* format, ...) BIST_PRINTF(1, 2);   /* informational */
u32 OSAL_SYSLOG_Error(const char* format, ...) BIST_PRINTF(1, 2);   /* a failure */

#ifdef __cplusplus
}
#endif

#endif
