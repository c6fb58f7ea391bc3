// The chip model: GPIO lines, PWM channels, registers, I2C settings, the
// temperature monitor, voltage status, CPU reset and the video DACs.

#include "Sched.h"

#include "chip_kernel.h"
#include "kmodhost/ChipModel.h"

#include <map>
#include <memory>
#include <mutex>

struct chip_gpio {
    int type;
    unsigned pin;
};

struct chip_spi {
    unsigned channel;
};

struct chip_pwm {
    unsigned channel;
};

struct chip_tmon {
    unsigned index;
    chip_tmon_settings settings;
    bool closing;
    kp_delayed_work work;
};

namespace {

struct Line {
    int outside = 0;        // what the world puts on the line
    bool driven = false;    // a push-pull setting drives it
    int drivenLevel = 0;
    bool open = false;
    chip_gpio_settings settings{};
    bool irqPending = false;
};

struct Model {
    std::map<unsigned, std::unique_ptr<Line>> lines;
    std::vector<kmodhost::chip::LineOpen> opens;
    std::map<uint32_t, uint32_t> registers;
    std::vector<kmodhost::chip::RegisterWrite> registerLog;
    kmodhost::chip::PwmState pwm[CHIP_PWM_CHANNELS];
    bool failPwm = false;
    std::map<unsigned, std::vector<uint32_t>> monitorWords;
    std::map<unsigned, bool> monitorRunning;
    chip_avs_status avs{1030, 1, 1};
    unsigned i2cMask = 0xF;
    chip_i2c_settings i2c[CHIP_I2C_CONTROLLERS] = {{100000, 1}, {100000, 1}, {100000, 1}, {100000, 1}};
    chip_composite_settings composite{CHIP_DAC_0};
    chip_component_settings component{CHIP_DAC_1, CHIP_DAC_2, CHIP_DAC_3};
    std::vector<std::string> calls;
    int cpuResetResult = 0;
    kmodhost::chip::SpiDevice spiDevice;
    int spiSelectType = -1;
    unsigned spiSelectPin = 0;
    std::vector<kmodhost::chip::SpiByte> spiLog;
    unsigned spiFailAfter = 0;
    int spiFailCode = 0;
    bool spiOpen = false;
    bool failSpiOpen = false;
    chip_spi_settings spiSettings{};
    kp_workqueue* monitorQueue = nullptr;
    unsigned monitorsOpen = 0;
};

std::mutex gChip;
// Held while an interrupt handler runs, so that a line closed or given a
// new handler sees no old handler still running once the call returns (as
// freeing an interrupt waits for its handler).
std::mutex gIrq;
thread_local bool tInIrq = false;

void syncWithIrq()
{
    if (!tInIrq)
        std::lock_guard<std::mutex> wait(gIrq);
}

Model& model()
{
    static auto* m = new Model();
    return *m;
}

unsigned lineKey(int type, unsigned pin)
{
    return (static_cast<unsigned>(type) << 16) | pin;
}

// With gChip held.
Line& lineLocked(int type, unsigned pin)
{
    auto& slot = model().lines[lineKey(type, pin)];
    if (!slot)
        slot = std::make_unique<Line>();
    return *slot;
}

int levelLocked(const Line& l)
{
    return l.driven ? l.drivenLevel : l.outside;
}

void applyLocked(Line& l, const chip_gpio_settings& s)
{
    l.settings = s;
    if (s.mode == CHIP_GPIO_MODE_PUSH_PULL) {
        l.driven = true;
        l.drivenLevel = s.value ? 1 : 0;
    } else {
        l.driven = false;
    }
}

bool validLine(int type, unsigned pin)
{
    return (type == CHIP_GPIO_TYPE_STANDARD || type == CHIP_GPIO_TYPE_AON || type == CHIP_GPIO_TYPE_AON_SPECIAL) &&
           pin < 128;
}

void measure(kp_work* work)
{
    auto* tmon = kp_container_of(kp_to_delayed_work(work), chip_tmon, work);
    void (*measured)(void*) = nullptr;
    void* context = nullptr;
    unsigned interval = 0;
    {
        std::lock_guard<std::mutex> guard(gChip);
        if (tmon->closing || !tmon->settings.enabled)
            return;
        measured = tmon->settings.measured;
        context = tmon->settings.context;
        interval = tmon->settings.interval_ms;
    }
    if (measured)
        measured(context);
    std::lock_guard<std::mutex> guard(gChip);
    if (!tmon->closing && interval > 0)
        kp_queue_delayed_work(model().monitorQueue, &tmon->work, interval);
}

} // namespace

