/*
 * Presents one or two NOR chips as a single flash address space. The notifier fills the device
 * table in the order of announcement, and that order decides which chip holds the low addresses.
 * Reads and writes go through map_range, the sector calls through sector_device, and both refuse
 * to work until check_devices accepts the table. Transfers stop at the end of a chip, so a caller
 * with a longer range has to go on from the returned length. Unlocking and erasing run under
 * erase_sem.
 */
#include "flash_mtd.h"

#include "kapi.h"

#define FLASH_DEVICES 3          /* accepted; only the first two are addressed */
#define FLASH_PROT_BUFFER 24576  /* protection entries read at once */

/* The devices belong to the MTD layer and are not freed here; device_count entries are in use. */
static struct kp_mtd_info* devices[FLASH_DEVICES];
static int device_count;
static u32 total_size;
/* Number of erase blocks at the start of the first chip that FlashMTD_protect locks and
   FlashMTD_protStatus checks. */
static int boot_sectors;
static struct kos_semaphore* erase_sem;

/* A third chip is still counted, which makes check_devices answer -1 instead of leaving it
   unnoticed; total_size includes it. */
static void device_added(struct kp_mtd_info* mtd)
{
    if (mtd->type != KP_MTD_NORFLASH || !mtd->has_cfi || device_count >= FLASH_DEVICES)
        return;
    devices[device_count++] = mtd;
    total_size += (u32)mtd->size;
}

static void device_removed(struct kp_mtd_info* mtd)
{
    (void)mtd;
}

static struct kp_mtd_notifier flash_user = {
    .add = device_added,
    .remove = device_removed,
};

int FlashMTD_init(int boot_sector_count)
{
    const int r = KOS_Semaphore_Create(&erase_sem, "FlashMTD erase");
    if (r != 0)
        return r;
    boot_sectors = boot_sector_count;
    /* Registering comes last: a failed semaphore leaves nothing to undo, and a device is announced
       only once the semaphore and boot_sectors are set. */
    kp_register_mtd_user(&flash_user);
    return 0;
}

int FlashMTD_exit(void)
{
    /* Unregistering first keeps device_added from filling the table while it is being cleared. */
    kp_unregister_mtd_user(&flash_user);
    for (int i = 0; i < FLASH_DEVICES; ++i)
        devices[i] = NULL;
    device_count = 0;
    total_size = 0;
    if (erase_sem)
        KOS_Semaphore_Destroy(&erase_sem);
    return 0;
}

static int check_devices(void)
{
    if (device_count == 0)
        return -ENODEV;
    if (device_count != 1 && device_count != 2)
        return -1;
    return 0;
}

/* The chip and offset in it for a flash offset, and the length cut at that
 * chip's end. With two chips the second begins right after the first. */
static int map_range(u32 offset, u32 length, struct kp_mtd_info** dev, u32* at, u32* len)
{
    const int r = check_devices();
    if (r != 0)
        return r;
    struct kp_mtd_info* first = devices[0];
    if (device_count == 1) {
        /* An offset equal to the size passes and ends with a length of 0. */
        if (first->size <= 0xFFFFFFFFull && offset > first->size)
            return -EINVAL;
        *dev = first;
        *at = offset;
    } else {
        struct kp_mtd_info* second = devices[1];
        if (offset < first->size) {
            *dev = first;
            *at = offset;
        } else if ((u64)offset <= first->size + second->size) {
            *dev = second;
            *at = (u32)(offset - first->size);
        } else {
            return -EINVAL;
        }
    }
    /* With a first chip of 0x1000000 bytes, offset 0xFFFFF0 has 0x10 bytes left, so a request for
       0x40 is cut to 0x10. Offset 0x1000010 becomes 0x10 in the second chip. */
    const u64 left = (*dev)->size - *at;
    *len = (u64)length < left ? length : (u32)left;
    return 0;
}

int FlashMTD_size(u32* size)
{
    if (!size)
        return -EINVAL;
    *size = total_size;
    return 0;
}

int FlashMTD_getChipInfo(u32* manufacturer, u32* device)
{
    if (!manufacturer || !device)
        return -EINVAL;
    /* Only the first chip is reported, so the check_devices limit of two does not apply. */
    if (device_count == 0)
        return -ENODEV;
    if (!devices[0]->has_cfi)
        return -EINVAL;
    *manufacturer = devices[0]->cfi_mfr;
    *device = devices[0]->cfi_id;
    return 0;
}

int FlashMTD_read(u32 offset, u8* buffer, u32* length)
{
    struct kp_mtd_info* dev;
    u32 at, len;
    size_t done = 0;
    if (!buffer || !length)
        return -EINVAL;
    const int r = map_range(offset, *length, &dev, &at, &len);
    if (r != 0)
        return r;
    if (kp_mtd_read(dev, at, len, &done, buffer) != 0)
        return -EIO;
    *length = (u32)done;
    return 0;
}

/* Ties an erase request to its completion flag. Since info is embedded, the callback can get back
   to the flag from the pointer it is given. */
struct erase_wait {
    struct kp_erase_info info;
    int ended;
};

static void erase_ended(struct kp_erase_info* info)
{
    struct erase_wait* wait = kp_container_of(info, struct erase_wait, info);
    wait->ended = 1;
    KOS_Semaphore_Give(&erase_sem);
}

/* The completion must come before kp_mtd_erase returns: an ended flag still 0 by then is taken for
   a refusal, and the request lives on this function's stack. The length is updated only on
   success. */
