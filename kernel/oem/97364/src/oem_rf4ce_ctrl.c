/* The RF4CE control device: pairing and its table, events, vendor frames
 * both ways, diagnostics, transmit powers, and the node's ioctls. */

#include "oem_rf4ce.h"

#include "rf4ce_stack.h"

#include "cdi/cdi_rf4ce.h"

/* Keeps the driver's copy of the pairing table and serves the control node. Stack callbacks update
   the table, sort incoming frames into keys and queued vendor frames, and latch event bits that
   user space collects. Ioctls pass through ctrl_ioctl, which counts them and turns them away
   around a stack assert, then through dispatch, which checks the run mode. Those that need the
   stack copy their data into the shared message and run a do_ function on the scheduler through
   call_with. For pairing, unpairing and sending, the ioctl returns once the request is made and
   the outcome follows as an event. */
#define EVT_PAIRED 0x1u
#define EVT_NOT_FOUND 0x2u
#define EVT_MULTIPLE 0x4u
#define EVT_DUPLICATE 0x8u
#define EVT_UNPAIRED 0x10u
#define EVT_VENDOR_RECEIVED 0x20u
#define EVT_VENDOR_SENT 0x40u
#define EVT_VENDOR_SEND_FAILED 0x80u
#define EVT_BAD_VENDOR_FRAME 0x100u

#define STATUS_NO_PAIRING 0xB2
#define STATUS_DUPLICATE 0xB5
#define STATUS_MULTIPLE 0xB7
#define AGE_EVICTING 255
#define PROFILE_ZRC 1
#define PROFILE_STATISTICS 0xCC
#define STATISTICS_LENGTH 60
/* With the 16-byte send record in front, this makes 510 bytes, exactly the data array of the
   shared message. */
#define VENDOR_SEND_MAX 494
#define SEND_TIMEOUT_US 1000000u
#define TX_POWER_MIN (-27)
#define TX_POWER_MAX 3
#define KEY_EXCHANGE_POWER_DEFAULT (-15)

struct pairing {
    int valid;
    /* Counts frames heard from any paired remote since this one last spoke; the highest is evicted
       first. */
    u8 age;
    u8 link_quality;
    struct gpRf4ce_PairingEntry entry;
};

static struct {
    struct pairing table[RF4CE_PAIRINGS];
    u32 count;
    u32 max_paired;
    struct kp_spinlock event_lock;
    u32 pending;
    u32 subscribed;
    rf4ce_event_ready_fn event_ready;
    rf4ce_data_ready_fn data_ready;
    /* Frames in the vendor buffer, guarded with it by vendor_lock. */
    u32 vendor_queued;
    /* The frame taken out by the last info ioctl, header first, waiting for its payload to be
       fetched; meaningful while held_valid is set. */
    u8 held[RF4CE_VENDOR_HEADER + RF4CE_VENDOR_PAYLOAD_MAX];
    int held_valid;
    struct gpRf4ce_NetworkInfo network;
    s8 tx_power;
    s8 key_power;
    /* Failed sends on channels 15, 20 and 25, in that order. */
    u32 failures[3];
    /* Index into failures for the send in progress, or 3 for a channel that is not counted. */
    u8 send_channel;
    int antenna;
} ctrl;

/* ---- events ---- */

void rf4ce_raise_events(u32 bits)
{
    unsigned long flags = kp_spin_lock_irqsave(&ctrl.event_lock);
    ctrl.pending |= bits;
    const u32 ready = ctrl.pending & ctrl.subscribed;
    rf4ce_event_ready_fn callback = (bits & ctrl.subscribed) ? ctrl.event_ready : NULL;
    kp_spin_unlock_irqrestore(&ctrl.event_lock, flags);
    if (callback)
        callback(0, ready);
}

/* Drops the subscription too, so each opener starts with none and has to subscribe again. */
static void clear_events(void)
{
    unsigned long flags = kp_spin_lock_irqsave(&ctrl.event_lock);
    ctrl.pending = 0;
    ctrl.subscribed = 0;
    kp_spin_unlock_irqrestore(&ctrl.event_lock, flags);
}

/* ---- the pairing table ---- */

static int entry_valid(const struct gpRf4ce_PairingEntry* e)
{
    return (e->channel == 15 || e->channel == 20 || e->channel == 25) && e->dst_pan_id != 0xFFFF &&
           e->dst_short_address != 0xFFFF && e->src_short_address != 0xFFFF;
}

/* Every remote heard from grows older by one; 255 marks an eviction and
 * is never reached by ageing. */
static void age_all(void)
{
    for (int i = 0; i < RF4CE_PAIRINGS; ++i) {
        struct pairing* p = &ctrl.table[i];
        if (!p->valid || p->age == AGE_EVICTING)
            continue;
        /* Age 254 wraps to 1 instead of reaching the eviction mark. */
        p->age = (u8)(p->age + 1 == AGE_EVICTING ? 1 : p->age + 1);
    }
}

static void clear_entry(int index)
{
    kp_memset(&ctrl.table[index], 0, sizeof ctrl.table[index]);
}

/* Copies the stack's entries into a cleared table. An entry without a known channel is an empty
   slot; one with a channel but a bad address marks the table as broken. */
