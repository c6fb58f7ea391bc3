// The RF4CE kit's stack, as far as the board module meets it: a scheduler
// thread (an ordered work queue on the kernel clock), a pairing table, a
// radio whose remotes the test side scripts, and the non-volatile blocks
// cached from the porting layer's image.

#include "kmodhost/Rf4ceModel.h"

#include "rf4ce_sim.h"
#include "rf4ce_stack.h"

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace {

// Simulates the radio stack behind the gp* calls and lets a test script what its remotes, chip and
// radio do. Requests record or change state in the single Stack under its lock, then post an
// event; runEvent later executes that event on the scheduler's work queue with the lock released,
// and this is where nearly all the gp*_cb callbacks reach the board. Nothing can be posted until
// gpRf4ce_Open or gpTest_Open has created the queue, and closing cancels what is still waiting.
// The functions in kmodhost::rf4ce script the same state, inject indications through the same
// queue and return copies of what was recorded.
constexpr unsigned kEvents = 256;
// The image holds 16 blocks of 32 bytes; block n starts at byte n * kBlockSize, so block 3 covers
// bytes 96 to 127.
constexpr u32 kImageSize = 512;
constexpr u32 kBlockSize = 32;

// The work item stays a plain record; what it runs sits beside it.
struct EventWork {
    kp_delayed_work work;
    // Index of the owning Event in Stack::events, set by openScheduler; runEvent needs it to get
    // from the work item back to the callable.
    unsigned slot;
};

// One slot of the fixed event pool. A slot carries either fn or cfn; cfn is kept as a bare pointer
// so that gpSched_UnscheduleEvent can find it by comparison, which a std::function does not allow.
struct Event {
    EventWork item;
    std::function<void()> fn;
    void (*cfn)(void) = nullptr;
    // True from post until runEvent takes the callable out, a successful cancel, or
    // closeScheduler. Read and written under the lock.
    bool used = false;
};

struct Stack {
    // Not recursive. Callbacks into the board are made without it, because they may call straight
    // back into functions here that take it.
    std::mutex lock;
    // Null while the scheduler is closed; post refuses work then, and running() reports this
    // pointer's state.
    kp_workqueue* queue = nullptr;
    Event events[kEvents];

    // Touched on the scheduler, or under lock from the test side.
    gpRf4ce_PairingEntry table[GP_RF4CE_MAX_PAIRINGS];
    gpRf4ce_NetworkInfo network{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, 0x0001, 0x1234};
    u8 channel = 15;
    s8 txPower = 0;
    s8 keyPower = 0;
    int antenna = 1;
    // When false, gpRf4ce_SelectAntenna still returns 0 but the old antenna stays, so only reading
    // it back shows the difference. channelConfirms does the same for the test channel.
    bool antennaConfirms = true;
    bool rxOn = false;
    u8 image[kImageSize];
    u32 interfaceVersion = 0x01040000u;
    u8 startStatus = 0;
    // Set by gpRf4ce_StartRequest and consumed by the next reset confirmation, which then also
    // delivers the start confirmation.
    bool starting = false;
    bool chipAnswers = true;
    // Remotes waiting to pair, oldest first. offerChannels runs parallel to it, so both must be
    // pushed and popped together.
    std::deque<uint64_t> offers;
    std::deque<u8> offerChannels;
    // A non-zero value fails one pairing and is then cleared, whereas sendStatus stays in force
    // for every send until it is set again.
    u8 pairStatus = 0;
    bool pairSilent = false;
    u8 sendStatus = 0;
    // Negative means no limit; zero makes gpPd_Get fail; a positive count drops with each
    // descriptor taken and rises with each data request.
    int freeDescriptors = -1;
    std::vector<std::vector<u8>> descriptors;
    std::vector<kmodhost::rf4ce::Sent> sent;
    std::map<u8, std::vector<u8>> discovery;
    std::vector<u8> unpairResponses;
    unsigned resets = 0;
    unsigned factoryResets = 0;
    unsigned startRequests = 0;

    // The test component.
    bool testOpen = false;
    u8 testChannel = 11;
    s8 testPower = 0;
    int powerOffset = 0;   // what the radio reports beside the setting
    u8 cw = GP_TEST_CW_OFF;
    bool testRxOn = false;
    bool transmitting = false;
    // Number of the latest burst. A burst's end event compares it with the number it captured, so
    // the end of a stopped or replaced burst is dropped.
    unsigned burstId = 0;
    u16 burstCount = 0;
    std::vector<std::vector<u8>> transmitted;
    bool channelConfirms = true;

    Stack()
    {
        clearTable();
        std::memset(image, 0xFF, sizeof image);
    }
    // Marks each pairing free. Channel 0 is what makes an entry free, since validChannel accepts
    // only 15, 20 and 25; the other bytes are left at 0xFF.
    void clearTable()
    {
        for (auto& e : table) {
            std::memset(&e, 0xFF, sizeof e);
            e.channel = 0;
        }
    }
};

Stack& stack()
{
    // Allocated once and never deleted, so the reference stays valid for work that still runs
    // while static objects are being destroyed.
    static auto* s = new Stack();
    return *s;
}

// Empties the slot under the lock before running its callable, so the callable can post again and
// even reuse the same slot. A slot already marked unused is ignored.
void runEvent(kp_work* work)
{
    EventWork* item = kp_container_of(kp_to_delayed_work(work), EventWork, work);
    Event* ev = &stack().events[item->slot];
    std::function<void()> fn;
    void (*cfn)(void) = nullptr;
    {
        std::lock_guard<std::mutex> guard(stack().lock);
        if (!ev->used)
            return;
        fn = std::move(ev->fn);
        cfn = ev->cfn;
        ev->fn = nullptr;
        ev->cfn = nullptr;
        ev->used = false;
    }
    // The lock is released by now; calling under it would deadlock as soon as the callback posted
    // an event or read stack state.
    if (cfn)
        cfn();
    else if (fn)
        fn();
}

// Claims the first free slot and queues it after delayMs. Returns false when the scheduler is
// closed or all 256 slots are taken. Posting the same function twice takes two slots, so it runs
// twice.
bool post(std::function<void()> fn, void (*cfn)(void), u32 delayMs)
{
    Stack& s = stack();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.queue)
        return false;
    for (auto& ev : s.events) {
        if (ev.used)
            continue;
        ev.used = true;
        ev.fn = std::move(fn);
        ev.cfn = cfn;
        // Queued while the lock is held, so closeScheduler cannot set the queue to null between
        // the check above and this call.
        kp_queue_delayed_work(s.queue, &ev.item.work, delayMs);
        return true;
    }
    return false;
}

