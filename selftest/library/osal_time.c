/*
 * Turns the box's millisecond clock into a wrapping 32-bit count and builds delays and timed waits
 * on it. A waiter takes one reading as its start, then asks for slice after slice until 0 comes
 * back. The calendar functions stand apart from that count.
 */
#include "library/osal_time.h"

#include "library/bist_status.h"
#include "library/osal_box.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#define GPS_EPOCH_UNIX 315964800

static u32 gStartMs;

u32 OSAL_TIME_CurrentMs(void)
{
    return (u32)OSAL_BOX_ClockMs();
}

u32 OSAL_TIME_Init(void)
{
    __atomic_store_n(&gStartMs, OSAL_TIME_CurrentMs(), __ATOMIC_RELEASE);
    return 0;
}

u32 OSAL_TIME_GetStartDelay(void)
{
    return OSAL_TIME_CurrentMs() - __atomic_load_n(&gStartMs, __ATOMIC_ACQUIRE);
}

u32 OSAL_TIME_Term(void)
{
    return 0;
}

static void sleepFor(struct timespec left)
{
    /* Signals that the layer catches end a sleep early; sleep the rest. */
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        ;
}

void OSAL_TIME_SleepMs(u32 ms)
{
    if (ms == 0)
        return;
    if (ms >= 1000) {
        struct timespec whole = {(time_t)(ms / 1000), 0};
        sleepFor(whole);
    }
    if (ms % 1000) {
        /* 1500 ms arrives here as 500, so 500000000 ns; tv_nsec has to stay below one second or
           nanosleep refuses it. */
        struct timespec rest = {0, (long)(ms % 1000) * 1000000L};
        sleepFor(rest);
    }
}

void OSAL_TIME_Current(u32* hours, u32* minutes, u32* seconds, u32* milliseconds)
{
    if (!hours || !minutes || !seconds || !milliseconds)
        return;
    struct timeval now;
    gettimeofday(&now, NULL);
    struct tm parts;
    const time_t whole = now.tv_sec;
    gmtime_r(&whole, &parts);
    *hours = (u32)parts.tm_hour;
    *minutes = (u32)parts.tm_min;
    *seconds = (u32)parts.tm_sec;
    *milliseconds = (u32)(now.tv_usec / 1000);
}

u32 OSAL_TIME_ConvertVEXACOM(u32 seconds, u8* day, u8* month, u16* year)
{
    if (!day || !month || !year)
        return BIST_ERR_PARAMETER;
    /* 86400 seconds give 7 January 1980. */
    const time_t when = (time_t)GPS_EPOCH_UNIX + (time_t)seconds;
    struct tm parts;
    if (!gmtime_r(&when, &parts))
        return BIST_ERR_OS;
    *day = (u8)parts.tm_mday;
    *month = (u8)(parts.tm_mon + 1);
    *year = (u16)(parts.tm_year + 1900);
    return BIST_OK;
}

u32 OSAL_TIME_NextSlice(u32 startMs, u32 timeoutMs)
{
    /* A start of 0xFFFFFFF0 and a clock of 0x10 give 32, so the wrap does no harm. With 100 ms
       allowed and 95 gone the slice is 5; with 20 gone it is 10. */
    const u32 elapsed = OSAL_TIME_CurrentMs() - startMs;
    if (elapsed >= timeoutMs)
        return 0;
    const u32 left = timeoutMs - elapsed;
    return left < OSAL_TIME_WAIT_SLICE_MS ? left : OSAL_TIME_WAIT_SLICE_MS;
}
