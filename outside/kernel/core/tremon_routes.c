/* The core's side of the board's classes: each node's calls decoded and
 * passed to the class's operation table. */

#include "tremon_core.h"
#include "tremon_classes.h"
#include "tremon_routes.h"

#include "cdi/cdi_power.h"
#include "cdi/cdi_rf4ce.h"
#include "cdi/cdi_temperature.h"
#include "cdi/cdi_userinput.h"

#define ROUTE_NAME_MAX 64
/* Key words, not bytes. It also limits what one read or one batch request can return. */
#define KEY_STAGE 32
#define DAC_EVENT_LOG 64

/* ---- front-panel indicator ---- */

static int fp_open(const void* table, unsigned unit, struct kp_file* file)
{
    const struct fpindicator_ops* ops = table;
    (void)file;
    /* Throughout these routes the table comes from the class the router was installed for, which
       is what makes this conversion valid. An operation the board left out counts as success for
       open and close and as an error for the calls that should do something. */
    return ops->open ? ops->open(unit) : 0;
}

static int fp_release(const void* table, unsigned unit, struct kp_file* file)
{
    const struct fpindicator_ops* ops = table;
    (void)file;
    return ops->close ? ops->close(unit) : 0;
}

static long fp_ioctl(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg)
{
    const struct fpindicator_ops* ops = table;
    (void)file;
    /* The command and its argument go to the board undecoded, so any copy to or from the caller is
       the board's work. */
    return ops->ioctl ? ops->ioctl(unit, cmd, arg) : -ENOTTY;
}

static const struct tremon_node_router fp_router = {
    .node = "vaz/fpindicator",
    .units = 1,
    .open = fp_open,
    .release = fp_release,
    .ioctl = fp_ioctl,
};

/* ---- keypad: key words staged here between the board's buffer and the
 * reader, so that poll can tell without taking them ---- */

static struct {
    struct kp_mutex lock;
    struct kp_waitq readers;
    /* The oldest word is at index 0; entries from count on are stale. */
    u32 staged[KEY_STAGE];
    u32 count;
    /* Set by the board's callback and cleared by key_read before it looks; it says that looking
       again is worthwhile, not that a word is certainly there. */
    int signalled;
} keys;

/* The flag is set before the wake-up, so a reader that wakes finds its condition true. The
   callback takes no mutex and leaves the words in the board's buffer for keys_fill to fetch. */
static void keys_ready(void* user_data, u32 value)
{
    (void)user_data;
    (void)value;
    keys.signalled = 1;
    kp_wake_up(&keys.readers);
}

static bool keys_signalled(void* arg)
{
    (void)arg;
    return keys.signalled != 0;
}

/* With keys.lock held. */
static void keys_fill(const struct keypad_ops* ops, unsigned unit)
{
    /* Asks the board only for what still fits: with 30 words staged, for 2 more. A failed call, or
       a count larger than the room offered, adds nothing. */
    u32 got = 0;
    if (keys.count < KEY_STAGE && ops->get_data &&
        ops->get_data(unit, keys.staged + keys.count, KEY_STAGE - keys.count, &got) == 0 &&
        got <= KEY_STAGE - keys.count)
        keys.count += got;
}

/* With keys.lock held: up to max words handed out. */
static u32 keys_take(u32* out, u32 max)
{
    const u32 n = max < keys.count ? max : keys.count;
    kp_memcpy(out, keys.staged, n * sizeof(u32));
    /* Moves the rest to the front. With 5 words staged and 2 taken, words 2 to 4 move to 0 to 2
       and count becomes 3. Going upwards is what makes the overlapping move correct. */
    for (u32 i = n; i < keys.count; ++i)
        keys.staged[i - n] = keys.staged[i];
    keys.count -= n;
    return n;
}

