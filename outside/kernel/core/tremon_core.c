/* The outside core module as far as the board module meets it. */

#include "tremon_core.h"

#include "chip_kernel.h"
#include "tremon_routes.h"

#include "bos.h"
#include "bos_mtd.h"
#include "bos_proc.h"
#include "flash_mtd.h"
#include "kapi.h"

#define CORE_NODE_NAME 64
/* sync_nodes stops at this many nodes for a class, even if its router asks for more units. */
#define CORE_MAX_UNITS 4
#define CORE_REMOTE_CONFIG 264

/* One registered device node. It lives inside its class's array, and node_open stores its address
   in the open file, so later calls find class and unit from it without a search. */
struct core_node {
    struct kp_file_operations fops;   /* one table per node: the registry keys nodes by it */
    enum cdi_class cls;
    unsigned unit;
    u32 handle;
};

/* A class gets its nodes only when both halves are present: the board's operation table and the
   router that knows how to call it. The two may arrive in either order, because setting one or the
   other runs sync_nodes. */
struct core_class {
    const void* table;
    const struct tremon_node_router* router;
    struct core_node nodes[CORE_MAX_UNITS];
    unsigned node_count;
};

static struct kp_mutex core_lock;   /* classes and configuration */
static struct core_class classes[CDI_CLASS_COUNT];
static struct cdi_oem_hooks hooks;
/* Tells whether hooks holds a registered set; cdi_module_init refuses to run without one, and
   cdi_module_cleanup clears it. */
static int hooks_set;
static struct cdi_platform_settings platform_settings;
static char version_text[CDI_VERSION_TEXT_MAX];
static unsigned char remote_config[CORE_REMOTE_CONFIG];
static unsigned char frontpanel_config[16];
static unsigned char reset_config[64];

/* ---- node calls, routed ---- */

static struct core_node* node_by_minor(unsigned minor)
{
    /* The low 16 bits of a node's handle are its minor number. Only the first node_count entries
       of a class are looked at, as the ones behind them may hold a removed node. Called with
       core_lock held. */
    for (int c = 0; c < CDI_CLASS_COUNT; ++c)
        for (unsigned n = 0; n < classes[c].node_count; ++n)
            if ((classes[c].nodes[n].handle & 0xFFFFu) == minor)
                return &classes[c].nodes[n];
    return NULL;
}

/* Finds the node by minor number and remembers it for the file's later calls. A node whose class
   lacks a table or a router gives -ENODEV; a router without an open call lets the open succeed. */
static int node_open(struct kp_inode* inode, struct kp_file* file)
{
    kp_mutex_lock(&core_lock);
    struct core_node* node = node_by_minor(kp_iminor(inode));
    const struct core_class* cls = node ? &classes[node->cls] : NULL;
    const void* table = cls ? cls->table : NULL;
    const struct tremon_node_router* router = cls ? cls->router : NULL;
    /* Released before the router is called: the RF4CE open asks tremon_core_implementor for a
       table, which takes this same mutex. */
    kp_mutex_unlock(&core_lock);
    if (!node || !table || !router)
        return -ENODEV;
    file->private_data = node;
    return router->open ? router->open(table, node->unit, file) : 0;
}

/* Passes a file call on to the class's router, or returns the fallback when the table, the router
   or that one call is absent. Both paths return from the enclosing function, so nothing placed
   after the macro runs. The caller defines ROUTE_ARGS as the arguments that follow the file and
   undefines it again, since each call has its own. */
#define ROUTE(file, call, fallback)                                              \
    do {                                                                         \
        struct core_node* node = (file)->private_data;                           \
        const struct core_class* cls = node ? &classes[node->cls] : NULL;        \
        if (!cls || !cls->table || !cls->router || !cls->router->call)           \
            return (fallback);                                                   \
        return cls->router->call(cls->table, node->unit, (file), ROUTE_ARGS);    \
    } while (0)

/* Written out because it takes an inode and has no extra arguments for ROUTE. If the table was
   dropped while the file was open, the close still succeeds, without reaching the board. */
static int node_release(struct kp_inode* inode, struct kp_file* file)
{
    struct core_node* node = file->private_data;
    const struct core_class* cls = node ? &classes[node->cls] : NULL;
    (void)inode;
    if (!cls || !cls->table || !cls->router || !cls->router->release)
        return 0;
    return cls->router->release(cls->table, node->unit, file);
}

static kp_ssize_t node_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos)
{
#define ROUTE_ARGS buf, count, pos
    ROUTE(file, read, -EINVAL);
#undef ROUTE_ARGS
}