static void rebuild_table(int* broken)
{
    ctrl.count = 0;
    *broken = 0;
    for (int i = 0; i < RF4CE_PAIRINGS; ++i) {
        struct gpRf4ce_PairingEntry e;
        clear_entry(i);
        if (gpRf4ce_GetPairingEntry((u8)i, &e) != 0)
            continue;
        const int used = e.channel == 15 || e.channel == 20 || e.channel == 25;
        if (used && !entry_valid(&e))
            *broken = 1;
        if (!entry_valid(&e))
            continue;
        ctrl.table[i].valid = 1;
        ctrl.table[i].entry = e;
        /* Gives distinct starting ages in slot order: remotes in slots 0, 2 and 5 get 0, 1 and 2,
           so slot 5 goes first if none has been heard. */
        ctrl.table[i].age = (u8)ctrl.count;
        ++ctrl.count;
    }
}

static void apply_powers(void)
{
    gpRf4ce_SetTxPower(ctrl.tx_power);
    gpRf4ce_SetKeyExchangeTxPower(ctrl.key_power);
}

void rf4ce_apply_tx_power(void)
{
    apply_powers();
}

/* Runs on the scheduler during each start of normal mode. The table has to be rebuilt first, since
   the stored limit is checked against the number of remotes. */
void rf4ce_ctrl_started(void)
{
    int broken = 0;
    rebuild_table(&broken);
    if (broken) {
        kp_printk(KP_LOG_ERR, "rf4ce: pairing table damaged, factory reset\n");
        gpRf4ce_FactoryReset();
        for (int i = 0; i < RF4CE_PAIRINGS; ++i)
            clear_entry(i);
        ctrl.count = 0;
    }
    u32 max = 0;
    /* An unreadable, zero or too large limit is replaced by 5, and so is one below the present
       count: a stored 2 with three remotes becomes 5. */
    if (gpNvm_Read(RF4CE_NVM_BLOCK_MAX_PAIRED, sizeof max, (u8*)&max) != 0 || max > RF4CE_MAX_PAIRED_DEFAULT ||
        max < ctrl.count || max == 0) {
        max = RF4CE_MAX_PAIRED_DEFAULT;
        gpNvm_Write(RF4CE_NVM_BLOCK_MAX_PAIRED, sizeof max, (const u8*)&max);
    }
    ctrl.max_paired = max;
    gpRf4ce_GetNetworkInfo(&ctrl.network);
    /* Powers set by ioctl last until the next start, which puts these defaults back. */
    ctrl.tx_power = TX_POWER_MAX;
    ctrl.key_power = KEY_EXCHANGE_POWER_DEFAULT;
    apply_powers();
    kp_memset(ctrl.failures, 0, sizeof ctrl.failures);
    gpRf4ce_SelectAntenna(-1);
    ctrl.antenna = gpRf4ce_GetAntenna();
    gpRf4ce_EnableRxPermanently(1);
}

static void raise_for_pairing(u8 status)
{
    switch (status) {
    case 0:
        rf4ce_raise_events(EVT_PAIRED);
        break;
    case STATUS_DUPLICATE:
        rf4ce_raise_events(EVT_DUPLICATE);
        break;
    case STATUS_MULTIPLE:
        rf4ce_raise_events(EVT_MULTIPLE);
        break;
    default:
        rf4ce_raise_events(EVT_NOT_FOUND);
        break;
    }
}

/* Takes over a new pairing and, if that exceeds the limit, evicts the remote that has been silent
   longest. The table has six slots and the limit is at most 5, so a new remote can be paired
   before an old one leaves. */
void gpRf4ce_cbPairConfirm(u8 status, u8 index)
{
    if (status == 0 && index >= RF4CE_PAIRINGS) {
        kp_printk(KP_LOG_ERR, "rf4ce: pairing confirmed at index %u out of range\n", index);
        /* Matches none of the known codes, so it is reported as not found and the table is left
           alone. */
        status = 0xFF;
    }
    if (status == 0) {
        struct pairing* p = &ctrl.table[index];
        if (p->valid)
            status = STATUS_DUPLICATE;
        else
            ++ctrl.count;
        if (gpRf4ce_GetPairingEntry(index, &p->entry) != 0)
            kp_printk(KP_LOG_ERR, "rf4ce: pairing entry %u unreadable\n", index);
        p->valid = 1;
        /* Ageing before the reset to 0 leaves the new remote strictly younger than the others, so
           it is not the one evicted. With a limit of 2 and ages 0, 1 and 4, the remote of age 4
           goes. */
        age_all();
        p->age = 0;
        if (ctrl.count > ctrl.max_paired) {
            int oldest = -1;
            for (int i = 0; i < RF4CE_PAIRINGS; ++i) {
                const struct pairing* q = &ctrl.table[i];
                if (q->valid && q->age != AGE_EVICTING && (oldest < 0 || q->age > ctrl.table[oldest].age))
                    oldest = i;
            }
            if (oldest >= 0) {
                /* The mark lets the unpair confirmation tell an eviction from a requested
                   unpairing. The slot stays counted until that confirmation. */
                ctrl.table[oldest].age = AGE_EVICTING;
                gpRf4ce_UnpairRequest((u8)oldest);
            }
        }
    }
    raise_for_pairing(status);
    apply_powers();
}

void gpRf4ce_cbUnpairConfirm(u8 status, u8 index)
{
    /* Status 0xE9 also removes the pairing; other failures and unknown slots change nothing and
       raise no event. */
    if ((status != 0 && status != 0xE9) || index >= RF4CE_PAIRINGS || !ctrl.table[index].valid)
        return;
    const int evicted = ctrl.table[index].age == AGE_EVICTING;
    clear_entry(index);
    if (ctrl.count > 0)
        --ctrl.count;
    /* An eviction is part of a pairing that has already been reported, so it stays silent. */
    if (!evicted)
        rf4ce_raise_events(EVT_UNPAIRED);
}

