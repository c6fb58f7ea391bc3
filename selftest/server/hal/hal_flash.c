/*
 * Maps the box's flash partitions at start and runs tests, timings, resets and mounts over that
 * map. HAL_FLASH_Init builds the table from /proc/mtd and the sizes of two eMMC partitions;
 * classify gives each MTD entry its type, file system and the protect, locked, serialization and
 * flashUpdate marks, and the later calls pick their partitions by these. Block work goes through
 * the POSIX partition operations, file system checks and formatting through a bash script written
 * on first use. The running test or reset publishes its progress in two atomic counters, which
 * HAL_FLASH_GetProgress may read from another thread.
 */
#include "server/hal/hal_flash.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_path.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"
#include "library/posix.h"

#include "cdi/cdi_nvram.h"
/* Off the box, the box root's flash nodes. */
#include "storage/MtdNodes.h"

#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>

#define FLASH_MAP_CSV "/tmp/bistlog/flashMap.csv"
#define FLASH_SPEED_CSV "/tmp/bistlog/flashSpeed.csv"
#define FLASH_SCRIPT "/tmp/bistscripts/bist_flash.sh"
#define PROC_MTD "/proc/mtd"
#define EMMC_ERASE_SIZE 65536u
#define ERR_PROTECTION_STATE 0x105u
/* The script's FLASH_ERR_FS_CORRUPTED, 0x20, as an exit code; the two must change together. */
#define SCRIPT_FS_CORRUPTED 32u
#define JFFS2_MAGIC 0x1985u
#define JFFS2_NODETYPE_CLEANMARKER 0x2003u
/* Magic 2, node type 2, total length 4 and header CRC 4 bytes; the length field holds the marker's
   own size. */
#define JFFS2_MARKER_SIZE 12u

/* The box driver's 40-byte form of MEMGETINFO: the usual record, then the
 * chip's two id words. */
typedef struct FLASH_MTD_INFO_ID {
    struct mtd_info_user info;
    u32 id[2];
} FLASH_MTD_INFO_ID;
_Static_assert(sizeof(FLASH_MTD_INFO_ID) == 40, "the driver's record is 40 bytes");
#define FLASH_MTD_IOCTL_GET_INFO MEMGETINFO
/* Same letter and number as MEMGETINFO, but _IOR packs the record's size into the request, so the
   40-byte form is a different request to the driver. A record of another size would change the
   request too, hence the assertion. */
#define FLASH_MTD_IOCTL_GET_INFO_ID _IOR('M', 1, FLASH_MTD_INFO_ID)
#define FLASH_MTD_IOCTL_ERASE MEMERASE
#define FLASH_MTD_IOCTL_BAD_BLOCK MEMGETBADBLOCK

MODULE_RECORD MODULE_HAL_FLASH = {0, "HAL_FLASH"};

/* What HAL_FLASH_GetChipInfo hands out: the status of the query is kept beside the id words, so a
   failure at start is reported when asked for. */
typedef struct FLASH_CHIP {
    u32 status;
    u32 words[2];
} FLASH_CHIP;

static struct {
    /* Chip 0 is filled from the NVRAM driver, chip 1 by flashType from a NAND device's information
       record. */
    FLASH_CHIP chips[2];
    HAL_FLASH_PARTITION partitions[HAL_FLASH_PARTITIONS];
    u32 count;
    u32 total;   /* progress of the running block test or reset */
    u32 done;
} FLASH_Data;

static const POSIX_PARTITION_Ops kBoxPartitions = {
    storage_node_open, storage_node_close, storage_node_ioctl, storage_node_read,
    storage_node_write, storage_node_lseek, storage_node_mount,
};

/* One script with an action as its first argument. umount leaves the root file system alone;
   fsTest lists, reads and writes under a mount point and reports 32 for a failure there; xfsTest
   and xfsFormat pass on the exit code of xfs_repair or mkfs.xfs. The unmount loop is fed by a pipe
   and so runs in a subshell, where an exit ends just the loop; the exit after done carries the
   failure out. The label is cut to 12 characters, the limit of XFS. An unknown action ends with
   BIST_OK. */
static const char kScript[] =
    "#!/bin/bash\n"
    "SCRIPT_NAME=bist_flash.sh\n"
    ". \"${PAVO_BOX_ROOT:-}/tmp/bistscripts/bist_globals.sh\"\n"
    "MW_HDDSCR=\"$BIST_ROOT/root/partition_info.sh\"\n"
    "FLASH_ERR_FS_CORRUPTED=$(printf %u 0x20)\n"
    "\n"
    "flashUmount() {\n"
    "    if grep -q CreateUBIDevices \"$MW_HDDSCR\" 2>/dev/null; then\n"
    "        # shellcheck disable=SC1090\n"
    "        . \"$MW_HDDSCR\"\n"
    "        CreateUBIDevices\n"
    "    fi\n"
    "    if globalsIsMounted \"$BIST_ROOT/var/data\"; then\n"
    "        globalsUmountFS \"$BIST_ROOT/var/data\"\n"
    "        if globalsIsMounted \"$BIST_ROOT/var/data\"; then\n"
    "            exitError \"$BIST_ERR_FILESYSTEM_UMOUNT\" \"$BIST_ROOT/var/data stays mounted\"\n"
    "        fi\n"
    "    fi\n"
    "    local device mountPoint rest\n"
    "    grep -E 'mtdblock|ubifs|mmcblk' /proc/mounts | while read -r device mountPoint rest; do\n"
    "        [ \"$mountPoint\" = \"/\" ] && continue\n"
    "        # Off the box only what lies in the box root is the box's.\n"
    "        case \"$mountPoint\" in \"$BIST_ROOT\"/*) ;; *) [ -n \"$BIST_ROOT\" ] && continue ;; esac\n"
    "        globalsUmountFS \"$mountPoint\"\n"
    "        if globalsIsMounted \"$mountPoint\"; then\n"
    "            exitError \"$BIST_ERR_FILESYSTEM_UMOUNT\" \"$mountPoint of $device stays mounted\"\n"
    "        fi\n"
    "    done || exit \"$BIST_ERR_FILESYSTEM_UMOUNT\"\n"
    "    return \"$BIST_OK\"\n"
    "}\n"
    "\n"
    "flashFSTest() {\n"
    "    local mountPoint=\"$1\"\n"
    "    [ -n \"$mountPoint\" ] || exitError \"$BIST_ERR_BAD_PARAM\" \"no mount point\"\n"
    "    ls -R \"$mountPoint\" >/dev/null 2>&1 || exitError \"$FLASH_ERR_FS_CORRUPTED\" \"cannot list $mountPoint\"\n"
    "    find \"$mountPoint\" -type f -exec cat {} + >/dev/null 2>&1 ||\n"
    "        exitError \"$FLASH_ERR_FS_CORRUPTED\" \"cannot read the files of $mountPoint\"\n"
    "    touch \"$mountPoint/bist_flashwritetest\" >/dev/null 2>&1 ||\n"
    "        exitError \"$FLASH_ERR_FS_CORRUPTED\" \"cannot write to $mountPoint\"\n"
    "    rm -f \"$mountPoint/bist_flashwritetest\"\n"
    "    return \"$BIST_OK\"\n"
    "}\n"
    "\n"
    "flashXFSTest() {\n"
    "    xfs_repair \"$1\"\n"
    "}\n"
    "\n"
    "flashXFSFormat() {\n"
    "    local label\n"
    "    label=\"$(grep '^ModelID' \"$BIST_GLOBAL_BOX_INFO\" 2>/dev/null | head -n 1 | cut -d: -f2- | tr -cd 'A-Za-z0-9_-')\"\n"
    "    mkfs.xfs \"$1\" -f -d agcount=3 -l size=512b -L \"${label:0:12}\"\n"
    "}\n"
    "\n"
    "case \"$1\" in\n"
    "umount) flashUmount ;;\n"
    "fsTest) flashFSTest \"$2\" ;;\n"
    "xfsTest) flashXFSTest \"$2\" || exit $? ;;\n"
    "xfsFormat) flashXFSFormat \"$2\" || exit $? ;;\n"
    "*) ;;\n"
    "esac\n"
    "exit \"$BIST_OK\"\n";

