/*
 * Shares one character major among several drivers, each with its own minor. KDEV_registerDevice
 * puts a driver's operations in a free slot and makes the node; kdev_open later finds the slot by
 * minor and hands the file over to those operations. table_sem keeps lookups, registration and
 * removal apart. KDEV_init must have succeeded before a driver can register.
 */
#include "kapi.h"

#define KDEV_NAME_LEN 256

/* The minor is fixed to the slot and outlives its users; the other fields are reset when the slot
   is released. */
struct kdev_slot {
    unsigned minor;
    char name[KDEV_NAME_LEN];
    struct kp_device* device;
    const struct kp_file_operations* fops;   /* null: free */
};

static struct kdev_slot slots[KDEV_SLOTS];
static struct kp_class* cdi_class;
static struct kp_semaphore table_sem;   /* guards slots */

/* Every node of the major opens here and takes on its driver's operations. */
static int kdev_open(struct kp_inode* inode, struct kp_file* file)
{
    const unsigned minor = kp_iminor(inode);
    const struct kp_file_operations* fops = NULL;
    if (kp_down_interruptible(&table_sem) != 0)
        return -EINTR;
    for (int i = 0; i < KDEV_SLOTS; ++i)
        if (slots[i].fops && slots[i].minor == minor)
            fops = slots[i].fops;
    /* Released before the driver's own open runs, so a slow open does not hold up the table. */
    kp_up(&table_sem);
    if (!fops)
        return -1;
    /* From here on, calls on this file go straight to the driver and no longer through kdev_fops. */
    file->f_op = fops;
    return fops->open ? fops->open(inode, file) : 0;
}

static const struct kp_file_operations kdev_fops = {
    .open = kdev_open,
};

int KDEV_init(void)
{
    int r = kp_register_chrdev(KDEV_MAJOR, "cdi", &kdev_fops);
    if (r < 0) {
        kp_printk(KP_LOG_ERR, "KDEV: cannot register major %d: %d\n", KDEV_MAJOR, r);
        return r;
    }
    cdi_class = kp_class_create("cdi");
    if (!cdi_class) {
        kp_printk(KP_LOG_ERR, "KDEV: cannot create class cdi\n");
        kp_unregister_chrdev(KDEV_MAJOR, "cdi");
        return -ENOMEM;
    }
    for (int i = 0; i < KDEV_SLOTS; ++i) {
        kp_memset(&slots[i], 0, sizeof slots[i]);
        slots[i].minor = (unsigned)i + 1;
    }
    kp_sema_init(&table_sem, 1);
    return 0;
}

void KDEV_exit(void)
{
    /* Null when KDEV_init failed or the exit has already run, so there is nothing to take down. */
    if (!cdi_class)
        return;
    for (int i = 0; i < KDEV_SLOTS; ++i) {
        if (slots[i].device)
            kp_device_destroy(cdi_class, KDEV_MAJOR, slots[i].minor);
        slots[i].device = NULL;
        slots[i].fops = NULL;
        slots[i].name[0] = '\0';
    }
    kp_class_destroy(cdi_class);
    cdi_class = NULL;
    kp_unregister_chrdev(KDEV_MAJOR, "cdi");
}

u32 KDEV_registerDevice(const struct kp_file_operations* fops, const char* name)
{
    struct kdev_slot* free_slot = NULL;
    if (!fops || !name || !cdi_class)
        return 0;
    if (kp_down_interruptible(&table_sem) != 0)
        return 0;
    for (int i = 0; i < KDEV_SLOTS; ++i) {
        /* The search goes on past the first free slot, because the same operations may sit in a
           later one. */
        if (slots[i].fops == fops) {
            kp_up(&table_sem);
            return 0;
        }
        if (!free_slot && !slots[i].fops)
            free_slot = &slots[i];
    }
    if (!free_slot) {
        kp_up(&table_sem);
        kp_printk(KP_LOG_ERR, "KDEV: no free slot for %s\n", name);
        return 0;
    }
    kp_strlcpy(free_slot->name, name, sizeof free_slot->name);
    /* The node appears before fops is set, but an early open waits in kdev_open for table_sem and
       then finds the slot complete. */
    free_slot->device = kp_device_create(cdi_class, KDEV_MAJOR, free_slot->minor, free_slot->name);
    if (!free_slot->device) {
        /* A handle for a node that does not exist would open nothing. */
        kp_printk(KP_LOG_ERR, "KDEV: cannot create node %s\n", name);
        free_slot->name[0] = '\0';
        kp_up(&table_sem);
        return 0;
    }
    free_slot->fops = fops;
    /* The first slot gives 0x110001. The major in the upper half keeps a handle from being 0,
       which is the failure value. */
    const u32 handle = ((u32)KDEV_MAJOR << 16) | free_slot->minor;
    kp_up(&table_sem);
    return handle;
}

int KDEV_unregisterDevice(u32 handle)
{
    const unsigned minor = handle & 0xFFFFu;
    if ((handle >> 16) != KDEV_MAJOR || !cdi_class)
        return -1;
    /* When interrupted, the device is still registered and the caller has to try again. */
    if (kp_down_interruptible(&table_sem) != 0)
        return -EINTR;
    for (int i = 0; i < KDEV_SLOTS; ++i) {
        if (slots[i].fops && slots[i].minor == minor) {
            kp_device_destroy(cdi_class, KDEV_MAJOR, minor);
            slots[i].device = NULL;
            slots[i].fops = NULL;
            slots[i].name[0] = '\0';
            kp_up(&table_sem);
            return 0;
        }
    }
    kp_up(&table_sem);
    return -1;
}
