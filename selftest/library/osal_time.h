#ifndef BIST_OSAL_TIME_H
#define BIST_OSAL_TIME_H

/* The self test's time: a 32-bit millisecond count that wraps after about
 * 49.7 days. Time-outs are differences of two readings, which stay right
 * across the wrap. The count is monotonic: setting the box's clock neither
 * ends nor stretches a time-out. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

u32 OSAL_TIME_CurrentMs(void);
u32 OSAL_TIME_Init(void);           /* the start of the layer */
u32 OSAL_TIME_GetStartDelay(void);  /* milliseconds since OSAL_TIME_Init */
u32 OSAL_TIME_Term(void);
/* A real sleep (not a time-out): whole seconds first, then the rest. */
void OSAL_TIME_SleepMs(u32 ms);
/* Time of day in UTC; nothing is written when any pointer is null. */
void OSAL_TIME_Current(u32* hours, u32* minutes, u32* seconds, u32* milliseconds);
/* Seconds since the GPS epoch (6 January 1980, 00:00:00 UTC) to a date. */
u32 OSAL_TIME_ConvertVEXACOM(u32 seconds, u8* day, u8* month, u16* year);

/* How long one step of a timed wait may last, so that a wait notices a moved
 * test clock within that time. */
#define OSAL_TIME_WAIT_SLICE_MS 10u
/* The wait left of timeoutMs since start, cut to one step; 0 when it has
 * run out. */
u32 OSAL_TIME_NextSlice(u32 startMs, u32 timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
