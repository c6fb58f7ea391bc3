#ifndef OEM_BOARD_H
#define OEM_BOARD_H

/* What the parts of the board module offer each other. Starts return 0 or
 * a negative errno value; cleanups undo whatever their start left. */

#include "kprim.h"

struct chip_gpio;

/* ---- identity (oem_main.c) ---- */
#define OEM_MODEL "Q600"
#define OEM_REVISION_OFFSET 0xDF87Cu
#define OEM_ESN_OFFSET 0xDF890u

/* ---- pin multiplexing (oem_pinmux.c) ---- */
void oem_pinmux(void);
void oem_pads_configure(void);

/* ---- board GPIOs (oem_gpio.c) ---- */
enum oem_gpio_entry {
    OEM_GPIO_RF4CE_IRQ,
    OEM_GPIO_RESET_LINE_2,
    OEM_GPIO_REV_BIT0,
    OEM_GPIO_REV_BIT2,
    OEM_GPIO_REV_BIT1,
    OEM_GPIO_RF4CE_RESET,
    OEM_GPIO_RF4CE_WAKE,
    OEM_GPIO_STANDARD_9,
    OEM_GPIO_FP_KEY,
    OEM_GPIO_RESET_LINE_1,
    OEM_GPIO_VIDEO_DETECT,
    OEM_GPIO_AON_12,
    OEM_GPIO_POWER_LED,
    OEM_GPIO_MOCAO_LED,
    OEM_GPIO_MOCAW_LED,
    OEM_GPIO_RF4CE_SELECT,
    OEM_GPIO_COUNT
};
int oem_gpio_entry_line(enum oem_gpio_entry entry, int* type, unsigned* pin);
/* The entry's open handle; null for a released entry or before the start. */
struct chip_gpio* oem_gpio_handle(enum oem_gpio_entry entry);
int oem_gpio_register_nc_pin(int type, unsigned pin);
int oem_gpio_init(void);
void oem_gpio_cleanup(void);
int oem_gpio_get_boardrev(void);
int oem_gpio_get_boardtype(void);
int oem_gpio_video_detect_init(void);
void oem_gpio_video_detect_cleanup(void);

/* ---- front-panel key (oem_fpa.c) ---- */
#define OEM_FPA_KEY_MASK 0x800u
#define OEM_FPA_RELEASE 0x8000u
typedef void (*oem_fpa_ready_fn)(void* context, void* argument);
int oem_fpa_init(void);
void oem_fpa_cleanup(void);
u16 oem_fpa_get_key_mask(void);
int oem_fpa_register_key_data_ready_callback(oem_fpa_ready_fn callback, void* context, void* argument);
/* At most one pending event: its code and whether it repeats the last. */
int oem_fpa_get_key_data(u16* event, u32 max, u32* count, u32* repeat);

/* ---- front-panel indicator (common/src/fpindicator.c) ---- */
int oem_fpindicator_init(void);
void oem_fpindicator_cleanup(void);
/* Switches one indicator under the unit's mutex: 0, or -EINVAL for one of
 * 32 or more. */
int oem_fpindicator_switch(u32 indicator, u32 on, u32 level);
#define OEM_LED_POWER 18
#define OEM_LED_MOCAO 22
#define OEM_LED_MOCAW 23

/* ---- keypad (common/src/keypad.c) ---- */
int oem_keypad_init(void);
void oem_keypad_cleanup(void);

/* ---- temperature and DAC detection ---- */
int oem_temperature_init(void);
void oem_temperature_cleanup(void);
/* The calibration: degrees Celsius for a monitor code. */
int oem_temperature_from_code(u32 code);
int oem_dacdetect_init(void);
void oem_dacdetect_cleanup(void);
int oem_dacdetect_set_state(u32 state);

/* ---- NVRAM and the boot-sector lock (oem_nvram.c) ---- */
#define OEM_LOCK_UNLOCKED 0
#define OEM_LOCK_LOCKED 3
#define OEM_LOCK_UNKNOWN 255
int oem_nvram_init(void);
void oem_nvram_cleanup(void);
int oem_nvram_read_lock_state(void);   /* 0, 3, or 255 */
int oem_nvram_lock_boot_block(void);
int oem_nvram_read_flash(u32 offset, u32 length, u8* buffer);   /* 0, or -1 without "all" */
int oem_nvram_read_partition(u32 offset, u32 length, u8* buffer, const char* name);

/* ---- power, self test, CPU reset (oem_power.c) ---- */
int oem_power_init(void);
void oem_power_cleanup(void);
const char* oem_power_get_property(unsigned unit, const char* name);
int oem_selftest_init(void);
void oem_selftest_cleanup(void);
int oem_cpu_reset_init(void);
void oem_cpu_reset_cleanup(void);

/* ---- the RF4CE layer (oem_rf4ce.c, oem_gp510.c) ---- */
int oem_rf4ce_init(void);
void oem_rf4ce_cleanup(void);

/* ---- factory serial channel (oem_serial.c, oem_ping.c) ---- */
int oem_serial_init(void);
void oem_serial_cleanup(void);
/* 0 on a matching echo reply, 1 without one, or a negative errno value. */
int oem_moca_ping(u32 address);

#endif
