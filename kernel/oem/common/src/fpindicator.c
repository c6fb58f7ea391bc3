/* The front-panel indicator class: three LEDs, each switched by its own
 * GPIO line and all dimmed together by one PWM channel. */

#include "oem_board.h"

#include "bos.h"
#include "bos_proc.h"
#include "chip_kernel.h"
#include "tremon_classes.h"
#include "tremon_core.h"

/* Also the width of the on-mask, where each indicator has the bit of its own number; a larger
   count would shift past a u32. */
#define FP_INDICATORS 32
#define FP_PWM_SLOTS 4
#define FP_SHARED_SLOT 2
#define FP_MODE_GPIO_DIMMED 2
#define FP_PERIOD 98
#define FP_START_BRIGHTNESS 40
#define FP_CONTROL_WORD 0x8000
#define FP_PATTERN_MAX_STEPS 24
#define FP_PATTERN_STEP_LIMIT 32
#define FP_LED_NAME_LENGTH 5

#define FP_INDICATOR_GET_COUNT 0x80044D00u
#define FP_INDICATOR_GET_CAPS 0xC00C4D01u
#define FP_INDICATOR_CONTROL 0x40084D02u
#define FP_INDICATOR_GET_PATTERN_CAPS 0x80144D05u
#define FP_GET_PATTERN_MAX_STEPS 0x80044D1Au
#define FP_START_PATTERN 0x400C4D1Bu
#define FP_STOP_PATTERN 0x00044D1Cu

/* Where one indicator is wired. An entry whose slot is -1 has no GPIO line to drive, and its type
   and pin mean nothing. */
struct fp_indicator_entry {
    int slot;        /* shared channel slot, -1 for none */
    int type;
    unsigned pin;
    int active;      /* the level at which the LED lights */
};

/* The caller's records, in the caller's layout. */
struct fp_caps_record {
    u32 indicator;
    u32 first;
    u32 second;
};
struct fp_control_header {
    u32 count;
    const void __user* entries;
};
struct fp_control_entry {
    u32 indicator;
    u32 on;
    u32 level;
};
struct fp_pattern_record {
    u32 words[2];
    u8 steps;
    u8 reserved[3];
};

/* The one unit's state. Requests from the node and from oem_fpindicator_switch reach it with the
   mutex held. A null mutex marks the unit as unusable, which the entry points test first. A zero
   in second_caps makes control requests pass the indicator over. */
static struct {
    int opened;
    struct bos_mutex_rec* mutex;
    struct cdi_events* events;
    struct chip_pwm* pwm[FP_PWM_SLOTS];
    int mode;
    u32 count;
    u32 brightness;
    u32 on_mask;
    u8 first_caps[FP_INDICATORS];
    u8 second_caps[FP_INDICATORS];
    struct fp_indicator_entry table[FP_INDICATORS];
} unit;

static struct bos_proc_obj* keys_entry;
static struct bos_proc_obj* led_entry;

/* Each name must be exactly FP_LED_NAME_LENGTH letters long, because write_led takes the level
   from right behind that many characters. */
static const struct {
    const char* name;
    u32 indicator;
} led_names[] = {
    {"power", OEM_LED_POWER},
    {"mocao", OEM_LED_MOCAO},
    {"mocaw", OEM_LED_MOCAW},
};

/* The level travels in the settings the line is opened with, so opening is what switches the LED;
   the handle is closed at once and none is kept. A line that cannot be opened is only logged, and
   the on-mask still records the request. */
static void drive_line(const struct fp_indicator_entry* entry, int on)
{
    struct chip_gpio_settings settings;
    chip_gpio_get_default_settings(&settings);
    settings.mode = CHIP_GPIO_MODE_PUSH_PULL;
    /* An LED that lit at level 0 would have active 0 and get 0 for on and 1 for off. */
    settings.value = on ? entry->active : !entry->active;
    struct chip_gpio* line = chip_gpio_open(entry->type, entry->pin, &settings);
    if (!line) {
        kp_printk(KP_LOG_ERR, "fpindicator: cannot open GPIO %d:%u\n", entry->type, entry->pin);
        return;
    }
    chip_gpio_close(line);
}