static int key_open(const void* table, unsigned unit, struct kp_file* file)
{
    const struct keypad_ops* ops = table;
    (void)file;
    const int r = ops->open ? ops->open(unit) : 0;
    if (r != 0)
        return r;
    kp_mutex_lock(&keys.lock);
    /* Words staged for an earlier opening are dropped. This comes before the callback is
       registered, so a key reported from then on is not wiped out again. */
    keys.count = 0;
    keys.signalled = 0;
    kp_mutex_unlock(&keys.lock);
    if (ops->register_event_callback)
        ops->register_event_callback(unit, keys_ready, NULL, 0);
    return 0;
}

static int key_release(const void* table, unsigned unit, struct kp_file* file)
{
    const struct keypad_ops* ops = table;
    (void)file;
    return ops->release ? ops->release(unit) : 0;
}

/* Blocks until there is at least one key word, then returns whole words only, possibly fewer than
   asked for. The words are taken under the lock but copied to the caller after it is released,
   because that copy may sleep. */
static kp_ssize_t key_read(const void* table, unsigned unit, struct kp_file* file, char __user* buf, size_t count,
                           kp_loff_t* pos)
{
    const struct keypad_ops* ops = table;
    u32 words[KEY_STAGE];
    (void)file;
    (void)pos;
    if (count < sizeof(u32))
        return -EINVAL;
    /* A count of 10 gives 2 words, so 8 bytes are returned; a count of 200 gives 50, cut to the 32
       that can be staged. */
    u32 want = (u32)(count / sizeof(u32));
    if (want > KEY_STAGE)
        want = KEY_STAGE;
    for (;;) {
        kp_mutex_lock(&keys.lock);
        keys.signalled = 0;   /* before looking, so that a key arriving now wakes the wait below */
        keys_fill(ops, unit);
        const u32 n = keys_take(words, want);
        kp_mutex_unlock(&keys.lock);
        if (n > 0) {
            if (kp_copy_to_user(buf, words, n * sizeof(u32)))
                return -EFAULT;
            return (kp_ssize_t)(n * sizeof(u32));
        }
        /* A wake-up does not promise a word, since another reader may have taken it, so the loop
           looks again. An interrupted wait ends the read with its negative code. */
        const long w = kp_wait_event(&keys.readers, keys_signalled, NULL, -1, KP_WAIT_INTERRUPTIBLE);
        if (w < 0)
            return w;
    }
}

static unsigned key_poll(const void* table, unsigned unit, struct kp_file* file, struct kp_poll_table* wait)
{
    const struct keypad_ops* ops = table;
    /* The poller joins the queue before the words are counted; the other way round, a key arriving
       between the two steps would wake nobody. */
    kp_poll_wait(file, &keys.readers, wait);
    kp_mutex_lock(&keys.lock);
    /* Fetched words stay staged, so a later key_read or batch request still gets them. */
    keys_fill(ops, unit);
    const unsigned mask = keys.count > 0 ? (KP_POLLIN | KP_POLLRDNORM) : 0;
    kp_mutex_unlock(&keys.lock);
    return mask;
}

static long key_ioctl(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg)
{
    const struct keypad_ops* ops = table;
    void __user* user = (void __user*)arg;
    (void)file;
    switch (cmd) {
    case USER_INPUT_CONFIGURE: {
        u32 mode = 0;
        if (kp_copy_from_user(&mode, user, sizeof mode))
            return -EFAULT;
        /* Key words are the only mode this board speaks. */
        return mode == USER_INPUT_MODE_KEY_WORDS ? 0 : -EINVAL;
    }
    case USER_INPUT_GET_FP_BUTTON_STATUS: {
        u32 mask = 0;
        /* Answered by the board directly; the staged key words play no part. */
        const int r = ops->get_key_mask ? ops->get_key_mask(unit, &mask) : -ENOTTY;
        if (r != 0)
            return r;
        return kp_copy_to_user(user, &mask, sizeof mask) ? -EFAULT : 0;
    }
    /* The counterpart of key_read that does not wait: with no key words it succeeds with a count
       of 0. The caller's count is the room in its array, and the same field returns the number
       filled in. */
    case USER_INPUT_GET_KEY_EVENTS: {
        UserInputKeyEvents_cdi batch;
        u32 words[KEY_STAGE];
        if (kp_copy_from_user(&batch, user, sizeof batch))
            return -EFAULT;
        /* Limits the words to the local array: a count of 100 is treated as 32. */
        const u32 want = batch.count < KEY_STAGE ? batch.count : KEY_STAGE;
        kp_mutex_lock(&keys.lock);
        keys_fill(ops, unit);
        const u32 n = keys_take(words, want);
        kp_mutex_unlock(&keys.lock);
        for (u32 i = 0; i < n; ++i) {
            const UserInputKeyEvent_cdi event = {words[i], 0};
            /* batch is a local copy, but its events pointer still leads to the caller's array, so
               each event needs its own copy to user space. */
            if (kp_copy_to_user(&batch.events[i], &event, sizeof event))
                return -EFAULT;
        }
        batch.count = n;
        return kp_copy_to_user(user, &batch, sizeof batch) ? -EFAULT : 0;
    }
    default:
        return -ENOTTY;
    }
}

