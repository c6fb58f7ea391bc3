/* The radio test mode: the radio under the test component's direct
 * control for factory and certification tests. */

#include "oem_rf4ce.h"

#include "rf4ce_stack.h"

#include "cdi/cdi_rf4ce.h"

/* Runs the radio through the gpTest component for ioctl callers, one activity at a time.
   rf4ce_test_open must succeed first; after that each ioctl is checked against the current state,
   and most commands need the ready state that setting a channel gives. Requests go down through
   gpTest calls, and results come back through the gpTest_cb callbacks, which fill the shared test
   record, queue received frames in rf4ce.test_frames and signal rf4ce.test_sync. Calls that wait
   for an answer reset that event before they make the request, so an old signal cannot end the
   wait early. */
#define STATE_ENTERED 0
#define STATE_READY 1
#define STATE_RECEIVING 2
#define STATE_TRANSMITTING 3
#define STATE_CARRIER 4
#define STATE_ECHO 5
/* Static storage starts at zero, which would read as STATE_ENTERED, so the record is initialised
   to this value to mark the test component as closed. */
#define STATE_NONE (-1)

#define START_WAIT_MS 20000
#define CHANNEL_MIN 11
#define CHANNEL_MAX 26
#define POWER_MIN (-27)
#define POWER_MAX 3
#define FRAME_MAX 125
#define ECHO_MAX 10
/* The scan count arrives as one byte, so 255 results is the largest number a request can ask for. */
#define ED_MAX 255
#define EVT_TRANSMISSION_ENDED 0x100000u

#define FILTER_PAN 1u
#define FILTER_SHORT 2u
#define FILTER_LONG1 4u
#define FILTER_LONG2 8u

/* Each flag switches on the comparison of one field. long1 is matched against the destination's
   long address and long2 against the source's, both most significant byte first. */
struct filter {
    u32 flags;
    u16 pan;
    u16 short_address;
    u8 long1[8];
    u8 long2[8];
};

static struct {
    int state;
    struct filter filter;
    u32 stats[4];   /* received, dropped, two transmit counters */
    /* A ring of frames waiting to be sent back. Byte 0 of a slot is the frame length and the frame
       follows it, hence the extra byte. */
    u8 echo[ECHO_MAX][FRAME_MAX + 1];
    unsigned echo_head;
    /* Counts the frame being sent as well, so its slot is not reused until gpTest_cbTxDone moves
       the head on. */
    unsigned echo_count;
    int echo_sending;
    u8 ed_results[ED_MAX];
    u32 ed_count;
    /* Interval of the last transmission request, kept because stopping has to allow that much
       longer for the answer. */
    u16 interval;
    s8 power_wanted;
} test = {.state = STATE_NONE};

/* ---- waits on the test component ---- */

static int test_wait(int timeout_ms)
{
    if (bos_event_wait(rf4ce.test_sync, timeout_ms) != 0) {
        /* A component that does not answer is treated as an assert: the
         * run mode is restarted. */
        __atomic_store_n(&rf4ce.assert_pending, 1, __ATOMIC_SEQ_CST);
        kp_printk(KP_LOG_ERR, "rf4ce: test component silent for %d ms\n", timeout_ms);
        return -EBUSY;
    }
    return 0;
}

void gpTest_cbStarted(void)
{
    bos_event_set(rf4ce.test_sync);
}

/* Leaves the state at STATE_ENTERED, where only reading the capabilities and setting a channel are
   allowed. On failure the component is closed again and the run mode is left as it was. */
int rf4ce_test_open(void)
{
    if (gpTest_Open() != 0)
        return -EBUSY;
    bos_event_reset(rf4ce.test_sync);
    gpTest_Start();
    if (test_wait(START_WAIT_MS) != 0) {
        /* test_wait has just asked for a restart. Here the failure goes back to the caller
           instead, so the request is withdrawn. */
        __atomic_store_n(&rf4ce.assert_pending, 0, __ATOMIC_SEQ_CST);
        gpTest_Close();
        return -EBUSY;
    }
    kp_memset(test.stats, 0, sizeof test.stats);
    test.echo_count = 0;
    test.echo_sending = 0;
    test.power_wanted = gpTest_GetTxPower();
    test.state = STATE_ENTERED;
    rf4ce.run_mode = RF4CE_RUN_TEST;
    return 0;
}

