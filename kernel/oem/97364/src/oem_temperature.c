/* The temperature-sensor class: the chip's monitor read every second and
 * converted to degrees Celsius through the board's calibration table. */

#include "oem_board.h"

#include "bos.h"
#include "chip_kernel.h"
#include "tremon_classes.h"
#include "tremon_core.h"

#define TEMP_SENSORS 1
/* The 126 points stand for 0 to 125 degrees, so an index into the table is itself a temperature. */
#define TEMP_POINTS 126
#define TEMP_STEP 10000   /* calibration points lie 1 degree apart, in ten-thousandths */
#define TEMP_MEASURE_MS 1000

/* What the class keeps of one sensor. The measurement callback and the class methods both reach it
   under temp_mutex. Callers name the sensor by key, offset is added only when the temperature is
   read out, and limits are stored in the order 85, 90, 78, not sorted. */
struct sensor {
    struct chip_tmon* monitor;
    int temperature;
    u32 key;
    unsigned index;
    int low;
    int high;
    int offset;
    u32 limits[3];
};

/* Must stay strictly increasing: the search stops at the first larger entry, and the interpolation
   divides by the gap between two neighbours. */
static const u32 calibration[TEMP_POINTS] = {
    1350,   1430,   1500,   1590,   1670,   1760,   1860,   1960,   2060,   2170,   2280,   2400,   2530,
    2660,   2790,   2940,   3090,   3240,   3400,   3570,   3748,   3932,   4124,   4324,   4533,   4750,
    4976,   5212,   5458,   5713,   5979,   6256,   6544,   6844,   7155,   7479,   7816,   8166,   8529,
    8906,   9299,   9705,   10127,  10565,  11020,  11491,  11981,  12488,  13014,  13560,  14125,  14710,
    15316,  15944,  16593,  17266,  17963,  18683,  19429,  20200,  20998,  21823,  22676,  23558,  24470,
    25412,  26383,  27386,  28423,  29492,  30597,  31740,  32920,  34140,  35390,  36690,  38020,  39400,
    40820,  42280,  43780,  45340,  46940,  48580,  50280,  52030,  53830,  55690,  57600,  59560,  61590,
    63660,  65790,  67990,  70250,  72570,  74960,  77430,  79960,  82570,  85240,  87990,  90800,  93690,
    96660,  99710,  102840, 106060, 109360, 112750, 116230, 119800, 123460, 127220, 131070, 135030, 139060,
    143200, 147440, 151780, 156230, 160830, 165530, 170350, 175300, 180360,
};

static struct sensor sensors[TEMP_SENSORS] = {
    {NULL, 0, 2, 0, 0, 125, 0, {85, 90, 78}},
};
/* The keys offered to callers, one bit each: bit 0 is fixed and the one sensor adds its key 2,
   which makes 3. */
static u32 caps_mask;
static struct bos_mutex_rec* temp_mutex;

/* Finds the first point above the code, interpolates from the point before it and cuts off the
   fraction. Code 1465 lies between 1430 at 1 degree and 1500 at 2 degrees: 10000 + 10000 * 35 / 70
   = 15000, which returns 1. Codes below 1350 give 0 and codes from 180360 up give 125, so the
   result never leaves the table's range. */
int oem_temperature_from_code(u32 code)
{
    if (code < calibration[0])
        return 0;
    for (int i = 1; i < TEMP_POINTS; ++i) {
        if (code < calibration[i]) {
            const u64 x0 = (u64)(i - 1) * TEMP_STEP;
            const u64 t = x0 + (u64)TEMP_STEP * (code - calibration[i - 1]) / (calibration[i] - calibration[i - 1]);
            return (int)(t / TEMP_STEP);
        }
    }
    return TEMP_POINTS - 1;
}

/* Called with temp_mutex held. NULL means an unknown key, which the callers turn into -EINVAL. */
static struct sensor* by_key(u32 key)
{
    /* Bit 0 of the capability mask is advertised as a sensor too: it reads
     * the board's one monitor rather than answer a caller it invited with a
     * failure. */
    if (key == 1)
        key = sensors[0].key;
    for (int i = 0; i < TEMP_SENSORS; ++i)
        if (sensors[i].key == key)
            return &sensors[i];
    return NULL;
}

/* The context is the sensor that oem_temperature_init put in the monitor's settings. If the mutex
   cannot be had or the status cannot be read, the last temperature stays in place. */