void gpRf4ce_cbUnpairIndication(u8 index)
{
    if (index < RF4CE_PAIRINGS && ctrl.table[index].valid) {
        clear_entry(index);
        if (ctrl.count > 0)
            --ctrl.count;
    }
    /* Answered even for a slot the table does not know. */
    gpRf4ce_UnpairResponse(index);
}

/* ---- vendor frames in ---- */

static void queue_vendor_frame(u8 index, u8 profile, u16 vendor, u8 rx_flags, u8 link_quality, u32 length,
                               const u8* payload)
{
    if (length > RF4CE_VENDOR_PAYLOAD_MAX) {
        kp_printk(KP_LOG_ERR, "rf4ce: vendor frame of %u bytes from %u dropped\n", length, index);
        return;
    }
    bos_mutex_acquire(rf4ce.vendor_lock);
    u32 subscribed;
    unsigned long flags = kp_spin_lock_irqsave(&ctrl.event_lock);
    subscribed = ctrl.subscribed;
    kp_spin_unlock_irqrestore(&ctrl.event_lock, flags);
    int queued = 0;
    /* The count alone does not bound the space: a full frame takes 12 + 255 = 267 bytes, so 26 of
       them fill the buffer long before 64. Frames nobody subscribed to are dropped without a
       message. */
    if (ctrl.vendor_queued < RF4CE_VENDOR_QUEUE_MAX && rf4ce.control_open && (subscribed & EVT_VENDOR_RECEIVED)) {
        u8 header[RF4CE_VENDOR_HEADER] = {0};
        header[0] = index;
        header[1] = profile;
        /* Low byte first: vendor 0x1234 is stored as 34 12. */
        header[2] = (u8)(vendor & 0xFF);
        header[3] = (u8)(vendor >> 8);
        kp_memcpy(header + 4, &length, sizeof length);
        header[8] = link_quality;
        header[9] = rx_flags;
        /* Half a frame in the buffer would misalign every later one. */
        if (7168u - bos_cbuf_get_used_bytes(rf4ce.vendor_frames) >= RF4CE_VENDOR_HEADER + length) {
            /* The free space was worked out from 7168, the buffer's size in oem_rf4ce.c; the two
               have to change together. */
            bos_cbuf_write(rf4ce.vendor_frames, header, sizeof header);
            if (length)
                bos_cbuf_write(rf4ce.vendor_frames, payload, length);
            ++ctrl.vendor_queued;
            queued = 1;
        } else {
            kp_printk(KP_LOG_ERR, "rf4ce: vendor frame buffer full, frame from %u dropped\n", index);
        }
    }
    bos_mutex_release(rf4ce.vendor_lock);
    /* Raised after the lock is released, as the event callback should not run inside it. */
    if (queued)
        rf4ce_raise_events(EVT_VENDOR_RECEIVED);
}

void gpRf4ce_cbDataIndication(u8 index, u8 profile, u16 vendor, u8 rx_flags, u8 link_quality, u32 length,
                              const u8* payload)
{
    /* Frames from slots without a pairing are ignored, before they can touch the ages. */
    if (index >= RF4CE_PAIRINGS || !ctrl.table[index].valid || (length && !payload))
        return;
    age_all();
    ctrl.table[index].age = 0;
    ctrl.table[index].link_quality = link_quality;
    if ((rx_flags & GP_RF4CE_RX_VENDOR_SPECIFIC) || profile != PROFILE_ZRC) {
        /* Statistics frames answer the self test's latency probe, which
         * reads them as vendor frames: no key can be in them. */
        if (!(profile == PROFILE_STATISTICS && length == STATISTICS_LENGTH))
            rf4ce_keys_vendor_frame(index, payload, length);
        /* A vendor frame goes both ways: searched for keys above and queued whole for user space. */
        queue_vendor_frame(index, profile, vendor, rx_flags, link_quality, length, payload);
        return;
    }
    /* Plain remote control frames come back from the stack through gpZrc_cbUserControlIndication. */
    gpZrc_HandleDataIndication(index, profile, length, payload);
}

void gpZrc_cbUserControlIndication(u8 index, u8 action, u8 command)
{
    rf4ce_keys_zrc(index, action, command);
}

void gpZrc_cbCommandDiscoveryIndication(u8 index)
{
    u8 supported[32] = {0};
    supported[0] = 0x1F;
    supported[1] = 0x22;
    supported[6] = 0x03;
    supported[8] = 0x06;
    supported[13] = 0x38;
    gpZrc_CommandDiscoveryResponse(index, supported);
}

/* ---- vendor frames out ---- */

void gpRf4ce_cbDataConfirm(u8 status, u8 index)
{
    (void)index;
    if (status == 0) {
        rf4ce_raise_events(EVT_VENDOR_SENT);
        return;
    }
    /* Counted for the channel do_send noted, which may differ from the one in use by now. */
    if (ctrl.send_channel < 3)
        ++ctrl.failures[ctrl.send_channel];
    if (status == 0xB3 || status == 0xE1 || status == 0xE9 || status == 0xF1)
        rf4ce_raise_events(EVT_VENDOR_SEND_FAILED);
    else
        rf4ce_raise_events(EVT_BAD_VENDOR_FRAME);
}