// Doubles as the test for an occupied pairing entry: a free one has channel 0.
bool validChannel(u8 c)
{
    return c == 15 || c == 20 || c == 25;
}

// Writes the least significant byte first: 0x1122334455667788 gives out[0] = 0x88 and out[7] =
// 0x11.
void toIeee(uint64_t value, u8 out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<u8>(value >> (8 * i));
}

// Posts the reset confirmation and, if a start was pending, the start confirmation straight after
// it in the same event, so nothing else on the queue comes between them.
void confirmReset()
{
    post([] {
        gpRf4ce_cbResetConfirm(0);
        bool starting;
        u8 status;
        {
            std::lock_guard<std::mutex> guard(stack().lock);
            // Read after the reset callback has returned, so a start requested from inside that
            // callback is counted too. Clearing the flag gives one start confirmation per pending
            // start.
            starting = stack().starting;
            stack().starting = false;
            status = stack().startStatus;
        }
        if (starting)
            gpRf4ce_cbStartConfirm(status);
    }, nullptr, 0);
}

} // namespace

extern "C" int gpSched_ScheduleEvent(u32 delay_us, void (*function)(void));
extern "C" void gpSched_UnscheduleEvent(void (*function)(void));

extern "C" int gpSched_ScheduleEvent(u32 delay_us, void (*function)(void))
{
    // Rounds microseconds up to whole milliseconds so an event does not run early: 1 and 1000 both
    // become 1, 1001 becomes 2, and 0 stays 0.
    return post(nullptr, function, (delay_us + 999) / 1000) ? 0 : -ENOMEM;
}

