/* The radio chip's porting layer: the kit's chip driver reaches the chip
 * only through these calls (SPI frames under chip select, the interrupt,
 * reset and wake-up lines) and keeps its non-volatile image in the first
 * flash partition named for it. */

#include "oem_board.h"

#include "bos.h"
#include "bos_mtd.h"
#include "bos_proc.h"
#include "chip_kernel.h"
#include "rf4ce_stack.h"

/* Moves bytes between the chip driver and the radio chip and works the lines around it.
   gp510_oem_init has to come first: it creates the mutex, opens the SPI channel and takes the line
   handles from the board's table, which oem_gpio_init must have filled by then. The mutex guards
   SPI frames and the open flag, and the shared gp510 record holds the handles. A falling edge on
   the interrupt line runs gp510_isr, which passes it to the driver's callback. The non-volatile
   calls stand apart and look up their flash partition by name on each call. */
#define GP510_SPI_CHANNEL 0
#define GP510_SPI_BAUD 1687500u
#define GP510_ANSWER_TRIES 10
#define GP510_NO_ANSWER 9
#define GP510_MTD_NAME "rf4ce"
#define GP510_RESET_MS 11

static struct {
    /* NULL until gp510_oem_init has run and again after cleanup; transfers, open and release then
       return -4. */
    struct bos_mutex_rec* mutex;
    struct chip_spi* spi;
    struct chip_gpio* reset;
    struct chip_gpio* wakeup;
    struct chip_gpio* irq;
    /* Set while a user holds the device; changed under the mutex so that two openers cannot both
       win. */
    u8 open;
    struct bos_proc_obj* info;
} gp510;

/* Without a partition the stack runs on an unsaved image; a write says so
 * once rather than on every flush. */
static int nvm_missing_logged;

static void gp510_isr(void* context, int parameter);

/* Reads the current settings first so that the other fields survive, then changes the edge mode
   and installs the handler again. It does nothing while the line is not taken, so reset and
   cleanup can call it unchecked. */
static void irq_set(int irq_mode)
{
    struct chip_gpio_settings settings;
    if (!gp510.irq || chip_gpio_get_settings(gp510.irq, &settings) != 0)
        return;
    settings.irq_mode = irq_mode;
    settings.irq = gp510_isr;
    settings.irq_context = &gp510;
    settings.irq_parameter = 0;
    chip_gpio_set_settings(gp510.irq, &settings);
}

static void gp510_isr(void* context, int parameter)
{
    (void)context;
    (void)parameter;
    /* The interrupt stays off while the callback runs, so the handler is not entered again by the
       same line. The latched edge is cleared before detection comes back on, or the one just
       served would fire again. */
    irq_set(CHIP_GPIO_IRQ_DISABLED);
    gp510_cbIsrCallback();
    chip_gpio_clear_interrupt(gp510.irq);
    irq_set(CHIP_GPIO_IRQ_FALLING);
}

/* Forces the line to push-pull at the given level; a missing line or unreadable settings are
   silently ignored. */
static void drive(struct chip_gpio* line, int level)
{
    struct chip_gpio_settings settings;
    if (!line || chip_gpio_get_settings(line, &settings) != 0)
        return;
    settings.mode = CHIP_GPIO_MODE_PUSH_PULL;
    settings.value = level;
    chip_gpio_set_settings(line, &settings);
}

/* Leaves the value field alone, so a line keeps the level it was opened with. The board's table
   opens reset with 0, which holds it low until gp510_oem_reset raises it. */
static int output_line(struct chip_gpio* line)
{
    struct chip_gpio_settings settings;
    if (!line)
        return -5;
    if (chip_gpio_get_settings(line, &settings) != 0)
        return -5;
    settings.mode = CHIP_GPIO_MODE_PUSH_PULL;
    settings.irq_mode = CHIP_GPIO_IRQ_DISABLED;
    return chip_gpio_set_settings(line, &settings) == 0 ? 0 : -5;
}

static void show_info(struct bos_proc_ctx* ctx, void* user_data)
{
    (void)user_data;
    /* The build number is three bytes with the lowest at 1037: 0x01 at 1039, 0x18 at 1038 and 0xD6
       at 1037 give 0x0118D6, printed as 71894. */
    const u32 build = ((u32)gpTest_WbOtpReadByte(1039) << 16) | ((u32)gpTest_WbOtpReadByte(1038) << 8) |
                      gpTest_WbOtpReadByte(1037);
    bos_proc_oem_printf(ctx, "GreenPeakFirmwareVersion:%d.%d.%d.%d-%d\n", gpTest_WbOtpReadByte(1028),
                        gpTest_WbOtpReadByte(1029), gpTest_WbOtpReadByte(1030), gpTest_WbOtpReadByte(1031),
                        (int)build);
    bos_proc_oem_printf(ctx, "GreenPeakDriverVersion:%d.%d.%d.%d-%d\n", 1, 3, 6, 0, 71894);
}

