#ifndef BIST_OSAL_BOX_H
#define BIST_OSAL_BOX_H

/* Where the self test meets the box: the one mapping of its fixed paths and
 * the one clock its time-outs run on.
 *
 * On the box the mapping changes nothing. On a development machine every
 * absolute path lies under the simulated box's root, and the clock is the
 * one the simulated devices run on, so that a test (or the control tool's
 * step clock) holds and moves the self test's time-outs and the devices
 * together. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest path, box root included. */
#define OSAL_BOX_PATH_MAX 4096u

/* The path as it is opened: "/tmp/x" -> "<root>/tmp/x". Relative paths and
 * paths already inside the box stay as they are. 1 for null arguments or a
 * result that does not fit (out then holds ""). */
u32 OSAL_BOX_Path(const char* path, char* out, u32 size);

/* Monotonic milliseconds, or the test clock's while one is installed. */
u64 OSAL_BOX_ClockMs(void);

#ifdef __cplusplus
}
#endif

#endif
