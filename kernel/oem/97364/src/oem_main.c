/* The board module's load and its two start-up phases: the board's identity
 * and configuration for the core before the chip platform comes up, then
 * the sub-drivers once it is up. */

#include "oem_board.h"
#include "tremon_oem.h"

#include "bos.h"
#include "bos_mtd.h"
#include "bos_proc.h"
#include "chip_kernel.h"
#include "tremon_core.h"

/* Registers the board's hooks with the core and then starts it. The first phase passes on
   configuration: a version text built from flash, input settings and the two reset lines. The
   second phase brings up the board's drivers one after another and stops at the first that fails.
   Their order matters, because later drivers use lines and services that earlier ones set up, and
   the cleanup hook takes them down in an order of its own. A failed start is cleaned up before the
   load returns its error. */
#define OEM_VERSION_TEXT_MAX 256
#define OEM_REMOTE_CONFIG_BYTES 264
#define OEM_INPUT_CONFIG_VALUE 100
#define OEM_MANUFACTURER_ID 100
#define OEM_I2C_FAST_HZ 400000u

/* Handed over as raw bytes with its size, so the order and types of the fields are part of the
   interface and must not be rearranged. */
struct oem_reset_control_config {
    u8 enabled;
    int first_type;
    unsigned first_pin;
    u8 flag;
    int second_type;
    unsigned second_pin;
};

static char version_text[OEM_VERSION_TEXT_MAX];
static struct bos_proc_obj* board_entry;

/* The MTD number of the whole flash, or -1. */
static int find_all(void)
{
    /* Bounds the names that can be compared; the match is exact, so a partition whose name merely
       contains "all" is passed over. */
    char name[32];
    for (int i = 0; i < BOS_MTD_DEVICES; ++i)
        if (bos_mtd_get_name(i, name, sizeof name) == 0 && kp_strcmp(name, "all") == 0)
            return i;
    return -1;
}

static void build_version_text(void)
{
    u8 revision = 0;
    u8 esn[16];
    /* Just large enough: the longest text, "15.15", takes five characters and the terminator. */
    char revision_text[6];
    kp_memset(esn, 0, sizeof esn);
    const int all = find_all();
    /* A missing flash is not an error here: the revision then prints as 0.0 and the ESN as zeros. */
    if (all >= 0) {
        if (bos_mtd_read(all, OEM_REVISION_OFFSET, &revision, 1) != 1)
            revision = 0;
        /* A short read may have filled part of the array, so it is cleared again rather than
           printed half right. */
        if (bos_mtd_read(all, OEM_ESN_OFFSET, esn, sizeof esn) != (int)sizeof esn)
            kp_memset(esn, 0, sizeof esn);
    }
    /* The high four bits are the major number and the low four the minor: 0x21 becomes "2.1". */
    kp_snprintf(revision_text, sizeof revision_text, "%d.%d", revision >> 4, revision & 0xF);
    /* Sixteen ESN bytes are read, but the text shows the first six, as twelve hex digits. */
    kp_snprintf(version_text, sizeof version_text,
                "ManufacturerID:%d\nModel:%s\nSubModel:%s\nDriverVersion:%s\nHardwareRevisionID:%s\n"
                "CDICommonVersion:%s\nESN:%02x%02x%02x%02x%02x%02x\n",
                OEM_MANUFACTURER_ID, OEM_MODEL, OEM_MODEL, "Tremon", revision_text, "v5b0002", esn[0], esn[1],
                esn[2], esn[3], esn[4], esn[5]);
}

static int oem_init_a(struct cdi_platform_settings* settings)
{
    /* 264 bytes make 66 words; all but word 2 stay zero. */
    u32 remote[OEM_REMOTE_CONFIG_BYTES / sizeof(u32)];
    const u32 frontpanel = OEM_INPUT_CONFIG_VALUE;
    struct oem_reset_control_config reset;

    /* The settings may be absent; the version, input and reset configuration are passed on even
       so. */
    if (settings) {
        settings->pinmux = oem_pinmux;
        settings->pinmux_arguments[0] = 0;
        settings->pinmux_arguments[1] = 0;
        settings->flags[3] = 0;
    }
    build_version_text();
    platform_cdi_set_version_config(version_text);

    kp_memset(remote, 0, sizeof remote);
    remote[2] = OEM_INPUT_CONFIG_VALUE;
    platform_cdi_set_remote_config(0, remote, sizeof remote);
    platform_cdi_set_frontpanel_input_config(0, &frontpanel, sizeof frontpanel);

    /* Clears the padding between the fields too, since the whole structure is passed on as bytes. */
    kp_memset(&reset, 0, sizeof reset);
    reset.enabled = 1;
    /* No GPIO is open in this phase. The call works because it copies type and pin from the static
       table, and both reset lines are released after set-up, so a handle would not serve later
       either. */
    oem_gpio_entry_line(OEM_GPIO_RESET_LINE_1, &reset.first_type, &reset.first_pin);
    reset.flag = 0;
    oem_gpio_entry_line(OEM_GPIO_RESET_LINE_2, &reset.second_type, &reset.second_pin);
    platform_cdi_set_reset_control_config(&reset, sizeof reset);

    if (settings) {
        settings->tail_flags[0] = 0;
        settings->tail_flags[1] = 0;
        settings->tail_flags[2] = 1;
    }
    return 0;
}

