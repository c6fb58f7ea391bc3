#ifndef BIST_HAL_SMALLDEVICES_H
#define BIST_HAL_SMALLDEVICES_H

/* The box's small devices, each a handful of calls on one node or file:
 * restarting the box, the core voltage, the free-memory test, a buffer of
 * contiguous memory, the temperature sensors and the version-information
 * text. Nodes are opened for each call and closed again, except the
 * contiguous-memory node, which stays open while its buffer is mapped.
 *
 * Threads: any. testFreeMemory runs on its caller's task; the stop and the
 * progress calls may come from any other task and touch only single words
 * of the progress record. The contiguous buffer belongs to one user at a
 * time (the caller serialises). */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_ERR_AVS_DISABLED 2048u        /* "AVS is disabled" */
#define HAL_ERR_DRV_NO_CAPS 259u          /* the driver does not have it */
#define HAL_ERR_DRV_UNEXPECTED 261u       /* "Driver return unexpected response" */
#define HAL_ERR_TEMPERATURE_READ 31744u   /* "Temperature read" */
#define HAL_ERR_SDRAM_VERIFY 27648u       /* "SDRAM verify" */

/* The board's sensors read this much above degrees Celsius; factory limits
 * were set against readings with it taken off. */
#define HAL_TEMPERATURE_BOARD_OFFSET 17u

#define HAL_TEMPERATURE_SENSORS 8u        /* indexes 0 to 7; 4 does not exist */

/* Free-memory test settings. */
typedef struct HAL_MEMORY_TEST {
    u32 kind;      /* 0 or 2 run the test, 1 skips it */
    u32 pattern;   /* 0 fixed bytes, 1 walking ones */
    u32 loops;     /* at least 1 */
    u32 reserve;   /* bytes left free */
    u32 share;     /* percent of the rest that is tested (low 8 bits) */
    u32 pauseMs;   /* after each block */
} HAL_MEMORY_TEST;

/* Restarts the box; returns only when it did not restart: 256 after 5 s,
 * or the open or request failure at once. */
u32 HAL_RESET_Reboot(void);

/* The core voltage in millivolts; 2048 when adaptive voltage scaling is
 * off, 261 for a value that is no number. */
u32 HAL_POWER_GetCoreVoltage(u32* millivolts);

/* 0, 7 when stopped, 27648 on a difference, 1 for bad settings or when the
 * memory cannot be had. */
u32 testFreeMemory(const HAL_MEMORY_TEST* test);
/* Clears the progress and a stop request; a caller does it before it
 * starts the test's task, so that a stop made before the task runs is not
 * lost. */
u32 HAL_MEMORY_TestReset(void);
/* Holds until the next reset. */
u32 HAL_MEMORY_TestStop(void);
/* percent of all loops, 1 MiB blocks done, milliseconds since the start. */
u32 HAL_MEMORY_TestProgress(u8* percent, u32* blocks, u32* elapsedMs);

/* A mapped buffer of size bytes; a buffer mapped before is released. */
u32 HAL_CONTIG_Allocate(u32 size, void** address);
u32 HAL_CONTIG_GetBuffer(void** address, u32* length);   /* 10 when none is mapped */
u32 HAL_CONTIG_Release(void);

/* flags[i] = 1 for each sensor index the box has. */
u32 HAL_TEMPERATURE_GetCaps(u8 flags[HAL_TEMPERATURE_SENSORS]);
/* Degrees Celsius of one sensor; 259 when the box does not have it. */
u32 HAL_TEMPERATURE_Get(u32 sensor, u8* degrees);

u32 HAL_VERSION_GetHardwareRevision(u8* major, u8* minor);
u32 HAL_VERSION_GetDriverVersion(char* text, u32 length);
/* The value of any key of the version information; length counts the low
 * 8 bits, the last byte is the terminating 0. */
u32 HAL_VERSION_GetField(const char* key, char* text, u32 length);

#ifdef __cplusplus
}
#endif

#endif
