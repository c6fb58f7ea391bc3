#ifndef CHIP_KERNEL_H
#define CHIP_KERNEL_H

/* The set-top chip's kernel interface, as far as the board module uses it:
 * GPIO lines with interrupts, the PWM channels, register access, the I2C
 * controllers' settings, the temperature monitor, the adaptive-voltage
 * status, CPU reset and the watchdog, the video DACs of the analog outputs
 * and the platform settings record that the core hands the board's first
 * start-up phase.
 *
 * On the box these are the chip vendor's calls; here outside/kernel models
 * them (kmodhost/ChipModel.h scripts levels and edges, sets monitor words and
 * keeps a log of register writes). Results are 0 or a negative errno value
 * unless a call says otherwise. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- GPIO ---- */
#define CHIP_GPIO_TYPE_STANDARD 0
#define CHIP_GPIO_TYPE_AON 3          /* always-on block */
#define CHIP_GPIO_TYPE_AON_SPECIAL 4  /* always-on special pins */

#define CHIP_GPIO_MODE_INPUT 0
#define CHIP_GPIO_MODE_PUSH_PULL 2

#define CHIP_GPIO_IRQ_DISABLED 0
#define CHIP_GPIO_IRQ_RISING 1
#define CHIP_GPIO_IRQ_FALLING 2
#define CHIP_GPIO_IRQ_BOTH_EDGES 3

struct chip_gpio;
/* Runs in interrupt context: it may only clear or reconfigure the interrupt
 * and schedule work. */
typedef void (*chip_gpio_irq_fn)(void* context, int parameter);

struct chip_gpio_settings {
    int mode;               /* CHIP_GPIO_MODE_* */
    int value;              /* output level of a push-pull line: 0 or 1 */
    int irq_mode;           /* CHIP_GPIO_IRQ_* */
    chip_gpio_irq_fn irq;   /* null: none */
    void* irq_context;
    int irq_parameter;
};

void chip_gpio_get_default_settings(struct chip_gpio_settings* settings);   /* input, low, no interrupt */
/* Null when the line does not exist, is open already or memory ran out. */
struct chip_gpio* chip_gpio_open(int type, unsigned pin, const struct chip_gpio_settings* settings);
void chip_gpio_close(struct chip_gpio* gpio);   /* null is ignored */
int chip_gpio_get_settings(struct chip_gpio* gpio, struct chip_gpio_settings* settings);
int chip_gpio_set_settings(struct chip_gpio* gpio, const struct chip_gpio_settings* settings);
int chip_gpio_read(struct chip_gpio* gpio, int* level);   /* the line's level, 0 or 1 */
int chip_gpio_clear_interrupt(struct chip_gpio* gpio);

/* ---- SPI: byte-wise full-duplex exchanges; chip select is the board's
 * own line ---- */
struct chip_spi;
struct chip_spi_settings {
    u32 baud;
    u8 bits_per_transfer;
    u8 clock_active_low;
    u8 sample_on_trailing_edge;
    u8 select_active_low;
    u32 inter_byte_delay;
    u8 use_dma;
    u8 use_interrupt;
};
void chip_spi_get_default_settings(unsigned channel, struct chip_spi_settings* settings);
struct chip_spi* chip_spi_open(unsigned channel, const struct chip_spi_settings* settings);   /* null on failure */
void chip_spi_close(struct chip_spi* spi);   /* null is ignored */
/* length bytes out while length bytes come in; 0, or the controller's own
 * (positive) error code. */
int chip_spi_exchange(struct chip_spi* spi, const u8* out, u8* in, u32 length);

/* ---- PWM ---- */
#define CHIP_PWM_CHANNELS 4
#define CHIP_PWM_FREQ_VARIABLE 0
#define CHIP_PWM_FREQ_CONSTANT 1