/* --- small helpers */

static int contains(const char* name, const char* text)
{
    return strstr(name, text) != NULL;
}

static int equals(const char* name, const char* text)
{
    return strcmp(name, text) == 0;
}

/* texts ends with NULL. A hit anywhere in the name counts, so short entries match widely and the
   order in which classify asks matters. */
static int containsAny(const char* name, const char* const* texts)
{
    for (; *texts; ++texts)
        if (contains(name, *texts))
            return 1;
    return 0;
}

/* The two stores are separate, so a reader in between may pair the new total with the old done;
   HAL_FLASH_GetProgress caps the value for that. */
static void setProgress(u32 total, u32 done)
{
    __atomic_store_n(&FLASH_Data.total, total, __ATOMIC_RELEASE);
    __atomic_store_n(&FLASH_Data.done, done, __ATOMIC_RELEASE);
}

static void stepProgress(void)
{
    __atomic_add_fetch(&FLASH_Data.done, 1, __ATOMIC_ACQ_REL);
}

/* A null stop means the work cannot be stopped. */
static int stopped(const volatile u8* stop)
{
    return stop && __atomic_load_n(stop, __ATOMIC_ACQUIRE);
}

/* Waits on the box's clock; a stop ends the wait early. */
static void waitMs(u32 ms, const volatile u8* stop)
{
    const u32 start = OSAL_TIME_CurrentMs();
    for (u32 slice; !stopped(stop) && (slice = OSAL_TIME_NextSlice(start, ms)) != 0;)
        OSAL_TIME_SleepMs(slice);
}

/* Writes the script if it is not there yet and runs one action of it. Script path and argument are
   both mapped to the box root first, so callers pass devices and mount points as the box names
   them. The script reads bist_globals.sh from its own directory, which must be in place by then.
   Callers compare the result with the script's exit codes. */
static u32 runScript(const char* action, const char* argument)
{
    if (OSAL_FILE_Exists(FLASH_SCRIPT) != BIST_OK &&
        OSAL_FILE_Replace(FLASH_SCRIPT, kScript, sizeof kScript - 1) != BIST_OK) {
        DEBUG_PRINT("HAL_FLASH: %s not written\n", FLASH_SCRIPT);
        return BIST_ERR_OS;
    }
    char script[OSAL_BOX_PATH_MAX];
    char mapped[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(FLASH_SCRIPT, script, sizeof script) != BIST_OK ||
        (argument && OSAL_BOX_Path(argument, mapped, sizeof mapped) != BIST_OK))
        return BIST_ERR_PARAMETER;
    /* Names go in as arguments, never through a shell line. */
    const char* argv[] = {"/bin/bash", script, action, argument ? mapped : NULL, NULL};
    const u32 status = OSAL_CMD_Execute(0, argv);
    if (status != BIST_OK)
        DEBUG_PRINT("HAL_FLASH: %s %s %s: %u\n", FLASH_SCRIPT, action, argument ? argument : "", status);
    return status;
}

/* --- the NVRAM node */

static u32 nvramOpen(void)
{
    return CDI_Open(CDI_DEVICE_NVRAM, 0);
}

static void nvramClose(void)
{
    CDI_Close(CDI_DEVICE_NVRAM, 0);
}

/* --- partition devices */

static u32 openDevice(POSIX_Handle* handle, const char* name, int flags)
{
    handle->descriptor = -1;
    handle->openFlags = flags;
    /* The handle keeps the pointer, and eraseBlock looks at the name later, so the string must
       outlive the handle. */
    handle->name = name;
    return POSIX_open(handle);
}

/* eMMC carries the nand mark too, hence the test for an mtd device name. The driver answers 1 for
   a bad block, 0 for a good one and a negative value on error, so a failed query counts as good.
   The operation is called directly because its return value is the answer. */
static int isBadBlock(POSIX_Handle* handle, const HAL_FLASH_PARTITION* p, u32 block)
{
    if (!p->nand || !strstr(p->device, "mtd"))
        return 0;
    long long offset = (long long)block * p->eraseSize;
    const int result = POSIX_GetPartitionOps()->ioctl(handle->descriptor, FLASH_MTD_IOCTL_BAD_BLOCK, &offset);
    return result == 1;
}

static u32 readBlock(POSIX_Handle* handle, u64 at, u8* data, u32 size)
{
    u32 count = 0;
    if (POSIX_lseek(handle, at) != BIST_OK || POSIX_read(handle, data, size, &count) != BIST_OK || count != size)
        return HAL_FLASH_ERR_READ;
    return BIST_OK;
}

static u32 writeBlock(POSIX_Handle* handle, u64 at, const u8* data, u32 size)
{
    u32 count = 0;
    if (POSIX_lseek(handle, at) != BIST_OK || POSIX_write(handle, data, size, &count) != BIST_OK || count != size)
        return HAL_FLASH_ERR_WRITE;
    return BIST_OK;
}

/* Without an MTD erase, as on eMMC, a block of 0xFF is written in its place; erased must hold
   eraseSize such bytes. A failure of either way is reported as an erase error. */
static u32 eraseBlock(POSIX_Handle* handle, const HAL_FLASH_PARTITION* p, u64 at, const u8* erased)
{
    if (!strstr(handle->name, "mtd"))
        return writeBlock(handle, at, erased, p->eraseSize) == BIST_OK ? BIST_OK : HAL_FLASH_ERR_ERASE;
    struct erase_info_user erase = {(u32)at, p->eraseSize};
    return POSIX_ioctl(handle, FLASH_MTD_IOCTL_ERASE, &erase) == BIST_OK ? BIST_OK : HAL_FLASH_ERR_ERASE;
}