static kp_ssize_t node_write(struct kp_file* file, const char __user* buf, size_t count, kp_loff_t* pos)
{
#define ROUTE_ARGS buf, count, pos
    ROUTE(file, write, -EINVAL);
#undef ROUTE_ARGS
}

static long node_ioctl(struct kp_file* file, unsigned cmd, unsigned long arg)
{
#define ROUTE_ARGS cmd, arg
    ROUTE(file, ioctl, -ENOTTY);
#undef ROUTE_ARGS
}

/* A class without a poll call reports KP_POLLERR; the return type is a mask, so a negative error
   code would be read as a set of event bits. */
static unsigned node_poll(struct kp_file* file, struct kp_poll_table* wait)
{
#define ROUTE_ARGS wait
    ROUTE(file, poll, KP_POLLERR);
#undef ROUTE_ARGS
}

static kp_loff_t node_llseek(struct kp_file* file, kp_loff_t offset, int whence)
{
#define ROUTE_ARGS offset, whence
    ROUTE(file, llseek, -ESPIPE);
#undef ROUTE_ARGS
}

static const struct kp_file_operations node_fops = {
    .open = node_open,
    .release = node_release,
    .read = node_read,
    .write = node_write,
    .poll = node_poll,
    .llseek = node_llseek,
    .unlocked_ioctl = node_ioctl,
};

/* With core_lock held: the class's nodes made or removed to match. */
static void sync_nodes(enum cdi_class c)
{
    struct core_class* cls = &classes[c];
    /* The existing nodes are all unregistered before new ones are made, so a replaced table or
       router starts from an empty list and no name is registered twice. */
    for (unsigned n = 0; n < cls->node_count; ++n)
        KDEV_unregisterDevice(cls->nodes[n].handle);
    cls->node_count = 0;
    if (!cls->table || !cls->router || !cls->router->node)
        return;
    /* A router that leaves units at 0 gets one node. */
    const unsigned units = cls->router->units == 0 ? 1 : cls->router->units;
    for (unsigned u = 0; u < units && u < CORE_MAX_UNITS; ++u) {
        struct core_node* node = &cls->nodes[cls->node_count];
        char name[CORE_NODE_NAME];
        /* Only a router with several units has its name used as a format: "vaz/nvram%u" with two
           units gives vaz/nvram0 and vaz/nvram1. A single name is copied as it stands. */
        if (units > 1)
            kp_snprintf(name, sizeof name, cls->router->node, u);
        else
            kp_strlcpy(name, cls->router->node, sizeof name);
        node->fops = node_fops;
        node->cls = c;
        node->unit = u;
        node->handle = KDEV_registerDevice(&node->fops, name);
        /* A failed node is logged and its slot used for the next unit, because node_count has not
           moved. If unit 0 fails and unit 1 succeeds, nodes[0] has unit 1, so the array index must
           not be taken for the unit. */
        if (node->handle == 0) {
            kp_printk(KP_LOG_ERR, "tremon: cannot register node %s\n", name);
            continue;
        }
        ++cls->node_count;
    }
}

/* The shared path of the board's setters. NULL is refused, so a table can be replaced here but not
   withdrawn; drop_classes does that. A node that cannot be registered is not reported to the
   board. */
static int set_implementor(enum cdi_class c, const void* table)
{
    if (!table)
        return -EINVAL;
    kp_mutex_lock(&core_lock);
    classes[c].table = table;
    sync_nodes(c);
    kp_mutex_unlock(&core_lock);
    return 0;
}

int fpindicator_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_FPINDICATOR, ops);
}

int temperaturesensor_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_TEMPERATURESENSOR, ops);
}

int dacdetect_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_DACDETECT, ops);
}

int keypad_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_KEYPAD, ops);
}

int nvram_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_NVRAM, ops);
}

int power_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_POWER, ops);
}

int cpu_reset_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_CPU_RESET, ops);
}

int selftest_implementor_set(const void* ops)
{
    return set_implementor(CDI_CLASS_SELFTEST, ops);
}

/* Control comes first. If it is refused, the key table is not touched; if only the key table is
   refused, the control table stays set although the result is an error. */
int rf4ce_implementor_set(const void* control_ops, const void* key_ops)
{
    const int r = set_implementor(CDI_CLASS_RF4CE_CONTROL, control_ops);
    return r != 0 ? r : set_implementor(CDI_CLASS_RF4CE_KEYS, key_ops);
}

