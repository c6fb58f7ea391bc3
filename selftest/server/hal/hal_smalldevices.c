/*
 * Reboots the box, reads voltage, temperatures and version text, tests spare memory and keeps one
 * mapped contiguous buffer. The voltage and temperature calls open their node, ask, and close it
 * again even after a failed request. The memory test runs from testFreeMemory through testOnce
 * into one of two pattern routines, which publish their position in MemoryProgress. Stop and
 * progress calls from other tasks reach the test through that record, by atomic loads and stores
 * without a lock.
 */
#include "server/hal/hal_smalldevices.h"

#include "server/hal/cdi.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_file.h"
#include "library/osal_mem.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"

#include "cdi/cdi_contigmem.h"
#include "cdi/cdi_power.h"
#include "cdi/cdi_resetcontrol.h"
#include "cdi/cdi_temperature.h"

#include <stdio.h>
#include <string.h>

#define REBOOT_SETTLE_MS 100u
#define REBOOT_WAIT_MS 5000u
#define POWER_PROPERTY_SIZE 5u
/* Three blocks: the fixed-byte test spends two on its reference patterns, so this is the smallest
   size that leaves it one to test. */
#define MEMORY_MIN_BYTES 0x300000u
#define MEMORY_BLOCK 0x100000u
#define VERSION_NODE "/dev/vaz/versioninformation"
#define DRIVER_VERSION_FILE "/opt/cdidrivers/VERSION.TXT"
#define VERSION_TEXT_MAX 80u

/* Waits on the box's clock, so that a stepped clock moves it too. */
static void waitMs(u32 ms)
{
    const u32 start = OSAL_TIME_CurrentMs();
    for (u32 slice; (slice = OSAL_TIME_NextSlice(start, ms)) != 0;)
        OSAL_TIME_SleepMs(slice);
}

/* --- reset */

u32 HAL_RESET_Reboot(void)
{
    DEBUG_PRINT("bist: Rebooting\n");
    OSAL_SYSLOG_Print("bist: Rebooting\n");
    waitMs(REBOOT_SETTLE_MS);
    u32 status = CDI_Open(CDI_DEVICE_RESET_CONTROL, 0);
    if (status != BIST_OK)
        return status;
    status = CDI_IOCTL(CDI_DEVICE_RESET_CONTROL, 0, RESET_CONTROL_RESET, NULL, CDI_STATE_UNCHANGED);
    if (status != BIST_OK) {
        CDI_Close(CDI_DEVICE_RESET_CONTROL, 0);
        return status;
    }
    /* The box goes down under us; coming back from the wait means it did
     * not. */
    waitMs(REBOOT_WAIT_MS);
    CDI_Close(CDI_DEVICE_RESET_CONTROL, 0);
    return BIST_ERR_DRV_UNKNOWN;
}

/* --- power */

u32 HAL_POWER_GetCoreVoltage(u32* millivolts)
{
    if (!millivolts)
        return BIST_ERR_PARAMETER;
    u32 status = CDI_Open(CDI_DEVICE_POWER, 0);
    if (status != BIST_OK)
        return status;
    PowerProperty_cdi property = {"CoreVoltage", NULL, POWER_PROPERTY_SIZE};
    status = CDI_IOCTL(CDI_DEVICE_POWER, 0, POWER_GET_PROPERTY, &property, CDI_STATE_UNCHANGED);
    if (status == BIST_OK) {
        /* The optional %c lets a number through with or without a unit: "1000" and "1000mV" both
           store 1000, while "n/a" matches nothing and becomes the unexpected-response error. Text
           beginning with "off" is caught first. */
        unsigned value = 0;
        char extra = 0;
        if (!property.value)
            status = BIST_ERR_DRV_NOT_SUPPORTED;
        else if (!strncmp(property.value, "off", 3))
            status = HAL_ERR_AVS_DISABLED;
        else if (sscanf(property.value, "%u%c", &value, &extra) >= 1)
            *millivolts = value;
        else
            status = HAL_ERR_DRV_UNEXPECTED;
    }
    CDI_Close(CDI_DEVICE_POWER, 0);
    return status;
}