/* Does nothing when already closed, so it can be called twice. The receiver goes off before the
   component is closed. */
void rf4ce_test_close(void)
{
    if (test.state == STATE_NONE)
        return;
    gpTest_SetRxOn(0);
    gpTest_Close();
    test.state = STATE_NONE;
    test.echo_count = 0;
}

int rf4ce_test_state(void)
{
    return test.state;
}

/* ---- reception ---- */

/* The addresses of an IEEE 802.15.4 MAC header; 0xFF where absent. */
static void addresses(const u8* frame, u8 length, u16* pan, u16* short_address, u8 long1[8], u8 long2[8])
{
    *pan = 0xFFFF;
    *short_address = 0xFFFF;
    kp_memset(long1, 0xFF, 8);
    kp_memset(long2, 0xFF, 8);
    if (length < 3)
        return;
    /* The control field is little-endian. Bytes 0x61 0x88 give 0x8861: both address modes are 2
       (short) and the compression bit is set, so the PAN is at offset 3, the destination at 5 and
       the source at 7. */
    const u16 control = (u16)(frame[0] | (frame[1] << 8));
    const unsigned dst_mode = (control >> 10) & 3;
    const unsigned src_mode = (control >> 14) & 3;
    const int compressed = (control >> 6) & 1;
    /* Skips the two control bytes and the sequence number. */
    u32 at = 3;
    for (int side = 0; side < 2; ++side) {
        const unsigned mode = side == 0 ? dst_mode : src_mode;
        if (mode != 2 && mode != 3)
            continue;
        /* With compression the source carries no PAN of its own, and its address follows the
           destination directly. */
        if (side == 0 || !compressed) {
            /* A truncated header ends the parse here; fields already read stay and the others keep
               0xFF. */
            if (at + 2 > length)
                return;
            if (*pan == 0xFFFF)
                *pan = (u16)(frame[at] | (frame[at + 1] << 8));
            at += 2;
        }
        if (mode == 2) {
            if (at + 2 > length)
                return;
            /* The destination is read first and wins. The source's short address is taken only
               when the destination had none or was the broadcast value 0xFFFF, which looks the
               same as absent. */
            if (*short_address == 0xFFFF)
                *short_address = (u16)(frame[at] | (frame[at + 1] << 8));
            at += 2;
        } else {
            if (at + 8 > length)
                return;
            u8* out = side == 0 ? long1 : long2;
            /* Long addresses travel least significant byte first; the copy reverses them, so
               out[0] takes frame[at + 7]. */
            for (int i = 0; i < 8; ++i)
                out[i] = frame[at + 7 - i];
            at += 8;
        }
    }
}

/* All the enabled comparisons must match; with no flags set every frame passes. An address missing
   from the frame is compared as 0xFF bytes. */
static int accepted(u16 pan, u16 short_address, const u8 long1[8], const u8 long2[8])
{
    const struct filter* f = &test.filter;
    if ((f->flags & FILTER_PAN) && pan != f->pan)
        return 0;
    if ((f->flags & FILTER_SHORT) && short_address != f->short_address)
        return 0;
    if ((f->flags & FILTER_LONG1) && kp_memcmp(long1, f->long1, 8) != 0)
        return 0;
    if ((f->flags & FILTER_LONG2) && kp_memcmp(long2, f->long2, 8) != 0)
        return 0;
    return 1;
}

/* Sends the oldest waiting frame unless one is already on its way. Reception and completion both
   call it, so the ring drains one frame at a time. */
static void echo_next(void)
{
    if (test.echo_sending || test.echo_count == 0)
        return;
    const u8* frame = test.echo[test.echo_head];
    test.echo_sending = 1;
    gpTest_TxPackets(1, 0, frame[0], frame + 1);
}

/* In echo mode the frame goes into the ring; in receive mode it becomes one fixed-size record for
   the reader. In other states it is ignored. */