static u32 verifyBlock(POSIX_Handle* handle, u64 at, const u8* expected, u8* scratch, u32 size)
{
    u32 count = 0;
    if (POSIX_lseek(handle, at) != BIST_OK)
        return BIST_ERR_NOT_SUPPORTED;
    if (POSIX_read(handle, scratch, size, &count) != BIST_OK || count != size)
        return HAL_FLASH_ERR_READ;
    return memcmp(scratch, expected, size) ? HAL_FLASH_ERR_VERIFY : BIST_OK;
}

/* --- the map */

static const char* const kNorLocked[] = {"kz_boot", "kz_boot_vars", "bolt", "cfe", "nvram", "man_data", NULL};
/* classify asks the lists in the order locked, whole, block, JFFS2, images, and the first hit
   decides. bcm7xxx_norflash-0 therefore counts as the whole flash, while bcm7xxx_norflash-1 is
   taken for a JFFS2. */
static const char* const kNorWhole[] = {"all", "entire", "spi0", "bcm7xxx_norflash-0", "vxcflash", NULL};
static const char* const kNorBlock[] = {"kz_app_vars", "rf4ce", NULL};
static const char* const kNorJffs2[] = {"ssd", "network", "bcm7xxx_norflash-1", NULL};
static const char* const kNorImages[] = {"kernel", "rootfs", "booted_image", "writable_image", "image0",
                                         "image1", "dummy", "sica", "reserved", NULL};

/* Besides the type this sets the mount point, and a non-empty mount point is what makes testAll
   and HAL_FLASH_MountAll take the partition. index is the mtd number, so mtd3 mounts at
   /tmp/mntbistp3. */
static void setFileSystem(HAL_FLASH_PARTITION* p, u32 index, u32 type, const char* name, const char* device)
{
    p->fileSystem = type;
    snprintf(p->fileSystemName, sizeof p->fileSystemName, "%s", name);
    /* The device is often another field of the same record. */
    const size_t length = strnlen(device, sizeof p->mountDevice - 1);
    memmove(p->mountDevice, device, length);
    p->mountDevice[length] = '\0';
    snprintf(p->mountPoint, sizeof p->mountPoint, "/tmp/mntbistp%u", index);
}

/* Relies on p->nand being set already, as isBadBlock returns 0 without it. A device that cannot be
   opened counts as having no bad blocks. */
static u32 countBadBlocks(HAL_FLASH_PARTITION* p)
{
    POSIX_Handle handle;
    if (openDevice(&handle, p->device, O_RDONLY) != BIST_OK)
        return 0;
    u32 bad = 0;
    for (u32 b = 0; b < p->blocks; ++b)
        bad += isBadBlock(&handle, p, b) ? 1 : 0;
    POSIX_close(&handle);
    return bad;
}

/* Asks sysfs first and the device second. A type file that opens settles it, even as unset,
   without the device being opened. The ids of chip 1 are therefore recorded just when sysfs has no
   type file, the usual information request fails and the 40-byte one reports a NAND. */
static u32 flashType(u32 index, HAL_FLASH_PARTITION* p)
{
    char path[64];
    snprintf(path, sizeof path, "/sys/block/mtdblock%u/device/type", index);
    OSAL_FILE_Record file = {0, 0, NULL};
    if (OSAL_FILE_Open(path, &file) == BIST_OK) {
        const char* text = (const char*)file.data;
        const u32 type = strstr(text, "nor") ? HAL_FLASH_TYPE_NOR
                         : strstr(text, "nand") ? HAL_FLASH_TYPE_NAND
                         : strstr(text, "ubi") ? HAL_FLASH_TYPE_UBI : HAL_FLASH_TYPE_UNSET;
        OSAL_FILE_Close(&file);
        return type;
    }
    POSIX_Handle handle;
    if (openDevice(&handle, p->device, O_RDONLY) != BIST_OK)
        return HAL_FLASH_TYPE_UNSET;
    FLASH_MTD_INFO_ID info;
    memset(&info, 0, sizeof info);
    u8 mtdType = 0;
    if (POSIX_ioctl(&handle, FLASH_MTD_IOCTL_GET_INFO, &info.info) == BIST_OK) {
        mtdType = info.info.type;
    } else if (POSIX_ioctl(&handle, FLASH_MTD_IOCTL_GET_INFO_ID, &info) == BIST_OK) {
        mtdType = info.info.type;
        if (mtdType == MTD_NANDFLASH) {
            FLASH_Data.chips[1].status = BIST_OK;
            FLASH_Data.chips[1].words[0] = info.id[0];
            FLASH_Data.chips[1].words[1] = info.id[1];
        }
    }
    POSIX_close(&handle);
    switch (mtdType) {
    case MTD_NORFLASH: return HAL_FLASH_TYPE_NOR;
    case MTD_NANDFLASH: return HAL_FLASH_TYPE_NAND;
    case MTD_UBIVOLUME: return HAL_FLASH_TYPE_UBI;
    default: return HAL_FLASH_TYPE_UNSET;
    }
}

/* Sorts a partition by its kind and name; gives the texts of its row. */
static void classify(u32 index, HAL_FLASH_PARTITION* p, const char** typeText, const char** fsText)
{
    const char* name = p->name;
    *fsText = "None";
    p->type = flashType(index, p);
    switch (p->type) {
    case HAL_FLASH_TYPE_NAND:
        *typeText = "NAND";
        p->nand = 1;
        /* Protected is the default for NAND; the ssd partition is the one kind released to the
           block test and the reset. */
        p->protect = 1;
        /* ubissd contains ssd too, so it has to be sorted out before the plain ssd test. */
        if (contains(name, "all") || contains(name, "entire")) {
            p->flashUpdate = 1;
        } else if (contains(name, "ubissd")) {
            /* a UBI volume's home: left alone */
        } else if (contains(name, "ssd")) {
            p->protect = 0;
            setFileSystem(p, index, HAL_FLASH_FS_JFFS2, "jffs2", p->blockDevice);
            *fsText = "JFFS2";
        }
        p->badBlocks = countBadBlocks(p);
        break;
    case HAL_FLASH_TYPE_UBI:
        *typeText = "UBI";
        p->nand = 1;
        if (equals(name, "var")) {
            setFileSystem(p, index, HAL_FLASH_FS_UBIFS, "ubifs", "/dev/ubi1_0");
            *fsText = "UBI";
        } else if (equals(name, "ssd")) {
            setFileSystem(p, index, HAL_FLASH_FS_JFFS2, "jffs2", p->blockDevice);
            *fsText = "UBI-JFFS2";
        } else {
            p->protect = 1;
        }
        break;
    case HAL_FLASH_TYPE_NOR:
        *typeText = "NOR";
        if (contains(name, "loader")) {
            p->protect = p->locked = p->serialization = 1;
        } else if (containsAny(name, kNorLocked)) {
            p->protect = p->locked = 1;
        } else if (containsAny(name, kNorWhole)) {
            p->protect = p->serialization = p->flashUpdate = 1;
        } else if (containsAny(name, kNorBlock)) {
            p->fileSystem = HAL_FLASH_FS_BLOCK;
            *fsText = "Block";
        } else if (containsAny(name, kNorJffs2)) {
            setFileSystem(p, index, HAL_FLASH_FS_JFFS2, "jffs2", p->blockDevice);
            *fsText = "JFFS2";
        } else if (containsAny(name, kNorImages)) {
            p->protect = 1;
        } else {
            /* Unknown to us: keep hands off, and on the first device it is
             * where the box keeps its identity. */
            p->protect = p->locked = 1;
            p->serialization = equals(p->device, "/dev/mtd0");
        }
        break;
    default:
        *typeText = "UNSET";
        p->protect = 1;
        break;
    }
}

