/*
 * Drives an RF4CE radio through the CDI layer: it pairs and unpairs remotes, passes their keys to
 * a callback and runs radio and latency tests. Init opens the control and key devices, loads the
 * pairing table and starts an event task and a key task; the receive test adds a third. Pairing,
 * unpairing and the latency test send a request, then sleep on semEvents until the event task has
 * stored a result. The state is shared in RF4CE_Status, where semTable guards the pairing table
 * and semResults the results. Init comes first; entering mode 1 then fetches the limits and
 * creates the receive list for the tests.
 */
#include "server/hal/hal_rf4ce.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_list.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"
#include "library/osal_syslog.h"
#include "library/osal_task.h"
#include "library/osal_time.h"
#include "library/posix.h"

#include "cdi/cdi_rf4ce.h"

#include <string.h>
#include <sys/mman.h>

/* Expands to two arguments, device and index, so it fits only where a CDI call takes both in a
   row. */
#define CONTROL CDI_DEVICE_RF4CE_CONTROL, 0
#define KEYS CDI_DEVICE_RF4CE_KEY_INPUT, 0
/* The longest a task sleeps before it looks at its stop flag again; the task waits below must stay
   longer than this, or teardown would go on while a task still polls. */
#define POLL_MS 500u
#define TASK_WAIT_MS 1000u
#define RECEIVE_WAIT_MS 2000u
#define PAIR_WINDOW_MS 30000u
/* One second more than the window given to the driver, so that the driver's own report of a failed
   pairing can arrive before the wait gives up. */
#define PAIR_WAIT_MS 31000u
#define UNPAIR_SLICE_MS 1000u
#define TX_CONFIRM_MS 1000u
/* Bits 0 to 9, which the event task tests one by one, and bit 20. An event added to that task
   needs its bit here too, or it is not subscribed. */
#define EVENT_MASK 0x1003FFu
#define TX_POWER 3
#define TX_POWER_KEY_EXCHANGE 0xF1u
#define LATENCY_PROFILE 0xCCu
#define VENDOR_FRAME_BUFFER 100u

MODULE_RECORD MODULE_HAL_RF4CE = {0, "HAL_RF4CE"};

/* One slot of the pairing table. An address of 0 marks an empty slot, so each walk over the table
   skips those. */
typedef struct RF4CE_ENTRY {
    u8 raw[10];   /* the driver's status and address bytes, sent back to unpair */
    u64 address;
    /* The number the driver uses for the remote in key records and requests: read from an extended
       record, otherwise the slot's own index. */
    u16 reference;
} RF4CE_ENTRY;

/* Zeroed as a whole by HAL_RF4CE_Init, so a field not set during start-up reads as 0, which for
   the capability flags means unsupported. */
static struct {
    u32 mode;
    u8 maxPaired, antennaMask, extendedTable, diagSupported;
    u8 diagAgility, diagLinkQuality, diagTxPower, txPowerSettable;
    /* Set by the event task when a latency answer is stored and cleared only before a new latency
       request, so an answer can be read more than once. */
    u8 vendorFrameValid;
    u8 vendorFrame[HAL_RF4CE_LATENCY_BYTES];
    /* Lowest and highest channel, then lowest and highest transmit power as signed bytes. Zero
       until mode 1 has been entered. */
    u8 testCaps[4];
    RF4CE_ENTRY* table;
    u32 tableSize;   /* entries allocated: the driver's device count */
    /* Occupied slots, at most tableSize. Walks stop once they have met this many. */
    u8 tableCount;
    /* Slot index, not a count or a reference; checked against tableSize before use because the
       table may have shrunk since the key came. */
    u8 lastKeyDevice;
    /* The radio's own network identifier; pairing records that carry another one are left out of
       the table. */
    u16 panFilter;
    OSAL_TASK* eventTaskHandle;
    u8 stop;
    u32 pairResult, unpairResult, txResult;
    /* Starts at 0 and is signalled after each round of events, whatever they were. Pairing,
       unpairing and the latency test all reset and wait on it, so they must not overlap. */
    OSAL_SEM* semEvents;
    /* Starts at 1 and serves as a lock on table, tableSize, tableCount and lastKeyDevice. No
       function here holds it together with semResults, so the two need no locking order. */
    OSAL_SEM* semTable;
    /* The results and the vendor frame above pass from the event task to
     * the waiting command under this lock: semEvents wakes a waiter for
     * any event, so the next one may be written while it reads. */
    OSAL_SEM* semResults;
    HAL_KEY_CALLBACK keyCallback;
    OSAL_TASK* keyTaskHandle;
    OSAL_TASK* receiveTaskHandle;
    u8 receiveStop;
    OSAL_LIST* receiveList;
    HAL_RF4CE_TX_DONE_CALLBACK txDoneCallback;
} RF4CE_Status;

/* Survives re-initialisation, so that choosing the same antenna again
 * stays free. */
static u32 currentAntenna;

/* Pairs with the release store in HAL_RF4CE_Init: a thread that sees the flag set also sees
   everything start-up wrote before it. */
static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_RF4CE.initialised, __ATOMIC_ACQUIRE) != 0;
}