/* --- free-memory test */

/* Written by the test, read and stopped from other tasks: single words. */
static struct {
    u8 stop;
    u8 percent;
    u32 loop;
    u32 loops;
    u32 startMs;
    /* A running total over all loops of the run, not the count within the current loop. */
    u32 blocks;
} MemoryProgress;

#define LOAD(field) __atomic_load_n(&MemoryProgress.field, __ATOMIC_ACQUIRE)
#define STORE(field, value) __atomic_store_n(&MemoryProgress.field, (value), __ATOMIC_RELEASE)

/* The pause after a block or bit; a stop cuts it short. */
static void pauseFor(u32 ms)
{
    const u32 start = OSAL_TIME_CurrentMs();
    for (u32 slice; !LOAD(stop) && (slice = OSAL_TIME_NextSlice(start, ms)) != 0;)
        OSAL_TIME_SleepMs(slice);
}

/* Blocks 0 and 1 hold the reference bytes; each further block is filled and compared with them
   whole. The references are not counted, so a buffer of 190 blocks gives 188 steps. */
static u32 fixedBytes(u8* memory, u32 blocks, u32 pauseMs)
{
    memset(memory, 0xAA, MEMORY_BLOCK);
    memset(memory + MEMORY_BLOCK, 0x55, MEMORY_BLOCK);
    for (u32 b = 2; b < blocks; ++b) {
        STORE(percent, (u8)(b * 100u / blocks));
        /* Load and store are two separate steps, which is enough only while a single task does the
           counting. */
        STORE(blocks, LOAD(blocks) + 1);
        if (LOAD(stop))
            return BIST_ERR_STOPPED;
        u8* block = memory + (size_t)b * MEMORY_BLOCK;
        memset(block, 0xAA, MEMORY_BLOCK);
        if (memcmp(block, memory, MEMORY_BLOCK))
            return HAL_ERR_SDRAM_VERIFY;
        memset(block, 0x55, MEMORY_BLOCK);
        if (memcmp(block, memory + MEMORY_BLOCK, MEMORY_BLOCK))
            return HAL_ERR_SDRAM_VERIFY;
        pauseFor(pauseMs);
    }
    return BIST_OK;
}

/* Moves a single 1 through the 32 bit positions of each block, filling the whole MiB before
   reading any of it back: for k = 5 all 262144 words hold 0x20. Blocks 0 and 1 are tested here
   too. The pause follows each bit, so 10 ms adds up to 320 ms per block. */
static u32 walkingOnes(u8* memory, u32 blocks, u32 pauseMs)
{
    for (u32 b = 0; b < blocks; ++b) {
        if (LOAD(stop))
            return BIST_ERR_STOPPED;
        STORE(percent, (u8)(b * 100u / blocks));
        STORE(blocks, LOAD(blocks) + 1);
        /* volatile makes the compiler carry out each write and read; otherwise it could assume
           that a word still holds what was just stored. */
        volatile u32* words = (volatile u32*)(memory + (size_t)b * MEMORY_BLOCK);
        for (u32 k = 0; k < 32; ++k) {
            const u32 word = 1u << k;
            for (u32 i = 0; i < MEMORY_BLOCK / 4; ++i)
                words[i] = word;
            if (LOAD(stop))
                return BIST_ERR_STOPPED;
            for (u32 i = 0; i < MEMORY_BLOCK / 4; ++i)
                if (words[i] != word)
                    return HAL_ERR_SDRAM_VERIFY;
            pauseFor(pauseMs);
        }
    }
    return BIST_OK;
}