/* index here is the table position, the number HAL_FLASH_GetPartition takes. snprintf returns the
   length the row wanted, so a row of 600 characters is cut to the 511 that fit. */
static void writeRow(u32 index, const HAL_FLASH_PARTITION* p, const char* typeText, const char* fsText)
{
    char row[512];
    const int length = snprintf(row, sizeof row, "%u,%s,%u,%u,%u,%u,%s,%s,%s,%s,%s,%s,%s,%s\n", index, p->name,
                                p->size / 1024, p->blocks, p->eraseSize / 1024, p->badBlocks, typeText, fsText,
                                p->mountDevice, p->mountPoint, p->protect ? "Yes" : "No", p->locked ? "Yes" : "No",
                                p->serialization ? "Yes" : "No", p->flashUpdate ? "Yes" : "No");
    if (length > 0)
        OSAL_FILE_Write(FLASH_MAP_CSV, row, -1, (u32)(length < (int)sizeof row ? length : (int)sizeof row - 1));
}

/* Parses lines such as mtd3: 00100000 00020000 "kernel", whose sizes are hexadecimal: 1048576 /
   131072 gives 8 blocks. Lines that do not parse, have a zero size or have their quotes on another
   line are passed over without taking a table slot. */
static void readMtdTable(void)
{
    OSAL_FILE_Record file = {0, 0, NULL};
    if (OSAL_FILE_Open(PROC_MTD, &file) != BIST_OK) {
        DEBUG_PRINT("HAL_FLASH: no %s, no MTD partitions\n", PROC_MTD);
        return;
    }
    const char* line = strstr((const char*)file.data, "mtd0");
    while (line && *line && FLASH_Data.count < HAL_FLASH_PARTITIONS) {
        const char* end = strchr(line, '\n');
        unsigned index = 0, size = 0, eraseSize = 0;
        const char* open = strchr(line, '"');
        const char* close = open ? strchr(open + 1, '"') : NULL;
        if (sscanf(line, "mtd%u: %08X %08X", &index, &size, &eraseSize) == 3 && size && eraseSize && open && close &&
            (!end || close < end)) {
            HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[FLASH_Data.count];
            size_t nameLength = (size_t)(close - open - 1);
            if (nameLength >= HAL_FLASH_NAME_MAX)
                nameLength = HAL_FLASH_NAME_MAX - 1;
            /* No terminator is copied: HAL_FLASH_Init cleared the record, and the length stays
               below HAL_FLASH_NAME_MAX. */
            memcpy(p->name, open + 1, nameLength);
            p->valid = 1;
            p->size = size;
            p->eraseSize = eraseSize;
            p->blocks = size / eraseSize;
            snprintf(p->device, sizeof p->device, "/dev/mtd%u", index);
            snprintf(p->blockDevice, sizeof p->blockDevice, "/dev/mtdblock%u", index);
            const char* typeText;
            const char* fsText;
            /* classify takes the mtd number, since paths are built from it, and writeRow the table
               position; the two part ways once a line has been passed over. */
            classify(index, p, &typeText, &fsText);
            writeRow(FLASH_Data.count, p, typeText, fsText);
            FLASH_Data.count++;
        }
        line = end ? end + 1 : NULL;
    }
    OSAL_FILE_Close(&file);
}

/* Sysfs gives sizes in 512-byte sectors: 2097152 of them are 1073741824 bytes, or 16384 blocks of
   64 KB. The second partition gets device names and a mount point; the first is entered as
   protected, without them. */
static void addEmmc(void)
{
    for (u32 n = 1; n <= 2 && FLASH_Data.count < HAL_FLASH_PARTITIONS; ++n) {
        char path[64];
        snprintf(path, sizeof path, "/sys/block/mmcblk0/mmcblk0p%u/size", n);
        OSAL_FILE_Record file = {0, 0, NULL};
        if (OSAL_FILE_Open(path, &file) != BIST_OK)
            continue;
        unsigned long long sectors = 0;
        sscanf((const char*)file.data, "%llu", &sectors);
        OSAL_FILE_Close(&file);
        /* The size field has 32 bits, so a partition of 4 GB or more is left out. */
        if (sectors == 0 || sectors * 512ull > 0xFFFFFFFFull)
            continue;
        HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[FLASH_Data.count];
        p->valid = 1;
        p->size = (u32)(sectors * 512ull);
        p->eraseSize = EMMC_ERASE_SIZE;
        p->blocks = p->size / EMMC_ERASE_SIZE;
        p->type = HAL_FLASH_TYPE_EMMC;
        /* Counts as NAND in the block counts and timings, though isBadBlock does not ask the
           driver about it. */
        p->nand = 1;
        const char* fsText = "None";
        if (n == 1) {
            snprintf(p->name, sizeof p->name, "mmcrootfs");
            p->protect = 1;
        } else {
            snprintf(p->name, sizeof p->name, "mmcssd");
            snprintf(p->device, sizeof p->device, "/dev/mmcblk0p%u", n);
            snprintf(p->blockDevice, sizeof p->blockDevice, "/dev/mmcblk0p%u", n);
            snprintf(p->mountDevice, sizeof p->mountDevice, "/dev/mmcblk0p%u", n);
            snprintf(p->mountPoint, sizeof p->mountPoint, "/tmp/mntbistmmc");
            snprintf(p->fileSystemName, sizeof p->fileSystemName, "xfs");
            p->fileSystem = HAL_FLASH_FS_XFS;
            fsText = "XFS";
        }
        writeRow(FLASH_Data.count, p, "eMMC", fsText);
        FLASH_Data.count++;
    }
}