const void* tremon_core_implementor(enum cdi_class cls)
{
    /* The cast to int catches a negative value even where the compiler makes the enum unsigned. */
    if ((int)cls < 0 || cls >= CDI_CLASS_COUNT)
        return NULL;
    kp_mutex_lock(&core_lock);
    const void* table = classes[cls].table;
    kp_mutex_unlock(&core_lock);
    return table;
}

/* The core's half of set_implementor: if the board's table is already there, the nodes appear now.
   A NULL router is accepted and leaves the class without nodes. */
int tremon_core_route(enum cdi_class cls, const struct tremon_node_router* router)
{
    if ((int)cls < 0 || cls >= CDI_CLASS_COUNT)
        return -EINVAL;
    kp_mutex_lock(&core_lock);
    classes[cls].router = router;
    sync_nodes(cls);
    kp_mutex_unlock(&core_lock);
    return 0;
}

/* Takes away the tables and, through sync_nodes, their nodes. The routers stay, so a later
   implementor call brings the nodes back. A second run finds nothing to remove. */
static void drop_classes(void)
{
    kp_mutex_lock(&core_lock);
    for (int c = 0; c < CDI_CLASS_COUNT; ++c) {
        classes[c].table = NULL;
        sync_nodes((enum cdi_class)c);
    }
    kp_mutex_unlock(&core_lock);
}

/* ---- start-up ---- */

int cdi_module_register_oem_init_callback(const struct cdi_oem_hooks* given)
{
    if (!given)
        return -EINVAL;
    /* The hooks are copied, so the caller's structure need not outlive the call. A second
       registration replaces the first. */
    hooks = *given;
    hooks_set = 1;
    return 0;
}

/* The order matters: phase A gets the default settings and may change them, the chip platform
   starts with the result, and phase B runs on the started platform. The first failure is returned
   at once and later steps are skipped. An absent hook counts as success. */
int cdi_module_init(void)
{
    int r = 0;
    if (!hooks_set)
        return -ENODEV;
    chip_platform_get_default_settings(&platform_settings);
    if (hooks.init_a)
        r = hooks.init_a(&platform_settings);
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "tremon: board phase A failed: %d\n", r);
        return r;
    }
    r = chip_platform_start(&platform_settings);
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "tremon: chip platform failed: %d\n", r);
        return r;
    }
    if (hooks.init_b)
        r = hooks.init_b();
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "tremon: board phase B failed: %d\n", r);
        return r;
    }
    /* Comes last, so that a DAC table set in either phase is already there to be looked up. */
    tremon_core_listen_dac();
    return 0;
}

/* Runs the phases backwards, B before A, and then drops the tables. With hooks_set cleared, a
   second call does nothing until hooks are registered again. */
void cdi_module_cleanup(void)
{
    if (!hooks_set)
        return;
    if (hooks.cleanup_b)
        hooks.cleanup_b();
    if (hooks.cleanup_a)
        hooks.cleanup_a();
    drop_classes();
    hooks_set = 0;
}

/* ---- configuration ---- */

static int keep(void* to, size_t room, const void* config, size_t size)
{
    if (!config || size > room)
        return -EINVAL;
    kp_mutex_lock(&core_lock);
    /* The whole store is cleared first, so a shorter configuration leaves nothing of a longer one:
       6 bytes kept in the 16-byte store leave bytes 6 to 15 zero. One that is too large is
       refused, not cut. */
    kp_memset(to, 0, room);
    kp_memcpy(to, config, size);
    kp_mutex_unlock(&core_lock);
    return 0;
}

int platform_cdi_set_version_config(const char* text)
{
    if (!text)
        return -EINVAL;
    kp_mutex_lock(&core_lock);
    /* Unlike the binary configurations, a text that is too long is cut to fit. */
    kp_strlcpy(version_text, text, sizeof version_text);
    kp_mutex_unlock(&core_lock);
    return 0;
}

int platform_cdi_set_remote_config(unsigned unit, const void* config, size_t size)
{
    return unit == 0 ? keep(remote_config, sizeof remote_config, config, size) : -EINVAL;
}

int platform_cdi_set_frontpanel_input_config(unsigned unit, const void* config, size_t size)
{
    return unit == 0 ? keep(frontpanel_config, sizeof frontpanel_config, config, size) : -EINVAL;
}

int platform_cdi_set_reset_control_config(const void* config, size_t size)
{
    return keep(reset_config, sizeof reset_config, config, size);
}

/* Gives out the core's own buffer and not a copy, so the text behind the pointer changes with the
   next platform_cdi_set_version_config. It is empty until the first one. */
const char* tremon_core_version_text(void)
{
    return version_text;
}

/* ---- event objects ---- */

struct cdi_events {
    struct kp_waitq queue;
    u32 pending;
};