static void configure_i2c(void)
{
    for (unsigned i = 0; i < CHIP_I2C_CONTROLLERS; ++i) {
        struct chip_i2c_settings settings;
        if (chip_i2c_get_settings(i, &settings) != 0)
            continue;
        /* Controller 0 keeps the clock rate it came up with; the others are raised to 400 kHz. */
        if (i != 0)
            settings.clock_rate = OEM_I2C_FAST_HZ;
        chip_i2c_set_settings(i, &settings);
    }
}

static void show_board(struct bos_proc_ctx* ctx, void* user_data)
{
    (void)user_data;
    bos_proc_oem_printf(ctx, "type:%s\n", OEM_MODEL);
}

static int board_entry_init(void)
{
    const struct bos_proc_oem_desc desc = {"/proc/manufacturer/info/board", show_board, NULL, NULL};
    return bos_proc_oem_create(&desc, &board_entry) == 0 ? 0 : -ENOMEM;
}

static void board_entry_cleanup(void)
{
    if (board_entry)
        bos_proc_oem_destroy(board_entry);
    board_entry = NULL;
}

static void configure_video_dacs(void)
{
    struct chip_composite_settings composite;
    struct chip_component_settings component;
    /* A DAC may feed one output only: both let go before either takes its own. */
    if (chip_composite_get_settings(&composite) == 0) {
        composite.dac = CHIP_DAC_NONE;
        chip_composite_set_settings(&composite);
    }
    if (chip_component_get_settings(&component) == 0) {
        component.dac_y = CHIP_DAC_NONE;
        component.dac_pr = CHIP_DAC_NONE;
        component.dac_pb = CHIP_DAC_NONE;
        chip_component_set_settings(&component);
    }
    composite.dac = CHIP_DAC_0;
    chip_composite_set_settings(&composite);
    component.dac_y = CHIP_DAC_0;
    component.dac_pr = CHIP_DAC_2;
    component.dac_pb = CHIP_DAC_1;
    chip_component_set_settings(&component);
}

static int oem_init_b(void)
{
    int r;
    configure_i2c();
    /* Comes before the drivers that ask for a line handle, since handles are NULL until the table
       has been opened. */
    if ((r = oem_gpio_init()) != 0)
        return r;
    if ((r = board_entry_init()) != 0)
        return r;
    configure_video_dacs();
    /* Must precede video detection, whose init reports the first level to the DAC detection at
       once. */
    if ((r = oem_dacdetect_init()) != 0)
        return r;
    if ((r = oem_gpio_video_detect_init()) != 0)
        return r;
    if ((r = oem_fpa_init()) != 0)
        return r;
    oem_pads_configure();
    if ((r = oem_fpindicator_init()) != 0)
        return r;
    if ((r = oem_keypad_init()) != 0)
        return r;
    if ((r = oem_nvram_init()) != 0)
        return r;
    if ((r = oem_temperature_init()) != 0)
        return r;
    if ((r = oem_power_init()) != 0)
        return r;
    if ((r = oem_rf4ce_init()) != 0)
        return r;
    if ((r = oem_selftest_init()) != 0)
        return r;
    if ((r = oem_cpu_reset_init()) != 0)
        return r;
    /* The last step's result is the result of the phase, so a serial failure fails the start like
       the others. */
    return oem_serial_init();
}

static void oem_cleanup_a(void)
{
}

/* Not the exact reverse of oem_init_b: power, for example, goes before CPU reset here although it
   also starts before it. Keep to the dependencies when adding a driver, above all that users of a
   line stop before oem_gpio_cleanup. */
static void oem_cleanup_b(void)
{
    oem_serial_cleanup();
    oem_power_cleanup();
    oem_cpu_reset_cleanup();
    oem_selftest_cleanup();
    oem_rf4ce_cleanup();
    oem_temperature_cleanup();
    oem_nvram_cleanup();
    oem_keypad_cleanup();
    oem_fpindicator_cleanup();
    /* The tasks that use a line or tell the DAC detection stop before what
     * they use goes. */
    oem_gpio_video_detect_cleanup();
    oem_dacdetect_cleanup();
    oem_fpa_cleanup();
    oem_gpio_cleanup();
    board_entry_cleanup();
}

/* The core keeps control of when each phase runs; the functions are reached through this table. */
static const struct cdi_oem_hooks oem_hooks = {
    .init_a = oem_init_a,
    .init_b = oem_init_b,
    .cleanup_a = oem_cleanup_a,
    .cleanup_b = oem_cleanup_b,
};

int tremon_oem_init(void)
{
    /* Registration has to succeed before the core is started, because the hooks are how the board
       takes part in that start. */
    int r = cdi_module_register_oem_init_callback(&oem_hooks);
    if (r == 0)
        r = cdi_module_init();
    /* A load that reports success over a failed start would leave the box
     * without its devices and nobody told; a failed load is unloaded, so
     * what the start left in place goes first. */
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "tremon_oem: start failed: %d\n", r);
        cdi_module_cleanup();
    }
    return r;
}

void tremon_oem_exit(void)
{
    cdi_module_cleanup();
}
