/* RF4CE key input: remote-control profile commands and keys carried in
 * vendor frames become key records, one held key per remote, with the
 * auto-repeat made here on the stack's scheduler. */

#include "oem_rf4ce.h"

#include "rf4ce_stack.h"

#include "cdi/cdi_rf4ce.h"

/* Remote commands enter through rf4ce_keys_zrc and rf4ce_keys_vendor_frame, are turned into key
   codes, and pass through cooked, which compares them with the slot of that remote to decide which
   records to queue. Raw mode bypasses cooked and the code tables and writes larger records with
   queue_raw. While a slot is active, repeat_tick adds repeat records from it. Records wait in the
   rf4ce.keys ring until keys_read drains them in 6-byte steps. Nothing is queued before a
   data_ready callback is registered and the configure ioctl has run, and closing the node makes a
   new configure necessary. */
#define KEY_RECORD 6
#define RAW_RECORD 18
#define KEY_QUEUE_MAX 64   /* one more is still taken */
#define KEY_MODE_RAW 1
#define KEY_MODE_COOKED 2
#define REPEAT_MIN 50
#define REPEAT_MAX 200
#define REPEAT_DEFAULT 100
#define STATE_OTHER 0
#define STATE_RELEASED 1
#define STATE_PRESSED 2
#define STATE_REPEATED 3
#define VENDOR_KEYS_MAX 4
#define CODE_UNKNOWN 0xE011

/* One remote's key state. The flag active decides whether repeat_tick sends repeats, while state
   decides whether cooked sees a key as held; with auto-repeat off a key can be held with active at
   0. */
struct key_slot {
    int active;
    u16 index;
    /* Holds a translated key code in cooked mode but the untranslated command byte in raw mode. */
    u16 code;
    u16 state;
};

static struct {
    struct kp_spinlock lock;
    u32 key_mode;
    u32 auto_repeat;
    u32 interval;
    /* Set by the configure ioctl and cleared on release; while 0, new records are dropped and
       keys_read returns -1. */
    int configured;
    rf4ce_data_ready_fn data_ready;
    /* Records written by queue_record and not yet read, compared with KEY_QUEUE_MAX before another
       is taken. */
    u32 queued;
    struct key_slot slots[RF4CE_PAIRINGS];
    /* Nonzero while a repeat_tick event is pending, so that only one chain of events runs for all
       remotes. */
    int repeating;
    unsigned next_slot;
} keys;

/* Indexed by command byte. Several commands may share a key, as 0x01, 0x05 and 0x07 all give
   0xE100, and an entry left at zero means the command has no key. */
static const u16 zrc_codes[0x80] = {
    [0x00] = 0xE001, [0x01] = 0xE100, [0x02] = 0xE101, [0x03] = 0xE102, [0x04] = 0xE103, [0x05] = 0xE100,
    [0x06] = 0xE101, [0x07] = 0xE100, [0x08] = 0xE101, [0x09] = 0xE503, [0x0A] = 0xE503, [0x0B] = 0xE501,
    [0x0C] = 0xE503, [0x0D] = 0xE502, [0x20] = 0xE300, [0x21] = 0xE301, [0x22] = 0xE302, [0x23] = 0xE303,
    [0x24] = 0xE304, [0x25] = 0xE305, [0x26] = 0xE306, [0x27] = 0xE307, [0x28] = 0xE308, [0x29] = 0xE309,
    [0x2A] = 0xE506, [0x2B] = 0xE505, [0x2C] = 0xE002, [0x30] = 0xE006, [0x31] = 0xE007, [0x32] = 0xE504,
    [0x35] = 0xE00E, [0x36] = 0xE009, [0x37] = 0xE006, [0x38] = 0xE007, [0x40] = 0xE014, [0x41] = 0xE003,
    [0x42] = 0xE004, [0x43] = 0xE005, [0x44] = 0xE400, [0x45] = 0xE402, [0x46] = 0xE401, [0x47] = 0xE403,
    [0x48] = 0xE407, [0x49] = 0xE405, [0x4B] = 0xE408, [0x4C] = 0xE409, [0x4D] = 0xE402, [0x4E] = 0xE401,
    [0x53] = 0xE00B, [0x60] = 0xE400, [0x61] = 0xE401, [0x62] = 0xE403, [0x63] = 0xE401, [0x64] = 0xE402,
    [0x65] = 0xE005, [0x6C] = 0xE508, [0x6D] = 0xE507, [0x71] = 0xE526, [0x72] = 0xE200, [0x73] = 0xE524,
    [0x74] = 0xE525, [0x76] = 0xE008,
};