static u32 load32(const u8* p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

static u16 load16(const u8* p)
{
    return (u16)(p[0] | p[1] << 8);
}

/* Least significant byte first, whatever the host's order. 30000 is 0x7530 and is stored as 30 75
   00 00. */
static void store32(u8* p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (u8)(v >> (8 * i));
}

/* Remote addresses travel most significant byte first, unlike the other numbers in the records:
   the bytes 00 00 00 00 00 00 01 02 give 0x0102. */
static u64 bigEndian64(const u8* p)
{
    u64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

static void storeBigEndian64(u8* p, u64 v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = (u8)v;
        v >>= 8;
    }
}

/* The driver's records carry 32-bit buffer addresses, so the buffers they
 * point at must lie in the low 4 GiB. */
static void* lowAlloc(u32 size)
{
#ifdef MAP_32BIT
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT;
#else
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#endif
    void* p = mmap(NULL, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        return NULL;
    /* Without MAP_32BIT the kernel may choose any address, so a mapping that reaches past the
       limit is given back and reported as no memory rather than cut short by lowAddress. */
    if ((uintptr_t)p + size > 0xFFFFFFFFu) {
        munmap(p, size);
        return NULL;
    }
    return p;
}

/* The size must be the one given to lowAlloc, since munmap needs it to release the whole mapping. */
static void lowFree(void* p, u32 size)
{
    if (p)
        munmap(p, size);
}

/* Loses nothing only for memory from lowAlloc; a stack or heap address could be truncated. */
static u32 lowAddress(const void* p)
{
    return (u32)(uintptr_t)p;
}

static u32 readDeviceCount(u32* count)
{
    *count = 0;
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, count, CDI_STATE_UNCHANGED);
}

/* Replaces the whole table with what the driver reports now. The lock is held from the free to the
   last entry, so no reader meets a half-built table, and pointers into the old one die here. With
   no paired device the table stays null and HAL_RF4CE_ERR_NO_PAIRING_DEVICE comes back, which
   start-up and the unpair event accept as a normal outcome. */
static u32 rf4ceGetTable(void)
{
    OSAL_SEM_Wait(RF4CE_Status.semTable);
    OSAL_MEM_Free(&RF4CE_Status.table);
    RF4CE_Status.tableCount = 0;
    RF4CE_Status.tableSize = 0;
    u32 count = 0;
    u32 status = readDeviceCount(&count);
    if (status == BIST_OK && count == 0)
        status = HAL_RF4CE_ERR_NO_PAIRING_DEVICE;
    /* The driver's count indexes a table of at most 255 entries. */
    if (status == BIST_OK && count > 255u) {
        DEBUG_PRINT("rf4ceGetTable: device count %u out of range\n", count);
        count = 255u;
    }
    if (status != BIST_OK) {
        OSAL_SEM_Signal(RF4CE_Status.semTable);
        return status;
    }
    /* Zero filled, because slots that the loop below skips must read as empty. */
    RF4CE_Status.table = OSAL_MEM_AllocInit(count * (u32)sizeof(RF4CE_ENTRY), 0);
    RF4CE_Status.tableSize = count;
    /* Both layouts begin with a 16-bit status and the 8-byte address. The extended one then has
       the reference at 10 and the network at 14; the shorter one has the network at 12 and no
       reference. */
    const u32 recordSize = RF4CE_Status.extendedTable ? 16u : 14u;
    u8* records = lowAlloc(count * recordSize);
    if (!records)
        status = BIST_ERR_NO_MEMORY;
    else if (RF4CE_Status.extendedTable) {
        u8 request[12];
        store32(request, 1);
        store32(request + 4, lowAddress(records));
        /* The driver reads the last word as the most entries it may
         * write: a remote that pairs meanwhile must not overrun the buffer. */
        store32(request + 8, count);
        status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_PAIRING_TABLE_EX, request, CDI_STATE_UNCHANGED);
    } else
        status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_PAIRING_TABLE, records, CDI_STATE_UNCHANGED);
    /* A missing buffer and a refused request end the same way: the table is dropped and the caller
       sees only that there is no pairing device. */
    if (status != BIST_OK) {
        lowFree(records, count * recordSize);
        OSAL_MEM_Free(&RF4CE_Status.table);
        RF4CE_Status.tableSize = 0;
        OSAL_SEM_Signal(RF4CE_Status.semTable);
        return HAL_RF4CE_ERR_NO_PAIRING_DEVICE;
    }
    for (u32 i = 0; i < count; ++i) {
        const u8* record = records + i * recordSize;
        const u16 network = load16(record + (RF4CE_Status.extendedTable ? 14 : 12));
        /* A status of 1 marks a record in use. Skipped records leave a gap, since entries keep the
           driver's index: with records 0 and 2 accepted, slot 1 stays empty and tableCount is 2. */
        if (load16(record) != 1 || network != RF4CE_Status.panFilter)
            continue;
        RF4CE_ENTRY* entry = &RF4CE_Status.table[i];
        memcpy(entry->raw, record, sizeof entry->raw);
        entry->address = bigEndian64(record + 2);
        entry->reference = RF4CE_Status.extendedTable ? load16(record + 10) : (u16)i;
        RF4CE_Status.tableCount++;
    }
    lowFree(records, count * recordSize);
    OSAL_SEM_Signal(RF4CE_Status.semTable);
    return BIST_OK;
}

/* The entries of this network are not packed: a remote of another network
 * leaves its index empty. */
static const RF4CE_ENTRY* findByAddress(u64 address)
{
    /* Counting the occupied slots ends the walk early without tripping over gaps. With slots {A,
       empty, B} and tableCount 2, a search for B passes A, skips slot 1 and matches at slot 2. The
       caller must hold semTable, and the pointer is good only until it is released. */
    for (u32 i = 0, found = 0; RF4CE_Status.table && found < RF4CE_Status.tableCount && i < RF4CE_Status.tableSize; ++i) {
        const RF4CE_ENTRY* entry = &RF4CE_Status.table[i];
        if (entry->address == 0)
            continue;
        if (entry->address == address)
            return entry;
        ++found;
    }
    return NULL;
}

/* The value is worked out before the lock is taken, so a call such as rf4ceGetTable in the
   argument runs outside semResults. */
static void setResult(u32* field, u32 value)
{
    OSAL_SEM_Wait(RF4CE_Status.semResults);
    *field = value;
    OSAL_SEM_Signal(RF4CE_Status.semResults);
}

static u32 getResult(const u32* field)
{
    OSAL_SEM_Wait(RF4CE_Status.semResults);
    const u32 value = *field;
    OSAL_SEM_Signal(RF4CE_Status.semResults);
    return value;
}

/* The accepted latency answer into record; 0 when there is none. */
static int takeVendorFrame(u8 record[HAL_RF4CE_LATENCY_BYTES])
{
    OSAL_SEM_Wait(RF4CE_Status.semResults);
    const int valid = RF4CE_Status.vendorFrameValid;
    if (valid && record)
        memcpy(record, RF4CE_Status.vendorFrame, HAL_RF4CE_LATENCY_BYTES);
    OSAL_SEM_Signal(RF4CE_Status.semResults);
    return valid;
}

/* Turns driver events into the results that commands wait for. It is the one task that rebuilds
   the table after start-up, and it runs the transmit-done callback itself, so a slow callback
   delays later events. */