/* Copied as it stands from user space, so the layout is fixed: 16 bytes, with the padding spelled
   out to keep payload at offset 12. The payload field is a 32-bit user address. */
struct send_record {
    u8 index;
    u8 profile;
    u16 vendor;
    u32 length;
    u8 options;
    u8 unused[3];
    u32 payload;
};

/* Expects the record and then the payload in the message. The call ends when the frame has been
   handed over; whether it was delivered is told by gpRf4ce_cbDataConfirm. */
static void do_send(void)
{
    struct send_record rec;
    kp_memcpy(&rec, rf4ce_msg.data, sizeof rec);
    const int pd = gpPd_Get();
    if (pd < 0) {
        gpRf4ce_cbDataConfirm(0xF1, rec.index);
        rf4ce_call_done(0);
        return;
    }
    gpPd_WriteByteStream(pd, GP_PD_PAYLOAD_OFFSET, rec.length, rf4ce_msg.data + sizeof rec);
    const u8 channel = gpRf4ce_GetChannel();
    /* Channels 15, 20 and 25 give 0, 1 and 2. Noted before the request, because the confirmation
       reads it. */
    ctrl.send_channel = (u8)(channel >= 15 ? (channel - 15) / 5 : 3);
    gpRf4ce_DataRequest(rec.index, rec.profile, rec.vendor, rec.options, pd, rec.length, SEND_TIMEOUT_US);
    rf4ce_call_done(0);
}

/* ---- stack calls from ioctls ---- */

static void do_pair(void)
{
    u16 search;
    kp_memcpy(&search, rf4ce_msg.data, sizeof search);
    gpRf4ce_PairRequest(search);
    rf4ce_call_done(0);
}

static void do_unpair(void)
{
    const u8 index = rf4ce_msg.data[0];
    if (index < RF4CE_PAIRINGS && ctrl.table[index].valid)
        gpRf4ce_UnpairRequest(index);
    else
        gpRf4ce_cbUnpairConfirm(STATUS_NO_PAIRING, index);
    rf4ce_call_done(0);
}

/* A limit below the present count removes nobody here; eviction happens one remote at a time, as
   new pairings are confirmed. */
static void do_restrict(void)
{
    u32 max;
    kp_memcpy(&max, rf4ce_msg.data, sizeof max);
    int r = gpNvm_Write(RF4CE_NVM_BLOCK_MAX_PAIRED, sizeof max, (const u8*)&max);
    if (r == 0)
        gpNvm_Flush();
    /* The limit applies at once, even when storing it failed and the caller gets -EIO. */
    ctrl.max_paired = max;
    rf4ce_call_done(r == 0 ? 0 : -EIO);
}

static void do_reset(void)
{
    if (rf4ce_msg.data[0])
        gpRf4ce_FactoryReset();
    else
        gpRf4ce_ResetRequest(0);
    /* The reset confirmation ends the wait. */
}

static void do_antenna(void)
{
    int antenna;
    kp_memcpy(&antenna, rf4ce_msg.data, sizeof antenna);
    gpRf4ce_SelectAntenna(antenna);
    /* Read back to learn whether the stack accepted the choice. */
    ctrl.antenna = gpRf4ce_GetAntenna();
    rf4ce_call_done(ctrl.antenna == antenna ? 0 : -EFAULT);
}

static void do_tx_power(void)
{
    apply_powers();
    rf4ce_call_done(0);
}

/* A stack call with data of length bytes; the message is ours meanwhile. */
static int call_with(void (*function)(void), const void* data, u32 length, int timeout_ms)
{
    rf4ce_call_lock();
    rf4ce_msg.length = (u16)length;
    if (length)
        kp_memcpy(rf4ce_msg.data, data, length);
    const int r = rf4ce_call(function, timeout_ms);
    rf4ce_call_unlock();
    return r;
}

/* ---- ioctls ---- */

static int to_user(unsigned long address, const void* data, u32 length)
{
    return bos_copy_to_user((void __user*)address, data, length) ? -EFAULT : 0;
}

static int from_user(void* data, unsigned long address, u32 length)
{
    return bos_copy_from_user(data, (const void __user*)address, length) ? -EFAULT : 0;
}

/* The stack keeps addresses lowest byte first, user space wants the highest first: 08 07 ... 01
   becomes 01 02 ... 08. */
static void ieee_msb_first(const u8 ieee[8], u8 out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = ieee[7 - i];
}

static long get_caps_ex(unsigned long argument)
{
    /* The version wanted, the user address of the result and the room there in bytes. */
    u32 request[3];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    const u32 caps[4] = {0x301, 1, 5, 3};
    /* Version 1 is the first three words of version 2, so one array serves both. */
    if (request[0] == 1 && request[2] >= 12)
        return to_user(request[1], caps, 12);
    if (request[0] == 2 && request[2] >= 16)
        return to_user(request[1], caps, 16);
    return -EINVAL;
}

/* Writes 14-byte entries without gaps, the third at offset 28 whatever its slot. The caller gives
   no size and must have room for as many entries as the count ioctl reports. */
static long get_pairing_table(unsigned long argument)
{
    u32 found = 0;
    for (int i = 0; i < RF4CE_PAIRINGS; ++i) {
        if (!ctrl.table[i].valid)
            continue;
        u8 entry[14];
        const u16 one = 1;
        kp_memcpy(entry, &one, 2);
        ieee_msb_first(ctrl.table[i].entry.ieee, entry + 2);
        /* The remote's short address, then the network it belongs to:
         * readers keep the remotes of the box's own network by the last. */
        kp_memcpy(entry + 10, &ctrl.table[i].entry.dst_short_address, 2);
        kp_memcpy(entry + 12, &ctrl.table[i].entry.dst_pan_id, 2);
        if (to_user(argument + found * sizeof entry, entry, sizeof entry))
            return -EFAULT;
        ++found;
    }
    /* A difference means that the table and the count disagree, so the list just written cannot be
       relied on. */
    return found == ctrl.count ? 0 : -EINVAL;
}