static const struct tremon_node_router key_router = {
    .node = "vaz/userinputfp",
    .units = 1,
    .open = key_open,
    .release = key_release,
    .read = key_read,
    .ioctl = key_ioctl,
    .poll = key_poll,
};

/* ---- NVRAM ---- */

static int nv_open(const void* table, unsigned unit, struct kp_file* file)
{
    const struct nvram_ops* ops = table;
    /* The one operation here that is handed the open file; the other NVRAM calls identify
       themselves to the board by unit alone. */
    return ops->open ? ops->open(unit, file) : 0;
}

static int nv_release(const void* table, unsigned unit, struct kp_file* file)
{
    const struct nvram_ops* ops = table;
    (void)file;
    return ops->close ? ops->close(unit) : 0;
}

static kp_ssize_t nv_read(const void* table, unsigned unit, struct kp_file* file, char __user* buf, size_t count,
                          kp_loff_t* pos)
{
    const struct nvram_ops* ops = table;
    (void)file;
    (void)pos;   /* the board keeps the position */
    return ops->read ? ops->read(unit, buf, count) : -EINVAL;
}

static kp_ssize_t nv_write(const void* table, unsigned unit, struct kp_file* file, const char __user* buf,
                           size_t count, kp_loff_t* pos)
{
    const struct nvram_ops* ops = table;
    (void)file;
    (void)pos;
    return ops->write ? ops->write(unit, buf, count) : -EINVAL;
}

static kp_loff_t nv_llseek(const void* table, unsigned unit, struct kp_file* file, kp_loff_t offset, int whence)
{
    const struct nvram_ops* ops = table;
    (void)file;
    /* Seeking moves the board's position for the unit, the one nv_read and nv_write go on from, so
       the file's own position is not used. */
    return ops->seek ? ops->seek(unit, offset, whence) : -ESPIPE;
}

static long nv_ioctl(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg)
{
    const struct nvram_ops* ops = table;
    void __user* user = (void __user*)arg;
    (void)file;
    switch (cmd) {
    case NVRAM_BOOT_SECTORS_PROTECT:
        return ops->set_boot_sectors_protect ? ops->set_boot_sectors_protect(unit) : -ENOTTY;
    case NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE: {
        u32 state = 0;
        /* The state goes to the caller only when the board succeeded; on an error the caller's
           memory is left alone. */
        const int r = ops->get_boot_sectors_protect_status ? ops->get_boot_sectors_protect_status(unit, &state)
                                                           : -ENOTTY;
        if (r != 0)
            return r;
        return kp_copy_to_user(user, &state, sizeof state) ? -EFAULT : 0;
    }
    case NVRAM_GET_MFR_CHIP_INFO: {
        /* Two words returned as one block: the board fills the first and second through separate
           pointers. */
        u32 info[2] = {0, 0};
        const int r = ops->get_chip_info ? ops->get_chip_info(unit, &info[0], &info[1]) : -ENOTTY;
        if (r != 0)
            return r;
        return kp_copy_to_user(user, info, sizeof info) ? -EFAULT : 0;
    }
    default:
        return -ENOTTY;
    }
}

