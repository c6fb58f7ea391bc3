// The kernel's files: the /proc tree, character devices with their classes
// and nodes, seq_file output, poll, and the system calls a process makes on
// them (kmodhost::UserFile).

#include "Sched.h"

#include "kmodhost/KernelHost.h"

#include "kz/Clock.h"
#include "kz/Log.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <vector>

KZ_LOG_MODULE()

struct kp_proc_entry {
    std::string name;
    kp_proc_entry* parent = nullptr;
    std::vector<kp_proc_entry*> children;
    bool dir = false;
    const kp_file_operations* fops = nullptr;
    void* data = nullptr;
    bool removed = false;
    int calls = 0;   // operations running on it
    int refs = 1;    // the tree's, and one per open file
    std::vector<kmodhost::UserFile::Impl*> files;
};

struct kp_inode {
    unsigned major = 0;
    unsigned minor = 0;
    kp_proc_entry* pde = nullptr;
};

struct kp_class {
    std::string name;
};

struct kp_device {
    kp_class* cls;
    unsigned major;
    unsigned minor;
    std::string path;   // below /dev
};

struct kp_poll_table {
    std::vector<std::unique_ptr<kp_waiter>> waiters;
    std::vector<kp_waitq*> queues;
};

struct kmodhost::UserFile::Impl {
    kp_file file{};
    kp_inode inode;
    kp_proc_entry* entry = nullptr;   // null for a device
    bool released = false;            // guarded by gVfs
    bool releasing = false;           // a removal runs the release now; guarded by gVfs
};

