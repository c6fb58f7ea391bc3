/* The NVRAM class, a read-only window onto the whole serial flash ("all"),
 * and the flash boot-sector lock on the two chip families the board is
 * built with. */

#include "oem_board.h"

#include "bos_mtd.h"
#include "tremon_classes.h"
#include "tremon_core.h"

/* Serves the whole serial flash as a seekable read-only device and controls the lock on its boot
   sectors. oem_nvram_init finds the "all" partition, records its number and size, and registers
   the operations once the bounce buffer exists. Reads go from flash through that buffer to the
   user, moving one shared position. The lock calls first identify the chip from its ID bytes,
   because the two supported families keep their protection state in different bits and registers. */
#define NVRAM_CHUNK 1024u
/* Marks that no flash was found; flash_number holds this instead of a negative number, so test for
   it and not for less than zero. */
#define NVRAM_NOT_FOUND 0xFFFF
#define FAMILY_UNKNOWN 0
#define FAMILY_1 1
#define FAMILY_2 2
#define FAMILY_2_FIRST_SECTOR 2
#define FAMILY_2_LAST_SECTOR 30

static int flash_number = NVRAM_NOT_FOUND;

static struct {
    void* owner;
    /* Kernel memory of NVRAM_CHUNK bytes that flash data passes through on its way to the user's
       buffer. */
    u8* bounce;
    /* Belongs to the device, not to an opener: a new open sets it back to 0 for everyone. */
    kp_loff_t position;
    /* Stays 0 when the flash or its size could not be found, so reads end at once and the flash is
       not touched. */
    u32 size;
} nvram;

static int find_partition(const char* wanted)
{
    char name[32];
    for (int i = 0; i < BOS_MTD_DEVICES; ++i)
        if (bos_mtd_get_name(i, name, sizeof name) == 0 && kp_strcmp(name, wanted) == 0)
            return i;
    return -1;
}

/* ---- the lock ---- */

static int prot_read(u32 offset, u32 length, u8* buffer)
{
    size_t got = 0;
    if (flash_number == NVRAM_NOT_FOUND)
        return -1;
    if (bos_mtd_read_protection_register(flash_number, offset, length, buffer, &got) != 0)
        return -1;
    return (int)got;
}

static int prot_write(u32 offset, u8 byte)
{
    size_t done = 0;
    if (flash_number == NVRAM_NOT_FOUND)
        return -1;
    const int r = bos_mtd_write_protection_register(flash_number, offset, 1, &byte, &done);
    if (r != 0)
        return r;
    return done == 1 ? 0 : -1;
}

/* Reads three bytes from offset 1: the maker, then the device number with its high byte first.
   0x20, 0xBA, 0x17 give maker 0x20 and device 0xBA17, which is family 1. Both outputs are 0 if the
   read fails, and hold the real numbers for a chip that is read but not known. */
static int recognise(u16* maker, u16* device)
{
    u8 id[3];
    *maker = 0;
    *device = 0;
    if (prot_read(1, sizeof id, id) != (int)sizeof id)
        return FAMILY_UNKNOWN;
    *maker = id[0];
    *device = (u16)((id[1] << 8) | id[2]);
    if (*maker == 0x20 && *device == 0xBA17)
        return FAMILY_1;
    if (*maker == 0xC2 && *device == 0x2617)
        return FAMILY_2;
    return FAMILY_UNKNOWN;
}