static long get_pairing_table_ex(unsigned long argument)
{
    /* The second word is the user address and the third the room there, in entries; the first is
       not looked at. */
    u32 request[3];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    if (ctrl.count == 0)
        return 0;
    u32 written = 0;
    for (int i = 0; i < RF4CE_PAIRINGS && written < request[2] && written < ctrl.count; ++i) {
        if (!ctrl.table[i].valid)
            continue;
        u8 entry[16];
        const u16 one = 1;
        const u16 index = (u16)i;
        kp_memcpy(entry, &one, 2);
        ieee_msb_first(ctrl.table[i].entry.ieee, entry + 2);
        kp_memcpy(entry + 10, &index, 2);
        kp_memcpy(entry + 12, &ctrl.table[i].entry.dst_short_address, 2);
        kp_memcpy(entry + 14, &ctrl.table[i].entry.dst_pan_id, 2);
        if (to_user(request[1] + written * sizeof entry, entry, sizeof entry))
            return -EFAULT;
        ++written;
    }
    /* Filling the caller's room is a success even when more remotes exist. */
    return written == ctrl.count || written == request[2] ? 0 : -EINVAL;
}

static long unpair_by_address(unsigned long argument)
{
    u8 request[10];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    /* Stays 0xFF without a match, which do_unpair answers as an unknown pairing. */
    u8 index = 0xFF;
    for (int i = 0; i < RF4CE_PAIRINGS && index == 0xFF; ++i) {
        u8 ieee[8];
        ieee_msb_first(ctrl.table[i].entry.ieee, ieee);
        /* The address sits after two leading bytes, highest byte first, hence the reversed copy. */
        if (ctrl.table[i].valid && kp_memcmp(ieee, request + 2, 8) == 0)
            index = (u8)i;
    }
    return call_with(do_unpair, &index, 1, RF4CE_WAIT_MS);
}

/* For each channel, in the order of the failure counters, the other two. */
static const u8 other_channels[3][2] = {{20, 25}, {25, 15}, {15, 20}};

/* Reads a 72-byte block, with the type in its first word and the data from offset 8, fills in the
   answer and copies the whole block back. */
static long get_diagnostic(unsigned long argument)
{
    u8 request[72];
    if (from_user(request, argument, sizeof request))
        return -EFAULT;
    u32 type;
    kp_memcpy(&type, request, sizeof type);
    u8* data = request + 8;
    switch (type) {
    case 1: {
        const u8 channel = gpRf4ce_GetChannel();
        /* For channel 20 this gives 1, so the answer lists 20, then 25, then 15, each with its
           failures. A channel outside 15 to 25 uses the first row. */
        const unsigned at = channel >= 15 && channel <= 25 ? (channel - 15u) / 5u : 0;
        const u16 values[7] = {0xFF,
                               channel,
                               (u16)ctrl.failures[at],
                               other_channels[at][0],
                               (u16)ctrl.failures[(other_channels[at][0] - 15) / 5],
                               other_channels[at][1],
                               (u16)ctrl.failures[(other_channels[at][1] - 15) / 5]};
        kp_memcpy(data, values, sizeof values);
        break;
    }
    case 2: {
        const u8 index = data[8];
        u8 ieee[8];
        /* Index and address must name the same remote, so a slot that has been paired anew is not
           mistaken for the old one. */
        if (index >= RF4CE_PAIRINGS || !ctrl.table[index].valid)
            return -EINVAL;
        ieee_msb_first(ctrl.table[index].entry.ieee, ieee);
        if (kp_memcmp(ieee, data, 8) != 0)
            return -EINVAL;
        data[9] = ctrl.table[index].link_quality;
        break;
    }
    case 4:
    case 8:
        /* Powers travel as signed bytes: -15 is 0xF1 and -27 is 0xE5. */
        data[0] = (u8)(type == 4 ? ctrl.tx_power : ctrl.key_power);
        data[1] = TX_POWER_MAX;
        data[2] = (u8)TX_POWER_MIN;
        break;
    default:
        return -EINVAL;
    }
    return to_user(argument, request, sizeof request);
}

/* First half of a two-step read: moves the next frame into ctrl.held and returns its header, after
   which vendor_frame returns the payload. Calling it again gives up a payload not yet fetched. An
   empty queue gives -EFAULT. */