static void rf4ceEventTask(void* argument)
{
    (void)argument;
    while (!__atomic_load_n(&RF4CE_Status.stop, __ATOMIC_ACQUIRE)) {
        /* Carries the wanted condition in and the met one out. Events arrive as priority data,
           which keeps them apart from the received test records that another task reads from the
           same device. */
        u32 happened = POSIX_POLL_PRI;
        if (CDI_Poll(CONTROL, POLL_MS, &happened) != BIST_OK || !(happened & POSIX_POLL_PRI))
            continue;
        u32 mask = 0;
        if (CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_EVENTS, &mask, CDI_STATE_UNCHANGED) != BIST_OK)
            continue;
        /* Several bits may be set at once and are handled in this order, so the last write wins: a
           mask of 0x3 reloads the table but leaves pairResult at HAL_RF4CE_ERR_NO_PAIRING_DEVICE. */
        if (mask & 0x1u)
            setResult(&RF4CE_Status.pairResult, rf4ceGetTable());
        if (mask & 0x2u)
            setResult(&RF4CE_Status.pairResult, HAL_RF4CE_ERR_NO_PAIRING_DEVICE);
        if (mask & 0x4u)
            setResult(&RF4CE_Status.pairResult, HAL_RF4CE_ERR_MULTIPLE_DEVICES);
        if (mask & 0x8u)
            setResult(&RF4CE_Status.pairResult, BIST_OK);
        /* Removing the last remote leaves the driver with a count of 0, which rf4ceGetTable
           reports as an error; for an unpair that is the wanted end. */
        if (mask & 0x10u) {
            const u32 status = rf4ceGetTable();
            setResult(&RF4CE_Status.unpairResult, status == HAL_RF4CE_ERR_NO_PAIRING_DEVICE ? BIST_OK : status);
        }
        if (mask & 0x20u) {
            /* The information record carries the frame's header (pairing
             * index, profile, vendor, payload length); the frame request
             * writes the payload only, as long as the header said. */
            u8 info[12] = {0};
            if (CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_VENDOR_FRAME_INFO, info, CDI_STATE_UNCHANGED) == BIST_OK) {
                const u32 length = load32(info + 4);
                /* The payload is fetched before the profile is looked at, so a frame that fits but
                   belongs to another profile is read and then dropped. Only the latency profile
                   with exactly the expected length is kept. */
                u8* frame = OSAL_MEM_AllocInit(VENDOR_FRAME_BUFFER, 0);
                /* A longer frame is not ours, and its payload would not fit. */
                if (length <= VENDOR_FRAME_BUFFER &&
                    CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_VENDOR_FRAME, frame, CDI_STATE_UNCHANGED) == BIST_OK &&
                    info[1] == LATENCY_PROFILE && length == HAL_RF4CE_LATENCY_BYTES) {
                    OSAL_SEM_Wait(RF4CE_Status.semResults);
                    memcpy(RF4CE_Status.vendorFrame, frame, HAL_RF4CE_LATENCY_BYTES);
                    RF4CE_Status.vendorFrameValid = 1;
                    OSAL_SEM_Signal(RF4CE_Status.semResults);
                    /* Wakes a waiting latency test at once. The signal at the end of the round
                       follows as well; waiters check their own result after each wake, so an extra
                       one does no harm. */
                    OSAL_SEM_Signal(RF4CE_Status.semEvents);
                }
                OSAL_MEM_Free(&frame);
            }
        }
        /* The three transmit outcomes: sent, failed and refused. The latency test waits for one of
           them before it waits for the answer. */
        if (mask & 0x40u)
            setResult(&RF4CE_Status.txResult, BIST_OK);
        if (mask & 0x80u)
            setResult(&RF4CE_Status.txResult, BIST_ERR_DRV_WRITE);
        if (mask & 0x100u)
            setResult(&RF4CE_Status.txResult, BIST_ERR_DRV_INVALID);
        /* The event does not tell which operation it ends, so both results are set; the command
           that is waiting picks up its own. */
        if (mask & 0x200u) {
            setResult(&RF4CE_Status.pairResult, HAL_RF4CE_ERR_PAIRING_UNKNOWN);
            setResult(&RF4CE_Status.unpairResult, HAL_RF4CE_ERR_PAIRING_UNKNOWN);
        }
        if (mask & RF4CE_CTRL_EVENT_TEST_TRANSMISSION_ENDED) {
            DEBUG_PRINT("RF4CE transmit test has finished sending packets\n");
            OSAL_SYSLOG_Print("RF4CE transmit test has finished sending packets\n");
            HAL_RF4CE_TX_DONE_CALLBACK done = RF4CE_Status.txDoneCallback;
            if (done)
                done();
        }
        /* Comes after all results are stored, so a woken command finds its value in place. */
        OSAL_SEM_Signal(RF4CE_Status.semEvents);
    }
    OSAL_TASK_Destroy(&RF4CE_Status.eventTaskHandle);
}

/* Runs on the key task with no lock held, so the callback may call functions that take semTable.
   Any type other than RF4CE_KEY_PRESSED is reported as not pressed, and a code without a known key
   is dropped. */
static void handleKey(u64 address, u16 code, u16 type)
{
    HAL_KEY_EVENT event = {0};
    event.pressed = type == RF4CE_KEY_PRESSED;
    event.source = HAL_KEY_SOURCE_RF4CE;
    event.timeMs = OSAL_TIME_CurrentMs();
    event.address = address;
    if (CDI_KeyCodeToKey(code, &event.key) != BIST_OK) {
        DEBUG_PRINT("rf4ceKeyTask: unknown key code 0x%X\n", code);
        return;
    }
    if (RF4CE_Status.keyCallback)
        RF4CE_Status.keyCallback(&event);
}

/* Reads one key record at a time and finds the remote's address. An extended record names the
   remote by reference, which is looked up in the table; the longer one carries the address itself. */
static void rf4ceKeyTask(void* argument)
{
    (void)argument;
    while (!__atomic_load_n(&RF4CE_Status.stop, __ATOMIC_ACQUIRE)) {
        u32 happened = POSIX_POLL_IN;
        if (CDI_Poll(KEYS, POLL_MS, &happened) != BIST_OK || !(happened & POSIX_POLL_IN))
            continue;
        u8 record[12];
        /* Extended: reference, code and type, 16 bits each. Otherwise: 8 address bytes, then code
           and type. A read of any other length is thrown away, as its fields could not be placed. */
        const u32 wanted = RF4CE_Status.extendedTable ? 6u : 12u;
        u32 got = 0;
        if (CDI_Read(KEYS, record, wanted, &got) != BIST_OK || got != wanted) {
            DEBUG_PRINT("rf4ceKeyTask: short key record (%u bytes)\n", got);
            continue;
        }
        if (RF4CE_Status.extendedTable) {
            const u16 reference = load16(record);
            u64 address = 0;
            /* The event task rebuilds the table when a remote pairs or
             * leaves: a key waits for the new one. */
            OSAL_SEM_Wait(RF4CE_Status.semTable);
            for (u32 i = 0, seen = 0; RF4CE_Status.table && seen < RF4CE_Status.tableCount && i < RF4CE_Status.tableSize; ++i) {
                const RF4CE_ENTRY* entry = &RF4CE_Status.table[i];
                if (entry->address == 0)
                    continue;
                ++seen;
                if (entry->reference == reference) {
                    address = entry->address;
                    RF4CE_Status.lastKeyDevice = (u8)i;
                    break;
                }
            }
            /* Released before handleKey, so the callback does not run under the table lock. */
            OSAL_SEM_Signal(RF4CE_Status.semTable);
            if (address == 0)
                continue;   /* not a remote of this network */
            handleKey(address, load16(record + 2), load16(record + 4));
        } else
            handleKey(bigEndian64(record), load16(record + 8), load16(record + 10));
    }
    OSAL_TASK_Destroy(&RF4CE_Status.keyTaskHandle);
}

/* Collects received test packets for HAL_RF4CE_GetTestStats. Only complete records are added, and
   while there is no receive list they are read and dropped. */