int oem_nvram_read_lock_state(void)
{
    u16 maker, device;
    u8 s[3];
    switch (recognise(&maker, &device)) {
    case FAMILY_1:
        if (prot_read(0, 1, s) != 1)
            return OEM_LOCK_UNKNOWN;
        /* Bit 7 clear means unlocked whatever the other bits say. */
        if (!(s[0] & 0x80))
            return OEM_LOCK_UNLOCKED;
        /* Of the remaining bits, 5, 4 and 2 must be set and 6 and 3 clear. 0xB4 passes, since 0xB4
           & 0x5C is 0x14 and bit 5 is set; 0x80 does not and is reported as unknown. */
        if ((s[0] & 0x5C) == 0x14 && (s[0] & 0x20))
            return OEM_LOCK_LOCKED;
        return OEM_LOCK_UNKNOWN;
    case FAMILY_2:
        if (prot_read(0, 3, s) != 3)
            return OEM_LOCK_UNKNOWN;
        /* All 29 offsets from 2 to 30 must read 0xFF; one that differs or cannot be read makes the
           flash count as unlocked. */
        for (u32 offset = FAMILY_2_FIRST_SECTOR; offset <= FAMILY_2_LAST_SECTOR; ++offset) {
            u8 sector = 0;
            if (prot_read(offset, 1, &sector) < 1 || sector != 0xFF)
                return OEM_LOCK_UNLOCKED;
        }
        /* Bit 7 of the first byte must be set and bits 6 and 3 of the second clear: 0x80 and 0x00
           mean locked, 0x80 and 0x08 unlocked. */
        return (s[0] & 0x80) && (s[1] & 0x48) == 0 ? OEM_LOCK_LOCKED : OEM_LOCK_UNLOCKED;
    default:
        return OEM_LOCK_UNKNOWN;
    }
}

int oem_nvram_lock_boot_block(void)
{
    u16 maker, device;
    int state = oem_nvram_read_lock_state();
    /* An unrecognised chip or unclear state ends here, before anything is written; a flash already
       locked is not written again. */
    if (state == OEM_LOCK_UNKNOWN)
        return state;
    if (state == OEM_LOCK_LOCKED)
        return 0;
    const int family = recognise(&maker, &device);
    if (family == FAMILY_1) {
        if (flash_number == NVRAM_NOT_FOUND || prot_write(0, 0x7C) != 0 || prot_write(0, 0x80) != 0)
            return -1;
    } else if (family == FAMILY_2) {
        int r;
        prot_write(0xFF, 0xFF);
        /* The sectors are written before registers 0 and 1, and the first failure ends the
           sequence with its error code. */
        for (u32 offset = FAMILY_2_FIRST_SECTOR; offset <= FAMILY_2_LAST_SECTOR; ++offset)
            if ((r = prot_write(offset, 0xFF)) != 0)
                return r;
        if ((r = prot_write(0, 0x80)) != 0 || (r = prot_write(1, 0xFF)) != 0)
            return r;
    }
    state = oem_nvram_read_lock_state();
    return state == OEM_LOCK_UNKNOWN ? state : 0;
}

int oem_nvram_read_flash(u32 offset, u32 length, u8* buffer)
{
    if (flash_number == NVRAM_NOT_FOUND || !buffer)
        return -1;
    return bos_mtd_read(flash_number, offset, buffer, length) == (int)length ? 0 : -1;
}

int oem_nvram_read_partition(u32 offset, u32 length, u8* buffer, const char* name)
{
    const int number = name ? find_partition(name) : -1;
    /* An unknown partition or a NULL buffer gives 0 with the buffer untouched, while a short read
       gives -1. */
    if (number < 0 || !buffer)
        return 0;
    return bos_mtd_read(number, offset, buffer, length) == (int)length ? 0 : -1;
}

/* ---- the class ---- */

static int nv_open(unsigned unit, void* owner)
{
    if (unit != 0)
        return -ENODEV;
    nvram.owner = owner;
    nvram.position = 0;
    return 0;
}

static int nv_close(unsigned unit)
{
    return unit != 0 ? -ENODEV : 0;
}

static kp_ssize_t nv_read(unsigned unit, char __user* buffer, size_t count)
{
    if (unit != 0)
        return -ENODEV;
    if (nvram.position >= nvram.size)
        return 0;
    /* Trims the request to what is left: at 512 bytes before the end, a request for 4096 becomes
       512. */
    if (nvram.position + (kp_loff_t)count > nvram.size)
        count = (size_t)(nvram.size - nvram.position);
    size_t done = 0;
    while (done < count) {
        /* A request for 2500 bytes is read in chunks of 1024, 1024 and 452, as the bounce buffer
           holds no more. */
        const u32 chunk = count - done < NVRAM_CHUNK ? (u32)(count - done) : NVRAM_CHUNK;
        const int got = bos_mtd_read(flash_number, (u32)nvram.position, nvram.bounce, chunk);
        if (got <= 0)
            break;
        if (kp_copy_to_user(buffer + done, nvram.bounce, (unsigned long)got))
            return -EFAULT;
        nvram.position += got;
        done += (size_t)got;
    }
    /* Only what reached the caller counts: a flash that stopped answering
     * must not pass off the rest of the buffer as its contents. */
    return (kp_ssize_t)done;
}