static long vendor_frame_info(unsigned long argument)
{
    bos_mutex_acquire(rf4ce.vendor_lock);
    ctrl.held_valid = 0;
    long r = -EFAULT;
    if (bos_cbuf_get_used_bytes(rf4ce.vendor_frames) >= RF4CE_VENDOR_HEADER &&
        bos_cbuf_read(rf4ce.vendor_frames, ctrl.held, RF4CE_VENDOR_HEADER) == RF4CE_VENDOR_HEADER) {
        u32 length;
        kp_memcpy(&length, ctrl.held + 4, sizeof length);
        /* The buffer has no frame marks, so a wrong length would make every later header wrong as
           well. Emptying it is the way back into step. */
        if (length <= RF4CE_VENDOR_PAYLOAD_MAX &&
            bos_cbuf_read(rf4ce.vendor_frames, ctrl.held + RF4CE_VENDOR_HEADER, length) == length) {
            ctrl.held_valid = 1;
            r = 0;
        } else {
            kp_printk(KP_LOG_ERR, "rf4ce: vendor frame buffer out of step, emptied\n");
            bos_cbuf_flush(rf4ce.vendor_frames);
            ctrl.vendor_queued = 0;
        }
        if (ctrl.vendor_queued > 0)
            --ctrl.vendor_queued;
    }
    const int more = ctrl.vendor_queued > 0;
    bos_mutex_release(rf4ce.vendor_lock);
    /* Collecting the events cleared the bit for all queued frames, so it is raised again while
       some remain. */
    if (r == 0 && more)
        rf4ce_raise_events(EVT_VENDOR_RECEIVED);
    if (r == 0)
        r = to_user(argument, ctrl.held, RF4CE_VENDOR_HEADER);
    return r;
}

static long vendor_frame(unsigned long argument)
{
    bos_mutex_acquire(rf4ce.vendor_lock);
    long r = -EFAULT;
    if (ctrl.held_valid) {
        u32 length;
        kp_memcpy(&length, ctrl.held + 4, sizeof length);
        r = to_user(argument, ctrl.held + RF4CE_VENDOR_HEADER, length);
        /* The payload is handed out once, even if the copy failed. */
        ctrl.held_valid = 0;
    }
    bos_mutex_release(rf4ce.vendor_lock);
    return r;
}

static long vendor_frame_send(unsigned long argument)
{
    struct send_record rec;
    if (from_user(&rec, argument, sizeof rec))
        return -EFAULT;
    /* Checked before the length is used for the copy into the fixed-size frame. */
    if (rec.length > VENDOR_SEND_MAX) {
        kp_printk(KP_LOG_ERR, "rf4ce: vendor frame of %u bytes refused\n", rec.length);
        return -EINVAL;
    }
    u8 frame[sizeof rec + VENDOR_SEND_MAX];
    kp_memcpy(frame, &rec, sizeof rec);
    if (rec.length && from_user(frame + sizeof rec, rec.payload, rec.length))
        return -EFAULT;
    return call_with(do_send, frame, sizeof rec + rec.length, RF4CE_WAIT_MS);
}

static long set_power(s8* slot, unsigned long argument)
{
    s8 value;
    if (from_user(&value, argument, 1))
        return -EFAULT;
    /* Accepts -27 to 3. The value is stored before the call, since do_tx_power takes both powers
       from ctrl rather than from the message. */
    if (value < TX_POWER_MIN || value > TX_POWER_MAX)
        return -EINVAL;
    *slot = value;
    return call_with(do_tx_power, NULL, 0, RF4CE_WAIT_MS);
}

static long normal_ioctl(unsigned command, unsigned long argument)
{
    switch (command) {
    case RF4CE_CTRL_RESET: {
        /* The argument is the flag itself, not an address. */
        const u8 factory = argument != 0;
        const long r = call_with(do_reset, &factory, 1, RF4CE_LONG_WAIT_MS);
        /* A factory reset forgets the remotes, so their entries and any frames and keys still
           queued from them go too. */
        if (factory) {
            for (int i = 0; i < RF4CE_PAIRINGS; ++i)
                clear_entry(i);
            ctrl.count = 0;
            rf4ce_ctrl_flush();
            rf4ce_keys_flush();
        }
        return r;
    }
    case RF4CE_CTRL_GET_NETWORK_INFO: {
        u8 info[12];
        kp_memcpy(info, ctrl.network.ieee, 8);
        kp_memcpy(info + 8, &ctrl.network.short_address, 2);
        kp_memcpy(info + 10, &ctrl.network.pan_id, 2);
        return to_user(argument, info, sizeof info);
    }
    case RF4CE_CTRL_PAIR_DEVICE: {
        u8 request[8];
        if (from_user(request, argument, sizeof request))
            return -EFAULT;
        /* Eight bytes are read, but just the first two, the search type do_pair expects, go on to
           the stack. */
        return call_with(do_pair, request, 2, RF4CE_WAIT_MS);
    }
    case RF4CE_CTRL_GET_NUM_PAIRED_DEVICES:
        return to_user(argument, &ctrl.count, sizeof ctrl.count);
    case RF4CE_CTRL_GET_PAIRING_TABLE:
        return get_pairing_table(argument);
    case RF4CE_CTRL_UNPAIR_DEVICE:
        return unpair_by_address(argument);
    case RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE: {
        u32 max;
        if (from_user(&max, argument, sizeof max))
            return -EFAULT;
        if (max < 1 || max > RF4CE_MAX_PAIRED_DEFAULT)
            return -EINVAL;
        return call_with(do_restrict, &max, sizeof max, RF4CE_WAIT_MS);
    }
    case RF4CE_CTRL_GET_MAX_PAIRED_DEVICES:
        return to_user(argument, &ctrl.max_paired, sizeof ctrl.max_paired);
    case RF4CE_CTRL_GET_VENDOR_FRAME_INFO:
        return vendor_frame_info(argument);
    case RF4CE_CTRL_GET_VENDOR_FRAME:
        return vendor_frame(argument);
    case RF4CE_CTRL_VENDOR_FRAME_SEND:
        return vendor_frame_send(argument);
    case RF4CE_CTRL_GET_PAIRING_TABLE_EX:
        return get_pairing_table_ex(argument);
    case RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX: {
        u32 index;
        if (from_user(&index, argument, sizeof index))
            return -EFAULT;
        /* A bare cast would turn 256 into 0 and unpair the wrong remote; 0xFF is refused by
           do_unpair. */
        const u8 byte = index < RF4CE_PAIRINGS ? (u8)index : 0xFF;
        return call_with(do_unpair, &byte, 1, RF4CE_WAIT_MS);
    }
    case RF4CE_CTRL_GET_DIAGNOSTIC:
        return get_diagnostic(argument);
    case RF4CE_CTRL_SET_TX_POWER:
        return set_power(&ctrl.tx_power, argument);
    case RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE:
        return set_power(&ctrl.key_power, argument);
    default:
        return -ENOTTY;
    }
}

