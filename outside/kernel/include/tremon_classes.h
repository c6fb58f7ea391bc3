#ifndef TREMON_CLASSES_H
#define TREMON_CLASSES_H

/* The operation tables of the CDI device classes that the board module
 * implements, as the core calls them for the class's device nodes, and the
 * requests the core decodes for them. Units are the node's instance (0 for
 * the single-instance classes). Results are 0 or a negative errno value
 * unless said. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- front-panel indicator: the board decodes its own requests ---- */
struct fpindicator_ops {
    int (*open)(unsigned unit);
    int (*close)(unsigned unit);
    long (*ioctl)(unsigned unit, unsigned command, unsigned long argument);
    int (*register_event_ready)(unsigned unit, void (*ready)(void* context), void* context);
};

/* ---- keypad ---- */
typedef void (*keypad_event_fn)(void* user_data, u32 value);
struct keypad_ops {
    int (*open)(unsigned unit);
    int (*release)(unsigned unit);
    int (*register_event_callback)(unsigned unit, keypad_event_fn callback, void* user_data, u32 value);
    int (*get_data)(unsigned unit, u32* buffer, u32 max, u32* count);   /* key words */
    int (*get_key_mask)(unsigned unit, u32* mask);
    int (*flush)(unsigned unit);
};

/* ---- NVRAM ---- */
struct nvram_ops {
    int (*open)(unsigned unit, void* owner);
    int (*close)(unsigned unit);
    kp_ssize_t (*read)(unsigned unit, char __user* buffer, size_t count);
    kp_ssize_t (*write)(unsigned unit, const char __user* buffer, size_t count);
    kp_loff_t (*seek)(unsigned unit, kp_loff_t offset, int whence);
    int (*get_caps)(unsigned unit, u32* value);
    int (*set_boot_sectors_protect)(unsigned unit);
    int (*get_boot_sectors_protect_status)(unsigned unit, u32* status);
    int (*get_chip_info)(unsigned unit, u32* maker, u32* device);
};
/* Requests of the NVRAM nodes that the core passes on. */
#define NVRAM_BOOT_SECTORS_PROTECT 0x00004BB1u                 /* 'K' 177, no argument */
#define NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE 0x80044BB2u    /* 'K' 178, read 4 */
#define NVRAM_GET_MFR_CHIP_INFO 0x80084BB3u                    /* 'K' 179, read 8: maker, device */

/* ---- temperature sensors ---- */
struct temperature_limits {
    u32 key;        /* in */
    u32 limits[3];  /* out */
};
struct temperaturesensor_ops {
    int (*open)(unsigned unit);
    int (*close)(unsigned unit);
    int (*get_caps)(unsigned unit, u32* mask);
    int (*get_temperature)(unsigned unit, u32 key, s32* value);
    int (*get_range)(unsigned unit, u32 key, s32* low, s32* high);
    void* unused;
    int (*get_limits)(unsigned unit, struct temperature_limits* limits);
};

/* ---- DAC detection ---- */
#define DACDETECT_EVENT_COMPOSITE_CONNECTED 0
#define DACDETECT_EVENT_COMPOSITE_REMOVED 1
#define DACDETECT_EVENT_COMPONENT_CONNECTED 2
#define DACDETECT_EVENT_COMPONENT_REMOVED 3
typedef void (*dacdetect_event_fn)(u32 value, u32 event);
struct dacdetect_ops {
    int (*get_status)(u32* state);
    int (*register_event_callback)(dacdetect_event_fn callback, u32 value);
};

/* ---- power ---- */
struct power_ops {
    int (*open)(unsigned unit);
    int (*close)(unsigned unit);
    int (*set_power_state)(unsigned unit, u32 state);
    /* The text lies in the board's buffer until the next call. */
    const char* (*get_property)(unsigned unit, const char* name);
};

/* ---- self test ---- */
struct selftest_ops {
    int (*open)(unsigned unit);
    int (*close)(unsigned unit);
    int (*get_caps)(unsigned unit, u8* caps);
    int (*perform)(unsigned unit);
};

/* ---- CPU reset and watchdog ---- */
struct cpu_reset_ops {
    int (*wdog_start)(unsigned timeout_ms);
    int (*wdog_stop)(void);
    int (*wdog_kick)(void);
    int (*reset)(unsigned reason);
};

/* ---- RF4CE: one table for the control node, one for the key node ---- */
typedef void (*rf4ce_event_ready_fn)(unsigned unit, u32 pending);
typedef void (*rf4ce_data_ready_fn)(unsigned unit);
struct rf4ce_ops {
    int (*open)(unsigned unit, unsigned mode);   /* mode: KP_FMODE_READ | KP_FMODE_WRITE */
    int (*release)(unsigned unit);
    kp_ssize_t (*read)(unsigned unit, char __user* buffer, size_t count);
    long (*ioctl)(unsigned unit, unsigned command, unsigned long argument);
    /* The status text of one instance into buffer; its length. */
    int (*status_read)(int index, char* buffer, size_t size);
    int (*register_event_ready)(unsigned unit, rf4ce_event_ready_fn ready);
    int (*register_data_ready)(unsigned unit, rf4ce_data_ready_fn ready);
    long (*get_events)(unsigned unit);   /* the pending subscribed events, taken */
    int (*is_data_available)(unsigned unit);
};

#ifdef __cplusplus
}
#endif

#endif