/* Codes past the table have no key of their own on this box. */
static u16 zrc_to_key(u8 command)
{
    /* The bound is tested first so that the table is not read past its end; gaps inside it, such
       as 0x0E, give the same unknown code. */
    if (command >= 0x80 || zrc_codes[command] == 0)
        return CODE_UNKNOWN;
    return zrc_codes[command];
}

struct vendor_code {
    u16 code;
    u16 key;
};
static const struct vendor_code page1[] = {
    {30, 0xEF02}, {31, 0xEF03}, {32, 0xEF04}, {33, 0xEF05}, {34, 0xEF06}, {35, 0xEF07}, {36, 0xEF08},
    {37, 0xEF09}, {38, 0xEF0A}, {39, 0xEF01}, {40, 0xEF0D}, {59, 0xE523},
};
static const struct vendor_code page2[] = {
    {64, 0xEF0B},  {96, 0xE521},  {137, 0xE605}, {141, 0xE520}, {178, 0xE529}, {179, 0xE52A}, {180, 0xE52B},
    {181, 0xE52C}, {188, 0xE52D}, {205, 0xE527}, {368, 0xE506}, {369, 0xEF0C}, {554, 0xE522},
};

/* Returns the key as a non-negative int, so -1 cannot be confused with a 16-bit key value. */
static int vendor_lookup(const struct vendor_code* table, unsigned n, u16 code)
{
    for (unsigned i = 0; i < n; ++i)
        if (table[i].code == code)
            return table[i].key;
    return -1;
}

/* Decodes a 4-byte header followed by 2-byte key entries and returns the number of keys. One bad
   entry rejects the whole frame with -1, and out may already be partly filled by then, so callers
   must go by the return value. */
int UAPI_getKeyCodesFromVendorFrame(const u8* payload, u32 length, struct rf4ce_vendor_key* out, u32 max)
{
    if (!payload || !out || max == 0 || length < 6 || length > 2 * (max + 3))
        return -1;
    if (payload[0] != 0 || payload[2] != '!' || payload[3] != 'A')
        return -1;
    int n = 0;
    /* Testing at + 1 keeps both bytes of an entry inside the payload; an odd byte at the end is
       ignored. */
    for (u32 at = 4; at + 1 < length; at += 2) {
        const u8 control = payload[at + 1];
        const unsigned state = control >> 6;
        const unsigned page = (control >> 4) & 3;
        /* The control byte holds state in bits 7-6, page in bits 5-4 and the top four code bits
           below. Bytes 0x70 0x61 give state 1, page 2 and code 0x170, which is 368, so page2
           yields 0xE506. */
        const u16 code = (u16)(((control & 0x0F) << 8) | payload[at]);
        if (state > 2)
            return -1;
        int key = -1;
        if (page == 1)
            key = vendor_lookup(page1, KP_ARRAY_SIZE(page1), code);
        else if (page == 2)
            key = vendor_lookup(page2, KP_ARRAY_SIZE(page2), code);
        /* The length check lets through one entry more than max, so this test is what protects
           out: with max 4, a 14-byte frame holds five entries and is refused at the fifth. */
        if (key < 0 || (u32)n >= max)
            return -1;
        out[n].code = (u16)key;
        /* Frame states 0, 1 and 2 become 1, 2 and 3, matching STATE_RELEASED, STATE_PRESSED and
           STATE_REPEATED. */
        out[n].state = (u8)(state + 1);
        ++n;
    }
    return n;
}

/* ---- queueing ---- */

