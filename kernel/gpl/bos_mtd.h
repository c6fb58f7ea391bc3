#ifndef TREMON_BOS_MTD_H
#define TREMON_BOS_MTD_H

/* Flash by MTD device number (0 to 31). A write rewrites only the erase
 * blocks whose bytes change, and keeps the rest of each block.
 *
 * The calls take no lock: each device has one erase-block buffer, so
 * callers serialise their writes to one device. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOS_MTD_DEVICES 32

int bos_mtd_init(void);   /* the device table is read once, here */
void bos_mtd_cleanup(void);
int bos_mtd_get_size(int index, u64* size);   /* 0 for an absent device; -EINVAL past 31 */
int bos_mtd_get_name(int index, char* buffer, size_t size);   /* -EINVAL, or -1 for no device */
/* Bytes read; 0 for a bad index or an absent device. */
int bos_mtd_read(int index, u32 offset, u8* buffer, u32 length);
/* length when every changed block was rewritten; 0 for a bad index or an
 * absent device; -EINVAL for a range past the end; -EIO when a read,
 * erase or write failed, with no block written back from a failed step. */
int bos_mtd_write(int index, u32 offset, const u8* buffer, u32 length);
int bos_mtd_lock(int index, u32 offset, u32 length);
int bos_mtd_unlock(int index, u32 offset, u32 length);
int bos_mtd_is_locked(int index, u32 offset, u32 length);
int bos_mtd_read_protection_register(int index, u32 offset, u32 length, u8* buffer, size_t* retlen);
int bos_mtd_write_protection_register(int index, u32 offset, u32 length, const u8* buffer, size_t* retlen);

#ifdef __cplusplus
}
#endif

#endif
