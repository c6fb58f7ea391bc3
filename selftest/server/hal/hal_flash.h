#ifndef BIST_HAL_FLASH_H
#define BIST_HAL_FLASH_H

/* The box's flash: a map of every MTD partition and the eMMC partitions
 * (size, geometry, bad blocks, kind, file system, where it mounts, and the
 * policy flags its name earns), built once at set-up and written to
 * "/tmp/bistlog/flashMap.csv"; block tests, operation times, file-system
 * reset, test and mount on that map; the NVRAM window and the boot-sector
 * lock; and the writes of serialization data.
 *
 * Threads: the block test and the reset run on a command task and report
 * their progress through counters that HAL_FLASH_GetProgress reads from any
 * task without a lock; the caller (the Flash module's group) lets one flash
 * operation run at a time. */

#include "library/bist_types.h"
#include "server/hal/cdi.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MODULE_RECORD MODULE_HAL_FLASH;

#define HAL_FLASH_ERR_UNLOCKED 0x2800u      /* "Flash unlocked" */
#define HAL_FLASH_ERR_ERASE 0x2801u         /* "Flash erase" */
#define HAL_FLASH_ERR_READ 0x2802u          /* "Flash read" */
#define HAL_FLASH_ERR_WRITE 0x2803u         /* "Flash write" */
#define HAL_FLASH_ERR_VERIFY 0x2804u        /* "Flash verify" */
#define HAL_FLASH_ERR_FS_MAGIC 0x2810u      /* "Flash filesystem magic corrupted" */
#define HAL_FLASH_ERR_FS_FILES 0x2811u      /* "Flash filesystem files corrupted" */
#define HAL_FLASH_ERR_FS_UNFORMATTED 0x2812u /* "Flash filesystem unformatted" */

#define HAL_FLASH_PARTITIONS 20u
#define HAL_FLASH_NAME_MAX 20u

#define HAL_FLASH_TYPE_UNSET 0u
#define HAL_FLASH_TYPE_NOR 1u
#define HAL_FLASH_TYPE_NAND 2u
#define HAL_FLASH_TYPE_UBI 3u
#define HAL_FLASH_TYPE_EMMC 4u

#define HAL_FLASH_FS_NONE 0u
#define HAL_FLASH_FS_BLOCK 1u
#define HAL_FLASH_FS_JFFS2 3u
#define HAL_FLASH_FS_UBIFS 4u
#define HAL_FLASH_FS_XFS 5u

/* One partition of the map; names are cut to 19 characters. */
typedef struct HAL_FLASH_PARTITION {
    u8 valid;
    char name[HAL_FLASH_NAME_MAX];
    char device[HAL_FLASH_NAME_MAX];       /* "/dev/mtd%u" */
    char blockDevice[HAL_FLASH_NAME_MAX];  /* "/dev/mtdblock%u" */
    char mountDevice[HAL_FLASH_NAME_MAX];
    char mountPoint[HAL_FLASH_NAME_MAX];
    u32 size;
    u32 eraseSize;
    u32 blocks;
    u32 badBlocks;
    u32 nand;          /* NAND, UBI and eMMC */
    u32 type;          /* HAL_FLASH_TYPE_ */
    u32 fileSystem;    /* HAL_FLASH_FS_ */
    char fileSystemName[8];   /* for mount: "jffs2", "ubifs", "xfs" */
    u8 protect;
    u8 locked;
    u8 serialization;
    u8 flashUpdate;
} HAL_FLASH_PARTITION;

u32 HAL_FLASH_Init(void);
u32 HAL_FLASH_Term(void);
/* The map: 1 for an index out of range, 10 before set-up. */
u32 HAL_FLASH_GetPartition(u32 index, HAL_FLASH_PARTITION* partition);

/* chip 0 the NVRAM chip, 1 the NAND chip; the result is the chip's status. */
u32 HAL_FLASH_GetChipInfo(u32 chip, u32* word0, u32* word1);
/* 0 locked, 0x2800 unlocked, 0x105 when the state reads as neither. */
u32 HAL_FLASH_GetBootSectorProtection(void);
u32 HAL_FLASH_ProtectBootSectors(void);
u32 HAL_FLASH_ReadNVRAM(u32 offset, u32 length, void* buffer);
u32 HAL_FLASH_WriteSerialization(u32 offset, u32 length, const void* data);

/* flash 0 NOR, 1 NAND and UBI (and eMMC). */
u32 HAL_FLASH_GetBlockCounts(u32 flash, u32* blocks, u32* badBlocks);
u32 HAL_FLASH_GetBlockOpTime(u32 flash, u32* readMs, u32* writeMs, u32* eraseMs);

/* Erase, pattern, verify and (unless destructive) restore every block of
 * the partitions that are not protected; *stop ends it with 7 within a
 * block or a second of the delay. */
u32 HAL_FLASH_BlockTest(u32 rounds, u8 pattern, u32 delayMs, u8 destructive, const volatile u8* stop);
u32 HAL_FLASH_ResetFileSystems(void);
/* Hundredths of a percent of the running block test or reset. */
u32 HAL_FLASH_GetProgress(u16* permyriad);

u32 HAL_FLASH_TestFileSystems(void);
u32 HAL_FLASH_MountAll(void);
u32 HAL_FLASH_UnmountAll(void);

#ifdef __cplusplus
}
#endif

#endif