static kp_ssize_t nv_write(unsigned unit, const char __user* buffer, size_t count)
{
    (void)unit;
    (void)buffer;
    (void)count;
    return -ENODEV;
}

static kp_loff_t nv_seek(unsigned unit, kp_loff_t offset, int whence)
{
    kp_loff_t to;
    if (unit != 0)
        return -ENODEV;
    switch (whence) {
    case KP_SEEK_SET:
        to = offset;
        break;
    case KP_SEEK_CUR:
        to = nvram.position + offset;
        break;
    case KP_SEEK_END:
        to = (kp_loff_t)nvram.size + offset;
        break;
    default:
        return -EINVAL;
    }
    /* The end itself is a valid position, and a read there returns 0. A refused seek leaves the
       old position in place. */
    if (to < 0 || to > nvram.size)
        return -EINVAL;
    nvram.position = to;
    return to;
}

static int nv_get_caps(unsigned unit, u32* value)
{
    if (unit != 0)
        return -ENODEV;
    if (!value)
        return -EINVAL;
    *value = nvram.size;
    return 0;
}

static int nv_protect(unsigned unit)
{
    return unit != 0 ? -ENODEV : oem_nvram_lock_boot_block();
}

static int nv_protect_status(unsigned unit, u32* status)
{
    if (unit != 0)
        return -ENODEV;
    if (!status)
        return -EINVAL;
    const int state = oem_nvram_read_lock_state();
    /* The unknown state becomes an error, so the status handed out is just 0 or 1. */
    if (state == OEM_LOCK_UNKNOWN)
        return -EIO;
    *status = state == OEM_LOCK_LOCKED ? 1 : 0;
    return 0;
}

static int nv_chip_info(unsigned unit, u32* maker, u32* device)
{
    u16 m, d;
    if (unit != 0)
        return -ENODEV;
    if (!maker || !device)
        return -EINVAL;
    /* The numbers are handed out even when the family is unknown, so the caller can still see
       which chip answered. */
    const int family = recognise(&m, &d);
    *maker = m;
    *device = d;
    return family == FAMILY_UNKNOWN ? -1 : 0;
}

static const struct nvram_ops nvram_ops = {
    .open = nv_open,
    .close = nv_close,
    .read = nv_read,
    .write = nv_write,
    .seek = nv_seek,
    .get_caps = nv_get_caps,
    .set_boot_sectors_protect = nv_protect,
    .get_boot_sectors_protect_status = nv_protect_status,
    .get_chip_info = nv_chip_info,
};

int oem_nvram_init(void)
{
    u64 size = 0;
    const int number = find_partition("all");
    /* A missing flash does not fail the init; the class is registered with size 0 and the lock
       calls find no chip. */
    flash_number = number < 0 ? NVRAM_NOT_FOUND : number;
    kp_memset(&nvram, 0, sizeof nvram);
    if (number >= 0 && bos_mtd_get_size(number, &size) == 0)
        nvram.size = (u32)size;
    nvram.bounce = kp_alloc(NVRAM_CHUNK, KP_SLEEP);
    if (!nvram.bounce)
        return -1;
    /* Registration comes last because nv_read relies on the bounce buffer and the size set above. */
    nvram_implementor_set(&nvram_ops);
    return 0;
}

void oem_nvram_cleanup(void)
{
    kp_free(nvram.bounce);
    nvram.bounce = NULL;
    /* From here on the flash and lock calls fail as they do when no flash was found. */
    flash_number = NVRAM_NOT_FOUND;
}
