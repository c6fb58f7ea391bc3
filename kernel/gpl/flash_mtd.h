#ifndef TREMON_FLASH_MTD_H
#define TREMON_FLASH_MTD_H

/* The flash hardware layer: the whole-chip NOR devices (one, or two seen
 * as one address space) with boot-sector protection. Devices are taken as
 * the MTD layer announces them after FlashMTD_init.
 *
 * Results: 0, -ENODEV with no device, -1 when the number of devices is not
 * 1 or 2, -EINVAL for bad arguments or an offset out of range, -EIO when
 * the driver fails. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

int FlashMTD_init(int boot_sector_count);
int FlashMTD_exit(void);
int FlashMTD_size(u32* size);
int FlashMTD_getChipInfo(u32* manufacturer, u32* device);
/* length in: bytes wanted; out: bytes done (cut at the end of a chip). */
int FlashMTD_read(u32 offset, u8* buffer, u32* length);
/* Erases, then writes; the range must be erase-block aligned. */
int FlashMTD_write(u32 offset, const u8* buffer, u32* length);
int FlashMTD_protect(void);
int FlashMTD_protectSector(u32 sector);
int FlashMTD_protStatus(u32* status);
int FlashMTD_protSectorStatus(u32 sector, u32* status);

#ifdef __cplusplus
}
#endif

#endif