u32 HAL_FLASH_Init(void)
{
    if (MODULE_HAL_FLASH.initialised)
        return BIST_OK;
    /* On a development machine the flash nodes are the box root's. */
    char root[8];
    /* Set before the table is read, because classify opens the devices. The root buffer can be
       small: a path too long for it is not / either. */
    if (OSAL_BOX_Path("/", root, sizeof root) != BIST_OK || strcmp(root, "/") != 0)
        POSIX_SetPartitionOps(&kBoxPartitions);
    memset(&FLASH_Data, 0, sizeof FLASH_Data);
    OSAL_FILE_Delete(FLASH_MAP_CSV);
    static const char header[] = "Partition,Name,Size(KB),Blocks,BlockSize(KB),BadBlocks,Type,FSType,MountDev,"
                                 "MountPoint,Protected,Locked,Serialization,FlashUpdate\n";
    OSAL_FILE_Write(FLASH_MAP_CSV, header, -1, sizeof header - 1);

    /* A missing NVRAM driver does not fail the start; the status is kept for
       HAL_FLASH_GetChipInfo. */
    if (nvramOpen() == BIST_OK) {
        FLASH_Data.chips[0].status = CDI_IOCTL(CDI_DEVICE_NVRAM, 0, NVRAM_GET_MFR_CHIP_INFO, FLASH_Data.chips[0].words,
                                               CDI_STATE_UNCHANGED);
        nvramClose();
    } else {
        FLASH_Data.chips[0].status = BIST_ERR_DRV_OPEN;
    }
    /* Has to precede readMtdTable, where flashType may replace it with BIST_OK and the ids. */
    FLASH_Data.chips[1].status = BIST_ERR_NOT_SUPPORTED;

    readMtdTable();
    addEmmc();
    MODULE_HAL_FLASH.initialised = 1;
    return BIST_OK;
}

/* The table stays as it is until the next HAL_FLASH_Init clears it. */
u32 HAL_FLASH_Term(void)
{
    MODULE_HAL_FLASH.initialised = 0;
    return BIST_OK;
}

u32 HAL_FLASH_GetPartition(u32 index, HAL_FLASH_PARTITION* partition)
{
    if (!partition)
        return BIST_ERR_PARAMETER;
    if (!MODULE_HAL_FLASH.initialised)
        return BIST_ERR_NOT_STARTED;
    if (index >= FLASH_Data.count)
        return BIST_ERR_PARAMETER;
    *partition = FLASH_Data.partitions[index];
    return BIST_OK;
}

/* --- chips and the NVRAM window */

u32 HAL_FLASH_GetChipInfo(u32 chip, u32* word0, u32* word1)
{
    /* Past this check the words are handed out even with a failure status, so callers must look at
       the status first. */
    if (chip > 1 || !word0 || !word1)
        return BIST_ERR_PARAMETER;
    *word0 = FLASH_Data.chips[chip].words[0];
    *word1 = FLASH_Data.chips[chip].words[1];
    return FLASH_Data.chips[chip].status;
}

u32 HAL_FLASH_GetBootSectorProtection(void)
{
    u32 status = nvramOpen();
    if (status != BIST_OK)
        return status;
    /* Preset to a value that is neither 0 nor 1: a driver that leaves the word alone is then
       reported as ERR_PROTECTION_STATE, not as locked or unlocked. */
    u32 state = 0xFFFFFFFFu;
    status = CDI_IOCTL(CDI_DEVICE_NVRAM, 0, NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE, &state, CDI_STATE_UNCHANGED);
    nvramClose();
    if (status != BIST_OK)
        return status;
    return state == 1 ? BIST_OK : state == 0 ? HAL_FLASH_ERR_UNLOCKED : ERR_PROTECTION_STATE;
}

u32 HAL_FLASH_ProtectBootSectors(void)
{
    u32 status = nvramOpen();
    if (status != BIST_OK)
        return status;
    status = CDI_IOCTL(CDI_DEVICE_NVRAM, 0, NVRAM_BOOT_SECTORS_PROTECT, NULL, CDI_STATE_UNCHANGED);
    nvramClose();
    return status;
}

u32 HAL_FLASH_ReadNVRAM(u32 offset, u32 length, void* buffer)
{
    if (!buffer)
        return BIST_ERR_PARAMETER;
    u32 status = nvramOpen();
    if (status != BIST_OK)
        return status;
    u32 count = 0;
    status = CDI_Seek(CDI_DEVICE_NVRAM, 0, offset);
    if (status == BIST_OK && (CDI_Read(CDI_DEVICE_NVRAM, 0, buffer, length, &count) != BIST_OK || count == 0))
        status = HAL_FLASH_ERR_READ;
    nvramClose();
    return status;
}

/* Tries the NOR partitions marked for serialization or as the whole flash, in table order, until
   one write succeeds. If none does, the last error is returned; if none qualifies,
   BIST_ERR_NOT_SUPPORTED. Partitions too small for offset + length are passed over, the sum taken
   in 64 bits so that it cannot wrap. */
u32 HAL_FLASH_WriteSerialization(u32 offset, u32 length, const void* data)
{
    if (!data || length == 0)
        return BIST_ERR_PARAMETER;
    if (!MODULE_HAL_FLASH.initialised)
        return BIST_ERR_NOT_STARTED;
    u32 status = BIST_ERR_NOT_SUPPORTED;
    const u8* bytes = data;
    for (u32 i = 0; i < FLASH_Data.count; ++i) {
        const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
        if (!p->valid || p->type != HAL_FLASH_TYPE_NOR || !(p->serialization || p->flashUpdate) ||
            (u64)p->size < (u64)offset + length)
            continue;
        POSIX_Handle handle;
        /* On the box the mtdblock driver erases and rewrites the flash block around the data
           itself, so there is no erase step here. */
        status = openDevice(&handle, p->blockDevice, O_WRONLY);
        if (status != BIST_OK)
            continue;
        if (offset)
            status = POSIX_lseek(&handle, offset);
        if (status == BIST_OK) {
            char line[256];
            int at = snprintf(line, sizeof line, "%s: Writing %u bytes to %s, partition '%s', offset %u (0x%08X): 0x",
                              APP_GetFullName(), length, p->blockDevice, p->name, offset, offset);
            for (u32 b = 0; b < length && b < 8 && at > 0 && at < (int)sizeof line - 8; ++b)
                at += snprintf(line + at, sizeof line - (size_t)at, "%02X", bytes[b]);
            snprintf(line + at, sizeof line - (size_t)at, "%s\n", length > 8 ? "..." : "");
            DEBUG_PRINT("%s", line);
            OSAL_SYSLOG_Print("%s", line);
            u32 written = 0;
            status = POSIX_write(&handle, data, length, &written);
            if (status == BIST_OK && written != length)
                status = HAL_FLASH_ERR_WRITE;
            if (status != BIST_OK) {
                DEBUG_PRINT("%s: failed writing to device %s partition '%s'\n", APP_GetFullName(), p->blockDevice,
                            p->name);
                OSAL_SYSLOG_Error("%s: failed writing to device %s partition '%s'\n", APP_GetFullName(),
                                  p->blockDevice, p->name);
            }
        }
        POSIX_close(&handle);
        if (status == BIST_OK)
            return BIST_OK;
    }
    return status;
}

