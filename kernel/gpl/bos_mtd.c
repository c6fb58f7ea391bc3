/*
 * Gives access to the flash devices by index. Init records the size and erase size of each device
 * it finds and allocates one erase block of memory for it; later calls check the index against
 * that table and mostly hold a device reference just for their own duration. Writes go block by
 * block through rewrite_block, which leaves a block alone when it already holds the data. Reads,
 * lock calls and protection registers pass straight to the MTD layer.
 */
#include "bos_mtd.h"

#include "bos_proc.h"
#include "bos_util.h"

/* Filled once by bos_mtd_init. A device without an erase size keeps a NULL block, and
   bos_mtd_write refuses such a slot. */
struct mtd_slot {
    u8 present;
    u64 size;
    u32 erase_size;
    u8* block;   /* one erase block, for the rewrites */
};

static struct mtd_slot slots[BOS_MTD_DEVICES];
static struct bos_proc_obj* mtd_proc;

static void mtd_status(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    /* The table is printed for index -1 only; other indexes add nothing to the output. */
    const struct mtd_slot* table = user_data;
    if (index != -1)
        return;
    bos_proc_printf(ctx, "\nBOS MTD STATUS:\n");
    bos_proc_printf(ctx, "--------+------------+------------\n");
    bos_proc_printf(ctx, " DEVICE | TOTAL SIZE | ERASE SIZE \n");
    bos_proc_printf(ctx, "--------+------------+------------\n");
    for (int i = 0; i < BOS_MTD_DEVICES; ++i)
        if (table[i].present)
            bos_proc_printf(ctx, "   %2d   | %10u | %10u\n", i, (u32)table[i].size, table[i].erase_size);
}

static void free_blocks(void)
{
    for (int i = 0; i < BOS_MTD_DEVICES; ++i) {
        kp_free(slots[i].block);
        /* Cleared so that a second call can't free the same block twice, and so that later writes
           are refused. */
        slots[i].block = NULL;
    }
}

int bos_mtd_init(void)
{
    kp_memset(slots, 0, sizeof slots);
    for (int i = 0; i < BOS_MTD_DEVICES; ++i) {
        struct kp_mtd_info* mtd = kp_get_mtd_device(i);
        if (!mtd)
            continue;
        slots[i].present = 1;
        slots[i].size = mtd->size;
        slots[i].erase_size = mtd->erasesize;
        if (mtd->erasesize) {
            slots[i].block = kp_alloc(mtd->erasesize, KP_SLEEP);
            if (!slots[i].block) {
                /* The reference of this round is still held here, so it goes back before the
                   blocks of the earlier devices are freed. */
                kp_put_mtd_device(mtd);
                free_blocks();
                return -ENOMEM;
            }
        }
        kp_put_mtd_device(mtd);
    }
    struct bos_proc_desc desc = {0};
    desc.name = "bos_mtd";
    desc.status_fn = mtd_status;
    desc.user_data = slots;
    if (bos_proc_create(&desc, &mtd_proc) != 0) {
        free_blocks();
        return -ENOMEM;
    }
    return 0;
}

void bos_mtd_cleanup(void)
{
    /* The status object goes first, as its callback reads the slots. */
    bos_proc_destroy(mtd_proc);
    mtd_proc = NULL;
    free_blocks();
}

static struct mtd_slot* slot_of(int index)
{
    if (index < 0 || index >= BOS_MTD_DEVICES || !slots[index].present)
        return NULL;
    return &slots[index];
}

int bos_mtd_get_size(int index, u64* size)
{
    /* A valid index without a device is no error: the size is 0 and the result 0. */
    if (index < 0 || index >= BOS_MTD_DEVICES || !size)
        return -EINVAL;
    *size = slots[index].present ? slots[index].size : 0;
    return 0;
}

int bos_mtd_get_name(int index, char* buffer, size_t size)
{
    if (!buffer || size == 0 || index < 0 || index >= BOS_MTD_DEVICES)
        return -EINVAL;
    /* Asks the MTD layer directly, not the slot table. A missing device gives -1 here, and a name
       longer than the buffer is cut. */
    struct kp_mtd_info* mtd = kp_get_mtd_device(index);
    if (!mtd)
        return -1;
    kp_strlcpy(buffer, mtd->name ? mtd->name : "", size);
    kp_put_mtd_device(mtd);
    return 0;
}

int bos_mtd_read(int index, u32 offset, u8* buffer, u32 length)
{
    size_t done = 0;
    if (!slot_of(index) || (!buffer && length))
        return 0;
    struct kp_mtd_info* mtd = kp_get_mtd_device(index);
    if (!mtd)
        return 0;
    /* The driver's result is dropped, so a failed read shows only as a count smaller than length,
       possibly 0. */
    kp_mtd_read(mtd, offset, length, &done, buffer);
    kp_put_mtd_device(mtd);
    return (int)done;
}

/* Brings one erase block to hold chunk at its offset: read, compare, and
 * only when it differs erase and write the whole block back. */