static void rf4ceReceiveTask(void* argument)
{
    (void)argument;
    __atomic_store_n(&RF4CE_Status.receiveStop, 0, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&RF4CE_Status.receiveStop, __ATOMIC_ACQUIRE)) {
        u32 happened = POSIX_POLL_IN;
        if (CDI_Poll(CONTROL, POLL_MS, &happened) != BIST_OK || !(happened & POSIX_POLL_IN))
            continue;
        u8 record[HAL_RF4CE_RECEIVE_RECORD];
        u32 got = 0;
        if (CDI_Read(CONTROL, record, sizeof record, &got) == BIST_OK && got == sizeof record &&
            RF4CE_Status.receiveList)
            OSAL_LIST_NodeAdd(RF4CE_Status.receiveList, record);
    }
    OSAL_TASK_Destroy(&RF4CE_Status.receiveTaskHandle);
}

/* Also cleans up after a start-up that stopped half-way. The tasks are told to stop and waited for
   first, because they use the devices, semaphores, table and list released afterwards. */
static void rf4ceTerm(void)
{
    __atomic_store_n(&RF4CE_Status.stop, 1, __ATOMIC_RELEASE);
    OSAL_TASK_WaitClose(&RF4CE_Status.eventTaskHandle, TASK_WAIT_MS);
    OSAL_TASK_WaitClose(&RF4CE_Status.keyTaskHandle, TASK_WAIT_MS);
    __atomic_store_n(&RF4CE_Status.receiveStop, 1, __ATOMIC_RELEASE);
    OSAL_TASK_WaitClose(&RF4CE_Status.receiveTaskHandle, RECEIVE_WAIT_MS);
    CDI_Close(KEYS);
    CDI_Close(CONTROL);
    OSAL_SEM_Destroy(&RF4CE_Status.semEvents);
    OSAL_SEM_Destroy(&RF4CE_Status.semTable);
    OSAL_SEM_Destroy(&RF4CE_Status.semResults);
    OSAL_MEM_Free(&RF4CE_Status.table);
    RF4CE_Status.tableCount = 0;
    RF4CE_Status.tableSize = 0;
    if (RF4CE_Status.receiveList)
        OSAL_LIST_Destroy(&RF4CE_Status.receiveList);
}

/* The extended capabilities come back through a {u32 version, u32 buffer
 * address, u32 buffer size} request, into caps. */
static u32 capabilities(CDI_DEVICE device, u32 request, u32 version, u8* caps, u32 size)
{
    u8* buffer = lowAlloc(size);
    if (!buffer)
        return BIST_ERR_NO_MEMORY;
    memset(buffer, 0, size);
    u8 record[12];
    store32(record, version);
    store32(record + 4, lowAddress(buffer));
    store32(record + 8, size);
    const u32 status = CDI_IOCTL(device, 0, request, record, CDI_STATE_UNCHANGED);
    memcpy(caps, buffer, size);
    lowFree(buffer, size);
    return status;
}

/* Prefers version 2 of the capabilities and falls back to version 1; a driver that offers neither
   is not supported. */
static u32 readCapabilities(void)
{
    u32 versions = 0;
    u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_CAPS_EX_VERSIONS, &versions, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    u8 caps[16] = {0};
    if (versions & 0x2u) {
        status = capabilities(CDI_DEVICE_RF4CE_CONTROL, RF4CE_CTRL_GET_CAPS_EX, 2, caps, 16);
        if (status != BIST_OK)
            return status;
        const u32 flags = load32(caps);
        RF4CE_Status.maxPaired = caps[8];
        RF4CE_Status.antennaMask = caps[12];
        /* The flag bits are 0 for diagnostics, 8 for the extended table and 9 for settable power:
           flags of 0x301 turn on all three. */
        RF4CE_Status.extendedTable = (flags >> 8) & 1u;
        RF4CE_Status.diagSupported = flags & 1u;
        RF4CE_Status.txPowerSettable = (flags >> 9) & 1u;
        if (RF4CE_Status.diagSupported) {
            u8 diag[8] = {0};
            status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_DIAGNOSTICS_CAPS, diag, CDI_STATE_UNCHANGED);
            if (status != BIST_OK)
                return status;
            RF4CE_Status.diagAgility = diag[0] & 1u;
            RF4CE_Status.diagLinkQuality = (diag[0] >> 1) & 1u;
            RF4CE_Status.diagTxPower = (diag[0] >> 2) & 1u;
        }
        return BIST_OK;
    }
    if (versions & 0x1u) {
        status = capabilities(CDI_DEVICE_RF4CE_CONTROL, RF4CE_CTRL_GET_CAPS_EX, 1, caps, 12);
        if (status != BIST_OK)
            return status;
        RF4CE_Status.maxPaired = caps[8];
        /* Version 1 is read without an antenna mask, so both antennas are taken as present. The
           diagnostic and power flags stay 0 from Init, so those requests are refused or skipped. */
        RF4CE_Status.antennaMask = 3;
        RF4CE_Status.extendedTable = (load32(caps) >> 8) & 1u;
        return BIST_OK;
    }
    return HAL_RF4CE_ERR_NOT_SUPPORTED;
}

/* Each step needs the ones before it, and the first failure ends the sequence. Nothing is undone
   here: HAL_RF4CE_Init calls rf4ceTerm for that. */