struct chip_pwm;
struct chip_pwm_settings {
    u32 clock;          /* the channel's clock source */
    u32 open_drain;     /* 1: the output only pulls low */
};
void chip_pwm_get_default_settings(struct chip_pwm_settings* settings);
struct chip_pwm* chip_pwm_open(unsigned channel, const struct chip_pwm_settings* settings);   /* null on failure */
void chip_pwm_close(struct chip_pwm* pwm);
int chip_pwm_set_freq_mode(struct chip_pwm* pwm, int mode);
int chip_pwm_set_control_word(struct chip_pwm* pwm, u16 word);
/* on_interval may not exceed period. */
int chip_pwm_set_on_interval_and_period(struct chip_pwm* pwm, u16 on_interval, u16 period);
int chip_pwm_start(struct chip_pwm* pwm);
int chip_pwm_stop(struct chip_pwm* pwm);

/* ---- registers ---- */
u32 chip_reg_read(u32 address);
void chip_reg_write(u32 address, u32 value);

/* ---- I2C controllers ---- */
#define CHIP_I2C_CONTROLLERS 4
struct chip_i2c_settings {
    u32 clock_rate;   /* Hz */
    u32 interrupt_mode;
};
/* -ENODEV for a controller the chip does not have. */
int chip_i2c_get_settings(unsigned index, struct chip_i2c_settings* settings);
int chip_i2c_set_settings(unsigned index, const struct chip_i2c_settings* settings);

/* ---- temperature monitor ---- */
struct chip_tmon;
struct chip_tmon_settings {
    unsigned interval_ms;
    int enabled;
    void (*measured)(void* context);   /* process context, after every measurement */
    void* context;
};
struct chip_tmon_status {
    u32 words[6];   /* raw monitor words; the board converts them */
};
struct chip_tmon* chip_tmon_open(unsigned index);   /* null on failure */
void chip_tmon_close(struct chip_tmon* tmon);
int chip_tmon_set_settings(struct chip_tmon* tmon, const struct chip_tmon_settings* settings);
int chip_tmon_get_status(struct chip_tmon* tmon, struct chip_tmon_status* status);

/* ---- adaptive voltage ---- */
struct chip_avs_status {
    int voltage;               /* mV */
    int initial_adjust;        /* first flag */
    int tracking_adjust;       /* second flag */
};
int chip_avs_get_status(struct chip_avs_status* status);

/* ---- CPU reset and watchdog ---- */
int bcm_cpu_reset_init(void);
void bcm_cpu_reset_cleanup(void);
int bcm_cpu_reset_wdog_start(unsigned timeout_ms);
int bcm_cpu_reset_wdog_stop(void);
int bcm_cpu_reset_wdog_kick(void);
int bcm_cpu_reset_reset(unsigned reason);

/* ---- analog video outputs ---- */
#define CHIP_DAC_NONE 0
#define CHIP_DAC_0 1
#define CHIP_DAC_1 2
#define CHIP_DAC_2 3
#define CHIP_DAC_3 4
struct chip_composite_settings {
    int dac;
};
struct chip_component_settings {
    int dac_y;
    int dac_pr;
    int dac_pb;
};
int chip_composite_get_settings(struct chip_composite_settings* settings);
int chip_composite_set_settings(const struct chip_composite_settings* settings);
int chip_component_get_settings(struct chip_component_settings* settings);
int chip_component_set_settings(const struct chip_component_settings* settings);

/* ---- the platform settings record ---- */
/* What the core is about to bring the chip platform up with; the board's
 * first start-up phase adjusts it. */
struct cdi_platform_settings {
    u8 flags[4];
    void (*pinmux)(void);        /* board pin multiplexing, run while the platform starts */
    u32 pinmux_arguments[2];
    u32 heap_sizes[16];
    u8 tail_flags[4];
};
void chip_platform_get_default_settings(struct cdi_platform_settings* settings);
/* Brings the platform up: runs the pin-multiplexing hook. */
int chip_platform_start(const struct cdi_platform_settings* settings);

#ifdef __cplusplus
}
#endif

#endif