/* --- counts and times */

u32 HAL_FLASH_GetBlockCounts(u32 flash, u32* blocks, u32* badBlocks)
{
    if (flash > 1 || !blocks || !badBlocks)
        return BIST_ERR_PARAMETER;
    u32 sumBlocks = 0, sumBad = 0, found = 0;
    const HAL_FLASH_PARTITION* largest = NULL;
    for (u32 i = 0; i < FLASH_Data.count; ++i) {
        const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
        if (!p->valid || p->nand != flash)
            continue;
        /* An entry for the whole NAND is taken instead of the sum, which would count the same
           blocks twice; the sum serves when there is no such entry. */
        if (flash == 1 && p->flashUpdate) {
            *blocks = p->blocks;
            *badBlocks = p->badBlocks;
            return BIST_OK;
        }
        if (flash == 1) {
            sumBlocks += p->blocks;
            sumBad += p->badBlocks;
            found = 1;
        } else if (p->flashUpdate && (!largest || p->size > largest->size)) {
            largest = p;
        }
    }
    if (flash == 1) {
        if (!found)
            return BIST_ERR_HW_RESTRICTION;
        *blocks = sumBlocks;
        *badBlocks = sumBad;
        return BIST_OK;
    }
    if (!largest)
        return BIST_ERR_NOT_SUPPORTED;
    *blocks = largest->blocks;
    *badBlocks = largest->badBlocks;
    return BIST_OK;
}

/* Times one read, erase and write-back of a partition's last block. The data read first is what
   gets written back after the erase. If the read fails, nothing is erased and just *readMs is set. */
u32 HAL_FLASH_GetBlockOpTime(u32 flash, u32* readMs, u32* writeMs, u32* eraseMs)
{
    if (!readMs || !writeMs || !eraseMs || flash > 1)
        return BIST_ERR_PARAMETER;
    if (!MODULE_HAL_FLASH.initialised)
        return BIST_ERR_NOT_STARTED;
    if (OSAL_FILE_Exists(FLASH_SPEED_CSV) != BIST_OK) {
        static const char header[] = "Partition,Read(ms),Write(ms),Erase(ms)\n";
        OSAL_FILE_Write(FLASH_SPEED_CSV, header, -1, sizeof header - 1);
    }
    const HAL_FLASH_PARTITION* chosen = NULL;
    /* Preference by pass: a partition with a file system, then a whole-flash one, then one that is
       protected but not locked. Within a pass the first in the table wins. */
    for (u32 pass = 0; pass < 3 && !chosen; ++pass) {
        for (u32 i = 0; i < FLASH_Data.count && !chosen; ++i) {
            const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
            if (!p->valid || p->nand != flash)
                continue;
            if ((pass == 0 && p->fileSystem) || (pass == 1 && p->flashUpdate) ||
                (pass == 2 && p->protect && !p->locked))
                chosen = p;
        }
    }
    if (!chosen)
        return BIST_ERR_NOT_SUPPORTED;
    POSIX_Handle handle;
    u32 status = openDevice(&handle, chosen->device, O_RDWR);
    if (status != BIST_OK)
        return status;
    u8* data = OSAL_MEM_Alloc(chosen->eraseSize);
    u8* erased = OSAL_MEM_AllocInit(chosen->eraseSize, 0xFF);
    if (!data || !erased) {
        OSAL_MEM_Free(&data);
        OSAL_MEM_Free(&erased);
        POSIX_close(&handle);
        return BIST_ERR_NO_MEMORY;
    }
    /* For 8 blocks of 131072 bytes this is 7 * 131072 = 917504. */
    const u64 at = (u64)(chosen->blocks - 1) * chosen->eraseSize;
    u32 start = OSAL_TIME_CurrentMs();
    status = readBlock(&handle, at, data, chosen->eraseSize);
    *readMs = OSAL_TIME_CurrentMs() - start;
    if (status == BIST_OK) {
        start = OSAL_TIME_CurrentMs();
        status = eraseBlock(&handle, chosen, at, erased);
        *eraseMs = OSAL_TIME_CurrentMs() - start;
        start = OSAL_TIME_CurrentMs();
        writeBlock(&handle, at, data, chosen->eraseSize);
        *writeMs = OSAL_TIME_CurrentMs() - start;
        char row[128];
        const int length = snprintf(row, sizeof row, "%s,%u,%u,%u\n", chosen->name, *readMs, *writeMs, *eraseMs);
        if (length > 0 && length < (int)sizeof row)
            OSAL_FILE_Write(FLASH_SPEED_CSV, row, -1, (u32)length);
    }
    OSAL_MEM_Free(&data);
    OSAL_MEM_Free(&erased);
    POSIX_close(&handle);
    return status;
}

/* --- the block test */

typedef struct BLOCK_BUFFERS {
    u8* backup;
    u8* pattern;
    u8* erased;
    u8* scratch;
} BLOCK_BUFFERS;

/* Erases, checks for 0xFF, writes the pattern, waits and checks the pattern. Unless destructive,
   the old content is saved before and restored after; a block whose content cannot be read is left
   untouched. A destructive run ends with the block erased, except on XFS, where the pattern stays. */
static u32 testBlock(POSIX_Handle* handle, const HAL_FLASH_PARTITION* p, u64 at, const BLOCK_BUFFERS* b,
                     u32 delayMs, u8 destructive, const volatile u8* stop)
{
    const u32 size = p->eraseSize;
    u32 status = BIST_OK;
    if (!destructive && (status = readBlock(handle, at, b->backup, size)) != BIST_OK)
        return status;
    if ((status = eraseBlock(handle, p, at, b->erased)) == BIST_OK &&
        (status = verifyBlock(handle, at, b->erased, b->scratch, size)) == BIST_OK &&
        (status = writeBlock(handle, at, b->pattern, size)) == BIST_OK) {
        /* A delay of 2500 ms is one wait of 500 and two of 1000. A stop cuts the waiting short,
           but the check and the restoring still run, so a saved block is put back before the test
           ends. */
        waitMs(delayMs % 1000u, stop);
        for (u32 s = 0; s < delayMs / 1000u && !stopped(stop); ++s)
            waitMs(1000u, stop);
        status = verifyBlock(handle, at, b->pattern, b->scratch, size);
    }
    /* A destroyed XFS partition is formatted afresh after the run anyway. */
    if (destructive && p->fileSystem == HAL_FLASH_FS_XFS)
        return status;
    /* status is reused by the restore, so the first error is set aside here and wins over a later
       one. */
    const u32 failure = status;
    status = eraseBlock(handle, p, at, b->erased);
    if (status == BIST_OK && !destructive && (status = writeBlock(handle, at, b->backup, size)) == BIST_OK)
        status = verifyBlock(handle, at, b->backup, b->scratch, size);
    /* A failed step above still gets the block's old content back. */
    return failure != BIST_OK ? failure : status;
}