void gpTest_cbRxIndication(u8 rssi, u8 link_quality, u8 length, const u8* frame)
{
    if (length > FRAME_MAX || (length && !frame))
        return;
    if (test.state == STATE_ECHO) {
        if (test.echo_count < ECHO_MAX) {
            /* The first free slot lies behind the waiting frames: head 8 with 3 waiting gives 11 %
               10, slot 1. When the ring is full the new frame is dropped without being counted. */
            u8* slot = test.echo[(test.echo_head + test.echo_count) % ECHO_MAX];
            slot[0] = length;
            kp_memcpy(slot + 1, frame, length);
            ++test.echo_count;
            echo_next();
        }
        return;
    }
    if (test.state != STATE_RECEIVING)
        return;
    /* Layout: signal strength, link quality, PAN at 2, short address at 4, long addresses at 6 and
       14, length at 22, frame from 23. Zeroing keeps stack contents out of the tail after a short
       frame. */
    u8 record[RF4CE_TEST_FRAME] = {0};
    u16 pan, short_address;
    record[0] = rssi;
    record[1] = link_quality;
    addresses(frame, length, &pan, &short_address, record + 6, record + 14);
    /* Frames refused by the filter count neither as received nor as dropped. */
    if (!accepted(pan, short_address, record + 6, record + 14))
        return;
    kp_memcpy(record + 2, &pan, 2);
    kp_memcpy(record + 4, &short_address, 2);
    record[22] = length;
    kp_memcpy(record + 23, frame, length);
    /* When the reader falls behind, the newest frame is dropped and the queued ones stay. */
    if (bos_cbuf_get_used_bytes(rf4ce.test_frames) >= RF4CE_TEST_FRAME * RF4CE_TEST_FRAMES ||
        bos_cbuf_write(rf4ce.test_frames, record, sizeof record) != sizeof record) {
        ++test.stats[1];
        return;
    }
    ++test.stats[0];
}

/* ---- transmission and energy detection ---- */

void gpTest_cbTxDone(u32 sent, u32 failed)
{
    /* A finished echo only frees its slot and starts the next one; it touches no counters and
       raises no event. */
    if (test.state == STATE_ECHO) {
        test.echo_sending = 0;
        if (test.echo_count > 0) {
            test.echo_head = (test.echo_head + 1) % ECHO_MAX;
            --test.echo_count;
        }
        echo_next();
        return;
    }
    /* The component's figures replace the old ones; they are not added up here. */
    test.stats[2] = sent;
    test.stats[3] = failed;
    if (test.state == STATE_TRANSMITTING)
        test.state = STATE_READY;
    rf4ce_raise_events(EVT_TRANSMISSION_ENDED);
    bos_event_set(rf4ce.test_sync);
}

void gpTest_cbEdConfirm(u8 result, int end)
{
    const u32 version = rf4ce.interface_version;
    const int keep = version == GP_RF4CE_INTERFACE_1_4_0_0 || (version == GP_RF4CE_INTERFACE_1_1_0_0 && !end);
    if (keep && test.ed_count < ED_MAX)
        test.ed_results[test.ed_count++] = result;
    if (end)
        bos_event_set(rf4ce.test_sync);
}

/* ---- ioctls ---- */

static int from_user(void* data, unsigned long address, u32 length)
{
    return bos_copy_from_user(data, (const void __user*)address, length) ? -EFAULT : 0;
}

static int to_user(unsigned long address, const void* data, u32 length)
{
    return bos_copy_to_user((void __user*)address, data, length) ? -EFAULT : 0;
}

static int power_confirmed(s8 wanted)
{
    s8 reported = gpTest_GetTxPower();
    if (rf4ce.interface_version == GP_RF4CE_INTERFACE_1_1_0_0 && wanted < -12)
        reported = (s8)(reported - 15);
    return reported == wanted;
}

