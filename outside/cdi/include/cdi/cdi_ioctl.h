#ifndef CDI_IOCTL_H
#define CDI_IOCTL_H

/*
 * Requests of the CDI drivers under "/dev/vaz": the Linux ioctl layout.
 * Bits 0-7 number, 8-15 type letter, 16-29 argument size, 30-31 direction
 * (1 write to the driver, 2 read from it, 3 both, 0 none).
 *
 * The sizes written into the request numbers are the sizes of the records on
 * the box, where an address is 32 bits wide. On a 64-bit development machine
 * the address fields of the records are pointer-sized, so a record may be
 * larger there than its request says; the request numbers stay those of the
 * box. The layout check built with -m32 holds every record to its box size.
 *
 * Records are little-endian and, like the whole header, usable from C.
 */

#include <stdint.h>

#define CDI_IOC_NONE 0u
#define CDI_IOC_WRITE 1u
#define CDI_IOC_READ 2u

#define CDI_IOC(dir, type, nr, size)                                                   \
    ((uint32_t)(((uint32_t)(dir) << 30) | ((uint32_t)(size) << 16) | ((uint32_t)(type) << 8) | \
                (uint32_t)(nr)))
#define CDI_IO(type, nr, size) CDI_IOC(CDI_IOC_NONE, (type), (nr), (size))
#define CDI_IOW(type, nr, size) CDI_IOC(CDI_IOC_WRITE, (type), (nr), (size))
#define CDI_IOR(type, nr, size) CDI_IOC(CDI_IOC_READ, (type), (nr), (size))
#define CDI_IOWR(type, nr, size) CDI_IOC(CDI_IOC_READ | CDI_IOC_WRITE, (type), (nr), (size))

#define CDI_IOC_NR(request) ((uint32_t)(request) & 0xFFu)
#define CDI_IOC_TYPE(request) (((uint32_t)(request) >> 8) & 0xFFu)
#define CDI_IOC_SIZE(request) (((uint32_t)(request) >> 16) & 0x3FFFu)
#define CDI_IOC_DIR(request) (((uint32_t)(request) >> 30) & 0x3u)

/* Every node lies under this folder (through the box root on a development machine). */
#define CDI_NODE_ROOT "/dev/vaz"

/* Names another node as the source of an attach request. */
typedef struct CDIAttachSource_cdi {
    const char* path;     /* the source node's path */
    uint32_t length;      /* with the terminating zero */
} CDIAttachSource_cdi;

/* The same record where it names a sink or either end of a copy. */
typedef CDIAttachSource_cdi CDIDeviceName_cdi;

/* The longest device name a driver takes, with its terminating zero. */
#define CDI_DEVICE_NAME_MAX 64u

#endif