/* With two units the name is a format, and each node passes its own unit number to the calls
   above. */
static const struct tremon_node_router nv_router = {
    .node = "vaz/nvram%u",
    .units = 2,
    .open = nv_open,
    .release = nv_release,
    .read = nv_read,
    .write = nv_write,
    .ioctl = nv_ioctl,
    .llseek = nv_llseek,
};

/* ---- temperature sensors ---- */

static int temp_open(const void* table, unsigned unit, struct kp_file* file)
{
    const struct temperaturesensor_ops* ops = table;
    (void)file;
    return ops->open ? ops->open(unit) : 0;
}

static int temp_release(const void* table, unsigned unit, struct kp_file* file)
{
    const struct temperaturesensor_ops* ops = table;
    (void)file;
    return ops->close ? ops->close(unit) : 0;
}

static long temp_ioctl(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg)
{
    const struct temperaturesensor_ops* ops = table;
    void __user* user = (void __user*)arg;
    (void)file;
    switch (cmd) {
    case TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS:
        return 0;   /* the board raises no temperature events */
    case TEMPERATURE_SENSORS_GET_EVENTS: {
        const u32 none = 0;
        /* A NULL argument is accepted here and simply gets no count; with a pointer, the caller
           reads that there are 0 events. */
        return user && kp_copy_to_user(user, &none, sizeof none) ? -EFAULT : 0;
    }
    case TEMPERATURE_SENSORS_GET_CAPS: {
        u32 mask = 0;
        const int r = ops->get_caps ? ops->get_caps(unit, &mask) : -ENOTTY;
        if (r != 0)
            return r;
        return kp_copy_to_user(user, &mask, sizeof mask) ? -EFAULT : 0;
    }
    case TEMPERATURE_SENSORS_GET_TEMPERATURE: {
        TemperatureSensorReading_cdi reading;
        s32 value = 0;
        if (kp_copy_from_user(&reading, user, sizeof reading))
            return -EFAULT;
        const int r = ops->get_temperature ? ops->get_temperature(unit, reading.sensor, &value) : -ENOTTY;
        /* The signed value travels in an unsigned field: -5 is stored as 0xFFFFFFFB and becomes -5
           again when read as signed. The reading is copied back even when the board failed, so the
           caller must go by the result, not by the value. */
        reading.temperature = (u32)value;
        if (kp_copy_to_user(user, &reading, sizeof reading))
            return -EFAULT;
        return r;
    }
    case TEMPERATURE_SENSORS_GET_RANGE: {
        TemperatureSensorRange_cdi range;
        s32 low = 0, high = 0;
        if (kp_copy_from_user(&range, user, sizeof range))
            return -EFAULT;
        /* Like the temperature request, this one writes the structure back in either case and then
           returns the board's result. */
        const int r = ops->get_range ? ops->get_range(unit, range.sensor, &low, &high) : -ENOTTY;
        range.low = (u32)low;
        range.high = (u32)high;
        if (kp_copy_to_user(user, &range, sizeof range))
            return -EFAULT;
        return r;
    }
    case TEMPERATURE_SENSORS_GET_LIMITS: {
        /* Copied in first, because the board gets the whole structure to work on; it goes back to
           the caller only on success. */
        struct temperature_limits limits;
        if (kp_copy_from_user(&limits, user, sizeof limits))
            return -EFAULT;
        const int r = ops->get_limits ? ops->get_limits(unit, &limits) : -ENOTTY;
        if (r != 0)
            return r;
        return kp_copy_to_user(user, &limits, sizeof limits) ? -EFAULT : 0;
    }
    default:
        return -ENOTTY;
    }
}

static const struct tremon_node_router temp_router = {
    .node = "vaz/temperaturesensors",
    .units = 1,
    .open = temp_open,
    .release = temp_release,
    .ioctl = temp_ioctl,
};

/* ---- power ---- */

static struct {
    struct kp_mutex lock;
    /* The last mode accepted through POWER_SET_MODE, 0 before the first. The board itself is not
       asked for it. */
    u32 mode;
    char value[ROUTE_NAME_MAX];   /* the text the last property request handed out */
} power;