int FlashMTD_write(u32 offset, const u8* buffer, u32* length)
{
    struct kp_mtd_info* dev;
    u32 at, len;
    size_t done = 0;
    if (!buffer || !length)
        return -EINVAL;
    int r = map_range(offset, *length, &dev, &at, &len);
    if (r != 0)
        return r;
    /* Leaves before the erase, so an offset at the very end of the flash never starts an empty
       one. */
    if (len == 0) {
        *length = 0;
        return 0;
    }
    r = KOS_Semaphore_Take(&erase_sem);
    if (r != 0)
        return r;
    if (dev->ops & KP_MTD_HAS_UNLOCK)
        kp_mtd_unlock(dev, at, len);
    struct erase_wait wait = {0};
    wait.info.mtd = dev;
    wait.info.addr = at;
    wait.info.len = len;
    wait.info.callback = erase_ended;
    r = kp_mtd_erase(dev, &wait.info);
    if (!wait.ended) {
        /* Refused before it started: no completion will give the
         * semaphore back, so waiting for one would hang every later write. */
        KOS_Semaphore_Give(&erase_sem);
        kp_printk(KP_LOG_ERR, "FlashMTD: erase of 0x%x+0x%x refused: %d\n", at, len, r);
        return -EIO;
    }
    /* Pairs with the give in erase_ended; the give that follows lets the next writer in. */
    KOS_Semaphore_Take(&erase_sem);   /* the completion has given it */
    KOS_Semaphore_Give(&erase_sem);
    /* ended tells only that the erase is over; its outcome is in state. */
    if (wait.info.state == KP_MTD_ERASE_FAILED)
        return -EIO;
    /* The old content is already erased here, so a failed write does not leave the previous data
       in place. */
    if (kp_mtd_write(dev, at, len, &done, buffer) != 0)
        return -EIO;
    *length = (u32)done;
    return 0;
}

int FlashMTD_protect(void)
{
    const int r = check_devices();
    if (r != 0)
        return r;
    struct kp_mtd_info* dev = devices[0];
    if (!(dev->ops & KP_MTD_HAS_USER_PROT))
        return -1;
    /* With an erase size of 0x20000 and 4 boot sectors this locks the first 0x80000 bytes. */
    if (kp_mtd_lock_user_prot_reg(dev, 0, (size_t)dev->erasesize * (size_t)boot_sectors) < 0)
        return -EIO;
    return 0;
}

/* The chip that holds a sector, numbered across both chips, and the
 * sector's number in it. */
static struct kp_mtd_info* sector_device(u32 sector, u32* in_device)
{
    /* If the first chip has 128 sectors, sector 130 is number 2 of the second. The number is not
       checked against the chip's end; that is left to the callers. */
    struct kp_mtd_info* first = devices[0];
    const u32 first_sectors = first->erasesize ? (u32)(first->size / first->erasesize) : 0;
    if (device_count == 2 && sector >= first_sectors) {
        *in_device = sector - first_sectors;
        return devices[1];
    }
    *in_device = sector;
    return first;
}

int FlashMTD_protectSector(u32 sector)
{
    u32 index;
    const int r = check_devices();
    if (r != 0)
        return r;
    struct kp_mtd_info* dev = sector_device(sector, &index);
    if (!(dev->ops & KP_MTD_HAS_USER_PROT))
        return -EINVAL;
    /* The product is formed in 64 bits: index 0x8000 with an erase size of 0x20000 would wrap to 0
       in 32 bits and pass as the first sector. */
    if (!dev->erasesize || (u64)index * dev->erasesize >= dev->size)
        return -EINVAL;
    if (kp_mtd_lock_user_prot_reg(dev, (u64)dev->erasesize * index, dev->erasesize) < 0)
        return -EIO;
    return 0;
}

/* The chip's protection entries into a new buffer; their number or an error. */
static int read_protection(struct kp_mtd_info* dev, struct kp_otp_info** entries)
{
    size_t got = 0;
    if (!(dev->ops & KP_MTD_HAS_USER_PROT))
        return -EOPNOTSUPP;
    *entries = kp_zalloc(FLASH_PROT_BUFFER, KP_SLEEP);
    if (!*entries)
        return -ENOMEM;
    /* On success, even with no entries, the caller must free the buffer; on failure it is freed
       here and the pointer cleared. */
    const int r = kp_mtd_get_user_prot_info(dev, FLASH_PROT_BUFFER, &got, *entries);
    if (r < 0) {
        kp_free(*entries);
        *entries = NULL;
        return r == -EOPNOTSUPP ? r : -EIO;
    }
    return (int)(got / sizeof(struct kp_otp_info));
}

int FlashMTD_protStatus(u32* status)
{
    struct kp_otp_info* entries = NULL;
    if (!status)
        return -EINVAL;
    int r = check_devices();
    if (r != 0)
        return r;
    const int count = read_protection(devices[0], &entries);
    if (count < 0)
        return count;
    /* Entry i stands for sector i, so a shorter list would leave boot sectors without an answer.
       One unlocked entry is enough to turn the status to 0. */
    if (count < boot_sectors) {
        kp_free(entries);
        return -1;
    }
    *status = 1;
    for (int i = 0; i < boot_sectors; ++i)
        if (!entries[i].locked)
            *status = 0;
    kp_free(entries);
    return 0;
}

int FlashMTD_protSectorStatus(u32 sector, u32* status)
{
    struct kp_otp_info* entries = NULL;
    u32 index;
    if (!status)
        return -EINVAL;
    int r = check_devices();
    if (r != 0)
        return r;
    const int count = read_protection(sector_device(sector, &index), &entries);
    if (count < 0)
        return count;
    /* The list covers one chip, so the bound applies to the number within that chip, not to the
       caller's sector. */
    if (index >= (u32)count) {
        kp_free(entries);
        return -1;
    }
    *status = entries[index].locked ? 1 : 0;
    kp_free(entries);
    return 0;
}