static u32 startUp(void)
{
    u32 status = CDI_Open(CONTROL);
    if (status != BIST_OK)
        return status;
    if ((status = readCapabilities()) != BIST_OK)
        return status;
    if (RF4CE_Status.maxPaired <= 1)
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    /* The driver writes the count and then the profiles themselves. */
    u16 profiles[4] = {0};
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_SUPPORTED_PROFILES, profiles, CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    /* The first element is the count, and only a driver with exactly one profile is accepted. */
    if (profiles[0] != 1)
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    u8 network[12] = {0};
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_NETWORK_INFO, network, CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    RF4CE_Status.panFilter = load16(network + 10);
    if (RF4CE_Status.txPowerSettable) {
        s8 power = TX_POWER;
        if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_SET_TX_POWER, &power, CDI_STATE_UNCHANGED)) != BIST_OK)
            return status;
        u8 exchange = TX_POWER_KEY_EXCHANGE;
        if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE, &exchange, CDI_STATE_UNCHANGED)) !=
            BIST_OK)
            return status;
    }
    if ((status = CDI_Open(KEYS)) != BIST_OK)
        return status;
    u32 versions = 0;
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_KEY_INPUT, 0, RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS, &versions, CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    if (versions != 1)
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    u8 keyCaps[8] = {0};
    if ((status = capabilities(CDI_DEVICE_RF4CE_KEY_INPUT, RF4CE_ZRC_INPUT_GET_CAPS_EX, 1, keyCaps, sizeof keyCaps)) != BIST_OK)
        return status;
    /* Needs capability bit 1 set and the 16-bit value at offset 4 equal to 1. */
    if (!(load32(keyCaps) & 0x2u) || load16(keyCaps + 4) != 1)
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    u8 attributes[4] = {0};
    /* The attributes are written back just as they were read. */
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_KEY_INPUT, 0, RF4CE_ZRC_INPUT_GET_ATTRIBUTES, attributes, CDI_STATE_UNCHANGED)) != BIST_OK ||
        (status = CDI_IOCTL(CDI_DEVICE_RF4CE_KEY_INPUT, 0, RF4CE_ZRC_INPUT_SET_ATTRIBUTES, attributes, CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    u32 configure[2] = {2, 0};
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_KEY_INPUT, 0, RF4CE_ZRC_INPUT_CONFIGURE, configure, CDI_STATE_CONFIGURED)) != BIST_OK)
        return status;
    u32 count = 0;
    if ((status = readDeviceCount(&count)) != BIST_OK)
        return status;
    /* Must exist before rf4ceGetTable, which takes it at once. */
    if (OSAL_SEM_Create(&RF4CE_Status.semTable, 1) != BIST_OK)
        return BIST_ERR_OS;
    /* With remotes already paired the table is loaded; the size limit is sent only while the
       driver's table is still empty. */
    if (count) {
        status = rf4ceGetTable();
        if (status != BIST_OK && status != HAL_RF4CE_ERR_NO_PAIRING_DEVICE)
            return status;
    } else {
        u32 size = RF4CE_Status.maxPaired;
        if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, &size, CDI_STATE_UNCHANGED)) !=
            BIST_OK)
            return status;
    }
    /* Both are used by the event task from its first event on, so they are created before it. */
    if (OSAL_SEM_Create(&RF4CE_Status.semEvents, 0) != BIST_OK ||
        OSAL_SEM_Create(&RF4CE_Status.semResults, 1) != BIST_OK)
        return BIST_ERR_OS;
    if ((status = OSAL_TASK_Create(&RF4CE_Status.eventTaskHandle, "rf4ceEventTask", rf4ceEventTask,
                                   OSAL_TASK_ARG_NONE, NULL, 0)) != BIST_OK)
        return status;
    /* The mask itself travels in the pointer argument, not its address. Subscribing after the task
       has started means that a reader is there for the first event. */
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_SUBSCRIBE_EVENTS, (void*)(uintptr_t)EVENT_MASK,
                            CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    /* Started last, when the table and extendedTable, which it needs to read a record, are
       settled. */
    return OSAL_TASK_Create(&RF4CE_Status.keyTaskHandle, "rf4ceKeyTask", rf4ceKeyTask, OSAL_TASK_ARG_NONE, NULL, 0);
}

/* A second call while running succeeds but keeps the first callback. The callback is required, and
   after a failed start-up everything is released, so Init may be tried again. */
u32 HAL_RF4CE_Init(HAL_KEY_CALLBACK callback)
{
    if (initialised())
        return BIST_OK;
    if (!callback)
        return BIST_ERR_PARAMETER;
    memset(&RF4CE_Status, 0, sizeof RF4CE_Status);
    /* Has to follow the memset, which would wipe it. */
    RF4CE_Status.keyCallback = callback;
    const u32 status = startUp();
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_RF4CE_Init: start-up failed (%u)\n", status);
        rf4ceTerm();
        return status;
    }
    __atomic_store_n(&MODULE_HAL_RF4CE.initialised, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 HAL_RF4CE_Term(void)
{
    if (!initialised())
        return BIST_OK;
    rf4ceTerm();
    __atomic_store_n(&MODULE_HAL_RF4CE.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

HAL_KEY_CALLBACK HAL_RF4CE_GetKeyCallback(void)
{
    return RF4CE_Status.keyCallback;
}

static u32 setRunMode(u32 mode)
{
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_SET_RUN_MODE, (void*)(uintptr_t)mode, CDI_STATE_UNCHANGED);
}

/* Returns the module to its state after Init, with mode, test limits and receive list gone. The
   callback is taken out first because Init clears the state before it stores its argument. */
static u32 reinitialise(void)
{
    HAL_KEY_CALLBACK callback = RF4CE_Status.keyCallback;
    HAL_RF4CE_Term();
    return HAL_RF4CE_Init(callback);
}

/* Enters test mode, reads the limits, selects the lowest channel and clears the driver's counters.
   Each step runs only when the one before succeeded. */
static u32 testSetUp(void)
{
    u32 status = setRunMode(1);
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_GET_CAPS, RF4CE_Status.testCaps, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_SET_CHANNEL, (void*)(uintptr_t)RF4CE_Status.testCaps[0],
                           CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_RESET_STATS, NULL, CDI_STATE_UNCHANGED);
    if (status == BIST_OK && !RF4CE_Status.receiveList)
        status = OSAL_LIST_Create(&RF4CE_Status.receiveList, "ReceiveList", HAL_RF4CE_RECEIVE_RECORD);
    return status;
}

/* Mode 0 is the state after Init, 1 is test mode and 2 sets run mode 0 explicitly. Leaving 1 or 2
   always goes through a full restart: from 1 to 2 the module is torn down, initialised and then
   given run mode 0. Asking again for 0 or 1 does nothing, while 2 sends its run mode once more. */
u32 HAL_RF4CE_SetMode(u32 mode)
{
    if (mode > 2)
        return BIST_ERR_PARAMETER;
    const u32 current = RF4CE_Status.mode;
    u32 status = BIST_OK;
    if (current == 0 && mode == 1)
        status = testSetUp();
    else if (current == 0 && mode == 2)
        status = setRunMode(0);
    else if ((current == 1 || current == 2) && mode != current) {
        status = reinitialise();
        if (status == BIST_OK && mode == 2)
            status = setRunMode(0);
        else if (status == BIST_OK && mode == 1)
            status = testSetUp();
    } else if (current == 2 && mode == 2)
        status = setRunMode(0);
    /* Stored after the switch, since a restart has just zeroed it; on failure it is not advanced
       to the new mode. */
    if (status == BIST_OK)
        RF4CE_Status.mode = mode;
    return status;
}

/* Blocks until the event task reports an outcome or the wait runs out. The result is also BIST_OK
   only after the table has been reloaded, when the pairing event itself brings it. */
u32 HAL_RF4CE_Pair(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    u32 count = 0;
    u32 status = readDeviceCount(&count);
    if (status != BIST_OK)
        return status;
    /* Both happen before the request goes out: a leftover result or signal cannot pass for this
       pairing, and a quick answer is not erased. */
    setResult(&RF4CE_Status.pairResult, HAL_RF4CE_PENDING);
    OSAL_SEM_Reset(RF4CE_Status.semEvents);
    const u32 start = OSAL_TIME_CurrentMs();
    u8 request[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    store32(request + 4, PAIR_WINDOW_MS);
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_PAIR_DEVICE, request, CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    for (;;) {
        /* Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFFF0 to 0x10
           gives 32 ms. Wakes by other events therefore use up the same 31 seconds instead of
           starting them anew. */
        const u32 elapsed = OSAL_TIME_CurrentMs() - start;
        if (elapsed >= PAIR_WAIT_MS)
            return BIST_ERR_DRV_TIMEOUT;
        status = OSAL_SEM_WaitTimeout(RF4CE_Status.semEvents, PAIR_WAIT_MS - elapsed);
        if (status == BIST_ERR_TIMEOUT)
            return BIST_ERR_DRV_TIMEOUT;
        if (status != BIST_OK)
            return status;
        const u32 result = getResult(&RF4CE_Status.pairResult);
        if (result != HAL_RF4CE_PENDING)
            return result;
    }
}

/* The address comes in two halves: low 0x22 and high 0x11 name 0x0000001100000022. Only a remote
   in this network's table can be unpaired. */
u32 HAL_RF4CE_Unpair(u32 low, u32 high)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    u32 count = 0;
    u32 status = readDeviceCount(&count);
    if (status != BIST_OK)
        return status;
    if (count == 0)
        return HAL_RF4CE_ERR_NOT_PAIRED;
    /* The event task frees and rebuilds the table when a remote pairs or
     * leaves: the entry is copied out before the table is let go. */
    u8 raw[10];
    OSAL_SEM_Wait(RF4CE_Status.semTable);
    const RF4CE_ENTRY* entry = findByAddress((u64)high << 32 | low);
    if (entry)
        memcpy(raw, entry->raw, sizeof raw);
    OSAL_SEM_Signal(RF4CE_Status.semTable);
    if (!entry)
        return HAL_RF4CE_ERR_NOT_PAIRED;
    setResult(&RF4CE_Status.unpairResult, HAL_RF4CE_PENDING);
    OSAL_SEM_Reset(RF4CE_Status.semEvents);
    if ((status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_UNPAIR_DEVICE, raw, CDI_STATE_UNCHANGED)) != BIST_OK)
        return status;
    for (;;) {
        /* The limit is per wait: an unrelated event starts a new second. A full second without any
           event returns HAL_RF4CE_PENDING, meaning that the request was accepted but its outcome
           is not yet known. */
        status = OSAL_SEM_WaitTimeout(RF4CE_Status.semEvents, UNPAIR_SLICE_MS);
        if (status == BIST_ERR_TIMEOUT)
            return HAL_RF4CE_PENDING;
        if (status != BIST_OK)
            return status;
        const u32 result = getResult(&RF4CE_Status.unpairResult);
        if (result != HAL_RF4CE_PENDING)
            return result;
    }
}