/* Handles the commands with their own mode rules first, then the test mode range, and passes the
   rest on when in normal mode. */
static long dispatch(unsigned command, unsigned long argument)
{
    switch (command) {
    case RF4CE_CTRL_SUBSCRIBE_EVENTS: {
        unsigned long flags = kp_spin_lock_irqsave(&ctrl.event_lock);
        /* The argument is the mask itself. Bits already pending do not cause a callback here, but
           the next ctrl_get_events returns them. */
        ctrl.subscribed = (u32)argument;
        kp_spin_unlock_irqrestore(&ctrl.event_lock, flags);
        return 0;
    }
    case RF4CE_CTRL_GET_CAPS_EX_VERSIONS: {
        const u32 versions = 2;
        return to_user(argument, &versions, sizeof versions);
    }
    case RF4CE_CTRL_GET_CAPS_EX:
        return get_caps_ex(argument);
    case RF4CE_CTRL_GET_SUPPORTED_PROFILES: {
        const u16 profiles[2] = {1, PROFILE_ZRC};
        return to_user(argument, profiles, sizeof profiles);
    }
    case RF4CE_CTRL_GET_DIAGNOSTICS_CAPS: {
        const u32 caps[2] = {15, 0};
        return to_user(argument, caps, sizeof caps);
    }
    case RF4CE_CTRL_SELECT_ANTENNA: {
        const int antenna = (int)(long)argument;
        if (antenna != 1 && antenna != 2 && antenna != -1)
            return -EINVAL;
        if (rf4ce.run_mode != RF4CE_RUN_NORMAL && !(rf4ce.run_mode == RF4CE_RUN_TEST && rf4ce_test_state() == 1))
            return -1;
        return call_with(do_antenna, &antenna, sizeof antenna, RF4CE_WAIT_MS);
    }
    case RF4CE_CTRL_SET_RUN_MODE:
        if (rf4ce.run_mode != RF4CE_RUN_NORMAL)
            return -1;
        return rf4ce_select_run_mode((int)argument);
    default:
        break;
    }
    if (CDI_IOC_TYPE(command) == 'b' && CDI_IOC_NR(command) >= 0x16 && CDI_IOC_NR(command) <= 0x23)
        return rf4ce_test_ioctl(command, argument);
    if (rf4ce.run_mode != RF4CE_RUN_NORMAL) {
        /* Tells a known command in the wrong mode, -1, from an unknown one. A command added to
           normal_ioctl belongs in this list too. */
        switch (command) {
        case RF4CE_CTRL_RESET: case RF4CE_CTRL_GET_NETWORK_INFO: case RF4CE_CTRL_PAIR_DEVICE:
        case RF4CE_CTRL_GET_NUM_PAIRED_DEVICES: case RF4CE_CTRL_GET_PAIRING_TABLE: case RF4CE_CTRL_UNPAIR_DEVICE:
        case RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE: case RF4CE_CTRL_GET_MAX_PAIRED_DEVICES:
        case RF4CE_CTRL_GET_VENDOR_FRAME_INFO: case RF4CE_CTRL_GET_VENDOR_FRAME: case RF4CE_CTRL_VENDOR_FRAME_SEND:
        case RF4CE_CTRL_GET_PAIRING_TABLE_EX: case RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX: case RF4CE_CTRL_GET_DIAGNOSTIC:
        case RF4CE_CTRL_SET_TX_POWER: case RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE:
            return -1;
        default:
            return -ENOTTY;
        }
    }
    return normal_ioctl(command, argument);
}

void (*rf4ce_ctrl_admitted)(void);

/* Counts an ioctl out; the last one out restarts a stack that asserted
 * while ioctls were inside. True when an assert is pending. */
static int leave_node(void)
{
    const int still_busy = __atomic_sub_fetch(&rf4ce.busy, 1, __ATOMIC_SEQ_CST);
    if (!__atomic_load_n(&rf4ce.assert_pending, __ATOMIC_SEQ_CST))
        return 0;
    if (!still_busy && rf4ce.control_open)
        rf4ce_schedule_restart();
    return 1;
}

