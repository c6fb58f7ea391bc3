// MTD devices: the partitions of the box root's flash, through
// outside/storage, which keeps the chips' rules.

#include "Sched.h"

#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <algorithm>
#include <map>
#include <vector>

// Presents storage::MtdDevice objects through the kernel's C-style MTD calls. The first lookup of
// a partition, by number or through a notifier's walk, builds an entry holding both the device and
// the kp_mtd_info handed out; later lookups return the same one. Calls get from kp_mtd_info back
// to the device through its impl pointer, and the ops bits decide whether lock and protection
// calls reach it. gMtdLock covers the device table and the notifier list, not the device
// operations. resetMtd frees the entries, so pointers handed out before it must no longer be used.
KZ_LOG_MODULE()

namespace kstandin {

namespace {

// Must stay at one address: callers hold a pointer to info, and info.impl points back to the
// entry.
struct MtdEntry {
    kp_mtd_info info{};
    storage::MtdDevice device;
    int refs = 0;
    explicit MtdEntry(const storage::MtdInfo& from) : device(Tolvane::getBoxRoot(), from) {}
};

// A device lives from its first lookup to the host's reset, as an MTD
// device lives while its driver is loaded; guarded by gMtdLock.
std::mutex gMtdLock;
std::map<int, MtdEntry*> gDevices;
std::vector<kp_mtd_notifier*> gUsers;

// Call with gMtdLock held. A non-null known spares the search when the caller already has the
// table row; without it, a number that is not found gives null and stores nothing.
MtdEntry* entryLocked(int num, const storage::MtdInfo* known)
{
    auto it = gDevices.find(num);
    if (it != gDevices.end())
        return it->second;
    storage::MtdInfo info;
    if (known)
        info = *known;
    else if (!storage::MtdDevice::find(Tolvane::getBoxRoot(), num, info))
        return nullptr;
    auto* entry = new MtdEntry(info);
    const storage::MtdInfo& kept = entry->device.info();
    entry->info.index = kept.index;
    entry->info.type = kept.nand ? KP_MTD_NANDFLASH : KP_MTD_NORFLASH;
    entry->info.size = kept.size;
    entry->info.erasesize = kept.eraseSize;
    entry->info.writesize = kept.writeSize;
    // Borrowed, not copied: the string must live as long as the entry.
    entry->info.name = kept.name.c_str();
    // NOR gets all four feature bits and NAND none, so on NAND the lock and protection calls end
    // in -EOPNOTSUPP without reaching the device.
    entry->info.ops = kept.nand ? 0u : KP_MTD_HAS_LOCK | KP_MTD_HAS_UNLOCK | KP_MTD_HAS_IS_LOCKED | KP_MTD_HAS_USER_PROT;
    entry->info.has_cfi = kept.hasCfi;
    entry->info.cfi_mfr = kept.cfiMaker;
    entry->info.cfi_id = kept.cfiDevice;
    entry->info.impl = entry;
    gDevices[num] = entry;
    return entry;
}

storage::MtdDevice* deviceOf(kp_mtd_info* mtd)
{
    return mtd && mtd->impl ? &static_cast<MtdEntry*>(mtd->impl)->device : nullptr;
}

// The table is read before the lock is taken, and rows not looked up before get their entries
// here. The pointers stay valid after the lock is released, until resetMtd.
std::vector<kp_mtd_info*> allDevices()
{
    std::vector<storage::MtdInfo> table;
    storage::MtdDevice::list(Tolvane::getBoxRoot(), table);
    std::vector<kp_mtd_info*> out;
    std::lock_guard<std::mutex> guard(gMtdLock);
    for (const storage::MtdInfo& info : table)
        if (MtdEntry* e = entryLocked(info.index, &info))
            out.push_back(&e->info);
    return out;
}

} // namespace

// Notifiers belong to whoever registered them: the list is only emptied, and no remove callback
// runs.
void resetMtd()
{
    std::lock_guard<std::mutex> guard(gMtdLock);
    for (auto& d : gDevices)
        delete d.second;
    gDevices.clear();
    gUsers.clear();
}

} // namespace kstandin

using namespace kstandin;