extern "C" void gpSched_UnscheduleEvent(void (*function)(void))
{
    Stack& s = stack();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto& ev : s.events)
        if (ev.used && ev.cfn == function && kp_cancel_delayed_work(&ev.item.work)) {
            ev.used = false;
            ev.cfn = nullptr;
        }
}

namespace {

// Creates the queue and prepares each slot's work item before publishing the queue pointer, since
// post may use a slot as soon as that pointer is set.
int openScheduler()
{
    Stack& s = stack();
    kp_workqueue* queue = kp_alloc_workqueue("gpSched", 0, 1);
    if (!queue)
        return -ENOMEM;
    std::lock_guard<std::mutex> guard(s.lock);
    for (unsigned i = 0; i < kEvents; ++i) {
        kp_init_delayed_work(&s.events[i].item.work, runEvent);
        s.events[i].item.slot = i;
        s.events[i].used = false;
    }
    s.queue = queue;
    return 0;
}

void closeScheduler()
{
    Stack& s = stack();
    kp_workqueue* queue;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        queue = s.queue;
    }
    if (!queue)
        return;
    for (auto& ev : s.events)
        kp_cancel_delayed_work_sync(&ev.item.work);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.queue = nullptr;
        for (auto& ev : s.events) {
            // Cancelled events never reach runEvent, so their slots and captured data are released
            // here.
            ev.used = false;
            ev.fn = nullptr;
            ev.cfn = nullptr;
        }
        s.rxOn = false;
        s.testRxOn = false;
        s.transmitting = false;
    }
    // Destroyed last, after the pointer was cleared under the lock, so no post can still hand work
    // to it.
    kp_destroy_workqueue(queue);
}

} // namespace

extern "C" {

int gpTest_Open(void)
{
    const int r = openScheduler();
    if (r == 0) {
        std::lock_guard<std::mutex> guard(stack().lock);
        stack().testOpen = true;
    }
    return r;
}

void gpTest_Close(void)
{
    closeScheduler();
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().testOpen = false;
    stack().cw = GP_TEST_CW_OFF;
}

void gpTest_Start(void)
{
    {
        // A chip that does not answer gets no event, so the caller sees silence instead of an
        // error.
        std::lock_guard<std::mutex> guard(stack().lock);
        if (!stack().chipAnswers)
            return;
    }
    post([] { gpTest_cbStarted(); }, nullptr, 0);
}

int gpTest_SetChannel(u8 channel)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    if (stack().channelConfirms)
        stack().testChannel = channel;
    return 0;
}

u8 gpTest_GetChannel(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().testChannel;
}

int gpTest_SetTxPower(s8 dbm)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().testPower = dbm;
    return 0;
}

s8 gpTest_GetTxPower(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    // The reading may differ from the setting: 5 dBm set with an offset of -2 reads back as 3.
    return static_cast<s8>(stack().testPower + stack().powerOffset);
}

int gpTest_SetContinuousWave(u8 mode)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().cw = mode;
    return 0;
}

u8 gpTest_GetContinuousWave(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().cw;
}

void gpTest_SetRxOn(int on)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().testRxOn = on != 0;
}

// A count of 0 stops the running burst; any other count starts one, records its frame and reports
// the end later through gpTest_cbTxDone. Stopping when nothing is being sent produces no callback.
void gpTest_TxPackets(u16 count, u16 interval_ms, u8 length, const u8* frame)
{
    Stack& s = stack();
    unsigned id;
    if (count == 0) {
        u16 done;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (!s.transmitting)
                return;
            s.transmitting = false;
            // The old end event stays queued; changing the number makes it return without
            // reporting, even if a new burst has begun by then.
            ++s.burstId;   // the running burst's end will not come
            done = s.burstCount;
        }
        // Stopped half way, as far as the counters tell.
        post([done] { gpTest_cbTxDone(done / 2, 0); }, nullptr, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.transmitting = true;
        s.burstCount = count;
        id = ++s.burstId;
        s.transmitted.emplace_back(frame, frame + length);
    }
    // The burst takes its packets' time; one packet goes at once.
    post([id, count] {
        {
            std::lock_guard<std::mutex> guard(stack().lock);
            if (stack().burstId != id || !stack().transmitting)
                return;
            stack().transmitting = false;
        }
        // Ten packets at 20 ms report their end after 200 ms, with the full count as sent.
        gpTest_cbTxDone(count, 0);
    }, nullptr, static_cast<u32>(count) * interval_ms);
}