/* Restarts the shared channel with the current brightness as its on-time out of a period of 98.
   Without a channel it does nothing, and the LEDs are then switched by their GPIO lines alone. */
static void apply_brightness(void)
{
    struct chip_pwm* pwm = unit.pwm[FP_SHARED_SLOT];
    if (!pwm)
        return;
    chip_pwm_set_freq_mode(pwm, CHIP_PWM_FREQ_CONSTANT);
    chip_pwm_set_control_word(pwm, FP_CONTROL_WORD);
    chip_pwm_set_on_interval_and_period(pwm, (u16)unit.brightness, FP_PERIOD);
    chip_pwm_start(pwm);
}

/* With the unit mutex held. */
static int switch_indicator(u32 indicator, u32 on, u32 level)
{
    if (indicator >= FP_INDICATORS)
        return -EINVAL;
    const struct fp_indicator_entry* entry = &unit.table[indicator];
    /* Level 0 means off, whatever the on field says. */
    if (level == 0)
        on = 0;
    if (on)
        unit.on_mask |= 1u << indicator;
    else
        unit.on_mask &= ~(1u << indicator);
    if (entry->slot >= 0)
        drive_line(entry, on != 0);
    /* All LEDs shine at the level given last. With power lit at 40, switching mocao on at 60 takes
       both to 60; switching mocao off at level 0 keeps 60, because power is still in the mask.
       Only when the last bit clears does the brightness fall to 0. */
    if (unit.on_mask == 0)
        unit.brightness = 0;
    else if (level != 0)
        /* The channel's period is the most a level can light. */
        unit.brightness = level < FP_PERIOD ? level : FP_PERIOD;
    apply_brightness();
    return 0;
}

/* Unlike fp_ioctl, this works whether or not the node is open. It gives -ENODEV while there is no
   mutex. */
int oem_fpindicator_switch(u32 indicator, u32 on, u32 level)
{
    /* Callers outside the node (the led entry, the serial channel) would
     * race with its requests over the on-mask otherwise. */
    if (!unit.mutex)
        return -ENODEV;
    if (bos_mutex_acquire(unit.mutex) != 0)
        return -EINTR;
    const int r = switch_indicator(indicator, on, level);
    bos_mutex_release(unit.mutex);
    return r;
}

/* Entries are copied and applied one by one, so a bad address or index stops the request with the
   earlier entries already in effect. A count of 0 succeeds without touching the entries pointer. */
static long control(const void __user* argument)
{
    struct fp_control_header header;
    if (kp_copy_from_user(&header, argument, sizeof header))
        return -EFAULT;
    for (u32 i = 0; i < header.count; ++i) {
        struct fp_control_entry entry;
        const char __user* from = (const char __user*)header.entries + (size_t)i * sizeof entry;
        if (kp_copy_from_user(&entry, from, sizeof entry))
            return -EFAULT;
        if (entry.indicator >= FP_INDICATORS)
            return -EINVAL;
        /* An indicator with no levels is skipped, not refused, and so never enters the on-mask
           from here. */
        if (unit.second_caps[entry.indicator] == 0)
            continue;
        switch_indicator(entry.indicator, entry.on, entry.level);
    }
    return 0;
}

/* Runs under the unit mutex taken by fp_ioctl. Failed user copies give -EFAULT and unknown
   commands -ENOTTY. */