static int power_open(const void* table, unsigned unit, struct kp_file* file)
{
    const struct power_ops* ops = table;
    (void)file;
    return ops->open ? ops->open(unit) : 0;
}

static int power_release(const void* table, unsigned unit, struct kp_file* file)
{
    const struct power_ops* ops = table;
    (void)file;
    return ops->close ? ops->close(unit) : 0;
}

/* A name from the caller, a byte at a time so that nothing past its end is
 * touched: 0, -EFAULT, or -EINVAL when it is longer than the room. */
static int name_from_user(char* name, size_t room, const char __user* from)
{
    /* The terminating zero has to fit as well, so with 64 bytes of room the longest name has 63
       characters. When the result is not 0, name may lack its terminator and must not be used as
       text. */
    for (size_t i = 0; i < room; ++i) {
        if (kp_copy_from_user(&name[i], from + i, 1))
            return -EFAULT;
        if (name[i] == '\0')
            return 0;
    }
    return -EINVAL;
}

static long power_ioctl(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg)
{
    const struct power_ops* ops = table;
    void __user* user = (void __user*)arg;
    (void)file;
    switch (cmd) {
    case POWER_SET_MODE: {
        u32 mode = 0;
        if (kp_copy_from_user(&mode, user, sizeof mode))
            return -EFAULT;
        /* A board without this operation accepts any mode, and the mode is still remembered. After
           a refusal POWER_GET_MODE goes on giving the previous one. */
        const int r = ops->set_power_state ? ops->set_power_state(unit, mode) : 0;
        if (r == 0) {
            kp_mutex_lock(&power.lock);
            power.mode = mode;
            kp_mutex_unlock(&power.lock);
        }
        return r;
    }
    case POWER_GET_MODE: {
        kp_mutex_lock(&power.lock);
        const u32 mode = power.mode;
        kp_mutex_unlock(&power.lock);
        return kp_copy_to_user(user, &mode, sizeof mode) ? -EFAULT : 0;
    }
    case POWER_GET_PROPERTY: {
        PowerProperty_cdi property;
        char name[ROUTE_NAME_MAX];
        if (kp_copy_from_user(&property, user, sizeof property) || !property.name)
            return -EFAULT;
        const int r = name_from_user(name, sizeof name, property.name);
        if (r != 0)
            return r;
        kp_mutex_lock(&power.lock);
        const char* text = ops->get_property ? ops->get_property(unit, name) : "";
        /* The board's text is copied while the lock is held, since the next request replaces it.
           Text that is too long is cut, and a NULL answer or an absent operation gives an empty
           text. */
        kp_strlcpy(power.value, text ? text : "", sizeof power.value);
        property.value = power.value;
        kp_mutex_unlock(&power.lock);
        return kp_copy_to_user(user, &property, sizeof property) ? -EFAULT : 0;
    }
    default:
        return -ENOTTY;
    }
}

static const struct tremon_node_router power_router = {
    .node = "vaz/power",
    .units = 1,
    .open = power_open,
    .release = power_release,
    .ioctl = power_ioctl,
};

/* ---- RF4CE: the control node's events and both nodes' data wake the
 * node's pollers ---- */

/* The board's callbacks set the flags on its own thread while a poller
 * reads them: the lock keeps each change whole. */
static struct kp_spinlock rf4ce_flags_lock;

/* Slot 0 belongs to the control node and slot 1 to the key node, so each node's pollers wait on a
   queue of their own. */
static struct {
    struct kp_waitq waiters;
    u32 pending;   /* what the board last said, for poll; under rf4ce_flags_lock */
    int data;      /* under rf4ce_flags_lock */
} rf4ce_nodes[2];

static void rf4ce_set_pending(unsigned slot, u32 pending)
{
    unsigned long flags = kp_spin_lock_irqsave(&rf4ce_flags_lock);
    rf4ce_nodes[slot].pending = pending;
    kp_spin_unlock_irqrestore(&rf4ce_flags_lock, flags);
}

