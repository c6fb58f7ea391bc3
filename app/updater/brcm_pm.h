#pragma once

// The set-top chip's power management: standby, deep sleep, suspend to disk
// and halt, the wake timer that brings the box back by itself, and the power
// state of the USB, SATA, CPU and memory blocks. Everything goes through the
// kernel's files under "/sys" and "/sbin/halt", reached through the box root.
//
// Threads: no locking; the wake-timer paths are process-wide, so one caller
// at a time.

#include <cstdint>

extern "C" {

// -1 in a field: unknown when read, leave unchanged when set.
struct brcm_pm_state
{
    int32_t usb;
    int32_t sata_power;
    int32_t cpu1_online;
    int32_t cpu2_online;
    int32_t cpu3_online;
    int32_t memc1_power;
    int32_t cpu_khz;   // read only
    int32_t cpu_div;
    int32_t cpu_pll;
    int32_t ddr_timeout;
    int32_t standby_flags;
};

typedef int32_t brcm_pm_cfg;

// Passive standby, deep sleep, suspend to disk and halt for brcm_pm_suspend.
enum {
    BRCM_PM_STANDBY = 1,
    BRCM_PM_SUSPEND = 3,
    BRCM_PM_HIBERNATE = 4,
    BRCM_PM_HALT = 5
};

void* brcm_pm_init(void);   // null when memory runs out
void brcm_pm_close(void* handle);

int brcm_pm_get_status(void* handle, struct brcm_pm_state* state);   // 0
int brcm_pm_set_status(void* handle, struct brcm_pm_state* state);   // 0, or -1 when a write failed
int brcm_pm_get_cfg(void* handle, brcm_pm_cfg* cfg);
int brcm_pm_set_cfg(void* handle, brcm_pm_cfg* cfg);

// Arms the wake timer, then enters the mode; returns once the box is awake
// again (or after halt ran). 0, or -1.
int brcm_pm_suspend(void* handle, int mode);

int brcm_pm_set_wake_timer_timeout(int seconds);
int brcm_pm_get_wake_timer_wakeup_triggered(int* triggered);

} // extern "C"