namespace kstandin {

namespace {

std::mutex gVfs;
std::condition_variable gVfsChanged;

struct ChrDev {
    std::string name;
    const kp_file_operations* fops;
};

// Guarded by gVfs.
struct Tables {
    kp_proc_entry procRoot;
    std::map<unsigned, ChrDev> chrdevs;
    std::map<std::string, kp_class*> classes;
    std::map<std::string, kp_device*> devices;   // by path below /dev
};

Tables& tables()
{
    static auto* t = [] {
        auto* made = new Tables();
        made->procRoot.name = "proc";
        made->procRoot.dir = true;
        return made;
    }();
    return *t;
}

bool plainName(const char* name)
{
    return name && name[0] && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

kp_proc_entry* childLocked(kp_proc_entry* parent, const std::string& name)
{
    for (kp_proc_entry* c : parent->children)
        if (c->name == name)
            return c;
    return nullptr;
}

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::istringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

kp_proc_entry* resolveProcLocked(const std::string& path)
{
    std::vector<std::string> parts = components(path);
    if (parts.empty() || parts[0] != "proc")
        return nullptr;
    kp_proc_entry* at = &tables().procRoot;
    for (size_t i = 1; i < parts.size() && at; ++i)
        at = at->dir ? childLocked(at, parts[i]) : nullptr;
    return at;
}

void dropRefLocked(kp_proc_entry* e)
{
    if (--e->refs == 0 && e != &tables().procRoot)
        delete e;
}

kp_proc_entry* makeEntry(const char* name, kp_proc_entry* parent, bool dir, const kp_file_operations* fops,
                         void* data)
{
    if (!plainName(name)) {
        KZ_LOG(1, "/proc entry name \"%s\" refused", name ? name : "(null)");
        return nullptr;
    }
    if (allocationFails())
        return nullptr;
    std::lock_guard<std::mutex> guard(gVfs);
    kp_proc_entry* in = parent ? parent : &tables().procRoot;
    if (!in->dir || in->removed) {
        KZ_LOG(1, "/proc entry %s: parent %s is not a directory", name, in->name.c_str());
        return nullptr;
    }
    if (childLocked(in, name)) {
        KZ_LOG(2, "/proc entry %s already exists in %s", name, in->name.c_str());
        return nullptr;
    }
    auto* e = new kp_proc_entry();
    e->name = name;
    e->parent = in;
    e->dir = dir;
    e->fops = fops;
    e->data = data;
    in->children.push_back(e);
    return e;
}

// Runs one call on an open file; a /proc file removed meanwhile gives -EIO.
template <class Call>
long onFile(kmodhost::UserFile::Impl* f, Call call)
{
    kp_proc_entry* e = f->entry;
    if (e) {
        std::lock_guard<std::mutex> guard(gVfs);
        if (f->released || e->removed)
            return -EIO;
        ++e->calls;
    }
    const long result = call();
    if (e) {
        std::lock_guard<std::mutex> guard(gVfs);
        --e->calls;
        gVfsChanged.notify_all();
    }
    return result;
}

bool woken(void* task)
{
    return static_cast<kp_task*>(task)->woken;
}

// Output of a single_open show, made at the first read from position 0.
struct SeqState {
    int (*show)(kp_seq_file*, void*);
    void* data;
    std::string text;
    bool made = false;
};

constexpr size_t kSeqLimit = 4u * 1024 * 1024;

} // namespace

void resetFiles()
{
    std::lock_guard<std::mutex> guard(gVfs);
    Tables& t = tables();
    // What a test left behind is dropped whole; open files keep their own
    // references.
    std::vector<kp_proc_entry*> stack(t.procRoot.children.begin(), t.procRoot.children.end());
    t.procRoot.children.clear();
    while (!stack.empty()) {
        kp_proc_entry* e = stack.back();
        stack.pop_back();
        stack.insert(stack.end(), e->children.begin(), e->children.end());
        e->children.clear();
        e->removed = true;
        dropRefLocked(e);
    }
    t.chrdevs.clear();
    for (auto& c : t.classes)
        delete c.second;
    t.classes.clear();
    for (auto& d : t.devices)
        delete d.second;
    t.devices.clear();
}

} // namespace kstandin

using namespace kstandin;

extern "C" {

unsigned kp_imajor(const struct kp_inode* inode)
{
    return inode ? inode->major : 0;
}

unsigned kp_iminor(const struct kp_inode* inode)
{
    return inode ? inode->minor : 0;
}

void* kp_pde_data(const struct kp_inode* inode)
{
    return inode && inode->pde ? inode->pde->data : nullptr;
}

void kp_poll_wait(struct kp_file* file, struct kp_waitq* q, struct kp_poll_table* table)
{
    (void)file;
    if (!table || !q)
        return;
    kp_task* self = current();
    auto waiter = std::make_unique<kp_waiter>();
    waiter->task = self;
    std::lock_guard<std::mutex> guard(gSched);
    enqueueLocked(q, waiter.get());
    table->waiters.push_back(std::move(waiter));
    table->queues.push_back(q);
}

struct kp_proc_entry* kp_proc_mkdir(const char* name, struct kp_proc_entry* parent)
{
    return makeEntry(name, parent, true, nullptr, nullptr);
}

struct kp_proc_entry* kp_proc_create_data(const char* name, unsigned mode, struct kp_proc_entry* parent,
                                          const struct kp_file_operations* fops, void* data)
{
    (void)mode;
    return makeEntry(name, parent, false, fops, data);
}

struct kp_proc_entry* kp_proc_lookup(const char* name, struct kp_proc_entry* parent)
{
    if (!plainName(name))
        return nullptr;
    std::lock_guard<std::mutex> guard(gVfs);
    kp_proc_entry* in = parent ? parent : &tables().procRoot;
    return in->dir ? childLocked(in, name) : nullptr;
}

void kp_proc_remove(struct kp_proc_entry* e)
{
    if (!e)
        return;
    std::vector<kmodhost::UserFile::Impl*> ending;
    {
        std::unique_lock<std::mutex> lock(gVfs);
        if (e == &tables().procRoot || e->removed)
            return;
        if (!e->children.empty()) {
            KZ_LOG(1, "removing non-empty /proc directory %s refused", e->name.c_str());
            return;
        }
        e->removed = true;
        auto& siblings = e->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), e), siblings.end());
        gVfsChanged.wait(lock, [e] { return e->calls == 0; });
        for (kmodhost::UserFile::Impl* f : e->files) {
            if (!f->released) {
                f->released = true;
                f->releasing = true;
                ending.push_back(f);
            }
        }
    }
    // The files still open lose their owner now, as the kernel ends them.
    for (kmodhost::UserFile::Impl* f : ending)
        if (f->file.f_op && f->file.f_op->release)
            f->file.f_op->release(&f->inode, &f->file);
    std::lock_guard<std::mutex> guard(gVfs);
    for (kmodhost::UserFile::Impl* f : ending)
        f->releasing = false;
    gVfsChanged.notify_all();
    dropRefLocked(e);
}

