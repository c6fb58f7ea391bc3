/*
 * Puts a terminal descriptor into raw mode and wraps it in a heap-allocated port. RS232_Open
 * builds the port step by step and hands it over only at the end; once the memory is there, a
 * failing step goes through RS232_Close. Sending and receiving hold different semaphores, so one
 * of each can run at the same time.
 */
#include "library/rs232.h"

#include "library/bist_status.h"
#include "library/osal_mem.h"
#include "library/osal_time.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>

#define FLUSH_BLOCK 100u
#define SETTLE_MS 1000u

u32 OSAL_RS232_SetAttributes(s32 descriptor, s32 openFlags, const char* name, u32 speed)
{
    (void)openFlags;
    (void)name;
    struct termios settings;
    if (tcgetattr(descriptor, &settings) != 0)
        return BIST_ERR_DRV_CONFIG;
    /* Assigned outright, so inherited flow control and CR/LF translation go too. The other flag
       words are masked or set, and the control characters stay as tcgetattr read them. */
    settings.c_iflag = IGNBRK | IUCLC;
    settings.c_oflag &= ~(tcflag_t)OPOST;
    /* CSIZE is a field of several bits, so it is cleared before CS8 is set. The result is 8 data
       bits, no parity, one stop bit, with modem lines ignored. */
    settings.c_cflag &= ~(tcflag_t)(CBAUD | CSIZE | CSTOPB | PARENB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    const speed_t baud = speed == 115200 ? B115200 : B9600;
    cfsetispeed(&settings, baud);
    cfsetospeed(&settings, baud);
    settings.c_lflag = 0;
    return tcsetattr(descriptor, TCSANOW, &settings) == 0 ? BIST_OK : BIST_ERR_DRV_CONFIG;
}

u32 OSAL_RS232_Flush(s32 descriptor, s32 openFlags, const char* name)
{
    tcflush(descriptor, TCIOFLUSH);
    POSIX_Handle handle = {descriptor, openFlags, name ? name : "rs232"};
    u8 block[FLUSH_BLOCK];
    u32 count = 0;
    /* Picks up what arrives after tcflush and ends at the first read that brings nothing. This
       counts on O_NONBLOCK; a blocking descriptor could hold the last read. */
    while (OSAL_POSIX_read(&handle, block, sizeof block, &count) == BIST_OK && count > 0)
        ;
    return BIST_OK;
}

u32 RS232_Open(const char* device, u32 speed, RS232_Port** port)
{
    if (!device || !port)
        return BIST_ERR_PARAMETER;
    RS232_Port* made = OSAL_MEM_Alloc(sizeof *made);
    if (!made)
        return BIST_ERR_OS;
    /* Zeroing leaves descriptor 0, which is a valid one, so it becomes -1 below before any failure
       can reach RS232_Close. */
    memset(made, 0, sizeof *made);
    snprintf(made->device, sizeof made->device, "%.255s", device);
    /* Never the process's controlling terminal: a hang-up on the line must
     * not stop the program. */
    made->handle.descriptor = -1;
    made->handle.openFlags = O_RDWR | O_NONBLOCK | O_NOCTTY;
    made->handle.name = made->device;
    if (OSAL_SEM_Create(&made->writeSem, 1) != BIST_OK || OSAL_SEM_Create(&made->readSem, 1) != BIST_OK) {
        RS232_Close(made);
        return BIST_ERR_OS;
    }
    if (POSIX_open_impl(&made->handle, 1) != BIST_OK) {
        RS232_Close(made);
        return BIST_ERR_USB_NOT_FOUND;
    }
    const u32 status = OSAL_RS232_SetAttributes(made->handle.descriptor, made->handle.openFlags, made->device, speed);
    if (status != BIST_OK) {
        RS232_Close(made);
        return status;
    }
    /* Both results are ignored: a line feed that cannot be sent does not fail the open. */
    RS232_Send(made, "\n", 1);
    RS232_Flush(made);
    *port = made;
    return BIST_OK;
}

u32 RS232_SetSpeed(RS232_Port* port, u32 speed)
{
    if (!port)
        return BIST_ERR_PARAMETER;
    const u32 status = OSAL_RS232_SetAttributes(port->handle.descriptor, port->handle.openFlags, port->device, speed);
    OSAL_TIME_SleepMs(SETTLE_MS);
    return status;
}

u32 RS232_Send(RS232_Port* port, const void* buffer, u32 length)
{
    if (!port || !buffer || length == 0)
        return BIST_ERR_PARAMETER;
    OSAL_SEM_Wait(port->writeSem);
    u32 status = BIST_OK;
    /* Continues after a partial write: of 10 bytes with 6 taken, the next call starts at byte 6
       with 4 left. A write of 0 bytes counts as a failure, else the loop could spin. */
    for (u32 sent = 0; sent < length && status == BIST_OK;) {
        u32 written = 0;
        if (POSIX_write(&port->handle, (const u8*)buffer + sent, length - sent, &written) != BIST_OK || written == 0)
            status = BIST_ERR_DRIVER;
        sent += written;
    }
    OSAL_SEM_Signal(port->writeSem);
    return status;
}

u32 RS232_Receive(RS232_Port* port, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    if (!port || !buffer || !count)
        return BIST_ERR_PARAMETER;
    ((u8*)buffer)[0] = 0;
    *count = 0;
    OSAL_SEM_Wait(port->readSem);
    const u32 status = POSIX_readTimeout(&port->handle, buffer, length, count, timeoutMs);
    OSAL_SEM_Signal(port->readSem);
    return status;
}

u32 RS232_Flush(RS232_Port* port)
{
    if (!port)
        return BIST_ERR_PARAMETER;
    return OSAL_RS232_Flush(port->handle.descriptor, port->handle.openFlags, port->device);
}

u32 RS232_GetDeviceName(RS232_Port* port, char* text)
{
    if (!port || !text)
        return BIST_ERR_PARAMETER;
    snprintf(text, sizeof port->device, "%s", port->device);
    return BIST_OK;
}

/* The handle's name points into the port, so the handle is closed before the memory goes. The
   caller's own pointer is stale afterwards. */
u32 RS232_Close(RS232_Port* port)
{
    if (!port)
        return BIST_ERR_PARAMETER;
    POSIX_close(&port->handle);
    OSAL_SEM_Destroy(&port->writeSem);
    OSAL_SEM_Destroy(&port->readSem);
    OSAL_MEM_Free(&port);
    return BIST_OK;
}
