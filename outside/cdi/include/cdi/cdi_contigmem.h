#ifndef CDI_CONTIGMEM_H
#define CDI_CONTIGMEM_H

/* Physically contiguous memory "/dev/vaz/contiguousmemory<n>": allocated
 * with a size, then mapped. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_CONTIGMEM CDI_NODE_ROOT "/contiguousmemory"

#define CONTIG_MEM_ALLOCATE CDI_IOW('K', 0, 4)      /* address of the size in bytes */

/* Other names of the same requests. */
#define CONTIGUOUS_MEMORY_SET_BUFFER_SIZE CONTIG_MEM_ALLOCATE
#define CONTIG_MEM_SET_CACHING CDI_IO('K', 160, 4)  /* 1 cached, 0 uncached, by value */

#endif