int kp_single_open(struct kp_file* file, int (*show)(struct kp_seq_file*, void*), void* data)
{
    if (!file || !show)
        return -EINVAL;
    if (allocationFails())
        return -ENOMEM;
    auto* state = new SeqState{show, data, std::string(), false};
    file->private_data = state;
    return 0;
}

int kp_single_release(struct kp_inode* inode, struct kp_file* file)
{
    (void)inode;
    delete static_cast<SeqState*>(file->private_data);
    file->private_data = nullptr;
    return 0;
}

kp_ssize_t kp_seq_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos)
{
    auto* state = static_cast<SeqState*>(file->private_data);
    if (!state)
        return -EINVAL;
    if (*pos == 0 || !state->made) {
        // A show that filled its buffer runs again with a larger one.
        for (size_t size = KP_PAGE_SIZE;; size *= 2) {
            if (size > kSeqLimit)
                return -ENOMEM;
            std::vector<char> buffer(size);
            kp_seq_file seq{buffer.data(), size, 0, state->data};
            const int r = state->show(&seq, state->data);
            if (r < 0)
                return r;
            if (seq.count < seq.size) {
                state->text.assign(buffer.data(), seq.count);
                state->made = true;
                break;
            }
        }
    }
    if (*pos < 0)
        return -EINVAL;
    if (static_cast<size_t>(*pos) >= state->text.size())
        return 0;
    const size_t n = std::min(count, state->text.size() - static_cast<size_t>(*pos));
    if (kp_copy_to_user(buf, state->text.data() + *pos, n))
        return -EFAULT;
    *pos += static_cast<kp_loff_t>(n);
    return static_cast<kp_ssize_t>(n);
}

kp_loff_t kp_seq_lseek(struct kp_file* file, kp_loff_t offset, int whence)
{
    kp_loff_t to;
    if (whence == KP_SEEK_SET)
        to = offset;
    else if (whence == KP_SEEK_CUR)
        to = file->f_pos + offset;
    else
        return -EINVAL;
    if (to < 0)
        return -EINVAL;
    file->f_pos = to;
    return to;
}

int kp_register_chrdev(unsigned major, const char* name, const struct kp_file_operations* fops)
{
    if (!fops || major > 511)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(gVfs);
    if (major == 0) {
        // As the kernel does: a free major from the top of the dynamic range.
        for (unsigned m = 254; m >= 234 && major == 0; --m)
            if (!tables().chrdevs.count(m))
                major = m;
        if (major == 0)
            return -EBUSY;
        tables().chrdevs[major] = ChrDev{name ? name : "", fops};
        return static_cast<int>(major);
    }
    if (tables().chrdevs.count(major)) {
        KZ_LOG(2, "character major %u is taken", major);
        return -EBUSY;
    }
    tables().chrdevs[major] = ChrDev{name ? name : "", fops};
    return 0;
}

void kp_unregister_chrdev(unsigned major, const char* name)
{
    (void)name;
    std::lock_guard<std::mutex> guard(gVfs);
    tables().chrdevs.erase(major);
}