int gp510_oem_init(void)
{
    int r = 0;
    /* A mutex or SPI handle left by an earlier call is kept, so init can be repeated without
       opening either twice. */
    if (!gp510.mutex)
        gp510.mutex = bos_mutex_new("gp510_mutex");
    if (!gp510.mutex || bos_mutex_acquire(gp510.mutex) != 0)
        return -4;

    if (!gp510.spi) {
        struct chip_spi_settings settings;
        chip_spi_get_default_settings(GP510_SPI_CHANNEL, &settings);
        settings.baud = GP510_SPI_BAUD;
        settings.bits_per_transfer = 8;
        settings.clock_active_low = 0;
        settings.sample_on_trailing_edge = 0;
        settings.select_active_low = 1;
        settings.use_dma = 0;
        settings.use_interrupt = 0;
        gp510.spi = chip_spi_open(GP510_SPI_CHANNEL, &settings);
        if (!gp510.spi) {
            kp_printk(KP_LOG_ERR, "Error:: Acquire I2C/SPI handle\n");
            r = -4;
            goto out;
        }
    }

    gp510.irq = oem_gpio_handle(OEM_GPIO_RF4CE_IRQ);
    if (!gp510.irq) {
        r = -5;
        goto out;
    }
    {
        struct chip_gpio_settings settings;
        if (chip_gpio_get_settings(gp510.irq, &settings) != 0) {
            r = -5;
            goto out;
        }
        settings.mode = CHIP_GPIO_MODE_INPUT;
        /* Edges stay off until the other lines are ready; the handler is stored now and enabled at
           the end. */
        settings.irq_mode = CHIP_GPIO_IRQ_DISABLED;
        settings.irq = gp510_isr;
        settings.irq_context = &gp510;
        settings.irq_parameter = 0;
        chip_gpio_set_settings(gp510.irq, &settings);
    }
    gp510.wakeup = oem_gpio_handle(OEM_GPIO_RF4CE_WAKE);
    if ((r = output_line(gp510.wakeup)) != 0)
        goto out;
    gp510.reset = oem_gpio_handle(OEM_GPIO_RF4CE_RESET);
    if ((r = output_line(gp510.reset)) != 0)
        goto out;

    /* The info entry is optional: if it cannot be created, init still succeeds and the NULL tells
       cleanup to skip it. */
    if (!gp510.info) {
        const struct bos_proc_oem_desc desc = {"/proc/manufacturer/gp510/info", show_info, NULL, NULL};
        if (bos_proc_oem_create(&desc, &gp510.info) != 0)
            gp510.info = NULL;
    }

    /* Drops an edge latched during set-up, so the first interrupt the driver sees is a new one. */
    chip_gpio_clear_interrupt(gp510.irq);
    irq_set(CHIP_GPIO_IRQ_FALLING);
    kp_printk(KP_LOG_INFO, "GP510 Driver Init Success..\n");
out:
    bos_mutex_release(gp510.mutex);
    return r;
}

void gp510_oem_cleanup(void)
{
    /* The interrupt goes off first, because the handler uses the record that is wiped below. */
    irq_set(CHIP_GPIO_IRQ_DISABLED);
    if (gp510.info)
        bos_proc_oem_destroy(gp510.info);
    if (gp510.mutex)
        bos_mutex_delete(gp510.mutex);
    chip_spi_close(gp510.spi);
    /* The lines stay with the board's table. */
    kp_memset(&gp510, 0, sizeof gp510);
    nvm_missing_logged = 0;
}

int gp510_oem_open(void)
{
    if (!gp510.mutex || bos_mutex_acquire(gp510.mutex) != 0)
        return -4;
    int r = 0;
    if (gp510.open)
        r = -EBUSY;
    else
        gp510.open = 1;
    bos_mutex_release(gp510.mutex);
    return r;
}

int gp510_oem_release(void)
{
    if (!gp510.mutex || bos_mutex_acquire(gp510.mutex) != 0)
        return -4;
    gp510.open = 0;
    bos_mutex_release(gp510.mutex);
    return 0;
}

/* One byte both ways; 0 or the controller's error code. */
static int exchange(u8 out, u8* in)
{
    return chip_spi_exchange(gp510.spi, &out, in, 1);
}

/* Sends the written bytes, then clocks zeros until the chip answers with a non-zero byte, which
   becomes the first byte read. With 2 bytes to write, 3 to read and an answer on the first extra
   clock, 2 + 1 + 2 = 5 bytes cross the bus. The call returns 0 or a negated error code. */