extern "C" {

struct kp_mtd_info* kp_get_mtd_device(int num)
{
    if (num < 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(gMtdLock);
    MtdEntry* e = entryLocked(num, nullptr);
    if (!e)
        return nullptr;
    ++e->refs;
    return &e->info;
}

// Lowers the count but frees nothing, even at zero; the entry stays in gDevices until resetMtd.
void kp_put_mtd_device(struct kp_mtd_info* mtd)
{
    if (!mtd || !mtd->impl)
        return;
    std::lock_guard<std::mutex> guard(gMtdLock);
    --static_cast<MtdEntry*>(mtd->impl)->refs;
}

int kp_mtd_read(struct kp_mtd_info* mtd, u64 from, size_t len, size_t* retlen, u8* buf)
{
    storage::MtdDevice* d = deviceOf(mtd);
    return d ? d->read(from, len, retlen, buf) : -ENODEV;
}

int kp_mtd_write(struct kp_mtd_info* mtd, u64 to, size_t len, size_t* retlen, const u8* buf)
{
    storage::MtdDevice* d = deviceOf(mtd);
    return d ? d->write(to, len, retlen, buf) : -ENODEV;
}

int kp_mtd_erase(struct kp_mtd_info* mtd, struct kp_erase_info* instr)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d || !instr)
        return -EINVAL;
    // Keeps this value in fail_addr unless the device reports a failing address.
    uint64_t failAddr = UINT64_MAX;
    const int result = d->erase(instr->addr, instr->len, &failAddr);
    // A request the driver refuses outright never starts, so it never ends
    // either: no callback.
    if (result == -EINVAL)
        return result;
    instr->fail_addr = failAddr;
    instr->state = result == 0 ? KP_MTD_ERASE_DONE : KP_MTD_ERASE_FAILED;
    // Runs on the calling thread before the return. instr is not touched afterwards.
    if (instr->callback)
        instr->callback(instr);
    return result;
}

int kp_mtd_lock(struct kp_mtd_info* mtd, u64 ofs, u64 len)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d)
        return -ENODEV;
    return mtd->ops & KP_MTD_HAS_LOCK ? d->lock(ofs, len) : -EOPNOTSUPP;
}

int kp_mtd_unlock(struct kp_mtd_info* mtd, u64 ofs, u64 len)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d)
        return -ENODEV;
    return mtd->ops & KP_MTD_HAS_UNLOCK ? d->unlock(ofs, len) : -EOPNOTSUPP;
}

int kp_mtd_is_locked(struct kp_mtd_info* mtd, u64 ofs, u64 len)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d)
        return -ENODEV;
    return mtd->ops & KP_MTD_HAS_IS_LOCKED ? d->isLocked(ofs, len) : -EOPNOTSUPP;
}

int kp_mtd_read_user_prot_reg(struct kp_mtd_info* mtd, u64 from, size_t len, size_t* retlen, u8* buf)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d)
        return -ENODEV;
    return mtd->ops & KP_MTD_HAS_USER_PROT ? d->otpRead(from, len, retlen, buf) : -EOPNOTSUPP;
}

int kp_mtd_write_user_prot_reg(struct kp_mtd_info* mtd, u64 to, size_t len, size_t* retlen, const u8* buf)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d)
        return -ENODEV;
    return mtd->ops & KP_MTD_HAS_USER_PROT ? d->otpWrite(to, len, retlen, buf) : -EOPNOTSUPP;
}

int kp_mtd_lock_user_prot_reg(struct kp_mtd_info* mtd, u64 from, size_t len)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d)
        return -ENODEV;
    return mtd->ops & KP_MTD_HAS_USER_PROT ? d->lockUserProt(from, len) : -EOPNOTSUPP;
}

int kp_mtd_get_user_prot_info(struct kp_mtd_info* mtd, size_t len, size_t* retlen, struct kp_otp_info* buf)
{
    storage::MtdDevice* d = deviceOf(mtd);
    if (!d || !retlen || !buf)
        return -EINVAL;
    *retlen = 0;
    if (!(mtd->ops & KP_MTD_HAS_USER_PROT))
        return -EOPNOTSUPP;
    std::vector<storage::ProtEntry> entries;
    const int result = d->userProtInfo(entries);
    if (result < 0)
        return result;
    size_t n = 0;
    // len counts bytes and only whole records are written: with three entries and room for two and
    // a half, n stops at 2 and *retlen is twice the record size. Entries that do not fit are
    // dropped without an error.
    for (; n < entries.size() && (n + 1) * sizeof(kp_otp_info) <= len; ++n)
        buf[n] = kp_otp_info{entries[n].start, entries[n].length, entries[n].locked};
    *retlen = n * sizeof(kp_otp_info);
    return 0;
}

// Calls add for the partitions already present before it returns. The lock is released first,
// because allDevices takes the same non-recursive mutex and a callback may call kp_get_mtd_device.
void kp_register_mtd_user(struct kp_mtd_notifier* n)
{
    if (!n)
        return;
    {
        std::lock_guard<std::mutex> guard(gMtdLock);
        gUsers.push_back(n);
    }
    for (kp_mtd_info* mtd : allDevices())
        if (n->add)
            n->add(mtd);
}

// An unknown notifier gets -ENOENT and no callbacks. One registered twice loses one place per
// call, yet each call walks the devices with remove.
int kp_unregister_mtd_user(struct kp_mtd_notifier* n)
{
    {
        std::lock_guard<std::mutex> guard(gMtdLock);
        auto it = std::find(gUsers.begin(), gUsers.end(), n);
        if (it == gUsers.end())
            return -ENOENT;
        gUsers.erase(it);
    }
    for (kp_mtd_info* mtd : allDevices())
        if (n->remove)
            n->remove(mtd);
    return 0;
}

} // extern "C"