static u32 testOnce(const HAL_MEMORY_TEST* test)
{
    u32 available = 0;
    u32 status = OSAL_MEM_Available(&available);
    if (status != BIST_OK)
        return status;
    /* The first comparison guards the unsigned subtraction, which would wrap to a huge size if
       reserve exceeded available. */
    if (available <= test->reserve || available - test->reserve <= MEMORY_MIN_BYTES)
        return BIST_OK;   /* nothing to spare this loop */
    /* With 500,000,000 bytes available, 100,000,000 reserved and a share of 50 this is 4,000,000 *
       50 = 200,000,000 bytes, or 190 whole blocks; the remainder after the last whole block is not
       tested. A share of 0 ends up at the minimum size. */
    u64 size = (u64)((available - test->reserve) / 100u) * (test->share & 0xFFu);
    if (size < MEMORY_MIN_BYTES)
        size = MEMORY_MIN_BYTES;
    /* A share above 100 can push the product past 32 bits, and the cast below would then cut it to
       a wrong size. */
    if (size > 0xFFFFFFFFull - 31)
        size = 0xFFFFFFFFull - 31;
    u8* memory = OSAL_MEM_AllocInit((u32)size, 0);
    if (!memory) {
        DEBUG_PRINT("testFreeMemory: cannot allocate %llu bytes\n", (unsigned long long)size);
        return BIST_ERR_PARAMETER;
    }
    const u32 blocks = (u32)(size / MEMORY_BLOCK);
    status = test->pattern == 0 ? fixedBytes(memory, blocks, test->pauseMs) : walkingOnes(memory, blocks, test->pauseMs);
    /* Runs after a failed or stopped pattern as well, whose status then takes precedence over that
       of the free. */
    const u32 freed = OSAL_MEM_Free(&memory);
    return status != BIST_OK ? status : freed;
}

u32 testFreeMemory(const HAL_MEMORY_TEST* test)
{
    if (!test || test->kind > 2 || test->pattern > 1 || test->loops == 0)
        return BIST_ERR_PARAMETER;
    /* The stop request stays: one made before this task got going counts. */
    STORE(percent, 0);
    STORE(loop, 0);
    STORE(blocks, 0);
    STORE(startMs, OSAL_TIME_CurrentMs());
    /* Stored last, so that a progress call which sees this count also sees the cleared position
       and the new start time. */
    STORE(loops, test->loops);
    /* The count is read again on each turn, because a stop sets it to 0 and so ends the loop. */
    for (u32 loop = 0; loop < LOAD(loops); ++loop) {
        STORE(loop, loop);
        STORE(percent, 0);
        if (test->kind != 1) {
            const u32 status = testOnce(test);
            if (status != BIST_OK)
                return status;
        }
        STORE(loop, loop + 1);
    }
    /* A stop between two loops leaves no loop to notice it. */
    return LOAD(stop) ? BIST_ERR_STOPPED : BIST_OK;
}

u32 HAL_MEMORY_TestReset(void)
{
    STORE(stop, 0);
    STORE(percent, 0);
    STORE(loop, 0);
    STORE(loops, 0);
    STORE(blocks, 0);
    return BIST_OK;
}

u32 HAL_MEMORY_TestStop(void)
{
    /* The flag goes first: a test that leaves its loop because the count became 0 is then sure to
       see the flag and reports stopped, not success. */
    STORE(stop, 1);
    STORE(loops, 0);
    return BIST_OK;
}

u32 HAL_MEMORY_TestProgress(u8* percent, u32* blocks, u32* elapsedMs)
{
    if (!percent || !blocks || !elapsedMs)
        return BIST_ERR_PARAMETER;
    /* Read once into a local, so that a stop arriving after the zero check cannot turn the
       division below into one by 0. */
    const u32 loops = LOAD(loops);
    /* Before a run and after a stop, blocks and elapsedMs keep whatever the caller had in them. */
    if (loops == 0) {
        *percent = 0;
        return BIST_OK;
    }
    /* With 4 loops, 1 finished and the next at 50 percent, the result is (50 + 100) / 4 = 37. */
    const u32 loop = LOAD(loop);
    *percent = loop >= loops ? 100 : (u8)((LOAD(percent) + 100u * loop) / loops);
    *blocks = LOAD(blocks);
    *elapsedMs = OSAL_TIME_CurrentMs() - LOAD(startMs);
    return BIST_OK;
}