static void rf4ce_set_data(unsigned slot, int data)
{
    unsigned long flags = kp_spin_lock_irqsave(&rf4ce_flags_lock);
    rf4ce_nodes[slot].data = data;
    kp_spin_unlock_irqrestore(&rf4ce_flags_lock, flags);
}

/* Tells the nodes apart by their table, as both share the same router functions. The lookup takes
   the core's mutex, so it may sleep and must not run under a spinlock; the board's callbacks use
   fixed slot numbers instead. */
static unsigned rf4ce_slot(const void* table)
{
    return table == tremon_core_implementor(CDI_CLASS_RF4CE_KEYS) ? 1 : 0;
}

/* Events belong to the control node, so this fills slot 0 whichever node registered it. The new
   value replaces the old one, and the wake-up follows the change so that a woken poller sees it. */
static void rf4ce_event_ready(unsigned unit, u32 pending)
{
    (void)unit;
    rf4ce_set_pending(0, pending);
    kp_wake_up(&rf4ce_nodes[0].waiters);
}

static void rf4ce_control_data_ready(unsigned unit)
{
    (void)unit;
    rf4ce_set_data(0, 1);
    kp_wake_up(&rf4ce_nodes[0].waiters);
}

static void rf4ce_key_data_ready(unsigned unit)
{
    (void)unit;
    rf4ce_set_data(1, 1);
    kp_wake_up(&rf4ce_nodes[1].waiters);
}

static int rf4ce_open(const void* table, unsigned unit, struct kp_file* file)
{
    const struct rf4ce_ops* ops = table;
    const unsigned slot = rf4ce_slot(table);
    /* The board is shown only the read and write bits of the file's mode. */
    const int r = ops->open ? ops->open(unit, file->f_mode & (KP_FMODE_READ | KP_FMODE_WRITE)) : 0;
    if (r != 0)
        return r;
    /* Cleared before the callbacks are registered, so an event reported straight after
       registration is kept. */
    rf4ce_set_pending(slot, 0);
    rf4ce_set_data(slot, 0);
    if (ops->register_event_ready)
        ops->register_event_ready(unit, rf4ce_event_ready);
    if (ops->register_data_ready)
        ops->register_data_ready(unit, slot ? rf4ce_key_data_ready : rf4ce_control_data_ready);
    return 0;
}

static int rf4ce_release(const void* table, unsigned unit, struct kp_file* file)
{
    const struct rf4ce_ops* ops = table;
    (void)file;
    return ops->release ? ops->release(unit) : 0;
}

static kp_ssize_t rf4ce_read(const void* table, unsigned unit, struct kp_file* file, char __user* buf,
                             size_t count, kp_loff_t* pos)
{
    const struct rf4ce_ops* ops = table;
    (void)file;
    (void)pos;
    rf4ce_set_data(rf4ce_slot(table), 0);
    return ops->read ? ops->read(unit, buf, count) : -EINVAL;
}

static long rf4ce_ioctl(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg)
{
    const struct rf4ce_ops* ops = table;
    (void)file;
    /* Only the control node has its events answered here; on the key node the same command goes to
       the board's ioctl like any other. */
    if (cmd == RF4CE_CTRL_GET_EVENTS && rf4ce_slot(table) == 0) {
        if (!ops->get_events)
            return -ENOTTY;
        const long events = ops->get_events(unit);
        /* A negative result is an error code and leaves the pending word as it was, so poll still
           reports it. */
        if (events < 0)
            return events;
        const u32 word = (u32)events;
        /* The events have been fetched, so poll stops reporting KP_POLLPRI until the board
           announces a non-zero word again. */
        rf4ce_set_pending(0, 0);
        return kp_copy_to_user((void __user*)arg, &word, sizeof word) ? -EFAULT : 0;
    }
    return ops->ioctl ? ops->ioctl(unit, cmd, arg) : -ENOTTY;
}

/* Combines two sources: whether data can be read is asked of the board at each call, while events
   come from the word its callback last stored. Data gives KP_POLLIN, events give KP_POLLPRI, and
   both can be set together. */