struct cdi_events* cdi_events_new(void)
{
    return kp_zalloc(sizeof(struct cdi_events), KP_SLEEP);
}

void cdi_events_delete(struct cdi_events* events)
{
    kp_free(events);
}

/* ---- circular buffers ---- */

struct bos_cbuf {
    char name[32];
    u8* bytes;
    u32 size;
    u32 head;   /* next byte to read */
    /* Bytes stored, from 0 to size. Keeping a count beside head lets a full buffer be told from an
       empty one, where two positions would be equal in both cases. */
    u32 used;
    struct kp_spinlock lock;
};

/* The zeroed structure starts out empty, with head and used at 0. The byte store is not cleared,
   as only written bytes are ever read back. A size of 0 is refused; it would make the position
   arithmetic divide by zero. */
struct bos_cbuf* bos_cbuf_create(const char* name, u32 size, int flags)
{
    (void)flags;
    if (size == 0)
        return NULL;
    struct bos_cbuf* b = kp_zalloc(sizeof *b, KP_SLEEP);
    if (!b)
        return NULL;
    b->bytes = kp_alloc(size, KP_SLEEP);
    if (!b->bytes) {
        kp_free(b);
        return NULL;
    }
    kp_strlcpy(b->name, name ? name : "", sizeof b->name);
    b->size = size;
    return b;
}

/* Stores what fits and returns that count; older bytes are never overwritten. With size 8, head 6
   and used 1, three bytes go to positions 7, 0 and 1, and used becomes 4. */
u32 bos_cbuf_write(struct bos_cbuf* b, const void* data, u32 length)
{
    if (!b || !data)
        return 0;
    unsigned long flags = kp_spin_lock_irqsave(&b->lock);
    const u32 room = b->size - b->used;
    const u32 n = length < room ? length : room;
    const u8* from = data;
    for (u32 i = 0; i < n; ++i)
        b->bytes[(b->head + b->used + i) % b->size] = from[i];
    b->used += n;
    kp_spin_unlock_irqrestore(&b->lock, flags);
    return n;
}

/* Copies the oldest bytes without removing them. The caller holds the lock and passes the count on
   to consume. */
static u32 peek(struct bos_cbuf* b, u8* out, u32 length)
{
    const u32 n = length < b->used ? length : b->used;
    for (u32 i = 0; i < n; ++i)
        out[i] = b->bytes[(b->head + i) % b->size];
    return n;
}

static void consume(struct bos_cbuf* b, u32 n)
{
    b->head = (b->head + n) % b->size;
    b->used -= n;
}

u32 bos_cbuf_read(struct bos_cbuf* b, void* out, u32 length)
{
    if (!b || !out)
        return 0;
    unsigned long flags = kp_spin_lock_irqsave(&b->lock);
    const u32 n = peek(b, out, length);
    consume(b, n);
    kp_spin_unlock_irqrestore(&b->lock, flags);
    return n;
}

/* Does not wait: an empty buffer gives 0. When the copy fails, the bytes stay in the buffer for
   the next read. */
int bos_cbuf_read_to_user(struct bos_cbuf* b, void __user* out, u32 length)
{
    if (!b || !out)
        return -EINVAL;
    /* Limits the staging allocation to what the buffer could hold, whatever length the caller asks
       for. */
    if (length > b->size)
        length = b->size;
    /* Allocated before the lock is taken, since KP_SLEEP may sleep. A length of 0 still asks for
       one byte, so that NULL can only mean no memory. */
    u8* staged = kp_alloc(length ? length : 1, KP_SLEEP);
    if (!staged)
        return -ENOMEM;
    /* The copy to the caller may sleep: it runs outside the lock, and the
     * bytes are taken only once they have arrived. */
    unsigned long flags = kp_spin_lock_irqsave(&b->lock);
    const u32 n = peek(b, staged, length);
    kp_spin_unlock_irqrestore(&b->lock, flags);
    if (kp_copy_to_user(out, staged, n)) {
        kp_free(staged);
        return -EFAULT;
    }
    flags = kp_spin_lock_irqsave(&b->lock);
    consume(b, n);
    kp_spin_unlock_irqrestore(&b->lock, flags);
    kp_free(staged);
    return (int)n;
}

u32 bos_cbuf_get_used_bytes(struct bos_cbuf* b)
{
    if (!b)
        return 0;
    unsigned long flags = kp_spin_lock_irqsave(&b->lock);
    const u32 used = b->used;
    kp_spin_unlock_irqrestore(&b->lock, flags);
    return used;
}