static u32 testPartition(const HAL_FLASH_PARTITION* p, u8 pattern, u32 delayMs, u8 destructive,
                         const volatile u8* stop)
{
    POSIX_Handle handle;
    u32 status = openDevice(&handle, p->device, O_RDWR);
    if (status != BIST_OK)
        return status;
    BLOCK_BUFFERS b = {
        OSAL_MEM_AllocInit(p->eraseSize, 0), OSAL_MEM_AllocInit(p->eraseSize, pattern),
        OSAL_MEM_AllocInit(p->eraseSize, 0xFF), OSAL_MEM_Alloc(p->eraseSize),
    };
    if (!b.backup || !b.pattern || !b.erased || !b.scratch)
        status = BIST_ERR_NO_MEMORY;
    for (u32 block = 0; status == BIST_OK && block < p->blocks && !stopped(stop); ++block) {
        /* Counted before the bad-block test, so that skipped blocks still add up to the total. */
        stepProgress();
        if (p->nand && isBadBlock(&handle, p, block))
            continue;
        status = testBlock(&handle, p, (u64)block * p->eraseSize, &b, delayMs, destructive, stop);
        if (status != BIST_OK)
            DEBUG_PRINT("HAL_FLASH_BlockTest: %s block %u: 0x%X\n", p->name, block, status);
    }
    OSAL_MEM_Free(&b.backup);
    OSAL_MEM_Free(&b.pattern);
    OSAL_MEM_Free(&b.erased);
    OSAL_MEM_Free(&b.scratch);
    POSIX_close(&handle);
    if (p->fileSystem == HAL_FLASH_FS_XFS) {
        const u32 formatted = runScript("xfsFormat", p->mountDevice);
        if (status == BIST_OK)
            status = formatted;
    }
    return status;
}

/* The total is rounds times the blocks of unprotected partitions: 2 rounds over partitions of 8
   and 24 blocks make 64. Checking protect is enough, as classify sets it wherever it sets locked.
   The first error ends the whole run and is returned ahead of BIST_ERR_STOPPED. */
u32 HAL_FLASH_BlockTest(u32 rounds, u8 pattern, u32 delayMs, u8 destructive, const volatile u8* stop)
{
    if (destructive > 1)
        return BIST_ERR_PARAMETER;
    u32 blocks = 0;
    for (u32 i = 0; i < FLASH_Data.count; ++i)
        if (FLASH_Data.partitions[i].valid && !FLASH_Data.partitions[i].protect)
            blocks += FLASH_Data.partitions[i].blocks;
    setProgress(rounds * blocks, 0);
    for (u32 round = 0; round < rounds && !stopped(stop); ++round) {
        for (u32 i = 0; i < FLASH_Data.count && !stopped(stop); ++i) {
            const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
            if (!p->valid || p->protect)
                continue;
            const u32 status = testPartition(p, pattern, delayMs, destructive, stop);
            if (status != BIST_OK)
                return status;
        }
    }
    return stopped(stop) ? BIST_ERR_STOPPED : BIST_OK;
}

/* Hundredths of a percent: 16 of 64 gives 2500. The 64-bit product matters from done 429497 on,
   where done * 10000 no longer fits 32 bits. While total is 0 the answer is 0. */
u32 HAL_FLASH_GetProgress(u16* permyriad)
{
    if (!permyriad)
        return BIST_ERR_PARAMETER;
    const u32 total = __atomic_load_n(&FLASH_Data.total, __ATOMIC_ACQUIRE);
    const u32 done = __atomic_load_n(&FLASH_Data.done, __ATOMIC_ACQUIRE);
    *permyriad = total ? (u16)((u64)(done > total ? total : done) * 10000u / total) : 0;
    return BIST_OK;
}

/* --- file systems */

