/* The small classes: power (the chip's voltage status as properties), the
 * self test and the CPU reset with its watchdog. */

#include "oem_board.h"

#include "chip_kernel.h"
#include "tremon_classes.h"
#include "tremon_core.h"

/* Fills the operation tables of three device classes and hands each to its class through an init
   function. Power answers property queries from the chip's voltage status, the self test reports
   fixed results, and the CPU reset passes straight to the bcm_cpu_reset functions. A flag records
   whether the CPU reset was brought up, so that its cleanup undoes just what was done. */
#define POWER_TEXT 64

/* Shared by all property queries: the returned pointer shows the latest answer, so a caller needs
   its own copy to keep one. */
static char property_text[POWER_TEXT];
static int cpu_reset_started;

static int power_open(unsigned unit)
{
    (void)unit;
    return 0;
}

static int power_close(unsigned unit)
{
    (void)unit;
    return 0;
}

static int power_set_state(unsigned unit, u32 state)
{
    (void)unit;
    (void)state;
    return 0;
}

const char* oem_power_get_property(unsigned unit, const char* name)
{
    struct chip_avs_status status;
    (void)unit;
    /* Emptied first, so a null name, a failed status read or an unknown name yields an empty
       string. */
    property_text[0] = '\0';
    if (!name || chip_avs_get_status(&status) != 0)
        return property_text;
    if (kp_strcmp(name, "CoreVoltage") == 0)
        kp_snprintf(property_text, sizeof property_text, "%d", status.voltage);
    else if (kp_strcmp(name, "InitialVoltageAdjust") == 0)
        kp_strlcpy(property_text, status.initial_adjust ? "Yes" : "No", sizeof property_text);
    else if (kp_strcmp(name, "TrackingVoltageAdjust") == 0)
        kp_strlcpy(property_text, status.tracking_adjust ? "Yes" : "No", sizeof property_text);
    return property_text;
}

static const struct power_ops power_ops = {
    .open = power_open,
    .close = power_close,
    .set_power_state = power_set_state,
    .get_property = oem_power_get_property,
};

int oem_power_init(void)
{
    return power_implementor_set(&power_ops);
}

void oem_power_cleanup(void)
{
}

static int selftest_open(unsigned unit)
{
    (void)unit;
    return 0;
}

static int selftest_close(unsigned unit)
{
    (void)unit;
    return 0;
}

static int selftest_get_caps(unsigned unit, u8* caps)
{
    (void)unit;
    if (!caps)
        return -EINVAL;
    *caps = 1;
    return 0;
}

static int selftest_perform(unsigned unit)
{
    (void)unit;
    return 0;
}

static const struct selftest_ops selftest_ops = {
    .open = selftest_open,
    .close = selftest_close,
    .get_caps = selftest_get_caps,
    .perform = selftest_perform,
};

int oem_selftest_init(void)
{
    return selftest_implementor_set(&selftest_ops);
}

void oem_selftest_cleanup(void)
{
}

static const struct cpu_reset_ops cpu_reset_ops = {
    .wdog_start = bcm_cpu_reset_wdog_start,
    .wdog_stop = bcm_cpu_reset_wdog_stop,
    .wdog_kick = bcm_cpu_reset_wdog_kick,
    .reset = bcm_cpu_reset_reset,
};

int oem_cpu_reset_init(void)
{
    const int r = bcm_cpu_reset_init();
    if (r != 0)
        return r;
    /* Set before the class registration, so that cleanup still undoes bcm_cpu_reset_init when the
       registration fails. */
    cpu_reset_started = 1;
    return cpu_reset_implementor_set(&cpu_reset_ops);
}

void oem_cpu_reset_cleanup(void)
{
    if (cpu_reset_started)
        bcm_cpu_reset_cleanup();
    cpu_reset_started = 0;
}