static void queue_record(u16 index, u16 code, u16 state)
{
    rf4ce_data_ready_fn ready;
    unsigned long flags = kp_spin_lock_irqsave(&keys.lock);
    /* The callback is copied under the lock and called after it is dropped, so it does not run
       with the spinlock held and a later change of data_ready cannot turn it NULL midway. */
    ready = keys.data_ready;
    const int take = ready && keys.configured && keys.queued <= KEY_QUEUE_MAX;
    kp_spin_unlock_irqrestore(&keys.lock, flags);
    if (!take)
        return;
    const u16 record[3] = {index, code, state};
    /* The count goes up only after a complete write, and the reader is not notified of a record
       that did not fit. */
    if (bos_cbuf_write(rf4ce.keys, record, KEY_RECORD) != KEY_RECORD)
        return;
    flags = kp_spin_lock_irqsave(&keys.lock);
    ++keys.queued;
    kp_spin_unlock_irqrestore(&keys.lock, flags);
    ready(0);
}

static void queue_raw(u16 index, u8 action, u8 command)
{
    unsigned long flags = kp_spin_lock_irqsave(&keys.lock);
    const int take = keys.data_ready && keys.configured && keys.queued <= KEY_QUEUE_MAX;
    kp_spin_unlock_irqrestore(&keys.lock, flags);
    if (!take)
        return;
    /* Bytes past the first six stay zero. The 18 bytes are three times KEY_RECORD, so keys_read
       takes one raw record in three steps. */
    u8 record[RAW_RECORD] = {0};
    kp_memcpy(record, &index, 2);
    record[2] = 3;
    record[3] = command;
    record[4] = action;
    record[5] = (u8)index;
    bos_cbuf_write(rf4ce.keys, record, sizeof record);
}

/* ---- auto-repeat ---- */

static int any_active(void)
{
    for (int i = 0; i < RF4CE_PAIRINGS; ++i)
        if (keys.slots[i].active)
            return 1;
    return 0;
}

/* Serves one slot per tick in round-robin order, then schedules itself again. When no slot is
   active it clears repeating and lets the chain end, so that start_repeat can begin a new one. */
static void repeat_tick(void)
{
    if (!any_active()) {
        keys.repeating = 0;
        return;
    }
    struct key_slot* slot = &keys.slots[keys.next_slot];
    keys.next_slot = (keys.next_slot + 1) % RF4CE_PAIRINGS;
    if (slot->active) {
        if (keys.key_mode == KEY_MODE_RAW)
            queue_raw(slot->index, GP_ZRC_ACTION_REPEATED, (u8)slot->code);
        else
            queue_record(slot->index, slot->code, STATE_REPEATED);
    }
    /* Dividing by the number of slots brings each slot round about once per interval, however many
       remotes hold a key. An interval of 100 gives ticks 100000 / RF4CE_PAIRINGS apart. */
    gpSched_ScheduleEvent(keys.interval * 1000u / RF4CE_PAIRINGS, repeat_tick);
}

/* Does nothing while the chain runs, since a second event would double the repeat rate. The first
   tick waits a full interval, which gives a short press time to be released without a repeat. */
static void start_repeat(void)
{
    if (keys.repeating)
        return;
    keys.repeating = 1;
    keys.next_slot = 0;
    gpSched_ScheduleEvent(keys.interval * 1000u, repeat_tick);
}

/* Callers clear their slot's active flag first; otherwise that slot would itself keep the chain
   alive. */
static void stop_repeat_if_idle(void)
{
    if (!any_active() && keys.repeating) {
        gpSched_UnscheduleEvent(repeat_tick);
        keys.repeating = 0;
    }
}

static void new_press(struct key_slot* slot, u16 index, u16 code)
{
    slot->state = STATE_PRESSED;
    slot->code = code;
    slot->index = index;
    queue_record(index, code, STATE_PRESSED);
    if (keys.auto_repeat) {
        slot->active = 1;
        start_repeat();
        /* Still counts as held in cooked, exactly like STATE_PRESSED. */
        slot->state = STATE_REPEATED;
    }
}

/* Applies one key event to the remote's slot. Since a slot holds one key, a press of another key
   first produces a release for the old one, so the reader sees each change as a release and press
   pair. */