/* The kernel's CRC-32: reflected, from 0, no final inversion. */
static u32 jffs2Crc(const u8* data, u32 length)
{
    u32 crc = 0;
    for (u32 i = 0; i < length; ++i) {
        crc ^= data[i];
        /* 0u - (crc & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial
           is mixed in without a branch. */
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

/* Written byte by byte, so the marker comes out the same whatever the CPU's byte order: 0x1985 is
   stored as 85 19. */
static void putLe16(u8* at, u32 value)
{
    at[0] = (u8)value;
    at[1] = (u8)(value >> 8);
}

static void putLe32(u8* at, u32 value)
{
    putLe16(at, value);
    putLe16(at + 2, value >> 16);
}

static int isNorJffs2(const HAL_FLASH_PARTITION* p)
{
    return p->fileSystem == HAL_FLASH_FS_JFFS2 && p->type == HAL_FLASH_TYPE_NOR;
}

/* The range depends on the numeric order of the HAL_FLASH_FS_ constants.
   HAL_FLASH_ResetFileSystems asks this both for the total and for the work; with two different
   tests the progress would not end at its total. */
static int resettable(const HAL_FLASH_PARTITION* p)
{
    return p->valid && p->fileSystem >= HAL_FLASH_FS_BLOCK && p->fileSystem <= HAL_FLASH_FS_UBIFS && !p->protect &&
           !p->locked && !p->serialization;
}

/* Leaves each good block erased, and for JFFS2 on NOR with a 12-byte cleanmarker at its start, the
   sign by which JFFS2 knows that an erase was completed. */
static u32 resetPartition(const HAL_FLASH_PARTITION* p)
{
    POSIX_Handle handle;
    u32 status = openDevice(&handle, p->device, O_RDWR);
    if (status != BIST_OK)
        return status;
    u8* marker = OSAL_MEM_AllocInit(p->eraseSize, 0xFF);
    u8* erased = OSAL_MEM_AllocInit(p->eraseSize, 0xFF);
    u8* block = OSAL_MEM_Alloc(p->eraseSize);
    if (!marker || !erased || !block || p->eraseSize < JFFS2_MARKER_SIZE)
        status = BIST_ERR_NO_MEMORY;
    if (status == BIST_OK) {
        /* The bytes become 85 19 03 20 0C 00 00 00, followed by the CRC over these 8; the rest of
           the buffer stays 0xFF. */
        putLe16(marker, JFFS2_MAGIC);
        putLe16(marker + 2, JFFS2_NODETYPE_CLEANMARKER);
        putLe32(marker + 4, JFFS2_MARKER_SIZE);
        putLe32(marker + 8, jffs2Crc(marker, 8));
    }
    for (u32 b = 0; status == BIST_OK && b < p->blocks; ++b) {
        const u64 at = (u64)b * p->eraseSize;
        if (p->nand && isBadBlock(&handle, p, b)) {
            stepProgress();
            continue;
        }
        if (isNorJffs2(p)) {
            status = readBlock(&handle, at, block, p->eraseSize);
            /* A block that already equals marker plus 0xFF is left alone, and a blank one just
               gets the marker, which spares erase cycles and time. */
            if (status == BIST_OK && memcmp(block, marker, p->eraseSize) != 0) {
                if (memcmp(block, erased, p->eraseSize) != 0)
                    status = eraseBlock(&handle, p, at, erased);
                if (status == BIST_OK)
                    status = writeBlock(&handle, at, marker, JFFS2_MARKER_SIZE);
            }
        } else {
            status = eraseBlock(&handle, p, at, erased);
        }
        stepProgress();
    }
    OSAL_MEM_Free(&marker);
    OSAL_MEM_Free(&erased);
    OSAL_MEM_Free(&block);
    POSIX_close(&handle);
    return status;
}

/* For JFFS2 on NOR the magic number is sought in the first and last block before mounting; an XFS
   goes through xfs_repair before it is mounted. Then the partition is mounted, its files are read,
   a test file is written and removed, and the flash file systems are unmounted again. */
static u32 testFileSystem(const HAL_FLASH_PARTITION* p)
{
    u32 corrupted = BIST_OK;
    if (isNorJffs2(p)) {
        POSIX_Handle handle;
        u32 status = openDevice(&handle, p->device, O_RDONLY);
        if (status != BIST_OK)
            return status;
        u8 first[JFFS2_MARKER_SIZE], last[JFFS2_MARKER_SIZE];
        status = readBlock(&handle, 0, first, sizeof first);
        if (status == BIST_OK)
            status = readBlock(&handle, (u64)(p->blocks - 1) * p->eraseSize, last, sizeof last);
        POSIX_close(&handle);
        if (status != BIST_OK)
            return status;
        const int firstOk = (first[0] | first[1] << 8) == JFFS2_MAGIC;
        const int lastOk = (last[0] | last[1] << 8) == JFFS2_MAGIC;
        if (!firstOk && !lastOk)
            return HAL_FLASH_ERR_FS_UNFORMATTED;
        /* One magic number out of two is remembered but does not end the test: it is returned in
           place of the mount error if the mount fails. */
        if (firstOk != lastOk)
            corrupted = HAL_FLASH_ERR_FS_MAGIC;
    } else if (p->fileSystem == HAL_FLASH_FS_XFS) {
        const u32 status = runScript("xfsTest", p->mountDevice);
        if (status != BIST_OK)
            return status;
    }
    u32 status = OSAL_PATH_Mount(p->mountDevice, p->mountPoint, p->fileSystemName);
    if (status != BIST_OK)
        return corrupted != BIST_OK ? corrupted : status;
    u32 tested = runScript("fsTest", p->mountPoint);
    if (tested == SCRIPT_FS_CORRUPTED)
        tested = HAL_FLASH_ERR_FS_FILES;
    /* Runs even after a failed test, whose error then takes precedence over that of the unmount. */
    const u32 unmounted = HAL_FLASH_UnmountAll();
    return tested != BIST_OK ? tested : unmounted;
}

/* Goes on after a failure so that the remaining partitions are tested too, and returns the first
   error. */
static u32 testAll(void)
{
    u32 first = BIST_OK;
    for (u32 i = 0; i < FLASH_Data.count; ++i) {
        const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
        if (!p->valid || !p->mountPoint[0])
            continue;
        const u32 status = testFileSystem(p);
        if (first == BIST_OK)
            first = status;
    }
    return first;
}

/* Erases the resettable partitions, formats the XFS ones, then tests the file systems; an error
   while erasing or formatting ends the call at once. Progress counts blocks in the first stage and
   starts over at 0 of 2 for each XFS partition; the end value is set after testAll has passed. */
u32 HAL_FLASH_ResetFileSystems(void)
{
    u32 total = 0;
    for (u32 i = 0; i < FLASH_Data.count; ++i)
        if (resettable(&FLASH_Data.partitions[i]))
            total += FLASH_Data.partitions[i].blocks;
    setProgress(total, 0);
    for (u32 i = 0; i < FLASH_Data.count; ++i) {
        if (!resettable(&FLASH_Data.partitions[i]))
            continue;
        const u32 status = resetPartition(&FLASH_Data.partitions[i]);
        if (status != BIST_OK)
            return status;
    }
    for (u32 i = 0; i < FLASH_Data.count; ++i) {
        const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
        if (!p->valid || p->fileSystem != HAL_FLASH_FS_XFS)
            continue;
        total = 2;
        setProgress(total, 0);
        const u32 status = runScript("xfsFormat", p->mountDevice);
        setProgress(total, 1);
        if (status != BIST_OK)
            return status;
    }
    const u32 status = testAll();
    if (status != BIST_OK)
        return status;
    setProgress(total, total);
    return BIST_OK;
}

/* Unmounts first, because testFileSystem mounts each partition itself and xfs_repair needs an
   unmounted device. BIST_ERR_NOT_SUPPORTED says that the map has no partition with a mount point. */
u32 HAL_FLASH_TestFileSystems(void)
{
    HAL_FLASH_UnmountAll();
    u32 found = 0;
    for (u32 i = 0; i < FLASH_Data.count; ++i)
        found |= FLASH_Data.partitions[i].valid && FLASH_Data.partitions[i].mountPoint[0];
    return found ? testAll() : BIST_ERR_NOT_SUPPORTED;
}

/* Unmounts what is left from before, then creates each mount point and mounts on it. The mounts
   stay until HAL_FLASH_UnmountAll or a call that runs it. */
u32 HAL_FLASH_MountAll(void)
{
    HAL_FLASH_UnmountAll();
    u32 status = BIST_OK;
    for (u32 i = 0; i < FLASH_Data.count; ++i) {
        const HAL_FLASH_PARTITION* p = &FLASH_Data.partitions[i];
        if (!p->valid || !p->mountPoint[0])
            continue;
        OSAL_PATH_Create(p->mountPoint);
        status = OSAL_PATH_Mount(p->mountDevice, p->mountPoint, p->fileSystemName);
    }
    return status;
}

/* The script takes the mounts from /proc/mounts and not from the partition table, so flash file
   systems mounted by other programs go as well, the root excepted. */
u32 HAL_FLASH_UnmountAll(void)
{
    const u32 status = runScript("umount", NULL);
    return status == SCRIPT_FS_CORRUPTED ? HAL_FLASH_ERR_FS_FILES : status;
}