int gpTest_IsTransmitting(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().transmitting;
}

// Posts one result per scan at growing delays, the last one flagged as the end. Three scans of 10
// ms give 0x40, 0x41 and 0x42 after 10, 20 and 30 ms. A count of 0 yields no callback at all.
void gpTest_EdScan(u8 count, u8 duration_ms)
{
    for (u8 i = 0; i < count; ++i) {
        const u8 result = static_cast<u8>(0x40 + i);
        const int end = i + 1 == count;
        post([result, end] { gpTest_cbEdConfirm(result, end); }, nullptr, static_cast<u32>(i + 1) * duration_ms);
    }
}

int gpRf4ce_Open(void)
{
    Stack& s = stack();
    const int r = openScheduler();
    if (r != 0)
        return r;
    u8 image[kImageSize];
    std::memset(image, 0xFF, sizeof image);
    // Read into a local buffer without the lock. If the read fails, the cached image stays as it
    // was and opening still succeeds.
    const bool loaded = gpNvm_oem_ReadBlock(0, kImageSize, image) == 0;
    std::lock_guard<std::mutex> guard(s.lock);
    if (loaded)
        std::memcpy(s.image, image, sizeof image);
    return 0;
}

void gpRf4ce_Close(void)
{
    closeScheduler();
}

// Counts every request, answered or not. An answering chip reports itself started by event; the
// start confirmation comes only with the next reset confirmation.
void gpRf4ce_StartRequest(void)
{
    {
        std::lock_guard<std::mutex> guard(stack().lock);
        ++stack().startRequests;
        if (!stack().chipAnswers)
            return;
        stack().starting = true;
    }
    post([] { gpRf4ce_cbChipStarted(0); }, nullptr, 0);
}

void gpRf4ce_ResetRequest(int cold)
{
    (void)cold;
    {
        std::lock_guard<std::mutex> guard(stack().lock);
        ++stack().resets;
    }
    confirmReset();
}

void gpRf4ce_FactoryReset(void)
{
    {
        std::lock_guard<std::mutex> guard(stack().lock);
        ++stack().factoryResets;
        stack().clearTable();
        std::memset(stack().image, 0xFF, sizeof stack().image);
    }
    // Must stay outside the locked block above, because gpNvm_Flush takes the same lock. It writes
    // the blank image out before the reset is confirmed.
    gpNvm_Flush();
    confirmReset();
}

u32 gpRf4ce_InterfaceVersion(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().interfaceVersion;
}

int gpRf4ce_GetPairingEntry(u8 index, struct gpRf4ce_PairingEntry* entry)
{
    if (index >= GP_RF4CE_MAX_PAIRINGS || !entry)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(stack().lock);
    *entry = stack().table[index];
    return 0;
}

void gpRf4ce_GetNetworkInfo(struct gpRf4ce_NetworkInfo* info)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    *info = stack().network;
}

u8 gpRf4ce_GetChannel(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().channel;
}

int gpRf4ce_SetTxPower(s8 dbm)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().txPower = dbm;
    return 0;
}

int gpRf4ce_SetKeyExchangeTxPower(s8 dbm)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().keyPower = dbm;
    return 0;
}

int gpRf4ce_SelectAntenna(int antenna)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    if (stack().antennaConfirms)
        stack().antenna = antenna;
    return 0;
}

int gpRf4ce_GetAntenna(void)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().antenna;
}

void gpRf4ce_EnableRxPermanently(int on)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().rxOn = on != 0;
}