static long ctrl_ioctl(unsigned unit, unsigned command, unsigned long argument)
{
    if (unit != 0)
        return -EINVAL;
    /* The opener may run ioctls from several threads: the stack restarts
     * only once the last of them has left it. An assert that finds none
     * counted restarts it at once, so the ioctl counts itself before it
     * looks for an assert: one arriving between a look and the count would
     * restart the stack under it. Sequentially consistent, so that of an
     * assert and an ioctl coming or going at once, one sees the other. An
     * ioctl that comes while the restart brings the stack back is turned
     * away the same way. */
    __atomic_add_fetch(&rf4ce.busy, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&rf4ce.assert_pending, __ATOMIC_SEQ_CST) ||
        __atomic_load_n(&rf4ce.restarting, __ATOMIC_SEQ_CST)) {
        /* A refused ioctl was counted as well, so it leaves the same way and may be the last one
           out, which schedules the restart. */
        leave_node();
        return -EBUSY;
    }
    if (rf4ce_ctrl_admitted)
        rf4ce_ctrl_admitted();
    const long r = dispatch(command, argument);
    /* An assert during the command overrides its result, as the stack may have failed under it. */
    return leave_node() ? -EBUSY : r;
}

/* ---- the node ---- */

void rf4ce_ctrl_flush(void)
{
    bos_mutex_acquire(rf4ce.vendor_lock);
    bos_cbuf_flush(rf4ce.vendor_frames);
    ctrl.vendor_queued = 0;
    ctrl.held_valid = 0;
    bos_mutex_release(rf4ce.vendor_lock);
    bos_cbuf_flush(rf4ce.test_frames);
}

static int ctrl_release(unsigned unit);

static int ctrl_open(unsigned unit, unsigned mode)
{
    if (unit != 0 || mode != (KP_FMODE_READ | KP_FMODE_WRITE))
        return -EINVAL;
    /* A second open takes the node over: the earlier session is stopped and its queues and events
       are cleared. */
    if (rf4ce.control_open)
        ctrl_release(unit);
    int r = gp510_oem_open();
    if (r != 0)
        return r;
    r = rf4ce_select_run_mode(RF4CE_RUN_NORMAL);
    if (r != 0) {
        gp510_oem_release();
        return r;
    }
    /* Set once normal mode is up. An assert during the start schedules nothing by itself; it stays
       pending until the first ioctl is refused and schedules the restart. */
    rf4ce.control_open = 1;
    rf4ce_ctrl_flush();
    clear_events();
    return 0;
}

static int ctrl_release(unsigned unit)
{
    if (unit != 0)
        return -EINVAL;
    /* Cleared first, so that frames and asserts arriving during the stop are neither queued nor
       answered with a restart. */
    rf4ce.control_open = 0;
    rf4ce_select_run_mode(RF4CE_RUN_STOPPED);
    rf4ce_ctrl_flush();
    gp510_oem_release();
    clear_events();
    return 0;
}

/* Reads test mode frames; vendor frames go through their ioctls. It does not wait, and an empty
   buffer gives 0. */
static kp_ssize_t ctrl_read(unsigned unit, char __user* buffer, size_t count)
{
    if (unit != 0)
        return -EINVAL;
    const u32 used = bos_cbuf_get_used_bytes(rf4ce.test_frames);
    if (used == 0)
        return 0;
    /* Never more than is queued: the caller is told what it got. */
    const u32 n = count < used ? (u32)count : used;
    return bos_cbuf_read_to_user(rf4ce.test_frames, buffer, n);
}

int rf4ce_ctrl_status(int index, char* buffer, size_t size)
{
    if (index != 0)
        return 0;
    return kp_snprintf(buffer, size, "\nrf4ce ctrl status:\n %s \n Vendor frame available %s \n",
                       rf4ce.control_open ? "Opened" : "Closed",
                       bos_cbuf_get_used_bytes(rf4ce.test_frames) ? "True" : "False");
}

static int ctrl_register_event_ready(unsigned unit, rf4ce_event_ready_fn ready)
{
    if (unit != 0)
        return -EINVAL;
    ctrl.event_ready = ready;
    return 0;
}

static int ctrl_register_data_ready(unsigned unit, rf4ce_data_ready_fn ready)
{
    if (unit != 0)
        return -EINVAL;
    ctrl.data_ready = ready;
    return 0;
}

/* Takes just the subscribed bits: with 0x21 pending and 0x20 subscribed it returns 0x20 and leaves
   0x1 for a later subscription. */
static long ctrl_get_events(unsigned unit)
{
    if (unit != 0)
        return -EINVAL;
    unsigned long flags = kp_spin_lock_irqsave(&ctrl.event_lock);
    const u32 events = ctrl.pending & ctrl.subscribed;
    ctrl.pending &= ~events;
    kp_spin_unlock_irqrestore(&ctrl.event_lock, flags);
    return (long)events;
}

static int ctrl_is_data_available(unsigned unit)
{
    return unit == 0 && bos_cbuf_get_used_bytes(rf4ce.test_frames) > 0;
}

const struct rf4ce_ops rf4ce_control_ops = {
    .open = ctrl_open,
    .release = ctrl_release,
    .read = ctrl_read,
    .ioctl = ctrl_ioctl,
    .status_read = rf4ce_ctrl_status,
    .register_event_ready = ctrl_register_event_ready,
    .register_data_ready = ctrl_register_data_ready,
    .get_events = ctrl_get_events,
    .is_data_available = ctrl_is_data_available,
};

int rf4ce_ctrl_init(void)
{
    kp_memset(&ctrl, 0, sizeof ctrl);
    /* Usable values until rf4ce_ctrl_started sets them again from the running stack. */
    ctrl.max_paired = RF4CE_MAX_PAIRED_DEFAULT;
    ctrl.tx_power = TX_POWER_MAX;
    ctrl.key_power = KEY_EXCHANGE_POWER_DEFAULT;
    return 0;
}

void rf4ce_ctrl_cleanup(void)
{
    ctrl.event_ready = NULL;
    ctrl.data_ready = NULL;
}