struct kp_class* kp_class_create(const char* name)
{
    if (!name || !*name || allocationFails())
        return nullptr;
    std::lock_guard<std::mutex> guard(gVfs);
    if (tables().classes.count(name)) {
        KZ_LOG(2, "device class %s exists", name);
        return nullptr;
    }
    auto* cls = new kp_class{name};
    tables().classes[name] = cls;
    return cls;
}

void kp_class_destroy(struct kp_class* cls)
{
    if (!cls)
        return;
    std::lock_guard<std::mutex> guard(gVfs);
    auto& devices = tables().devices;
    for (auto it = devices.begin(); it != devices.end();) {
        if (it->second->cls == cls) {
            delete it->second;
            it = devices.erase(it);
        } else {
            ++it;
        }
    }
    tables().classes.erase(cls->name);
    delete cls;
}

struct kp_device* kp_device_create(struct kp_class* cls, unsigned major, unsigned minor, const char* name)
{
    if (!cls || !name || !*name || name[0] == '/' || strstr(name, "..") || allocationFails())
        return nullptr;
    std::lock_guard<std::mutex> guard(gVfs);
    auto& devices = tables().devices;
    if (devices.count(name)) {
        KZ_LOG(2, "device node /dev/%s exists", name);
        return nullptr;
    }
    auto* dev = new kp_device{cls, major, minor, name};
    devices[name] = dev;
    return dev;
}

void kp_device_destroy(struct kp_class* cls, unsigned major, unsigned minor)
{
    std::lock_guard<std::mutex> guard(gVfs);
    auto& devices = tables().devices;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->second->cls == cls && it->second->major == major && it->second->minor == minor) {
            delete it->second;
            devices.erase(it);
            return;
        }
    }
}

} // extern "C"

namespace kmodhost {

int charDeviceMajor(const std::string& name)
{
    std::lock_guard<std::mutex> guard(gVfs);
    for (const auto& chr : tables().chrdevs)
        if (chr.second.name == name)
            return static_cast<int>(chr.first);
    return -ENOENT;
}

int UserFile::open(const std::string& path, Mode mode, std::unique_ptr<UserFile>& out)
{
    auto impl = std::make_unique<Impl>();
    kp_proc_entry* entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(gVfs);
        if (path.rfind("/proc/", 0) == 0) {
            entry = resolveProcLocked(path);
            if (!entry || entry == &tables().procRoot)
                return -ENOENT;
            if (entry->dir)
                return -EISDIR;
            impl->file.f_op = entry->fops;
            impl->inode.pde = entry;
            impl->entry = entry;
            ++entry->refs;
            ++entry->calls;
            entry->files.push_back(impl.get());
        } else if (path.rfind("/dev/char/", 0) == 0) {
            // A device without a node, reached by its numbers as a relay
            // that made its own node would reach it.
            unsigned major = 0, minor = 0;
            char tail = 0;
            if (sscanf(path.c_str() + 10, "%u:%u%c", &major, &minor, &tail) != 2 || minor > 255)
                return -ENOENT;
            auto chr = tables().chrdevs.find(major);
            if (chr == tables().chrdevs.end())
                return -ENXIO;
            impl->file.f_op = chr->second.fops;
            impl->inode.major = major;
            impl->inode.minor = minor;
        } else if (path.rfind("/dev/", 0) == 0) {
            auto dev = tables().devices.find(path.substr(5));
            if (dev == tables().devices.end())
                return -ENOENT;
            auto chr = tables().chrdevs.find(dev->second->major);
            if (chr == tables().chrdevs.end())
                return -ENXIO;
            impl->file.f_op = chr->second.fops;
            impl->inode.major = dev->second->major;
            impl->inode.minor = dev->second->minor;
        } else {
            return -ENOENT;
        }
    }
    current();
    impl->file.inode = &impl->inode;
    impl->file.f_mode = KP_FMODE_PREAD | KP_FMODE_PWRITE | (mode & kRead ? KP_FMODE_READ : 0) |
                        (mode & kWrite ? KP_FMODE_WRITE : 0);
    const kp_file_operations* fops = impl->file.f_op;
    const int result = fops && fops->open ? fops->open(&impl->inode, &impl->file) : 0;
    if (entry) {
        std::lock_guard<std::mutex> guard(gVfs);
        --entry->calls;
        gVfsChanged.notify_all();
        // A removal that came meanwhile waits for this call, then ends
        // the file as it ends every other.
        if (result < 0) {
            entry->files.erase(std::find(entry->files.begin(), entry->files.end(), impl.get()));
            dropRefLocked(entry);
        }
    }
    if (result < 0)
        return result;
    out.reset(new UserFile(impl.release()));
    return 0;
}