static int rewrite_block(struct kp_mtd_info* mtd, struct mtd_slot* slot, u64 block_start, u32 in_block,
                         const u8* chunk, u32 chunk_len)
{
    /* The last block may be cut short by the device's end: with size 0x50000, erase size 0x20000
       and block_start 0x40000, block_len is 0x10000. The erase below still names a full erase
       size. */
    const u32 block_len = (u32)(slot->size - block_start < slot->erase_size ? slot->size - block_start
                                                                            : slot->erase_size);
    size_t done = 0;
    int r = kp_mtd_read(mtd, block_start, block_len, &done, slot->block);
    if (r != 0 || done != block_len) {
        kp_printk(KP_LOG_ERR, "bos_mtd: mtd%d: read of block at 0x%llx failed: %d\n", mtd->index,
                  (unsigned long long)block_start, r);
        return -EIO;
    }
    /* An unchanged block costs no erase cycle and is never without its data. */
    if (kp_memcmp(slot->block + in_block, chunk, chunk_len) == 0)
        return 0;
    struct kp_erase_info erase = {0};
    erase.mtd = mtd;
    erase.addr = block_start;
    erase.len = slot->erase_size;
    r = kp_mtd_erase(mtd, &erase);
    /* A zero return alone is not enough; the state must also say that the erase finished. */
    if (r != 0 || erase.state != KP_MTD_ERASE_DONE) {
        kp_printk(KP_LOG_ERR, "bos_mtd: mtd%d: erase of block at 0x%llx failed: %d\n", mtd->index,
                  (unsigned long long)block_start, r);
        return -EIO;
    }
    /* The buffer still holds the old contents around the chunk, which the erase has just wiped
       from flash, so the neighbouring bytes survive only through the write below. */
    kp_memcpy(slot->block + in_block, chunk, chunk_len);
    done = 0;
    r = kp_mtd_write(mtd, block_start, block_len, &done, slot->block);
    if (r != 0 || done != block_len) {
        kp_printk(KP_LOG_ERR, "bos_mtd: mtd%d: write of block at 0x%llx failed: %d\n", mtd->index,
                  (unsigned long long)block_start, r);
        return -EIO;
    }
    return 0;
}

int bos_mtd_write(int index, u32 offset, const u8* buffer, u32 length)
{
    struct mtd_slot* slot = slot_of(index);
    if (!slot)
        return 0;
    /* The length limit keeps the byte count within the int result. The sum is made in 64 bits, as
       offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 and pass the size check.
       Requiring a block also rules out an erase size of 0, by which the loop divides. */
    if ((!buffer && length) || length > 0x7FFFFFFFu || !slot->block ||
        (u64)offset + length > slot->size) {
        kp_printk(KP_LOG_ERR, "bos_mtd: mtd%d: write of %u bytes at 0x%x refused\n", index, length, offset);
        return -EINVAL;
    }
    struct kp_mtd_info* mtd = kp_get_mtd_device(index);
    if (!mtd)
        return 0;
    u32 done = 0;
    u64 at = offset;
    int result = 0;
    /* With erase size 0x20000, offset 0x1F000 and length 0x3000, the first round puts 0x1000 bytes
       at 0x1F000 in block 0, the second 0x2000 bytes at the start of block 0x20000. After that
       each round starts on a block boundary. */
    while (done < length) {
        const u64 block_start = at - at % slot->erase_size;
        const u32 in_block = (u32)(at - block_start);
        u32 chunk = slot->erase_size - in_block;
        if (chunk > length - done)
            chunk = length - done;
        result = rewrite_block(mtd, slot, block_start, in_block, buffer + done, chunk);
        /* Blocks already rewritten stay so; the caller gets the error and not how far the write
           came. */
        if (result < 0)
            break;
        done += chunk;
        at += chunk;
    }
    kp_put_mtd_device(mtd);
    return result < 0 ? result : (int)done;
}

typedef int (*range_op)(struct kp_mtd_info* mtd, u64 offset, u64 length);

/* Shared by the three lock calls: checks the index, holds the device during op and hands back op's
   result unchanged. The range itself is not checked against the slot's size. */
static int on_range(int index, u32 offset, u32 length, range_op op)
{
    if (!slot_of(index))
        return -EINVAL;
    struct kp_mtd_info* mtd = kp_get_mtd_device(index);
    if (!mtd)
        return -EINVAL;
    const int r = op(mtd, offset, length);
    kp_put_mtd_device(mtd);
    return r;
}

int bos_mtd_lock(int index, u32 offset, u32 length)
{
    return on_range(index, offset, length, kp_mtd_lock);
}

int bos_mtd_unlock(int index, u32 offset, u32 length)
{
    return on_range(index, offset, length, kp_mtd_unlock);
}

int bos_mtd_is_locked(int index, u32 offset, u32 length)
{
    return on_range(index, offset, length, kp_mtd_is_locked);
}

int bos_mtd_read_protection_register(int index, u32 offset, u32 length, u8* buffer, size_t* retlen)
{
    if (!slot_of(index))
        return -EINVAL;
    struct kp_mtd_info* mtd = kp_get_mtd_device(index);
    if (!mtd)
        return -EINVAL;
    /* The driver fills retlen; when the index or device is refused above, it is left untouched. */
    const int r = kp_mtd_read_user_prot_reg(mtd, offset, length, retlen, buffer);
    kp_put_mtd_device(mtd);
    return r;
}

int bos_mtd_write_protection_register(int index, u32 offset, u32 length, const u8* buffer, size_t* retlen)
{
    if (!slot_of(index))
        return -EINVAL;
    struct kp_mtd_info* mtd = kp_get_mtd_device(index);
    if (!mtd)
        return -EINVAL;
    /* Goes to the driver as it is, without the compare, erase and write-back that bos_mtd_write
       does for the main flash. */
    const int r = kp_mtd_write_user_prot_reg(mtd, offset, length, retlen, buffer);
    kp_put_mtd_device(mtd);
    return r;
}