// All the work happens in the event, so the outcome depends on what the test has scripted by the
// time it runs. Order of precedence: silence, forced failure, no offer, then pairing with the
// oldest offer.
void gpRf4ce_PairRequest(u16 search)
{
    (void)search;
    post([] {
        Stack& s = stack();
        u8 status = 0;
        int index = -1;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.pairSilent) {
                s.pairSilent = false;
                return;
            }
            if (s.pairStatus != 0) {
                status = s.pairStatus;
                s.pairStatus = 0;
    s.pairSilent = false;
            } else if (s.offers.empty()) {
                status = 0xE8;   // nobody answered
            } else {
                u8 ieee[8];
                toIeee(s.offers.front(), ieee);
                const u8 channel = s.offerChannels.front();
                // The offer is used up even if the table turns out to be full.
                s.offers.pop_front();
                s.offerChannels.pop_front();
                // A remote that is already paired gets its old entry back; only otherwise does the
                // second loop pick the first free one. This keeps an address from occupying two
                // entries.
                for (int i = 0; i < GP_RF4CE_MAX_PAIRINGS && index < 0; ++i)
                    if (validChannel(s.table[i].channel) && std::memcmp(s.table[i].ieee, ieee, 8) == 0)
                        index = i;
                for (int i = 0; i < GP_RF4CE_MAX_PAIRINGS && index < 0; ++i)
                    if (!validChannel(s.table[i].channel))
                        index = i;
                if (index < 0) {
                    status = 0xB3;   // table full
                } else {
                    gpRf4ce_PairingEntry& e = s.table[index];
                    e.channel = channel;
                    std::memcpy(e.ieee, ieee, 8);
                    // A remote that pairs joins the box's network.
                    e.dst_pan_id = s.network.pan_id;
                    // Derived from the table position, so it is unique per entry: index 2 gets
                    // 0x0102.
                    e.dst_short_address = static_cast<u16>(0x0100 + index);
                    e.src_short_address = s.network.short_address;
                }
            }
        }
        // Called after the lock is released. Index 0xFF tells the board that no entry was
        // assigned.
        gpRf4ce_cbPairConfirm(status, static_cast<u8>(index < 0 ? 0xFF : index));
    }, nullptr, 0);
}

// Frees the entry in an event and confirms it. An index that is out of range or not paired is
// confirmed with 0xB2 and changes nothing.
void gpRf4ce_UnpairRequest(u8 index)
{
    post([index] {
        u8 status = 0xB2;   // no such pairing
        {
            std::lock_guard<std::mutex> guard(stack().lock);
            if (index < GP_RF4CE_MAX_PAIRINGS && validChannel(stack().table[index].channel)) {
                std::memset(&stack().table[index], 0xFF, sizeof stack().table[index]);
                stack().table[index].channel = 0;
                status = 0;
            }
        }
        gpRf4ce_cbUnpairConfirm(status, index);
    }, nullptr, 0);
}

// Answers an unpairing begun by the remote: the entry is freed at once, with no confirmation. The
// index is recorded for the test even when it lies outside the table.
void gpRf4ce_UnpairResponse(u8 index)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().unpairResponses.push_back(index);
    if (index < GP_RF4CE_MAX_PAIRINGS) {
        std::memset(&stack().table[index], 0xFF, sizeof stack().table[index]);
        stack().table[index].channel = 0;
    }
}

// Returns the new descriptor's position in the list as its handle, or -1 when the scripted supply
// is used up. Each starts as 256 zero bytes.
int gpPd_Get(void)
{
    Stack& s = stack();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.freeDescriptors == 0)
        return -1;
    if (s.freeDescriptors > 0)
        --s.freeDescriptors;
    s.descriptors.emplace_back(256, 0);
    return static_cast<int>(s.descriptors.size() - 1);
}

void gpPd_WriteByteStream(int pd, u32 offset, u32 length, const u8* data)
{
    Stack& s = stack();
    std::lock_guard<std::mutex> guard(s.lock);
    if (pd < 0 || static_cast<size_t>(pd) >= s.descriptors.size())
        return;
    auto& d = s.descriptors[pd];
    // A write past the end enlarges the descriptor, and any gap reads as zero. Unknown handles
    // were ignored above.
    if (offset + length > d.size())
        d.resize(offset + length);
    std::memcpy(d.data() + offset, data, length);
}

