/* The keypad class over the front-panel key: its events become key words
 * (CDI key code, bit 16 for a press) in the core's circular buffer. */

#include "oem_board.h"

#include "bos.h"
#include "tremon_classes.h"
#include "tremon_core.h"

/* Room for at most 32 key words of four bytes. */
#define KEYPAD_BUFFER_BYTES 128
#define KEYPAD_CODE_MODE_CDI 2
#define KEYPAD_PRESSED 0x10000u
#define KEYPAD_UNKNOWN_KEY 0xEFFFu

/* The mutex covers the callback with its two arguments and the last raw code. Readers take words
   from the buffer without it. */
static struct {
    struct bos_mutex_rec* mutex;
    struct bos_cbuf* buffer;
    int code_mode;
    u16 last_raw;
    keypad_event_fn callback;
    void* user_data;
    u32 value;
} keypad;

/* Matches the code as a whole, not bit by bit: 0x800 gives 0xE000, while two keys in one code,
   such as 0x801, give the unknown key. Outside the CDI mode the code passes through unchanged. */
static u32 translate(u16 code)
{
    static const struct {
        u16 bit;
        u16 key;
    } keys[] = {
        {0x1, 0xE60A}, {0x2, 0xE100}, {0x4, 0xE103}, {0x8, 0xE503}, {0x20, 0xE001},
        {0x40, 0xE102}, {0x80, 0xE00B}, {0x200, 0xE101}, {0x400, 0xE403}, {0x800, 0xE000},
    };
    if (keypad.code_mode != KEYPAD_CODE_MODE_CDI)
        return code;
    for (unsigned i = 0; i < KP_ARRAY_SIZE(keys); ++i)
        if (keys[i].bit == code)
            return keys[i].key;
    return KEYPAD_UNKNOWN_KEY;
}

/* Runs inside the key task, with the front-panel mutex held. */
static void data_ready(void* context, void* argument)
{
    int taken = 0;
    (void)context;
    (void)argument;
    if (bos_mutex_acquire(keypad.mutex) != 0)
        return;
    /* Takes codes one at a time until none is left, so a single call may queue several words. */
    for (;;) {
        u16 code = 0;
        u32 count = 0, repeat = 0;
        if (oem_fpa_get_key_data(&code, 1, &count, &repeat) != 0 || count == 0)
            break;
        ++taken;
        keypad.last_raw = code;
        /* The release flag is masked off before the lookup, and a release goes out without bit 16:
           key 0x800 gives 0x1E000 when pressed and 0xE000 when released. */
        const u32 word =
            (code & OEM_FPA_RELEASE) ? translate(code & 0xFFF) : (translate(code) | KEYPAD_PRESSED);
        if (bos_cbuf_write(keypad.buffer, &word, sizeof word) != sizeof word)
            kp_printk(KP_LOG_WARNING, "keypad: key buffer full, key 0x%x dropped\n", word);
    }
    /* The callback is copied under the mutex and called after its release, so that it can call
       kp_register, which takes the same mutex. It also runs when the words were dropped, as taken
       counts codes and not writes. */
    keypad_event_fn callback = keypad.callback;
    void* user_data = keypad.user_data;
    const u32 value = keypad.value;
    bos_mutex_release(keypad.mutex);
    if (taken > 0 && callback)
        callback(user_data, value);
}

static int kp_open_unit(unsigned unit)
{
    if (unit != 0)
        return -ENODEV;
    /* Keys reach the buffer only once the unit has been opened. Release does not take the callback
       off, so keys may pile up while the unit is closed; the flush discards them at the next open. */
    oem_fpa_register_key_data_ready_callback(data_ready, NULL, NULL);
    bos_cbuf_flush(keypad.buffer);
    return 0;
}

static int kp_release_unit(unsigned unit)
{
    return unit == 0 ? 0 : -ENODEV;
}

static int kp_register(unsigned unit, keypad_event_fn callback, void* user_data, u32 value)
{
    if (unit != 0)
        return -ENODEV;
    if (bos_mutex_acquire(keypad.mutex) != 0)
        return -EINTR;
    keypad.callback = callback;
    keypad.user_data = user_data;
    keypad.value = value;
    bos_mutex_release(keypad.mutex);
    return 0;
}

/* Does not wait: an empty buffer gives 0 with a count of 0, and a fuller one gives up to max
   words. */
static int kp_get_data(unsigned unit, u32* buffer, u32 max, u32* count)
{
    if (unit != 0)
        return -ENODEV;
    if (!buffer || !count)
        return -EINVAL;
    *count = 0;
    /* Only whole words leave the buffer. */
    while (*count < max && bos_cbuf_get_used_bytes(keypad.buffer) >= sizeof(u32)) {
        if (bos_cbuf_read(keypad.buffer, &buffer[*count], sizeof(u32)) != sizeof(u32))
            break;
        ++*count;
    }
    return 0;
}

static int kp_get_key_mask(unsigned unit, u32* mask)
{
    if (unit != 0)
        return -ENODEV;
    if (!mask)
        return -EINVAL;
    *mask = oem_fpa_get_key_mask();
    return 0;
}

static int kp_flush(unsigned unit)
{
    if (unit != 0)
        return -ENODEV;
    bos_cbuf_flush(keypad.buffer);
    return 0;
}

static const struct keypad_ops keypad_ops = {
    .open = kp_open_unit,
    .release = kp_release_unit,
    .register_event_callback = kp_register,
    .get_data = kp_get_data,
    .get_key_mask = kp_get_key_mask,
    .flush = kp_flush,
};

int oem_keypad_init(void)
{
    kp_memset(&keypad, 0, sizeof keypad);
    keypad.mutex = bos_mutex_new("%s%d", "bcm_keypad", 0);
    if (!keypad.mutex)
        return -ENOMEM;
    keypad.buffer = bos_cbuf_create("KBOARD", KEYPAD_BUFFER_BYTES, 0);
    if (!keypad.buffer)
        return -ENOMEM;
    keypad.code_mode = KEYPAD_CODE_MODE_CDI;
    /* The class is registered last, because its methods use the mutex and the buffer without
       checking them. */
    keypad_implementor_set(&keypad_ops);
    return 0;
}

void oem_keypad_cleanup(void)
{
    /* The key callback is taken off first, since data_ready uses both the buffer and the mutex
       that go next. */
    oem_fpa_register_key_data_ready_callback(NULL, NULL, NULL);
    bos_cbuf_destroy(keypad.buffer);
    keypad.buffer = NULL;
    if (keypad.mutex)
        bos_mutex_delete(keypad.mutex);
    keypad.mutex = NULL;
}