extern "C" {

void chip_gpio_get_default_settings(struct chip_gpio_settings* settings)
{
    if (settings)
        *settings = chip_gpio_settings{CHIP_GPIO_MODE_INPUT, 0, CHIP_GPIO_IRQ_DISABLED, nullptr, nullptr, 0};
}

struct chip_gpio* chip_gpio_open(int type, unsigned pin, const struct chip_gpio_settings* settings)
{
    if (!settings || !validLine(type, pin))
        return nullptr;
    auto* gpio = static_cast<chip_gpio*>(kp_zalloc(sizeof(chip_gpio), KP_SLEEP));
    if (!gpio)
        return nullptr;
    std::lock_guard<std::mutex> guard(gChip);
    Line& l = lineLocked(type, pin);
    if (l.open) {
        kp_free(gpio);
        return nullptr;
    }
    l.open = true;
    l.irqPending = false;
    applyLocked(l, *settings);
    model().opens.push_back({type, pin, settings->mode, settings->value});
    gpio->type = type;
    gpio->pin = pin;
    return gpio;
}

void chip_gpio_close(struct chip_gpio* gpio)
{
    if (!gpio)
        return;
    {
        std::lock_guard<std::mutex> guard(gChip);
        Line& l = lineLocked(gpio->type, gpio->pin);
        l.open = false;
        l.irqPending = false;
        l.settings.irq = nullptr;
        l.settings.irq_mode = CHIP_GPIO_IRQ_DISABLED;
    }
    syncWithIrq();
    kp_free(gpio);
}

int chip_gpio_get_settings(struct chip_gpio* gpio, struct chip_gpio_settings* settings)
{
    if (!gpio || !settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    *settings = lineLocked(gpio->type, gpio->pin).settings;
    return 0;
}

int chip_gpio_set_settings(struct chip_gpio* gpio, const struct chip_gpio_settings* settings)
{
    if (!gpio || !settings)
        return -EINVAL;
    {
        std::lock_guard<std::mutex> guard(gChip);
        applyLocked(lineLocked(gpio->type, gpio->pin), *settings);
    }
    syncWithIrq();
    return 0;
}

int chip_gpio_read(struct chip_gpio* gpio, int* level)
{
    if (!gpio || !level)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    *level = levelLocked(lineLocked(gpio->type, gpio->pin));
    return 0;
}

int chip_gpio_clear_interrupt(struct chip_gpio* gpio)
{
    if (!gpio)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    lineLocked(gpio->type, gpio->pin).irqPending = false;
    return 0;
}

void chip_spi_get_default_settings(unsigned channel, struct chip_spi_settings* settings)
{
    (void)channel;
    if (settings)
        *settings = chip_spi_settings{1000000, 8, 1, 1, 0, 0, 1, 1};
}

struct chip_spi* chip_spi_open(unsigned channel, const struct chip_spi_settings* settings)
{
    if (channel != 0 || !settings)
        return nullptr;
    std::lock_guard<std::mutex> guard(gChip);
    if (model().spiOpen || model().failSpiOpen)
        return nullptr;
    auto* spi = static_cast<chip_spi*>(kp_zalloc(sizeof(chip_spi), KP_SLEEP));
    if (!spi)
        return nullptr;
    spi->channel = channel;
    model().spiOpen = true;
    model().spiSettings = *settings;
    return spi;
}

void chip_spi_close(struct chip_spi* spi)
{
    if (!spi)
        return;
    {
        std::lock_guard<std::mutex> guard(gChip);
        model().spiOpen = false;
    }
    kp_free(spi);
}

int chip_spi_exchange(struct chip_spi* spi, const u8* out, u8* in, u32 length)
{
    if (!spi || !out || !in)
        return EINVAL;
    for (u32 i = 0; i < length; ++i) {
        kmodhost::chip::SpiDevice device;
        int select = -1;
        {
            std::lock_guard<std::mutex> guard(gChip);
            Model& m = model();
            if (m.spiFailCode != 0) {
                if (m.spiFailAfter == 0) {
                    const int code = m.spiFailCode;
                    m.spiFailCode = 0;
                    return code;
                }
                --m.spiFailAfter;
            }
            device = m.spiDevice;
            if (m.spiSelectType >= 0)
                select = levelLocked(lineLocked(m.spiSelectType, m.spiSelectPin));
        }
        // The device may reach the model itself (an interrupt line).
        in[i] = device ? device(out[i]) : 0;
        std::lock_guard<std::mutex> guard(gChip);
        model().spiLog.push_back({out[i], in[i], select});
    }
    return 0;
}

void chip_pwm_get_default_settings(struct chip_pwm_settings* settings)
{
    if (settings)
        *settings = chip_pwm_settings{0, 0};
}

struct chip_pwm* chip_pwm_open(unsigned channel, const struct chip_pwm_settings* settings)
{
    if (channel >= CHIP_PWM_CHANNELS || !settings)
        return nullptr;
    std::lock_guard<std::mutex> guard(gChip);
    auto& state = model().pwm[channel];
    if (model().failPwm || state.open)
        return nullptr;
    auto* pwm = static_cast<chip_pwm*>(kp_zalloc(sizeof(chip_pwm), KP_SLEEP));
    if (!pwm)
        return nullptr;
    pwm->channel = channel;
    state = kmodhost::chip::PwmState{};
    state.open = true;
    state.clock = settings->clock;
    state.openDrain = settings->open_drain;
    return pwm;
}

void chip_pwm_close(struct chip_pwm* pwm)
{
    if (!pwm)
        return;
    {
        std::lock_guard<std::mutex> guard(gChip);
        model().pwm[pwm->channel].open = false;
        model().pwm[pwm->channel].running = false;
    }
    kp_free(pwm);
}

int chip_pwm_set_freq_mode(struct chip_pwm* pwm, int mode)
{
    if (!pwm)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().pwm[pwm->channel].freqMode = mode;
    return 0;
}

int chip_pwm_set_control_word(struct chip_pwm* pwm, u16 word)
{
    if (!pwm)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().pwm[pwm->channel].control = word;
    return 0;
}

int chip_pwm_set_on_interval_and_period(struct chip_pwm* pwm, u16 on_interval, u16 period)
{
    if (!pwm || on_interval > period)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().pwm[pwm->channel].onInterval = on_interval;
    model().pwm[pwm->channel].period = period;
    return 0;
}

int chip_pwm_start(struct chip_pwm* pwm)
{
    if (!pwm)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().pwm[pwm->channel].running = true;
    return 0;
}

int chip_pwm_stop(struct chip_pwm* pwm)
{
    if (!pwm)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().pwm[pwm->channel].running = false;
    return 0;
}

u32 chip_reg_read(u32 address)
{
    std::lock_guard<std::mutex> guard(gChip);
    const auto it = model().registers.find(address);
    return it == model().registers.end() ? 0 : it->second;
}

void chip_reg_write(u32 address, u32 value)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().registers[address] = value;
    model().registerLog.push_back({address, value});
}

int chip_i2c_get_settings(unsigned index, struct chip_i2c_settings* settings)
{
    if (!settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    if (index >= CHIP_I2C_CONTROLLERS || !(model().i2cMask & (1u << index)))
        return -ENODEV;
    *settings = model().i2c[index];
    return 0;
}

int chip_i2c_set_settings(unsigned index, const struct chip_i2c_settings* settings)
{
    if (!settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    if (index >= CHIP_I2C_CONTROLLERS || !(model().i2cMask & (1u << index)))
        return -ENODEV;
    model().i2c[index] = *settings;
    model().calls.push_back("i2c " + std::to_string(index) + " " + std::to_string(settings->clock_rate));
    return 0;
}

struct chip_tmon* chip_tmon_open(unsigned index)
{
    if (index > 3)
        return nullptr;
    auto* tmon = static_cast<chip_tmon*>(kp_zalloc(sizeof(chip_tmon), KP_SLEEP));
    if (!tmon)
        return nullptr;
    std::lock_guard<std::mutex> guard(gChip);
    if (!model().monitorQueue) {
        model().monitorQueue = kp_alloc_workqueue("chip_tmon", KP_WQ_ORDERED, 1);
        if (!model().monitorQueue) {
            kp_free(tmon);
            return nullptr;
        }
    }
    ++model().monitorsOpen;
    tmon->index = index;
    kp_init_delayed_work(&tmon->work, &measure);
    return tmon;
}

void chip_tmon_close(struct chip_tmon* tmon)
{
    if (!tmon)
        return;
    {
        std::lock_guard<std::mutex> guard(gChip);
        tmon->closing = true;
        model().monitorRunning[tmon->index] = false;
    }
    kp_cancel_delayed_work_sync(&tmon->work);
    kp_cancel_delayed_work_sync(&tmon->work);   // a run in progress may have queued the next
    kp_workqueue* last = nullptr;
    {
        std::lock_guard<std::mutex> guard(gChip);
        if (--model().monitorsOpen == 0) {
            last = model().monitorQueue;
            model().monitorQueue = nullptr;
        }
    }
    if (last)
        kp_destroy_workqueue(last);
    kp_free(tmon);
}

int chip_tmon_set_settings(struct chip_tmon* tmon, const struct chip_tmon_settings* settings)
{
    if (!tmon || !settings)
        return -EINVAL;
    kp_cancel_delayed_work_sync(&tmon->work);
    std::lock_guard<std::mutex> guard(gChip);
    tmon->settings = *settings;
    const bool run = settings->enabled && settings->interval_ms > 0;
    model().monitorRunning[tmon->index] = run;
    if (run)
        kp_queue_delayed_work(model().monitorQueue, &tmon->work, settings->interval_ms);
    return 0;
}

int chip_tmon_get_status(struct chip_tmon* tmon, struct chip_tmon_status* status)
{
    if (!tmon || !status)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    *status = chip_tmon_status{};
    // A monitor nobody scripted reads a warm board (38 degrees on the
    // board's calibration).
    static const std::vector<uint32_t> warm = {0, 18529, 10000, 0};
    const auto it = model().monitorWords.find(tmon->index);
    const auto& words = it == model().monitorWords.end() ? warm : it->second;
    for (size_t i = 0; i < words.size() && i < KP_ARRAY_SIZE(status->words); ++i)
        status->words[i] = words[i];
    return 0;
}

int chip_avs_get_status(struct chip_avs_status* status)
{
    if (!status)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    *status = model().avs;
    return 0;
}

static int cpuCall(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().calls.push_back(line);
    return model().cpuResetResult;
}

int bcm_cpu_reset_init(void)
{
    return cpuCall("cpu_reset_init");
}

void bcm_cpu_reset_cleanup(void)
{
    cpuCall("cpu_reset_cleanup");
}

int bcm_cpu_reset_wdog_start(unsigned timeout_ms)
{
    return cpuCall("wdog_start " + std::to_string(timeout_ms));
}

int bcm_cpu_reset_wdog_stop(void)
{
    return cpuCall("wdog_stop");
}

int bcm_cpu_reset_wdog_kick(void)
{
    return cpuCall("wdog_kick");
}

int bcm_cpu_reset_reset(unsigned reason)
{
    return cpuCall("reset " + std::to_string(reason));
}

int chip_composite_get_settings(struct chip_composite_settings* settings)
{
    if (!settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    *settings = model().composite;
    return 0;
}

int chip_composite_set_settings(const struct chip_composite_settings* settings)
{
    if (!settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().composite = *settings;
    model().calls.push_back("composite " + std::to_string(settings->dac));
    return 0;
}

int chip_component_get_settings(struct chip_component_settings* settings)
{
    if (!settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    *settings = model().component;
    return 0;
}

int chip_component_set_settings(const struct chip_component_settings* settings)
{
    if (!settings)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gChip);
    model().component = *settings;
    model().calls.push_back("component " + std::to_string(settings->dac_y) + " " + std::to_string(settings->dac_pr) +
                            " " + std::to_string(settings->dac_pb));
    return 0;
}

void chip_platform_get_default_settings(struct cdi_platform_settings* settings)
{
    if (!settings)
        return;
    kp_memset(settings, 0, sizeof *settings);
    settings->flags[3] = 1;
    settings->tail_flags[2] = 0;
}

int chip_platform_start(const struct cdi_platform_settings* settings)
{
    if (!settings)
        return -EINVAL;
    if (settings->pinmux)
        settings->pinmux();
    return 0;
}

} // extern "C"

namespace kmodhost {
namespace chip {

void reset()
{
    std::lock_guard<std::mutex> guard(gChip);
    // Monitors still open keep their queue: only what a test scripts goes.
    std::map<unsigned, std::unique_ptr<Line>> dropped;
    std::swap(model().lines, dropped);
    Model& m = model();
    m.opens.clear();
    m.registers.clear();
    m.registerLog.clear();
    for (auto& p : m.pwm)
        p = PwmState{};
    m.failPwm = false;
    m.monitorWords.clear();
    m.monitorRunning.clear();
    m.avs = chip_avs_status{1030, 1, 1};
    m.i2cMask = 0xF;
    for (auto& s : m.i2c)
        s = chip_i2c_settings{100000, 1};
    m.composite = chip_composite_settings{CHIP_DAC_0};
    m.component = chip_component_settings{CHIP_DAC_1, CHIP_DAC_2, CHIP_DAC_3};
    m.calls.clear();
    m.cpuResetResult = 0;
    m.spiDevice = nullptr;
    m.spiSelectType = -1;
    m.spiLog.clear();
    m.spiFailCode = 0;
    m.failSpiOpen = false;
}

void setSpiDevice(SpiDevice device)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().spiDevice = std::move(device);
}

void setSpiSelectLine(int type, unsigned pin)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().spiSelectType = type;
    model().spiSelectPin = pin;
}

std::vector<SpiByte> spiLog()
{
    std::lock_guard<std::mutex> guard(gChip);
    return model().spiLog;
}

void clearSpiLog()
{
    std::lock_guard<std::mutex> guard(gChip);
    model().spiLog.clear();
}

void failSpiExchange(unsigned succeeding, int code)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().spiFailAfter = succeeding;
    model().spiFailCode = code;
}

bool spiOpen()
{
    std::lock_guard<std::mutex> guard(gChip);
    return model().spiOpen;
}

SpiSettingsSeen spiSettings()
{
    std::lock_guard<std::mutex> guard(gChip);
    const chip_spi_settings& s = model().spiSettings;
    return SpiSettingsSeen{s.baud,
                           s.bits_per_transfer,
                           {s.clock_active_low, s.sample_on_trailing_edge, s.select_active_low},
                           {s.use_dma, s.use_interrupt}};
}

void failSpiOpen(bool fail)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().failSpiOpen = fail;
}

void setLineLevel(int type, unsigned pin, int level)
{
    chip_gpio_irq_fn irq = nullptr;
    void* context = nullptr;
    int parameter = 0;
    {
        std::lock_guard<std::mutex> guard(gChip);
        Line& l = lineLocked(type, pin);
        const int before = levelLocked(l);
        l.outside = level ? 1 : 0;
        const int after = levelLocked(l);
        if (before == after || !l.open || !l.settings.irq)
            return;
        const int mode = l.settings.irq_mode;
        const bool rising = after == 1;
        if (mode == CHIP_GPIO_IRQ_BOTH_EDGES || (mode == CHIP_GPIO_IRQ_RISING && rising) ||
            (mode == CHIP_GPIO_IRQ_FALLING && !rising)) {
            l.irqPending = true;
            irq = l.settings.irq;
            context = l.settings.irq_context;
            parameter = l.settings.irq_parameter;
        }
    }
    // The edge's interrupt, at once and in interrupt context, as the chip
    // raises it.
    if (!irq)
        return;
    std::lock_guard<std::mutex> running(gIrq);
    {
        // The handler may have been taken away meanwhile.
        std::lock_guard<std::mutex> guard(gChip);
        const Line& l = lineLocked(type, pin);
        if (!l.open || l.settings.irq != irq || l.settings.irq_mode == CHIP_GPIO_IRQ_DISABLED)
            return;
    }
    kstandin::AtomicScope interrupt;
    tInIrq = true;
    irq(context, parameter);
    tInIrq = false;
}

int lineLevel(int type, unsigned pin)
{
    std::lock_guard<std::mutex> guard(gChip);
    return levelLocked(lineLocked(type, pin));
}

bool lineOpen(int type, unsigned pin)
{
    std::lock_guard<std::mutex> guard(gChip);
    return lineLocked(type, pin).open;
}

int lineIrqMode(int type, unsigned pin)
{
    std::lock_guard<std::mutex> guard(gChip);
    const Line& l = lineLocked(type, pin);
    return l.open ? l.settings.irq_mode : CHIP_GPIO_IRQ_DISABLED;
}

std::vector<LineOpen> lineOpens()
{
    std::lock_guard<std::mutex> guard(gChip);
    return model().opens;
}

std::vector<RegisterWrite> registerLog()
{
    std::lock_guard<std::mutex> guard(gChip);
    return model().registerLog;
}

void clearRegisterLog()
{
    std::lock_guard<std::mutex> guard(gChip);
    model().registerLog.clear();
}

void setRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().registers[address] = value;
}

uint32_t registerValue(uint32_t address)
{
    std::lock_guard<std::mutex> guard(gChip);
    const auto it = model().registers.find(address);
    return it == model().registers.end() ? 0 : it->second;
}

PwmState pwm(unsigned channel)
{
    std::lock_guard<std::mutex> guard(gChip);
    return channel < CHIP_PWM_CHANNELS ? model().pwm[channel] : PwmState{};
}

void failPwmOpen(bool fail)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().failPwm = fail;
}

void setMonitorWords(unsigned index, const std::vector<uint32_t>& words)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().monitorWords[index] = words;
}

bool monitorRunning(unsigned index)
{
    std::lock_guard<std::mutex> guard(gChip);
    return model().monitorRunning[index];
}

void setVoltageStatus(int millivolts, bool initialAdjust, bool trackingAdjust)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().avs = chip_avs_status{millivolts, initialAdjust ? 1 : 0, trackingAdjust ? 1 : 0};
}

void setI2cControllers(unsigned mask)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().i2cMask = mask & 0xF;
}

uint32_t i2cClockRate(unsigned index)
{
    std::lock_guard<std::mutex> guard(gChip);
    return index < CHIP_I2C_CONTROLLERS ? model().i2c[index].clock_rate : 0;
}

std::vector<std::string> calls()
{
    std::lock_guard<std::mutex> guard(gChip);
    return model().calls;
}

void setCpuResetResult(int result)
{
    std::lock_guard<std::mutex> guard(gChip);
    model().cpuResetResult = result;
}

} // namespace chip
} // namespace kmodhost