/* --- contiguous memory */

u32 HAL_CONTIG_Allocate(u32 size, void** address)
{
    if (size == 0 || !address)
        return BIST_ERR_PARAMETER;
    /* The former buffer goes first, so its address is no longer valid even if the new allocation
       fails. */
    HAL_CONTIG_Release();
    u32 status = CDI_Open(CDI_DEVICE_CONTIGUOUS_MEMORY, 0);
    if (status != BIST_OK)
        return status;
    /* size goes in by pointer, and the mapping below uses the value as the driver leaves it. */
    status = CDI_IOCTL(CDI_DEVICE_CONTIGUOUS_MEMORY, 0, CONTIG_MEM_ALLOCATE, &size, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        status = CDI_Mmap(CDI_DEVICE_CONTIGUOUS_MEMORY, 0, size, 0);
    if (status == BIST_OK)
        status = CDI_GetMapAddress(CDI_DEVICE_CONTIGUOUS_MEMORY, 0, address);
    /* A failure in any of the three steps above is reported as no memory; only an open failure is
       passed on as it is. */
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_CONTIG_Allocate: no buffer of %u bytes (%u)\n", size, status);
        CDI_Munmap(CDI_DEVICE_CONTIGUOUS_MEMORY, 0);
        CDI_Close(CDI_DEVICE_CONTIGUOUS_MEMORY, 0);
        return BIST_ERR_NO_MEMORY;
    }
    return BIST_OK;
}

u32 HAL_CONTIG_GetBuffer(void** address, u32* length)
{
    if (!address || !length)
        return BIST_ERR_PARAMETER;
    if (CDI_GetMapAddress(CDI_DEVICE_CONTIGUOUS_MEMORY, 0, address) != BIST_OK || !*address)
        return BIST_ERR_NOT_STARTED;
    return CDI_GetMapLength(CDI_DEVICE_CONTIGUOUS_MEMORY, 0, length);
}

u32 HAL_CONTIG_Release(void)
{
    if (CDI_CheckState(CDI_DEVICE_CONTIGUOUS_MEMORY, 0, CDI_STATE_CLOSED) == BIST_OK)
        return BIST_OK;
    CDI_Munmap(CDI_DEVICE_CONTIGUOUS_MEMORY, 0);
    CDI_Close(CDI_DEVICE_CONTIGUOUS_MEMORY, 0);
    return BIST_OK;
}

/* --- temperature */

/* The driver's capability bit of each sensor index; index 4 has none. */
static const u32 kSensorBit[HAL_TEMPERATURE_SENSORS] = {4, 2, 1, 8, 0, 16, 32, 64};

static u32 sensorCaps(u32* caps)
{
    *caps = 0;
    return CDI_IOCTL(CDI_DEVICE_TEMPERATURE_SENSORS, 0, TEMPERATURE_SENSORS_GET_CAPS, caps, CDI_STATE_UNCHANGED);
}

u32 HAL_TEMPERATURE_GetCaps(u8 flags[HAL_TEMPERATURE_SENSORS])
{
    if (!flags)
        return BIST_ERR_PARAMETER;
    /* Cleared before the open, so that a failure there leaves no sensor flagged. */
    memset(flags, 0, HAL_TEMPERATURE_SENSORS);
    u32 status = CDI_Open(CDI_DEVICE_TEMPERATURE_SENSORS, 0);
    if (status != BIST_OK)
        return status;
    u32 caps = 0;
    status = sensorCaps(&caps);
    /* With caps 5, flags 0 (bit 4) and 2 (bit 1) become 1. The zero mask of index 4 can never
       match. */
    if (status == BIST_OK)
        for (u32 i = 0; i < HAL_TEMPERATURE_SENSORS; ++i)
            flags[i] = (caps & kSensorBit[i]) ? 1 : 0;
    CDI_Close(CDI_DEVICE_TEMPERATURE_SENSORS, 0);
    return status;
}