static unsigned rf4ce_poll(const void* table, unsigned unit, struct kp_file* file, struct kp_poll_table* wait)
{
    const struct rf4ce_ops* ops = table;
    const unsigned slot = rf4ce_slot(table);
    /* Joins the queue before looking, so that a change between the two steps still wakes the
       poller. */
    kp_poll_wait(file, &rf4ce_nodes[slot].waiters, wait);
    unsigned mask = 0;
    if (ops->is_data_available && ops->is_data_available(unit) > 0)
        mask |= KP_POLLIN | KP_POLLRDNORM;
    /* The lock covers only the look at the pending word; the board is asked before it is taken. */
    unsigned long flags = kp_spin_lock_irqsave(&rf4ce_flags_lock);
    if (rf4ce_nodes[slot].pending)
        mask |= KP_POLLPRI;
    kp_spin_unlock_irqrestore(&rf4ce_flags_lock, flags);
    return mask;
}

static const struct tremon_node_router rf4ce_control_router = {
    .node = "vaz/rf4ce/control",
    .units = 1,
    .open = rf4ce_open,
    .release = rf4ce_release,
    .read = rf4ce_read,
    .ioctl = rf4ce_ioctl,
    .poll = rf4ce_poll,
};

static const struct tremon_node_router rf4ce_key_router = {
    .node = "vaz/rf4ce/zrcinput",
    .units = 1,
    .open = rf4ce_open,
    .release = rf4ce_release,
    .read = rf4ce_read,
    .ioctl = rf4ce_ioctl,
    .poll = rf4ce_poll,
};

/* ---- DAC detection: the core's listener ---- */

static struct {
    struct kp_spinlock lock;
    u32 events[DAC_EVENT_LOG];
    int count;
} dac;

static void dac_event(u32 value, u32 event)
{
    (void)value;
    unsigned long flags = kp_spin_lock_irqsave(&dac.lock);
    /* The log keeps the first 64 events and drops later ones until it is cleared; it does not wrap
       round. */
    if (dac.count < DAC_EVENT_LOG)
        dac.events[dac.count++] = event;
    kp_spin_unlock_irqrestore(&dac.lock, flags);
}

void tremon_core_listen_dac(void)
{
    /* Needs the board's DAC table to be set already; without one, or without its register call,
       nothing is listened to and no error is given. */
    const struct dacdetect_ops* ops = tremon_core_implementor(CDI_CLASS_DACDETECT);
    if (ops && ops->register_event_callback)
        ops->register_event_callback(dac_event, 0);
}

/* Copies the oldest events, at most max of them, and leaves the log as it is, so a second call
   gives them again. */
int tremon_core_dac_events(u32* events, int max)
{
    unsigned long flags = kp_spin_lock_irqsave(&dac.lock);
    const int n = max < dac.count ? max : dac.count;
    for (int i = 0; i < n; ++i)
        events[i] = dac.events[i];
    kp_spin_unlock_irqrestore(&dac.lock, flags);
    return n;
}

void tremon_core_clear_dac_events(void)
{
    unsigned long flags = kp_spin_lock_irqsave(&dac.lock);
    dac.count = 0;
    kp_spin_unlock_irqrestore(&dac.lock, flags);
}

void tremon_core_install_routes(void)
{
    /* The log starts empty on each load. The classes for DAC detection, CPU reset and self test
       get no router here, so sync_nodes makes no device node for them. */
    tremon_core_clear_dac_events();
    tremon_core_route(CDI_CLASS_FPINDICATOR, &fp_router);
    tremon_core_route(CDI_CLASS_KEYPAD, &key_router);
    tremon_core_route(CDI_CLASS_NVRAM, &nv_router);
    tremon_core_route(CDI_CLASS_TEMPERATURESENSOR, &temp_router);
    tremon_core_route(CDI_CLASS_POWER, &power_router);
    tremon_core_route(CDI_CLASS_RF4CE_CONTROL, &rf4ce_control_router);
    tremon_core_route(CDI_CLASS_RF4CE_KEYS, &rf4ce_key_router);
}