static void cooked(u8 index, u16 code, u16 state)
{
    struct key_slot* slot = &keys.slots[index];
    const int held = slot->state == STATE_PRESSED || slot->state == STATE_REPEATED;
    switch (state) {
    case STATE_PRESSED:
        /* A second press of the held key gives another pressed record with auto-repeat on, and
           nothing with it off. */
        if (held && slot->code == code) {
            if (keys.auto_repeat) {
                queue_record(index, code, STATE_PRESSED);
                slot->active = 1;
                start_repeat();
                slot->state = STATE_REPEATED;
            }
            return;
        }
        if (held) {
            queue_record(index, slot->code, STATE_RELEASED);
            if (keys.auto_repeat) {
                slot->active = 0;
                stop_repeat_if_idle();
            }
        }
        new_press(slot, index, code);
        return;
    case STATE_RELEASED:
        /* A late release of a replaced key is ignored. Press A, press B, release A: the slot
           already holds B, and A's release was queued when B arrived, so B stays held. */
        if (held && slot->code != code)
            return;
        slot->state = STATE_RELEASED;
        slot->code = code;
        if (keys.auto_repeat) {
            slot->active = 0;
            stop_repeat_if_idle();
        }
        queue_record(index, code, STATE_RELEASED);
        return;
    /* The remote's own repeats queue nothing, because repeat_tick makes the repeat records. The
       code is still stored, and an active slot goes on repeating with it. */
    case STATE_REPEATED:
        slot->state = STATE_REPEATED;
        slot->code = code;
        return;
    default:
        slot->state = STATE_OTHER;
        slot->code = code;
        queue_record(index, code, STATE_OTHER);
        return;
    }
}

void rf4ce_keys_zrc(u8 index, u8 action, u8 command)
{
    if (index >= RF4CE_PAIRINGS)
        return;
    if (keys.key_mode == KEY_MODE_RAW) {
        struct key_slot* slot = &keys.slots[index];
        /* Repeats from the remote are dropped here too; repeat_tick generates them from the stored
           command. */
        if (action == GP_ZRC_ACTION_REPEATED)
            return;
        slot->index = index;
        slot->code = command;
        queue_raw(index, action, command);
        if (action == GP_ZRC_ACTION_PRESSED) {
            slot->active = 1;
            start_repeat();
        } else if (action == GP_ZRC_ACTION_RELEASED) {
            slot->active = 0;
            stop_repeat_if_idle();
        }
        return;
    }
    u16 state = STATE_OTHER;
    if (action == GP_ZRC_ACTION_PRESSED)
        state = STATE_PRESSED;
    else if (action == GP_ZRC_ACTION_REPEATED)
        state = STATE_REPEATED;
    else if (action == GP_ZRC_ACTION_RELEASED)
        state = STATE_RELEASED;
    /* A command without a key is not dropped but goes on as CODE_UNKNOWN. */
    cooked(index, zrc_to_key(command), state);
}

void rf4ce_keys_vendor_frame(u8 index, const u8* payload, u32 length)
{
    struct rf4ce_vendor_key found[VENDOR_KEYS_MAX];
    if (index >= RF4CE_PAIRINGS || keys.key_mode != KEY_MODE_COOKED)
        return;
    const int n = UAPI_getKeyCodesFromVendorFrame(payload, length, found, VENDOR_KEYS_MAX);
    /* A rejected frame gives n = -1 and the loop does not run. Keys are applied in frame order, so
       two different presses in one frame leave the second one held. */
    for (int i = 0; i < n; ++i)
        cooked(index, found[i].code, found[i].state);
}

/* ---- the node ---- */

void rf4ce_keys_flush(void)
{
    /* Emptying the ring and zeroing the count belong together, as a stale count would make
       queue_record refuse records too early. */
    bos_cbuf_flush(rf4ce.keys);
    unsigned long flags = kp_spin_lock_irqsave(&keys.lock);
    keys.queued = 0;
    kp_spin_unlock_irqrestore(&keys.lock, flags);
}

static void read_interval(void)
{
    u32 interval = 0;
    /* A failed read or a value outside 50 to 200 falls back to 100, which is written back so that
       the next start finds a usable value. */
    if (gpNvm_Read(RF4CE_NVM_BLOCK_REPEAT, sizeof interval, (u8*)&interval) != 0 || interval < REPEAT_MIN ||
        interval > REPEAT_MAX) {
        interval = REPEAT_DEFAULT;
        gpNvm_Write(RF4CE_NVM_BLOCK_REPEAT, sizeof interval, (const u8*)&interval);
    }
    keys.interval = interval;
}