void bos_cbuf_flush(struct bos_cbuf* b)
{
    if (!b)
        return;
    unsigned long flags = kp_spin_lock_irqsave(&b->lock);
    b->head = 0;
    b->used = 0;
    kp_spin_unlock_irqrestore(&b->lock, flags);
}

void bos_cbuf_destroy(struct bos_cbuf* b)
{
    if (!b)
        return;
    kp_free(b->bytes);
    kp_free(b);
}

/* ---- user copies ---- */

unsigned long bos_copy_from_user(void* destination, const void __user* source, unsigned long length)
{
    return kp_copy_from_user(destination, source, length);
}

unsigned long bos_copy_to_user(void __user* destination, const void* source, unsigned long length)
{
    return kp_copy_to_user(destination, source, length);
}

/* ---- threads ---- */

struct bos_thread {
    int (*function)(void* argument);
    void* argument;
    char name[KP_TASK_COMM_LEN];
    /* NULL while the thread is not running; start, stop and destroy go by it. */
    struct kp_task* task;
};

/* Only prepares the thread; nothing runs until bos_thread_start. On an error *thread is not
   written. */
int bos_thread_create(struct bos_thread** thread, int (*function)(void* argument), void* argument,
                      const char* name)
{
    if (!thread || !function)
        return -EINVAL;
    struct bos_thread* made = kp_zalloc(sizeof *made, KP_SLEEP);
    if (!made)
        return -ENOMEM;
    made->function = function;
    made->argument = argument;
    kp_strlcpy(made->name, name ? name : "", sizeof made->name);
    *thread = made;
    return 0;
}

/* Refuses a thread that is already running, which would otherwise lose its only pointer to the
   first task. */
int bos_thread_start(struct bos_thread* thread)
{
    if (!thread || thread->task)
        return -EINVAL;
    thread->task = kp_kthread_run(thread->function, thread->argument, thread->name);
    return thread->task ? 0 : -EAGAIN;
}

int bos_thread_stop(struct bos_thread* thread)
{
    if (!thread || !thread->task)
        return -EINVAL;
    const int result = kp_kthread_stop(thread->task);
    /* Cleared so that the thread can be started again and a second stop is refused. */
    thread->task = NULL;
    return result;
}

/* Stops a running thread before freeing the structure, so the caller need not stop it first. The
   thread's result is lost that way. */
void bos_thread_destroy(struct bos_thread* thread)
{
    if (!thread)
        return;
    if (thread->task)
        bos_thread_stop(thread);
    kp_free(thread);
}

int bos_thread_should_stop(void)
{
    return kp_kthread_should_stop() ? 1 : 0;
}

/* ---- the core's own load ---- */

int tremon_core_load(int boot_sector_count)
{
    int r = KAPI_init();
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "tremon: kernel API layer failed: %d\n", r);
        KAPI_exit();
        return r;
    }
    /* /proc first: the later families publish objects there. */
    if ((r = bos_proc_init()) != 0)
        goto no_proc;
    /* Each label carries the name of the step that failed, and the jump undoes only the steps
       before it. If bos_time_init fails, no_time cleans up task, mutex, event and proc, then the
       API layer. A new step needs its cleanup placed at the mirrored position here and in
       tremon_core_unload. */
    if ((r = bos_event_init()) != 0)
        goto no_event;
    if ((r = bos_mutex_init()) != 0)
        goto no_mutex;
    if ((r = bos_task_init()) != 0)
        goto no_task;
    if ((r = bos_time_init()) != 0)
        goto no_time;
    if ((r = bos_mtd_init()) != 0)
        goto no_mtd;
    if ((r = FlashMTD_init(boot_sector_count)) != 0)
        goto no_flash;
    /* Last, because a route may register nodes at once, and nothing after this point can fail and
       need them removed. */
    tremon_core_install_routes();
    return 0;

no_flash:
    bos_mtd_cleanup();
no_mtd:
    bos_time_cleanup();
no_time:
    bos_task_cleanup();
no_task:
    bos_mutex_cleanup();
no_mutex:
    bos_event_cleanup();
no_event:
    bos_proc_cleanup();
no_proc:
    kp_printk(KP_LOG_ERR, "tremon: start failed: %d\n", r);
    KAPI_exit();
    return r;
}

void tremon_core_unload(void)
{
    /* The nodes go before any layer is taken down; the rest is the reverse of tremon_core_load. */
    drop_classes();
    FlashMTD_exit();
    bos_mtd_cleanup();
    bos_time_cleanup();
    bos_task_cleanup();
    bos_mutex_cleanup();
    bos_event_cleanup();
    bos_proc_cleanup();
    KAPI_exit();
}