/* Counts the remotes of this network, which can be fewer than the driver's own count. */
u32 HAL_RF4CE_GetDeviceCount(u8* count)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!count)
        return BIST_ERR_PARAMETER;
    /* The event task counts the table up from 0 as it rebuilds it. */
    OSAL_SEM_Wait(RF4CE_Status.semTable);
    *count = RF4CE_Status.tableCount;
    OSAL_SEM_Signal(RF4CE_Status.semTable);
    return BIST_OK;
}

/* Writes the addresses without gaps, in slot order. The array must have room for tableCount
   entries; 255 are always enough, as rf4ceGetTable limits the table to that. */
u32 HAL_RF4CE_GetPairingTable(u64* addresses)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!addresses)
        return BIST_ERR_PARAMETER;
    OSAL_SEM_Wait(RF4CE_Status.semTable);
    for (u32 i = 0, n = 0; RF4CE_Status.table && n < RF4CE_Status.tableCount && i < RF4CE_Status.tableSize; ++i)
        if (RF4CE_Status.table[i].address)
            addresses[n++] = RF4CE_Status.table[i].address;
    OSAL_SEM_Signal(RF4CE_Status.semTable);
    return BIST_OK;
}

u32 HAL_RF4CE_SetAntenna(u32 antenna)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* Indexed by antenna: 0 stands for both, 1 and 2 for a single one. */
    static const u32 masks[3] = {0xFFFFFFFFu, 1u, 2u};
    if (antenna > 2)
        return BIST_ERR_PARAMETER;
    const u32 mask = masks[antenna];
    /* Each antenna asked for must be present. With an antennaMask of 1, antenna 1 gives 1 == 1 and
       passes, antenna 2 gives 0 against 2 and is refused, and so is 0, which gives 1 against 3. */
    if ((mask & RF4CE_Status.antennaMask) != (mask & 3u))
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    /* currentAntenna starts at 0, which matches none of the masks, so the first choice always
       reaches the driver. */
    if (mask == currentAntenna)
        return BIST_OK;
    const u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_SELECT_ANTENNA, (void*)(uintptr_t)mask, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        currentAntenna = mask;
    return status;
}

/* The limits are inclusive and come from mode 1: with 11 and 26, channel 10 is refused and 26
   accepted. Before that mode both are 0. */
u32 HAL_RF4CE_SetTestChannel(u8 channel)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (channel < RF4CE_Status.testCaps[0] || channel > RF4CE_Status.testCaps[1])
        return BIST_ERR_PARAMETER;
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_SET_CHANNEL, (void*)(uintptr_t)channel, CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_SetTestTXPower(s8 power)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    /* The limits are kept as plain bytes and must be compared as signed ones: 0xEC means -20, not
       236. */
    if (power < (s8)RF4CE_Status.testCaps[2] || power > (s8)RF4CE_Status.testCaps[3])
        return BIST_ERR_PARAMETER;
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_SET_TX_POWER, (void*)(intptr_t)power, CDI_STATE_UNCHANGED);
}

/* Restarts the module after the driver's reset, so the table, tasks and event subscription are set
   up afresh and the mode returns to 0. */
u32 HAL_RF4CE_Reset(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    const u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_RESET, (void*)(uintptr_t)1u, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    return reinitialise();
}

/* One 72-byte record serves as question and answer: the type at 0, for a single remote its address
   at 8 and reference at 16, and the driver's reply over the same bytes. The flag is the capability
   bit for the type asked. */