void gpRf4ce_DataRequest(u8 index, u8 profile, u16 vendor, u8 options, int pd, u32 length, u32 timeout_us)
{
    u8 status;
    {
        Stack& s = stack();
        std::lock_guard<std::mutex> guard(s.lock);
        kmodhost::rf4ce::Sent sent{index, profile, vendor, options, {}, timeout_us};
        if (pd >= 0 && static_cast<size_t>(pd) < s.descriptors.size()) {
            const auto& d = s.descriptors[pd];
            const u32 end = GP_PD_PAYLOAD_OFFSET + length;
            // The payload is copied only if it lies wholly inside the descriptor; otherwise the
            // send is still recorded, with an empty payload.
            if (end <= d.size())
                sent.payload.assign(d.begin() + GP_PD_PAYLOAD_OFFSET, d.begin() + end);
        }
        s.sent.push_back(sent);
        // Taken at request time, so a later setSendStatus does not alter a confirmation already
        // queued.
        status = s.sendStatus;
        if (s.freeDescriptors >= 0)
            ++s.freeDescriptors;
    }
    post([status, index] { gpRf4ce_cbDataConfirm(status, index); }, nullptr, 0);
}

void gpZrc_HandleDataIndication(u8 index, u8 profile, u32 length, const u8* payload)
{
    // The stand-in's user-control frame: action, then command.
    if (profile != 1 || length < 2 || payload[0] < GP_ZRC_ACTION_PRESSED || payload[0] > GP_ZRC_ACTION_RELEASED)
        return;
    // Called directly on the caller's thread, not through an event. Frames of another profile,
    // shorter than two bytes or with an action out of range were dropped above.
    gpZrc_cbUserControlIndication(index, payload[0], payload[1]);
}

void gpZrc_CommandDiscoveryResponse(u8 index, const u8 supported[32])
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().discovery[index] = std::vector<u8>(supported, supported + 32);
}

int gpNvm_Read(u8 block, u32 length, u8* data)
{
    // A call may not exceed one block or run past the image: block 15 with 32 bytes ends exactly
    // at 512 and passes, while block 16 with one byte fails.
    if (!data || length > kBlockSize || (u32)block * kBlockSize + length > kImageSize)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(stack().lock);
    std::memcpy(data, stack().image + block * kBlockSize, length);
    return 0;
}

// Changes only the cached image; the data reaches the porting layer when gpNvm_Flush is called.
int gpNvm_Write(u8 block, u32 length, const u8* data)
{
    if (!data || length > kBlockSize || (u32)block * kBlockSize + length > kImageSize)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(stack().lock);
    std::memcpy(stack().image + block * kBlockSize, data, length);
    return 0;
}

int gpNvm_Flush(void)
{
    u8 image[kImageSize];
    {
        std::lock_guard<std::mutex> guard(stack().lock);
        // Copied under the lock and written without it, so a slow or re-entrant write in the
        // porting layer cannot block the stack. The result of that write is returned.
        std::memcpy(image, stack().image, sizeof image);
    }
    return gpNvm_oem_WriteBlock(0, kImageSize, image);
}

} // extern "C"

namespace kmodhost {
namespace rf4ce {

// Restores scripted settings and clears records between tests. The queue and its waiting events
// are untouched, so an open scheduler keeps running.
void resetStack()
{
    Stack& s = stack();
    std::lock_guard<std::mutex> guard(s.lock);
    s.clearTable();
    std::memset(s.image, 0xFF, sizeof s.image);
    s.channel = 15;
    s.txPower = 0;
    s.keyPower = 0;
    s.antenna = 1;
    s.antennaConfirms = true;
    s.rxOn = false;
    s.interfaceVersion = 0x01040000u;
    s.startStatus = 0;
    s.starting = false;
    s.chipAnswers = true;
    s.offers.clear();
    s.offerChannels.clear();
    s.pairStatus = 0;
    s.sendStatus = 0;
    s.freeDescriptors = -1;
    s.descriptors.clear();
    s.sent.clear();
    s.discovery.clear();
    s.unpairResponses.clear();
    s.resets = 0;
    s.factoryResets = 0;
    s.startRequests = 0;
    s.testChannel = 11;
    s.testPower = 0;
    s.powerOffset = 0;
    s.cw = GP_TEST_CW_OFF;
    s.testRxOn = false;
    // A burst end still queued finds this false and reports nothing.
    s.transmitting = false;
    s.transmitted.clear();
    s.channelConfirms = true;
}

bool testRunning()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().testOpen && stack().queue != nullptr;
}

bool testFrame(uint8_t rssi, uint8_t lqi, const std::vector<uint8_t>& frame)
{
    // The lambda captures copies, so the frame data outlives the caller until the event runs.
    // False means the event could not be posted.
    return post([=] { gpTest_cbRxIndication(rssi, lqi, static_cast<u8>(frame.size()), frame.data()); }, nullptr, 0);
}

TestRadio testRadio()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    const Stack& s = stack();
    return TestRadio{s.testChannel, s.testPower, static_cast<char>(s.cw), s.testRxOn, s.transmitting, s.transmitted};
}