/* Loads the interval and forgets held keys; the mode, the configured flag and the callback are
   kept. */
void rf4ce_keys_started(void)
{
    read_interval();
    kp_memset(keys.slots, 0, sizeof keys.slots);
    keys.repeating = 0;
}

static int keys_open(unsigned unit, unsigned mode)
{
    /* The node must be opened for both reading and writing; either one alone is refused. */
    if (unit != 0 || mode != (KP_FMODE_READ | KP_FMODE_WRITE))
        return -EINVAL;
    rf4ce_keys_flush();
    return 0;
}

static int keys_release(unsigned unit)
{
    if (unit != 0)
        return -EINVAL;
    rf4ce_keys_flush();
    keys.configured = 0;
    return 0;
}

/* Does not wait for keys: with no whole record in the ring, or a count below 6, it returns 0. A
   count of 20 moves at most three records, 18 bytes. */
static kp_ssize_t keys_read(unsigned unit, char __user* buffer, size_t count)
{
    if (unit != 0)
        return -EINVAL;
    if (!keys.configured)
        return -1;
    /* Keeps the fill check and the read that relies on it together when several readers call at
       once. */
    if (bos_mutex_acquire(rf4ce.key_lock) != 0)
        return -512;
    size_t moved = 0;
    /* Only whole records, and only as many as the caller has room for. */
    while (moved + KEY_RECORD <= count && bos_cbuf_get_used_bytes(rf4ce.keys) >= KEY_RECORD) {
        const int r = bos_cbuf_read_to_user(rf4ce.keys, buffer + moved, KEY_RECORD);
        /* A short copy ends the loop, and the caller still gets the number of bytes moved before
           it. */
        if (r != KEY_RECORD)
            break;
        moved += KEY_RECORD;
        unsigned long flags = kp_spin_lock_irqsave(&keys.lock);
        /* The test keeps the unsigned count from wrapping below zero. */
        if (keys.queued > 0)
            --keys.queued;
        kp_spin_unlock_irqrestore(&keys.lock, flags);
    }
    bos_mutex_release(rf4ce.key_lock);
    return (kp_ssize_t)moved;
}

/* Carries the new interval from the ioctl to do_set_attributes, which takes no arguments;
   rf4ce_call_lock keeps a second caller from overwriting it. */
static u32 attribute_value;

static void do_set_attributes(void)
{
    const int r = gpNvm_Write(RF4CE_NVM_BLOCK_REPEAT, sizeof attribute_value, (const u8*)&attribute_value);
    if (r == 0) {
        gpNvm_Flush();
        /* Changed only after the write succeeds, so a failed call leaves the running interval as
           it was. A running repeat picks it up when the next tick is scheduled. */
        keys.interval = attribute_value;
    }
    rf4ce_call_done(r == 0 ? 0 : -EIO);
}