static long dispatch(unsigned command, unsigned long arg)
{
    void __user* argument = (void __user*)arg;
    switch (command) {
    case FP_INDICATOR_GET_COUNT:
        return kp_copy_to_user(argument, &unit.count, sizeof unit.count) ? -EFAULT : 0;
    case FP_INDICATOR_GET_CAPS: {
        struct fp_caps_record caps;
        /* The record goes both ways: the caller's indicator number is read first, then the whole
           record is written back with the two capabilities filled in. */
        if (kp_copy_from_user(&caps, argument, sizeof caps))
            return -EFAULT;
        if (caps.indicator >= FP_INDICATORS)
            return -EINVAL;
        caps.first = unit.first_caps[caps.indicator];
        caps.second = unit.second_caps[caps.indicator];
        return kp_copy_to_user(argument, &caps, sizeof caps) ? -EFAULT : 0;
    }
    case FP_INDICATOR_CONTROL:
        return control(argument);
    case FP_INDICATOR_GET_PATTERN_CAPS: {
        u8 none[20];
        kp_memset(none, 0, sizeof none);
        return kp_copy_to_user(argument, none, sizeof none) ? -EFAULT : 0;
    }
    case FP_GET_PATTERN_MAX_STEPS: {
        const u32 steps = FP_PATTERN_MAX_STEPS;
        return kp_copy_to_user(argument, &steps, sizeof steps) ? -EFAULT : 0;
    }
    /* The record is read only to check its step count and is then dropped: 33 steps give -EINVAL,
       24 give 0, and no LED changes. */
    case FP_START_PATTERN: {
        struct fp_pattern_record pattern;
        if (kp_copy_from_user(&pattern, argument, sizeof pattern))
            return -EFAULT;
        return pattern.steps > FP_PATTERN_STEP_LIMIT ? -EINVAL : 0;
    }
    case FP_STOP_PATTERN:
        return 0;
    default:
        return -ENOTTY;
    }
}

static int fp_open(unsigned index)
{
    if (index != 0 || !unit.mutex)
        return -ENODEV;
    if (bos_mutex_acquire(unit.mutex) != 0)
        return -EINTR;
    /* One opener at a time. Setting the flag after a refused open changes nothing, as it was
       already 1. */
    const int r = unit.opened ? -EBUSY : 0;
    unit.opened = 1;
    bos_mutex_release(unit.mutex);
    return r;
}

/* Only the flag is cleared; the LEDs and the brightness stay as the last request left them. */
static int fp_close(unsigned index)
{
    if (index != 0 || !unit.mutex)
        return -ENODEV;
    if (bos_mutex_acquire(unit.mutex) != 0)
        return -EINTR;
    unit.opened = 0;
    bos_mutex_release(unit.mutex);
    return 0;
}

/* A closed unit answers -EINVAL to every command, as does a missing mutex. */
static long fp_ioctl(unsigned index, unsigned command, unsigned long argument)
{
    if (index != 0 || !unit.mutex)
        return -EINVAL;
    if (bos_mutex_acquire(unit.mutex) != 0)
        return -EINTR;
    const long r = unit.opened ? dispatch(command, argument) : -EINVAL;
    bos_mutex_release(unit.mutex);
    return r;
}

static int fp_register_event_ready(unsigned index, void (*ready)(void* context), void* context)
{
    (void)index;
    (void)ready;
    (void)context;
    return 0;
}

static const struct fpindicator_ops fp_ops = {
    .open = fp_open,
    .close = fp_close,
    .ioctl = fp_ioctl,
    .register_event_ready = fp_register_event_ready,
};

static void show_keys(struct bos_proc_ctx* ctx, void* user_data)
{
    (void)user_data;
    bos_proc_oem_printf(ctx, "%3.3x\n", oem_fpa_get_key_mask());
}

/* Takes a five-letter name with a decimal level right behind it: "mocaw77\n" lights mocaw at 77
   and "mocaw0" puts it out. Text of five characters or fewer and unknown names are ignored without
   a message. */
static void write_led(const char* text, void* user_data)
{
    (void)user_data;
    if (!text || kp_strnlen(text, FP_LED_NAME_LENGTH + 1) <= FP_LED_NAME_LENGTH)
        return;
    for (unsigned i = 0; i < KP_ARRAY_SIZE(led_names); ++i) {
        if (kp_strncmp(text, led_names[i].name, FP_LED_NAME_LENGTH) != 0)
            continue;
        char number[16];
        long level = 0;
        kp_strlcpy(number, text + FP_LED_NAME_LENGTH, sizeof number);
        /* kstrtol accepts one trailing newline but no trailing spaces, so both are cut off first. */
        for (size_t n = kp_strlen(number); n > 0 && (number[n - 1] == '\n' || number[n - 1] == ' '); --n)
            number[n - 1] = '\0';
        if (kp_kstrtol(number, 10, &level) != 0 || level < 0 || level > 0xFFFF) {
            kp_printk(KP_LOG_WARNING, "fpindicator: bad level for %s\n", led_names[i].name);
            return;
        }
        oem_fpindicator_switch(led_names[i].indicator, level != 0, (u32)level);
        return;
    }
}