void setReportedPowerOffset(int offset)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().powerOffset = offset;
}

bool running()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().queue != nullptr;
}

void offerRemote(uint64_t ieee, uint8_t channel)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().offers.push_back(ieee);
    stack().offerChannels.push_back(channel);
}

void failNextPairing(uint8_t status)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().pairStatus = status;
}

void silenceNextPairing()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().pairSilent = true;
}

// Only tells the board about it; the pairing entry stays until the board calls
// gpRf4ce_UnpairResponse.
bool unpairFromRemote(uint8_t index)
{
    return post([index] { gpRf4ce_cbUnpairIndication(index); }, nullptr, 0);
}

bool frame(uint8_t index, uint8_t profile, uint16_t vendor, uint8_t rxFlags, uint8_t lqi,
           const std::vector<uint8_t>& payload)
{
    return post([=] {
        gpRf4ce_cbDataIndication(index, profile, vendor, rxFlags, lqi, static_cast<u32>(payload.size()),
                                 payload.data());
    }, nullptr, 0);
}

bool zrcKey(uint8_t index, uint8_t action, uint8_t command, uint8_t lqi)
{
    // Builds the two-byte frame that gpZrc_HandleDataIndication accepts, action then command,
    // under profile 1.
    return frame(index, 1, 0, 0, lqi, {action, command});
}

bool commandDiscovery(uint8_t index)
{
    return post([index] { gpZrc_cbCommandDiscoveryIndication(index); }, nullptr, 0);
}

bool raiseAssert()
{
    return post([] { gpRf4ce_cbAssert(); }, nullptr, 0);
}

std::vector<uint8_t> discoveryResponse(uint8_t index)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    const auto it = stack().discovery.find(index);
    // Empty when that index was never answered; otherwise the 32 bytes last given to
    // gpZrc_CommandDiscoveryResponse.
    return it == stack().discovery.end() ? std::vector<uint8_t>() : it->second;
}

std::vector<uint8_t> unpairResponses()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().unpairResponses;
}

std::vector<Sent> sent()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().sent;
}

void setSendStatus(uint8_t status)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().sendStatus = status;
}

void setFreeDescriptors(int count)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().freeDescriptors = count;
}

void setChannel(uint8_t channel)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().channel = channel;
}

void setInterfaceVersion(uint32_t version)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().interfaceVersion = version;
}

void setChipAnswers(bool answers)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().chipAnswers = answers;
}

void setAntennaConfirms(bool confirms)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    stack().antennaConfirms = confirms;
}

Powers powers()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return Powers{stack().txPower, stack().keyPower, stack().antenna, stack().rxOn};
}

unsigned factoryResets()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().factoryResets;
}

unsigned startRequests()
{
    std::lock_guard<std::mutex> guard(stack().lock);
    return stack().startRequests;
}

std::vector<uint8_t> nvmBlock(uint8_t block, size_t length)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    // Reads the cached image, so it also shows writes that have not been flushed. A length above
    // 32 continues into the following blocks.
    return std::vector<uint8_t>(stack().image + block * kBlockSize, stack().image + block * kBlockSize + length);
}

void setNvmBlock(uint8_t block, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(stack().lock);
    // Changes the cache alone; a later gpRf4ce_Open that loads the stored image replaces it.
    std::memcpy(stack().image + block * kBlockSize, bytes.data(), bytes.size());
}

} // namespace rf4ce
} // namespace kmodhost