static u32 diagnostic(u8 flag, u32 type, u8 record[72], const RF4CE_ENTRY* entry)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!flag)
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    memset(record, 0, 72);
    store32(record, type);
    if (entry) {
        /* Skips the two status bytes, so the address goes back in the byte order in which the
           driver gave it. */
        memcpy(record + 8, entry->raw + 2, 8);
        record[16] = (u8)entry->reference;
    }
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_GET_DIAGNOSTIC, record, CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_GetChannelAgility(u16 slots[7])
{
    if (!slots)
        return BIST_ERR_PARAMETER;
    u8 record[72];
    const u32 status = diagnostic(RF4CE_Status.diagAgility, 1, record, NULL);
    if (status != BIST_OK)
        return status;
    /* The channel numbers are single bytes; only their low byte is ours. */
    static const u8 byteSlots[4] = {0, 1, 3, 5}, byteAt[4] = {8, 10, 14, 18};
    /* Together the tables read offsets 8 to 20 in steps of two: slots 0, 1, 3 and 5 are bytes,
       slots 2, 4 and 6 are 16-bit values. */
    static const u8 wordSlots[3] = {2, 4, 6}, wordAt[3] = {12, 16, 20};
    /* The upper byte is the caller's and is kept: a slot holding 0xAB00 with a reply byte of 0x0F
       becomes 0xAB0F. A caller that wants the bare number clears the slots first. */
    for (int i = 0; i < 4; ++i)
        slots[byteSlots[i]] = (u16)((slots[byteSlots[i]] & 0xFF00u) | record[byteAt[i]]);
    for (int i = 0; i < 3; ++i)
        slots[wordSlots[i]] = load16(record + wordAt[i]);
    return BIST_OK;
}

/* Asks about the remote whose key was last matched in the table. Its entry is copied under the
   lock, so the driver request runs without holding up the event and key tasks. */
u32 HAL_RF4CE_GetLinkQuality(HAL_RF4CE_LINK_QUALITY* quality)
{
    if (!quality)
        return BIST_ERR_PARAMETER;
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (!RF4CE_Status.diagLinkQuality)
        return HAL_RF4CE_ERR_NOT_SUPPORTED;
    RF4CE_ENTRY entry;
    OSAL_SEM_Wait(RF4CE_Status.semTable);
    const int known = RF4CE_Status.table && RF4CE_Status.lastKeyDevice < RF4CE_Status.tableSize;
    if (known)
        entry = RF4CE_Status.table[RF4CE_Status.lastKeyDevice];
    OSAL_SEM_Signal(RF4CE_Status.semTable);
    if (!known)
        return BIST_ERR_NOT_STARTED;
    u8 record[72];
    const u32 status = diagnostic(1, 2, record, &entry);
    if (status != BIST_OK)
        return status;
    quality->address = entry.address;
    quality->quality = record[17];
    return BIST_OK;
}

u32 HAL_RF4CE_GetTXPower(u8 power[3])
{
    if (!power)
        return BIST_ERR_PARAMETER;
    u8 record[72];
    const u32 status = diagnostic(RF4CE_Status.diagTxPower, 4, record, NULL);
    if (status == BIST_OK)
        memcpy(power, record + 8, 3);
    return status;
}

/* Without an answer it returns BIST_ERR_NOT_STARTED, even for a null record, since that is checked
   first. */
u32 HAL_RF4CE_GetLatency(u8 record[HAL_RF4CE_LATENCY_BYTES])
{
    if (!initialised() || !takeVendorFrame(NULL))
        return BIST_ERR_NOT_STARTED;
    if (!record)
        return BIST_ERR_PARAMETER;
    /* Asked again because a new latency test may have cleared the answer since the first look. */
    return takeVendorFrame(record) ? BIST_OK : BIST_ERR_NOT_STARTED;
}

u32 HAL_RF4CE_GetTestInputRange(u8 range[4])
{
    if (!range)
        return BIST_ERR_PARAMETER;
    memcpy(range, RF4CE_Status.testCaps, 4);
    return BIST_OK;
}

/* The driver's counters fill the record, then bytes 16 to 19 are replaced from the collected
   packets: the last packet's first two bytes, followed by the averages of those two. With no list
   or no packets, the driver's bytes stay and the call still succeeds. */
u32 HAL_RF4CE_GetTestStats(u8 result[20])
{
    if (!result)
        return BIST_ERR_PARAMETER;
    memset(result, 0, 20);
    const u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_GET_STATS, result, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    OSAL_LIST* list = RF4CE_Status.receiveList;
    if (!list || OSAL_LIST_Take(list) != BIST_OK)
        return BIST_OK;
    OSAL_LIST_Node* node = NULL;
    if (OSAL_LIST_NodeGetLast(list, &node) == BIST_OK && node) {
        const u8* last = node->data;
        result[16] = last[0];
        result[17] = last[1];
        u64 sum0 = 0, sum1 = 0, n = 0;
        /* Reuses node for the walk. Averages are cut to whole numbers: 10, 20 and 31 add up to 61
           and give 20. */
        for (OSAL_LIST_NodeGetFirst(list, &node); node; node = node->next, ++n) {
            sum0 += ((const u8*)node->data)[0];
            sum1 += ((const u8*)node->data)[1];
        }
        if (n) {
            result[18] = (u8)(sum0 / n);
            result[19] = (u8)(sum1 / n);
        }
    }
    OSAL_LIST_Release(list);
    return BIST_OK;
}

u32 HAL_RF4CE_ResetTestStats(void)
{
    const u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_RESET_STATS, NULL, CDI_STATE_UNCHANGED);
    /* The collected packets are dropped only when the driver's counters were cleared too, so both
       always cover the same period. */
    if (status == BIST_OK && RF4CE_Status.receiveList)
        OSAL_LIST_NodeRemoveAll(RF4CE_Status.receiveList);
    return status;
}

/* The driver fills one byte per sample, and the result is their average, rounded down: 40, 42 and
   45 give 42. Zero samples are refused, as there would be nothing to map or divide by. */
u32 HAL_RF4CE_EnergyDetectScan(u8 samples, u8 duration, u8* result)
{
    if (samples == 0 || !result)
        return BIST_ERR_PARAMETER;
    u8* buffer = lowAlloc(samples);
    if (!buffer)
        return BIST_ERR_NO_MEMORY;
    u8 request[8] = {samples, duration, 0, 0};
    store32(request + 4, lowAddress(buffer));
    const u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN, request, CDI_STATE_UNCHANGED);
    if (status == BIST_OK) {
        u64 sum = 0;
        for (u32 i = 0; i < samples; ++i)
            sum += buffer[i];
        *result = (u8)(sum / samples);
    }
    lowFree(buffer, samples);
    return status;
}

u32 HAL_RF4CE_ReceiveStart(const HAL_RF4CE_RECEIVE_FILTER* filter)
{
    if (!filter)
        return BIST_ERR_PARAMETER;
    u8 record[24] = {0};
    /* Each filter flag becomes one bit, f0 lowest: f0 and f2 alone give 5. In the rest of the
       record the 16-bit values go low byte first and the addresses high byte first. */
    store32(record, (filter->f0 ? 1u : 0) | (filter->f1 ? 2u : 0) | (filter->f2 ? 4u : 0) | (filter->f3 ? 8u : 0));
    record[4] = (u8)filter->a;
    record[5] = (u8)(filter->a >> 8);
    record[6] = (u8)filter->b;
    record[7] = (u8)(filter->b >> 8);
    storeBigEndian64(record + 8, filter->address1);
    storeBigEndian64(record + 16, filter->address2);
    u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_RECEIVE_START, record, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    /* The handle doubles as the sign of a live task, which clears it through OSAL_TASK_Destroy as
       it ends. */
    if (RF4CE_Status.receiveTaskHandle)
        return BIST_OK;   /* a running task keeps collecting */
    status = OSAL_TASK_Create(&RF4CE_Status.receiveTaskHandle, "rf4ceReceiveTask", rf4ceReceiveTask,
                              OSAL_TASK_ARG_NONE, NULL, 0);
    return status;
}