u32 HAL_TEMPERATURE_Get(u32 sensor, u8* degrees)
{
    /* Index 4 fails here on its zero mask, as a bad parameter; another index that the box lacks
       gets as far as the capability check. */
    if (sensor >= HAL_TEMPERATURE_SENSORS || kSensorBit[sensor] == 0 || !degrees)
        return BIST_ERR_PARAMETER;
    u32 status = CDI_Open(CDI_DEVICE_TEMPERATURE_SENSORS, 0);
    if (status != BIST_OK)
        return status;
    u32 caps = 0;
    status = sensorCaps(&caps);
    if (status == BIST_OK && !(caps & kSensorBit[sensor]))
        status = HAL_ERR_DRV_NO_CAPS;
    if (status == BIST_OK) {
        /* The sensor is named by its capability bit, not its index: sensor 3 is asked for as 8. A
           raw reading of 62 is returned as 62 - 17 = 45. */
        TemperatureSensorReading_cdi reading = {kSensorBit[sensor], 0};
        if (CDI_IOCTL(CDI_DEVICE_TEMPERATURE_SENSORS, 0, TEMPERATURE_SENSORS_GET_TEMPERATURE, &reading,
                      CDI_STATE_UNCHANGED) != BIST_OK)
            status = HAL_ERR_TEMPERATURE_READ;
        else
            *degrees = (u8)(reading.temperature - HAL_TEMPERATURE_BOARD_OFFSET);
    }
    CDI_Close(CDI_DEVICE_TEMPERATURE_SENSORS, 0);
    return status;
}

/* --- version information */

u32 HAL_VERSION_GetField(const char* key, char* text, u32 length)
{
    /* A length of 300 becomes 44; 256 becomes 0 and is rejected. */
    length &= 0xFFu;
    if (!key || !text || length == 0)
        return BIST_ERR_PARAMETER;
    return OSAL_FILE_GetTagString(VERSION_NODE, key, text, length);
}

u32 HAL_VERSION_GetHardwareRevision(u8* major, u8* minor)
{
    if (!major || !minor)
        return BIST_ERR_PARAMETER;
    char text[VERSION_TEXT_MAX + 1];
    const u32 status = OSAL_FILE_GetTagString(VERSION_NODE, "HardwareRevisionID", text, sizeof text);
    if (status != BIST_OK)
        return status;
    /* Both numbers must be present: "2.1" gives 2 and 1, while "2" and "3.0" are refused. The
       outputs are written only after this check. */
    unsigned high = 0, low = 0;
    if (sscanf(text, "%u.%u", &high, &low) != 2 || high > 2 || low > 255)
        return HAL_ERR_DRV_UNEXPECTED;
    *major = (u8)high;
    *minor = (u8)low;
    return BIST_OK;
}

u32 HAL_VERSION_GetDriverVersion(char* text, u32 length)
{
    if (!text || length == 0)
        return BIST_ERR_PARAMETER;
    if (OSAL_FILE_GetTagString(VERSION_NODE, "DriverVersion", text, length) == BIST_OK)
        return BIST_OK;
    u32 status = OSAL_FILE_Exists(DRIVER_VERSION_FILE);
    if (status != BIST_OK)
        return status;
    u32 size = 0;
    status = OSAL_FILE_Length(DRIVER_VERSION_FILE, &size);
    if (status != BIST_OK)
        return status;
    /* Keeps back one byte for the terminating 0 that the memset supplies: a 40-byte file and a
       length of 16 give 15 characters. An empty file gives an empty string and success. */
    if (size > length - 1)
        size = length - 1;
    memset(text, 0, length);
    return size ? OSAL_FILE_Read(DRIVER_VERSION_FILE, text, 0, size) : BIST_OK;
}