UserFile::~UserFile()
{
    Impl* f = mImpl;
    kp_proc_entry* e = f->entry;
    bool release = false;
    {
        std::unique_lock<std::mutex> lock(gVfs);
        gVfsChanged.wait(lock, [f] { return !f->releasing; });
        if (!f->released) {
            f->released = true;
            release = true;
            if (e)
                ++e->calls;
        }
    }
    if (release && f->file.f_op && f->file.f_op->release)
        f->file.f_op->release(&f->inode, &f->file);
    if (e) {
        std::lock_guard<std::mutex> guard(gVfs);
        if (release)
            --e->calls;
        gVfsChanged.notify_all();
        e->files.erase(std::find(e->files.begin(), e->files.end(), f));
        dropRefLocked(e);
    }
    delete f;
}

long UserFile::read(void* buffer, size_t count)
{
    Impl* f = mImpl;
    if (!(f->file.f_mode & KP_FMODE_READ))
        return -EBADF;
    return onFile(f, [f, buffer, count]() -> long {
        if (!f->file.f_op || !f->file.f_op->read)
            return -EINVAL;
        return f->file.f_op->read(&f->file, static_cast<char*>(buffer), count, &f->file.f_pos);
    });
}

long UserFile::pread(void* buffer, size_t count, long long position)
{
    Impl* f = mImpl;
    if (!(f->file.f_mode & KP_FMODE_READ))
        return -EBADF;
    if (!(f->file.f_mode & KP_FMODE_PREAD))
        return -ESPIPE;
    if (position < 0)
        return -EINVAL;
    return onFile(f, [f, buffer, count, position]() -> long {
        if (!f->file.f_op || !f->file.f_op->read)
            return -EINVAL;
        kp_loff_t at = position;
        return f->file.f_op->read(&f->file, static_cast<char*>(buffer), count, &at);
    });
}

long UserFile::write(const void* buffer, size_t count)
{
    Impl* f = mImpl;
    if (!(f->file.f_mode & KP_FMODE_WRITE))
        return -EBADF;
    return onFile(f, [f, buffer, count]() -> long {
        if (!f->file.f_op || !f->file.f_op->write)
            return -EINVAL;
        return f->file.f_op->write(&f->file, static_cast<const char*>(buffer), count, &f->file.f_pos);
    });
}

long UserFile::pwrite(const void* buffer, size_t count, long long position)
{
    Impl* f = mImpl;
    if (!(f->file.f_mode & KP_FMODE_WRITE))
        return -EBADF;
    if (!(f->file.f_mode & KP_FMODE_PWRITE))
        return -ESPIPE;
    if (position < 0)
        return -EINVAL;
    return onFile(f, [f, buffer, count, position]() -> long {
        if (!f->file.f_op || !f->file.f_op->write)
            return -EINVAL;
        kp_loff_t at = position;
        return f->file.f_op->write(&f->file, static_cast<const char*>(buffer), count, &at);
    });
}

long long UserFile::seek(long long offset, int whence)
{
    Impl* f = mImpl;
    return onFile(f, [f, offset, whence]() -> long {
        if (!f->file.f_op || !f->file.f_op->llseek)
            return -ESPIPE;
        return static_cast<long>(f->file.f_op->llseek(&f->file, offset, whence));
    });
}