static long transmit_start(unsigned long argument)
{
    /* Layout: packet count at 0, interval at 4, up to 125 frame bytes from 6, and the frame length
       in the last byte, 131. */
    u8 request[132];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    u32 count;
    u16 interval;
    kp_memcpy(&count, request, 4);
    kp_memcpy(&interval, request + 4, 2);
    const u8 length = request[131];
    if (length > FRAME_MAX)
        return -EINVAL;
    test.interval = interval;
    bos_event_reset(rf4ce.test_sync);
    /* Only the low 16 bits of the count are used: 65537 sends 1 packet. */
    gpTest_TxPackets((u16)(count & 0xFFFF), interval, length, request + 6);
    if (!gpTest_IsTransmitting())
        return -EFAULT;
    test.state = STATE_TRANSMITTING;
    return 0;
}

static long energy_scan(unsigned long argument)
{
    u8 request[8];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    const u8 count = request[0];
    const u8 duration = request[1];
    u32 address;
    kp_memcpy(&address, request + 4, 4);
    test.ed_count = 0;
    bos_event_reset(rf4ce.test_sync);
    gpTest_EdScan(count, duration);
    /* The wait grows with the work: 16 measurements of 10 add 160 ms to the fixed allowance. */
    const int r = test_wait((int)count * duration + RF4CE_WAIT_MS);
    if (r != 0)
        return r;
    /* Results are copied out before the count is checked, so a short scan still delivers what it
       measured along with -EFAULT. */
    if (to_user(address, test.ed_results, test.ed_count))
        return -EFAULT;
    return test.ed_count < count ? -EFAULT : 0;
}

static long receive_start(unsigned long argument)
{
    u8 request[24];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    struct filter f;
    kp_memcpy(&f.flags, request, 4);
    kp_memcpy(&f.pan, request + 4, 2);
    kp_memcpy(&f.short_address, request + 6, 2);
    kp_memcpy(f.long1, request + 8, 8);
    kp_memcpy(f.long2, request + 16, 8);
    /* PAN cannot be combined with the first long address, nor the short address with the second:
       flags 5 and 10 are refused, 3 is accepted. */
    if ((f.flags & (FILTER_PAN | FILTER_LONG1)) == (FILTER_PAN | FILTER_LONG1) ||
        (f.flags & (FILTER_SHORT | FILTER_LONG2)) == (FILTER_SHORT | FILTER_LONG2))
        return -EINVAL;
    /* Drops records left from an earlier run, which were chosen by the old filter. */
    bos_cbuf_flush(rf4ce.test_frames);
    test.filter = f;
    gpTest_SetRxOn(1);
    test.state = STATE_RECEIVING;
    return 0;
}

/* The states a command is allowed in, as a mask of 1 << state. */
static unsigned allowed_states(unsigned command)
{
    switch (command) {
    case RF4CE_CTRL_TEST_GET_CAPS:
        /* Bits 0 to 5, which is every state from STATE_ENTERED to STATE_ECHO. */
        return 0x3F;
    case RF4CE_CTRL_TEST_SET_CHANNEL:
        return 1u << STATE_ENTERED | 1u << STATE_READY;
    case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP:
        return 1u << STATE_CARRIER;
    case RF4CE_CTRL_TEST_TRANSMIT_STOP:
        return 1u << STATE_READY | 1u << STATE_TRANSMITTING;
    case RF4CE_CTRL_TEST_RECEIVE_STOP:
        return 1u << STATE_RECEIVING;
    case RF4CE_CTRL_TEST_GET_STATS:
        return 1u << STATE_READY | 1u << STATE_RECEIVING | 1u << STATE_TRANSMITTING;
    case RF4CE_CTRL_TEST_ECHO_STOP:
        return 1u << STATE_ECHO;
    default:
        return 1u << STATE_READY;
    }
}