/* The task is stopped only after the driver has agreed to stop; on failure both go on. */
u32 HAL_RF4CE_ReceiveStop(void)
{
    const u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_RECEIVE_STOP, NULL, CDI_STATE_UNCHANGED);
    if (status == BIST_OK) {
        __atomic_store_n(&RF4CE_Status.receiveStop, 1, __ATOMIC_RELEASE);
        OSAL_TASK_WaitClose(&RF4CE_Status.receiveTaskHandle, RECEIVE_WAIT_MS);
    }
    return status;
}

/* The record holds the count at 0, the value at 4, the payload from 6 and its length in the last
   byte, 131. That leaves 125 bytes for the payload, so HAL_RF4CE_MAX_PAYLOAD must not be larger. */
u32 HAL_RF4CE_TransmitStart(u32 count, u16 value, const u8* payload, u32 length, HAL_RF4CE_TX_DONE_CALLBACK done)
{
    if (!payload || length > HAL_RF4CE_MAX_PAYLOAD)
        return BIST_ERR_PARAMETER;
    /* Set before the request, so that even a very short test finds it when it ends. It is called
       on the event task and may be null. */
    RF4CE_Status.txDoneCallback = done;
    u8 record[132] = {0};
    store32(record, count);
    record[4] = (u8)value;
    record[5] = (u8)(value >> 8);
    memcpy(record + 6, payload, length);
    record[131] = (u8)length;
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_TRANSMIT_START, record, CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_TransmitStop(void)
{
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_TRANSMIT_STOP, NULL, CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_CWStart(u32 wave)
{
    if (wave > 1)
        return BIST_ERR_PARAMETER;
    /* The driver counts the waves from 1, so 0 is sent as 1 and 1 as 2, by value in the pointer
       argument. */
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START, (void*)(uintptr_t)(wave ? 2u : 1u),
                     CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_CWStop(void)
{
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP, NULL, CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_EchoStart(void)
{
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_ECHO_START, NULL, CDI_STATE_UNCHANGED);
}

u32 HAL_RF4CE_EchoStop(void)
{
    return CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_TEST_ECHO_STOP, NULL, CDI_STATE_UNCHANGED);
}

/* Sends a vendor frame to one remote, waits up to a second for the transmit confirmation and then
   up to waitMs for the answer. With waitMs 0 it returns after the confirmation; result may then be
   null, and the answer can be fetched later with HAL_RF4CE_GetLatency. */
u32 HAL_RF4CE_LatencyTestStart(u32 low, u32 high, u16 a, u16 b, u32 waitMs, u8 result[HAL_RF4CE_LATENCY_BYTES])
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    if (waitMs && !result)
        return BIST_ERR_PARAMETER;
    OSAL_SEM_Wait(RF4CE_Status.semTable);
    const RF4CE_ENTRY* entry = findByAddress((u64)high << 32 | low);
    /* Taken out under the lock; afterwards entry is only compared with null, never followed, as
       the table may be gone. */
    const u8 reference = entry ? (u8)entry->reference : 0;
    OSAL_SEM_Signal(RF4CE_Status.semTable);
    if (!entry)
        return HAL_RF4CE_ERR_NO_PAIRING_DEVICE;
    const u8 bytes[10] = {0x20, 0x00, 0x00, 0x01, 0x44, 0x08, (u8)a, (u8)(a >> 8), (u8)b, (u8)(b >> 8)};
    u8* payload = lowAlloc(sizeof bytes);
    if (!payload)
        return BIST_ERR_NO_MEMORY;
    memcpy(payload, bytes, sizeof bytes);
    /* {u8 pairing reference, u8 profile, u16 vendor, u32 length, u8 options,
     * 3 unused, u32 payload address}: the driver's 16-byte record. The zeroed
     * tail keeps a reader that takes a host-sized pointer there harmless. */
    u8 request[24] = {reference, 1, 7, 0};
    store32(request + 4, sizeof bytes);
    request[8] = 0x44;
    store32(request + 12, lowAddress(payload));
    /* The old answer is dropped before sending. One that arrives even ahead of the transmit
       confirmation is then kept and found by the second wait. */
    OSAL_SEM_Wait(RF4CE_Status.semResults);
    RF4CE_Status.vendorFrameValid = 0;
    RF4CE_Status.txResult = HAL_RF4CE_PENDING;
    OSAL_SEM_Signal(RF4CE_Status.semResults);
    OSAL_SEM_Reset(RF4CE_Status.semEvents);
    const u32 sent = OSAL_TIME_CurrentMs();
    u32 status = CDI_IOCTL(CDI_DEVICE_RF4CE_CONTROL, 0, RF4CE_CTRL_VENDOR_FRAME_SEND, request, CDI_STATE_UNCHANGED);
    /* Released whatever the status, so the driver must have taken the payload by the time the
       request returns. */
    lowFree(payload, sizeof bytes);
    if (status != BIST_OK)
        return status;
    /* Any event wakes the wait (a key, a late one of the pairing): only the
     * transmit confirmation ends it. */
    while ((status = getResult(&RF4CE_Status.txResult)) == HAL_RF4CE_PENDING) {
        const u32 elapsed = OSAL_TIME_CurrentMs() - sent;
        if (elapsed >= TX_CONFIRM_MS || OSAL_SEM_WaitTimeout(RF4CE_Status.semEvents, TX_CONFIRM_MS - elapsed) != BIST_OK) {
            /* One last look: the confirmation may have come between the check above and the end of
               the wait. */
            status = getResult(&RF4CE_Status.txResult);
            if (status == HAL_RF4CE_PENDING)
                status = BIST_ERR_TIMEOUT;
            break;
        }
    }
    if (status != BIST_OK || waitMs == 0)
        return status;
    /* The time for the answer starts at the confirmation, so the whole call can last up to a
       second longer than waitMs. */
    const u32 start = OSAL_TIME_CurrentMs();
    while (!takeVendorFrame(result)) {
        const u32 elapsed = OSAL_TIME_CurrentMs() - start;
        if (elapsed >= waitMs || OSAL_SEM_WaitTimeout(RF4CE_Status.semEvents, waitMs - elapsed) != BIST_OK)
            return BIST_ERR_TIMEOUT;
    }
    return BIST_OK;
}
