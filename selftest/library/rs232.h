#ifndef BIST_RS232_H
#define BIST_RS232_H

/* A serial port: raw 8-bit characters, no echo, at 115200 baud or, for any
 * other speed asked for, 9600. The input flags are exactly ignore-break and
 * upper-to-lower case; Linux maps the case only with extended input
 * processing, which raw mode turns off, so bytes arrive as sent. Each
 * direction is serialised by its own semaphore. */

#include "library/bist_types.h"
#include "library/osal_sem.h"
#include "library/posix.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RS232_Port {
    char device[256];
    POSIX_Handle handle;   /* name points at device */
    OSAL_SEM* writeSem;
    OSAL_SEM* readSem;
} RS232_Port;

/* Opens and sets the port up, sends one line feed and flushes it. 33792
 * when the device cannot be opened. */
u32 RS232_Open(const char* device, u32 speed, RS232_Port** port);
/* Sets the speed, then waits a second for the line to settle. */
u32 RS232_SetSpeed(RS232_Port* port, u32 speed);
u32 RS232_Send(RS232_Port* port, const void* buffer, u32 length);   /* 5 when a write fails */
/* Up to length bytes within the time-out (the buffer holds length + 1). */
u32 RS232_Receive(RS232_Port* port, void* buffer, u32 length, u32* count, u32 timeoutMs);
u32 RS232_Flush(RS232_Port* port);
u32 RS232_GetDeviceName(RS232_Port* port, char* text);   /* text holds 256 */
u32 RS232_Close(RS232_Port* port);

/* 262 when the terminal cannot be read or set. */
u32 OSAL_RS232_SetAttributes(s32 descriptor, s32 openFlags, const char* name, u32 speed);
u32 OSAL_RS232_Flush(s32 descriptor, s32 openFlags, const char* name);

#ifdef __cplusplus
}
#endif

#endif