long rf4ce_test_ioctl(unsigned command, unsigned long argument)
{
    /* A negative state also has to stop here because it is used as a shift count below. */
    if (rf4ce.run_mode != RF4CE_RUN_TEST || test.state < 0)
        return -1;
    /* Sorts out unknown commands first, so they get -ENOTTY in every state, while a known command
       in the wrong state gets -1. */
    switch (command) {
    case RF4CE_CTRL_TEST_GET_CAPS: case RF4CE_CTRL_TEST_SET_CHANNEL: case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START:
    case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP: case RF4CE_CTRL_TEST_TRANSMIT_START: case RF4CE_CTRL_TEST_TRANSMIT_STOP:
    case RF4CE_CTRL_TEST_RECEIVE_START: case RF4CE_CTRL_TEST_RECEIVE_STOP: case RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN:
    case RF4CE_CTRL_TEST_GET_STATS: case RF4CE_CTRL_TEST_RESET_STATS: case RF4CE_CTRL_TEST_ECHO_START:
    case RF4CE_CTRL_TEST_ECHO_STOP: case RF4CE_CTRL_TEST_SET_TX_POWER:
        break;
    default:
        return -ENOTTY;
    }
    if (!(allowed_states(command) & (1u << test.state)))
        return -1;
    switch (command) {
    case RF4CE_CTRL_TEST_GET_CAPS: {
        const s8 caps[4] = {CHANNEL_MIN, CHANNEL_MAX, POWER_MIN, POWER_MAX};
        return to_user(argument, caps, sizeof caps);
    }
    case RF4CE_CTRL_TEST_SET_CHANNEL:
        /* The channel is the argument itself, not a pointer to it. */
        if (argument < CHANNEL_MIN || argument > CHANNEL_MAX)
            return -EINVAL;
        gpTest_SetChannel((u8)argument);
        if (gpTest_GetChannel() != argument)
            return -EFAULT;
        test.state = STATE_READY;
        return 0;
    case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START: {
        const u8 mode = argument == 1 ? GP_TEST_CW_UNMODULATED : argument == 2 ? GP_TEST_CW_MODULATED : 0;
        if (!mode)
            return -EFAULT;
        gpTest_SetContinuousWave(mode);
        if (gpTest_GetContinuousWave() != mode)
            return -EFAULT;
        test.state = STATE_CARRIER;
        return 0;
    }
    case RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP:
        gpTest_SetContinuousWave(GP_TEST_CW_OFF);
        test.state = STATE_READY;
        return 0;
    case RF4CE_CTRL_TEST_TRANSMIT_START:
        return transmit_start(argument);
    case RF4CE_CTRL_TEST_TRANSMIT_STOP:
        /* In the ready state the transmission is already over and there is nothing to wait for.
           Otherwise a request for zero packets ends it and gpTest_cbTxDone signals the event; on a
           time-out the state stays STATE_TRANSMITTING. */
        if (test.state == STATE_TRANSMITTING) {
            bos_event_reset(rf4ce.test_sync);
            gpTest_TxPackets(0, 0, 0, NULL);
            const int r = test_wait(test.interval + RF4CE_WAIT_MS);
            if (r != 0)
                return r;
        }
        test.state = STATE_READY;
        return 0;
    case RF4CE_CTRL_TEST_RECEIVE_START:
        return receive_start(argument);
    case RF4CE_CTRL_TEST_RECEIVE_STOP:
        gpTest_SetRxOn(0);
        test.state = STATE_READY;
        return 0;
    case RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN:
        return energy_scan(argument);
    case RF4CE_CTRL_TEST_GET_STATS:
        return to_user(argument, test.stats, sizeof test.stats);
    case RF4CE_CTRL_TEST_RESET_STATS:
        bos_cbuf_flush(rf4ce.test_frames);
        kp_memset(test.stats, 0, sizeof test.stats);
        return 0;
    case RF4CE_CTRL_TEST_ECHO_START:
        test.echo_count = 0;
        test.echo_sending = 0;
        gpTest_SetRxOn(1);
        test.state = STATE_ECHO;
        return 0;
    case RF4CE_CTRL_TEST_ECHO_STOP:
        gpTest_SetRxOn(0);
        test.echo_count = 0;
        test.state = STATE_READY;
        return 0;
    case RF4CE_CTRL_TEST_SET_TX_POWER: {
        /* Going through int restores the sign of a 32-bit value in a wider argument: 0xFFFFFFEC
           becomes -20. */
        const long value = (long)(int)argument;
        if (value < POWER_MIN || value > POWER_MAX)
            return -EINVAL;
        gpTest_SetTxPower((s8)value);
        return power_confirmed((s8)value) ? 0 : -EFAULT;
    }
    default:
        return -ENOTTY;
    }
}