static void measured(void* context)
{
    struct sensor* sensor = context;
    struct chip_tmon_status status;
    if (!temp_mutex || bos_mutex_acquire(temp_mutex) != 0)
        return;
    if (chip_tmon_get_status(sensor->monitor, &status) == 0) {
        const u32 w1 = status.words[1], w2 = status.words[2], w3 = status.words[3];
        /* Brings w1 - w2 to the scale of the calibration table. With w2 - w3 = 20000 the divisor
           is 2, and w1 - w2 = 2930 becomes code 1465; a span below 10000 makes the divisor 0. */
        const u32 divisor = (w2 - w3) / 10000u;
        /* A monitor that has not settled gives no scale: keep the last
         * reading rather than divide by nothing. */
        if (divisor == 0)
            kp_printk(KP_LOG_WARNING, "temperature: monitor %u gave no scale, reading kept\n", sensor->index);
        else
            sensor->temperature = oem_temperature_from_code((w1 - w2) / divisor);
    }
    bos_mutex_release(temp_mutex);
}

static int t_open(unsigned unit)
{
    (void)unit;
    return 0;
}

static int t_close(unsigned unit)
{
    (void)unit;
    return 0;
}

static int t_get_caps(unsigned unit, u32* mask)
{
    (void)unit;
    if (!mask)
        return -EINVAL;
    *mask = caps_mask;
    return 0;
}

/* An unknown key stores 0 and returns -EINVAL. If the mutex wait fails, the caller's value is left
   untouched. */
static int t_get_temperature(unsigned unit, u32 key, s32* value)
{
    (void)unit;
    if (!value)
        return -EINVAL;
    if (bos_mutex_acquire(temp_mutex) != 0)
        return -EINTR;
    const struct sensor* sensor = by_key(key);
    *value = sensor ? sensor->temperature + sensor->offset : 0;
    bos_mutex_release(temp_mutex);
    return sensor ? 0 : -EINVAL;
}

static int t_get_range(unsigned unit, u32 key, s32* low, s32* high)
{
    (void)unit;
    if (!low || !high)
        return -EINVAL;
    if (bos_mutex_acquire(temp_mutex) != 0)
        return -EINTR;
    const struct sensor* sensor = by_key(key);
    *low = sensor ? sensor->low : 0;
    *high = sensor ? sensor->high : 0;
    bos_mutex_release(temp_mutex);
    return sensor ? 0 : -EINVAL;
}

static int t_get_limits(unsigned unit, struct temperature_limits* limits)
{
    (void)unit;
    if (!limits)
        return -EINVAL;
    if (bos_mutex_acquire(temp_mutex) != 0)
        return -EINTR;
    /* The key comes in through the same record that carries the answer. An unknown key leaves the
       caller's three limits as they were. */
    const struct sensor* sensor = by_key(limits->key);
    if (sensor) {
        /* Reported lowest first: the safe level, then the two above it. */
        limits->limits[0] = sensor->limits[2];
        limits->limits[1] = sensor->limits[0];
        limits->limits[2] = sensor->limits[1];
    }
    bos_mutex_release(temp_mutex);
    return sensor ? 0 : -EINVAL;
}

static const struct temperaturesensor_ops temp_ops = {
    .open = t_open,
    .close = t_close,
    .get_caps = t_get_caps,
    .get_temperature = t_get_temperature,
    .get_range = t_get_range,
    .unused = NULL,
    .get_limits = t_get_limits,
};

int oem_temperature_init(void)
{
    /* Created before the methods are registered, because they acquire it without a null check. */
    temp_mutex = bos_mutex_new("temperaturesensor");
    if (!temp_mutex)
        return -ENOMEM;
    temperaturesensor_implementor_set(&temp_ops);
    caps_mask = 1;
    for (int i = 0; i < TEMP_SENSORS; ++i) {
        struct sensor* sensor = &sensors[i];
        sensor->monitor = chip_tmon_open(sensor->index);
        if (!sensor->monitor)
            return -ENOMEM;
        const struct chip_tmon_settings settings = {TEMP_MEASURE_MS, 1, measured, sensor};
        chip_tmon_set_settings(sensor->monitor, &settings);
        sensor->temperature = 0;
        sensor->low = 0;
        sensor->high = 125;
        caps_mask |= sensor->key;
    }
    return 0;
}

void oem_temperature_cleanup(void)
{
    /* The monitors are closed before the mutex is deleted, since their callback acquires it. */
    for (int i = 0; i < TEMP_SENSORS; ++i) {
        chip_tmon_close(sensors[i].monitor);
        sensors[i].monitor = NULL;
    }
    if (temp_mutex)
        bos_mutex_delete(temp_mutex);
    temp_mutex = NULL;
}