long UserFile::ioctl(unsigned command, unsigned long argument)
{
    Impl* f = mImpl;
    return onFile(f, [f, command, argument]() -> long {
        if (!f->file.f_op || !f->file.f_op->unlocked_ioctl)
            return -ENOTTY;
        return f->file.f_op->unlocked_ioctl(&f->file, command, argument);
    });
}

int UserFile::poll(unsigned events, int timeoutMs)
{
    Impl* f = mImpl;
    kp_task* self = current();
    const uint64_t until = timeoutMs > 0 ? Tolvane::Clock::nowMs() + static_cast<uint64_t>(timeoutMs) : 0;
    for (;;) {
        kp_poll_table table;
        {
            std::lock_guard<std::mutex> guard(gSched);
            self->woken = false;
        }
        const long mask = onFile(f, [f, &table]() -> long {
            if (!f->file.f_op || !f->file.f_op->poll)
                return KP_POLLIN | KP_POLLOUT | KP_POLLRDNORM;
            return static_cast<long>(f->file.f_op->poll(&f->file, &table));
        });
        long slept = 1;
        const bool ready = mask < 0 || (static_cast<unsigned>(mask) & (events | KP_POLLERR)) != 0;
        long left = -1;
        if (timeoutMs >= 0) {
            const uint64_t now = Tolvane::Clock::nowMs();
            left = timeoutMs == 0 || now >= until ? 0 : static_cast<long>(until - now);
        }
        {
            std::unique_lock<std::mutex> lock(gSched);
            if (!ready && left != 0)
                slept = waitLocked(lock, nullptr, &woken, self, left, KP_WAIT_INTERRUPTIBLE);
            for (size_t i = 0; i < table.waiters.size(); ++i)
                dequeueLocked(table.queues[i], table.waiters[i].get());
        }
        if (ready)
            return static_cast<int>(mask < 0 ? mask : mask & (events | KP_POLLERR));
        if (left == 0 || slept == 0)
            return 0;
        if (slept < 0)
            return static_cast<int>(slept);
    }
}

bool readFile(const std::string& path, size_t chunk, std::string& out, long* error)
{
    out.clear();
    std::unique_ptr<UserFile> file;
    const int opened = UserFile::open(path, UserFile::kRead, file);
    if (opened < 0) {
        if (error)
            *error = opened;
        return false;
    }
    std::vector<char> buffer(chunk ? chunk : 1);
    for (;;) {
        const long n = file->read(buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = n;
            return false;
        }
        if (n == 0)
            return true;
        out.append(buffer.data(), static_cast<size_t>(n));
    }
}

long writeFile(const std::string& path, const std::string& text)
{
    std::unique_ptr<UserFile> file;
    const int opened = UserFile::open(path, UserFile::kWrite, file);
    if (opened < 0)
        return opened;
    return file->write(text.data(), text.size());
}

std::vector<std::string> listDirectory(const std::string& path)
{
    std::vector<std::string> names;
    std::lock_guard<std::mutex> guard(gVfs);
    if (path == "/dev" || path.rfind("/dev/", 0) == 0) {
        std::string prefix = path.size() > 5 ? path.substr(5) + "/" : "";
        for (const auto& d : tables().devices)
            if (d.first.rfind(prefix, 0) == 0)
                names.push_back(d.first.substr(prefix.size()));
    } else {
        kp_proc_entry* dir = resolveProcLocked(path);
        if (dir && dir->dir)
            for (kp_proc_entry* c : dir->children)
                names.push_back(c->name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path)
{
    std::lock_guard<std::mutex> guard(gVfs);
    if (path.rfind("/dev/", 0) == 0)
        return tables().devices.count(path.substr(5)) != 0;
    return resolveProcLocked(path) != nullptr;
}

} // namespace kmodhost