/* Ties the indicator to its GPIO line and to the shared channel. Until this runs for an indicator,
   both its capabilities are 0. */
static void set_led(u32 indicator, enum oem_gpio_entry line)
{
    struct fp_indicator_entry* entry = &unit.table[indicator];
    entry->slot = FP_SHARED_SLOT;
    oem_gpio_entry_line(line, &entry->type, &entry->pin);
    entry->active = 1;
    unit.first_caps[indicator] = 2;
    unit.second_caps[indicator] = 100;
}

int oem_fpindicator_init(void)
{
    struct chip_pwm_settings settings;
    kp_memset(&unit, 0, sizeof unit);
    fpindicator_implementor_set(&fp_ops);
    unit.mutex = bos_mutex_new("%s%d", "bcm_fp", 0);
    /* The mutex is given up when the events cannot be made, so that a set mutex implies both
       exist. Start-up still goes on, and opening the node then fails with -ENODEV. */
    unit.events = unit.mutex ? cdi_events_new() : NULL;
    if (!unit.events && unit.mutex) {
        bos_mutex_delete(unit.mutex);
        unit.mutex = NULL;
    }
    /* Slot 0 is a valid number, so the zeroed table must be marked unwired before the three LEDs
       are set. */
    for (int i = 0; i < FP_INDICATORS; ++i)
        unit.table[i].slot = -1;
    set_led(OEM_LED_POWER, OEM_GPIO_POWER_LED);
    set_led(OEM_LED_MOCAO, OEM_GPIO_MOCAO_LED);
    set_led(OEM_LED_MOCAW, OEM_GPIO_MOCAW_LED);
    unit.mode = FP_MODE_GPIO_DIMMED;
    unit.count = FP_INDICATORS;
    chip_pwm_get_default_settings(&settings);
    settings.open_drain = 1;
    /* A missing channel is logged and not fatal: the power LED is not lit here, but later requests
       still drive the lines. */
    unit.pwm[FP_SHARED_SLOT] = chip_pwm_open(FP_SHARED_SLOT, &settings);
    if (unit.pwm[FP_SHARED_SLOT])
        switch_indicator(OEM_LED_POWER, 1, FP_START_BRIGHTNESS);
    else
        kp_printk(KP_LOG_ERR, "fpindicator: no brightness channel\n");

    const struct bos_proc_oem_desc keys = {"/proc/manufacturer/fp/keys", show_keys, NULL, NULL};
    const struct bos_proc_oem_desc led = {"/proc/manufacturer/fpindicator/led", NULL, write_led, NULL};
    if (bos_proc_oem_create(&keys, &keys_entry) != 0 || bos_proc_oem_create(&led, &led_entry) != 0)
        return -ENOMEM;
    return 0;
}

void oem_fpindicator_cleanup(void)
{
    /* The proc entries go first, since a write to the led entry ends up acquiring the unit mutex,
       which is deleted last. */
    if (keys_entry)
        bos_proc_oem_destroy(keys_entry);
    keys_entry = NULL;
    if (led_entry)
        bos_proc_oem_destroy(led_entry);
    led_entry = NULL;
    for (int i = 0; i < FP_PWM_SLOTS; ++i) {
        chip_pwm_close(unit.pwm[i]);
        unit.pwm[i] = NULL;
    }
    cdi_events_delete(unit.events);
    unit.events = NULL;
    if (unit.mutex)
        bos_mutex_delete(unit.mutex);
    unit.mutex = NULL;
}