static long keys_dispatch(unsigned command, unsigned long argument)
{
    switch (command) {
    case RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS: {
        const u32 versions = 1;
        return bos_copy_to_user((void __user*)argument, &versions, sizeof versions) ? -EFAULT : 0;
    }
    case RF4CE_ZRC_INPUT_GET_CAPS_EX: {
        u32 request[3];
        if (bos_copy_from_user(request, (const void __user*)argument, sizeof request))
            return -EFAULT;
        /* The request holds a version, a user address and the size of the buffer there, which must
           have room for the two 32-bit words returned. */
        if (request[0] != 1 || request[2] < 8)
            return -EINVAL;
        const u32 caps[2] = {keys.key_mode, 1};
        return bos_copy_to_user((void __user*)(unsigned long)request[1], caps, sizeof caps) ? -EFAULT : 0;
    }
    case RF4CE_ZRC_INPUT_CONFIGURE: {
        u32 request[2];
        if (bos_copy_from_user(request, (const void __user*)argument, sizeof request))
            return -EFAULT;
        /* The first word selects raw or cooked handling and the second turns auto-repeat on or off
           in cooked mode. */
        keys.key_mode = request[0];
        keys.auto_repeat = request[1];
        keys.configured = 1;
        return 0;
    }
    case RF4CE_ZRC_INPUT_SET_ATTRIBUTES: {
        u32 interval;
        if (bos_copy_from_user(&interval, (const void __user*)argument, sizeof interval))
            return -EFAULT;
        /* Both limits are allowed values, and the check comes before anything reaches storage. */
        if (interval < REPEAT_MIN || interval > REPEAT_MAX)
            return -EINVAL;
        if (rf4ce.run_mode != RF4CE_RUN_NORMAL)
            return -1;
        rf4ce_call_lock();
        attribute_value = interval;
        const int r = rf4ce_call(do_set_attributes, RF4CE_WAIT_MS);
        rf4ce_call_unlock();
        return r;
    }
    case RF4CE_ZRC_INPUT_GET_ATTRIBUTES:
        if (!argument)
            return -EINVAL;
        if (rf4ce.run_mode != RF4CE_RUN_NORMAL)
            return -1;
        return bos_copy_to_user((void __user*)argument, &keys.interval, sizeof keys.interval) ? -EFAULT : 0;
    default:
        return -ENOTTY;
    }
}

static long keys_ioctl(unsigned unit, unsigned command, unsigned long argument)
{
    if (unit != 0)
        return -EINVAL;
    /* While an assert is pending every command is refused, including those that only read. */
    if (__atomic_load_n(&rf4ce.assert_pending, __ATOMIC_SEQ_CST))
        return -EBUSY;
    return keys_dispatch(command, argument);
}

/* Only index 0 has text; other indexes return 0. */
int rf4ce_keys_status(int index, char* buffer, size_t size)
{
    if (index != 0)
        return 0;
    return kp_snprintf(buffer, size, "\nrf4ce zrcinput:\n Keys available %s \n",
                       bos_cbuf_get_used_bytes(rf4ce.keys) >= KEY_RECORD ? "True" : "False");
}

/* Accepts the registration without storing it, in line with keys_get_events, which reports no
   events. */
static int keys_register_event_ready(unsigned unit, rf4ce_event_ready_fn ready)
{
    (void)unit;
    (void)ready;
    return 0;
}

static int keys_register_data_ready(unsigned unit, rf4ce_data_ready_fn ready)
{
    if (unit != 0)
        return -EINVAL;
    /* Taken because queue_record and queue_raw look at the pointer under the same lock.
       Registering NULL makes both drop their records. */
    unsigned long flags = kp_spin_lock_irqsave(&keys.lock);
    keys.data_ready = ready;
    kp_spin_unlock_irqrestore(&keys.lock, flags);
    return 0;
}

static long keys_get_events(unsigned unit)
{
    (void)unit;
    return 0;
}

static int keys_is_data_available(unsigned unit)
{
    /* Uses the same threshold as keys_read, so a partial record does not count as data. A wrong
       unit gives 0, not an error code. */
    return unit == 0 && bos_cbuf_get_used_bytes(rf4ce.keys) >= KEY_RECORD;
}

const struct rf4ce_ops rf4ce_key_ops = {
    .open = keys_open,
    .release = keys_release,
    .read = keys_read,
    .ioctl = keys_ioctl,
    .status_read = rf4ce_keys_status,
    .register_event_ready = keys_register_event_ready,
    .register_data_ready = keys_register_data_ready,
    .get_events = keys_get_events,
    .is_data_available = keys_is_data_available,
};

/* Sets the defaults in force until a configure call: cooked keys, auto-repeat on, interval 100.
   The flag configured stays 0, so key events update the slots but queue nothing. */
int rf4ce_keys_init(void)
{
    kp_memset(&keys, 0, sizeof keys);
    keys.key_mode = KEY_MODE_COOKED;
    keys.auto_repeat = 1;
    keys.interval = REPEAT_DEFAULT;
    return 0;
}

void rf4ce_keys_cleanup(void)
{
    /* Either of these two fields being zero is enough to stop queue_record and queue_raw from
       taking new records. */
    keys.data_ready = NULL;
    keys.configured = 0;
}