int gp510_oem_WriteReadSPI(u32 write_length, const u8* write_buffer, u32 read_length, u8* read_buffer)
{
    if (!gp510.mutex || !gp510.spi || bos_mutex_acquire(gp510.mutex) != 0)
        return -4;
    struct chip_gpio* select = oem_gpio_handle(OEM_GPIO_RF4CE_SELECT);
    int error = 0;
    u8 answer = 0;
    /* Select is driven by hand because bytes go out one per transfer, and the chip must see the
       whole frame under one select. Errors below leave through the same exit, so the line is
       raised again. */
    drive(select, 0);
    if (write_length > 0 && !write_buffer)
        error = EINVAL;
    /* Each exchange overwrites answer, so after the loop it holds what came in with the last
       written byte; if that is non-zero, no extra clocks are sent. */
    for (u32 i = 0; error == 0 && i < write_length; ++i)
        error = exchange(write_buffer[i], &answer);
    /* The chip may need a few clocks before it answers; a chip that keeps
     * the line at zero is not there. */
    for (int tries = 0; error == 0 && answer == 0; ++tries) {
        /* Ten zero bytes are sent, for tries 0 to 9, before the call gives up with -9. */
        if (tries == GP510_ANSWER_TRIES) {
            error = GP510_NO_ANSWER;
            break;
        }
        error = exchange(0, &answer);
    }
    if (error == 0 && read_buffer && read_length > 0) {
        read_buffer[0] = answer;
        for (u32 i = 1; error == 0 && i < read_length; ++i)
            error = exchange(0, &read_buffer[i]);
    }
    drive(select, 1);
    bos_mutex_release(gp510.mutex);
    if (error != 0) {
        kp_printk(KP_LOG_ERR, "Error in SPI write read 0x%x \n", (unsigned)error);
        return -error;
    }
    return 0;
}

/* Reports 1, the idle level of a line that signals by falling, when it is missing or cannot be
   read. */
int gp510_oem_get_int_state(void)
{
    int level = 1;
    if (!gp510.irq || chip_gpio_read(gp510.irq, &level) != 0)
        return 1;
    return level ? 1 : 0;
}

void gp510_oem_wakeup(void)
{
    if (!gp510.wakeup)
        return;
    /* The line is first brought low so that the 1 ms high pulse has a rising edge whatever the
       level was. */
    drive(gp510.wakeup, 0);
    drive(gp510.wakeup, 1);
    kp_mdelay(1);
    drive(gp510.wakeup, 0);
}

void gp510_oem_reset(void)
{
    /* Edges are masked while reset is low for 11 ms, so level changes during the reset do not
       reach the handler. */
    irq_set(CHIP_GPIO_IRQ_DISABLED);
    if (gp510.reset) {
        kp_printk(KP_LOG_INFO, "Going to reset the GP510\n");
        drive(gp510.reset, 0);
        for (int i = 0; i < GP510_RESET_MS; ++i)
            kp_mdelay(1);
        drive(gp510.reset, 1);
    }
    irq_set(CHIP_GPIO_IRQ_FALLING);
}

void gp510_oem_resetCompleted(void)
{
}

/* Finds the first device whose name contains "rf4ce" anywhere, by comparing at each start
   position: "data_rf4ce0" matches at its sixth character. Returns -1 if there is none. */
static int nvm_partition(void)
{
    char name[256];
    for (int i = 0; i < BOS_MTD_DEVICES; ++i) {
        if (bos_mtd_get_name(i, name, sizeof name) != 0)
            continue;
        name[sizeof name - 1] = '\0';
        for (const char* p = name; *p; ++p)
            if (kp_strncmp(p, GP510_MTD_NAME, sizeof GP510_MTD_NAME - 1) == 0)
                return i;
    }
    return -1;
}

int gpNvm_oem_ReadBlock(u32 offset, u32 length, u8* buffer)
{
    const int slot = nvm_partition();
    /* Without a partition the read counts as done and the buffer keeps what the caller put there. */
    if (slot < 0)
        return 0;
    kp_printk(KP_LOG_INFO, "ReadBlock\n");
    if (!buffer || bos_mtd_read(slot, offset, buffer, length) != (int)length) {
        kp_printk(KP_LOG_ERR, "**********Cannot Read GP510 NVRAM DATA ********\n");
        return -1;
    }
    return 0;
}

int gpNvm_oem_WriteBlock(u32 offset, u32 length, const u8* buffer)
{
    const int slot = nvm_partition();
    if (slot < 0) {
        /* Nothing would keep the data: the caller hears of it. */
        if (!nvm_missing_logged)
            kp_printk(KP_LOG_ERR, "gp510: no \"" GP510_MTD_NAME "\" partition, non-volatile data not kept\n");
        nvm_missing_logged = 1;
        return -1;
    }
    if (!buffer || bos_mtd_write(slot, offset, buffer, length) < 0) {
        kp_printk(KP_LOG_ERR, "********Cannot Write GP510 NVRAM DATA **********\n");
        return -1;
    }
    return 0;
}
