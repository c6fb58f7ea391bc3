/*
 * Wraps a kernel mutex in a record of who waits for it, who holds it, when it last changed hands
 * and which hold was longest, and prints this through a bos_proc status file. A caller queues a
 * waiter from its own stack, sleeps on the mutex, then enters itself as owner and joins held_list;
 * release undoes this before it unlocks. module_lock guards mutex_list, held_lock guards
 * held_list, and each record has a spinlock for its waiters and stamps.
 */
#include "bos.h"

#include "bos_proc.h"
#include "bos_util.h"

#define MUTEX_NAME_LEN 32
#define MUTEX_FILE_LEN 32
/* The status copies held mutexes and waiters into fixed arrays before it prints, so a ninth held
   mutex or a fifth waiter is left out of the text. */
#define MUTEX_SHOW_HELD 8
#define MUTEX_SHOW_WAITERS 4

/* Where and when a task took, released or waited for a mutex. */
struct mutex_stamp {
    char file[MUTEX_FILE_LEN];
    int line;
    struct bos_time_val time;
    char process[KP_TASK_COMM_LEN];
    int pid;
};

/* Lives in the waiting caller's stack frame while it waits. */
struct mutex_waiter {
    struct bos_list link;
    struct mutex_stamp stamp;
};

struct bos_mutex_rec {
    struct bos_list all;    /* in mutex_list, under module_lock */
    struct bos_list held;   /* in held_list while held, under held_lock */
    /* Says whether the held link is in use, so that a release without a matching acquire does not
       unlink a node that is in no list. */
    int in_held_list;
    char name[MUTEX_NAME_LEN];
    struct kp_mutex mutex;
    int has_owner;
    char owner[KP_TASK_COMM_LEN];
    int owner_pid;
    struct mutex_stamp acquired;
    struct mutex_stamp released;
    int max_hold_ms;
    struct mutex_stamp max_held;   /* the release that ended the longest hold */
    struct bos_list waiters;
    /* Guards the waiter list, and the owner and stamps, which the status
     * copies so it never prints a record that is being written. */
    struct kp_spinlock lock;
};

static struct bos_list mutex_list = {&mutex_list, &mutex_list};
static struct kp_mutex module_lock;
static struct bos_list held_list = {&held_list, &held_list};
static struct kp_spinlock held_lock;
static struct bos_proc_obj* mutex_proc;

static void stamp_now(struct mutex_stamp* s, const char* file, int line)
{
    kp_strlcpy(s->file, file ? file : "", sizeof s->file);
    s->line = line;
    bos_time_get(&s->time);
    kp_strlcpy(s->process, kp_current_comm(), sizeof s->process);
    s->pid = kp_current_pid();
}

struct bos_mutex_rec* bos_mutex_new(const char* fmt, ...)
{
    va_list args;
    struct bos_mutex_rec* m = bos_util_alloc(sizeof *m);
    if (!m)
        return NULL;
    if (fmt) {
        va_start(args, fmt);
        kp_vsnprintf(m->name, sizeof m->name, fmt, args);
        va_end(args);
    }
    /* Only the name and two list heads are set here. The locks, stamps and flags are used as the
       allocation left them, so this relies on zeroed memory. */
    bos_list_init(&m->held);
    bos_list_init(&m->waiters);
    kp_mutex_lock(&module_lock);
    bos_list_add(&m->all, &mutex_list);
    kp_mutex_unlock(&module_lock);
    return m;
}

void bos_mutex_delete(struct bos_mutex_rec* mutex)
{
    /* A locked mutex is left alone without an error: the record stays on mutex_list until a later
       delete or bos_mutex_cleanup frees it. */
    if (!mutex || kp_mutex_is_locked(&mutex->mutex))
        return;
    kp_mutex_lock(&module_lock);
    bos_list_del(&mutex->all);
    kp_mutex_unlock(&module_lock);
    bos_util_free(mutex);
}

int bos_mutex_acquire_tagged(struct bos_mutex_rec* mutex, const char* file, int line)
{
    struct mutex_waiter waiter;
    unsigned long flags;
    if (!mutex)
        return -EINVAL;
    stamp_now(&waiter.stamp, file, line);
    flags = kp_spin_lock_irqsave(&mutex->lock);
    bos_list_add(&waiter.link, &mutex->waiters);
    kp_spin_unlock_irqrestore(&mutex->lock, flags);

    const int result = kp_mutex_lock_interruptible(&mutex->mutex);
    if (result != 0) {
        /* The waiter lives in this stack frame, so it must leave the list before the return; a
           link left behind would point into dead stack. The owner and the stamps stay as they
           were. */
        flags = kp_spin_lock_irqsave(&mutex->lock);
        bos_list_del(&waiter.link);
        kp_spin_unlock_irqrestore(&mutex->lock, flags);
        return result;
    }

    struct mutex_stamp taken;
    stamp_now(&taken, file, line);
    /* Under one hold of the spinlock the task stops being a waiter and becomes the owner, so the
       status does not show it as both or as neither. */
    flags = kp_spin_lock_irqsave(&mutex->lock);
    bos_list_del(&waiter.link);
    mutex->acquired = taken;
    mutex->has_owner = 1;
    kp_strlcpy(mutex->owner, taken.process, sizeof mutex->owner);
    mutex->owner_pid = taken.pid;
    kp_spin_unlock_irqrestore(&mutex->lock, flags);

    flags = kp_spin_lock_irqsave(&held_lock);
    bos_list_add(&mutex->held, &held_list);
    mutex->in_held_list = 1;
    kp_spin_unlock_irqrestore(&held_lock, flags);
    return 0;
}

void bos_mutex_release_tagged(struct bos_mutex_rec* mutex, const char* file, int line)
{
    unsigned long flags;
    if (!mutex)
        return;
    /* The record leaves held_list before the mutex is unlocked. Any later, and the next owner
       could already be linking the same held node in. */
    flags = kp_spin_lock_irqsave(&held_lock);
    if (mutex->in_held_list) {
        bos_list_del(&mutex->held);
        mutex->in_held_list = 0;
    }
    kp_spin_unlock_irqrestore(&held_lock, flags);

    struct mutex_stamp freed;
    stamp_now(&freed, file, line);
    flags = kp_spin_lock_irqsave(&mutex->lock);
    mutex->released = freed;
    mutex->has_owner = 0;
    /* The hold is measured while the mutex is still locked, because the next owner overwrites
       acquired. Only a longer hold replaces the record: after holds of 5, 12 and 12 ms, max_held
       still names the first release after 12 ms. */
    const int hold = bos_time_diff(&freed.time, &mutex->acquired.time);
    if (hold > mutex->max_hold_ms) {
        mutex->max_hold_ms = hold;
        mutex->max_held = freed;
    }
    kp_spin_unlock_irqrestore(&mutex->lock, flags);
    kp_mutex_unlock(&mutex->mutex);
}

/* A zero time stands for a stamp never written, as in a record that has not been taken or released
   yet. */
static int stamp_set(const struct mutex_stamp* s)
{
    return s->time.seconds != 0 || s->time.milliseconds != 0;
}

static void show_stamp(struct bos_proc_ctx* ctx, const char* label, const struct mutex_stamp* s)
{
    char when[32];
    bos_time_snprintf(&s->time, when, sizeof when);
    bos_proc_printf(ctx, "    %s: by process %s (pid %d) from %s:%d at time %s\n", label, s->process, s->pid,
                    s->file, s->line, when);
}

void bos_mutex_show_info(struct bos_mutex_rec* mutex, struct bos_proc_ctx* ctx)
{
    struct {
        char name[MUTEX_NAME_LEN];
        int has_owner;
        char owner[KP_TASK_COMM_LEN];
        int owner_pid;
        struct mutex_stamp acquired, released, max_held;
        int max_hold_ms;
        struct mutex_stamp waiters[MUTEX_SHOW_WAITERS];
        int waiter_count;
    } copy;
    struct bos_list* at;
    unsigned long flags;
    if (!mutex || !ctx)
        return;
    flags = kp_spin_lock_irqsave(&mutex->lock);
    kp_memcpy(copy.name, mutex->name, sizeof copy.name);
    copy.has_owner = mutex->has_owner;
    kp_memcpy(copy.owner, mutex->owner, sizeof copy.owner);
    copy.owner_pid = mutex->owner_pid;
    copy.acquired = mutex->acquired;
    copy.released = mutex->released;
    copy.max_held = mutex->max_held;
    copy.max_hold_ms = mutex->max_hold_ms;
    copy.waiter_count = 0;
    for (at = mutex->waiters.next; at != &mutex->waiters && copy.waiter_count < MUTEX_SHOW_WAITERS; at = at->next)
        copy.waiters[copy.waiter_count++] = bos_list_entry(at, struct mutex_waiter, link)->stamp;
    kp_spin_unlock_irqrestore(&mutex->lock, flags);

    bos_proc_printf(ctx, "Mutex Name           : %s\n", copy.name);
    if (copy.has_owner)
        bos_proc_printf(ctx, "    Current Owner    : %s (pid %d)\n", copy.owner, copy.owner_pid);
    else
        bos_proc_printf(ctx, "    Current Owner    : NONE\n");
    if (stamp_set(&copy.acquired))
        show_stamp(ctx, "Last Acquired    ", &copy.acquired);
    if (stamp_set(&copy.released))
        show_stamp(ctx, "Last Released    ", &copy.released);
    if (copy.max_hold_ms != 0) {
        bos_proc_printf(ctx, "    Max hold time    : %d msec\n", copy.max_hold_ms);
        show_stamp(ctx, "Max held         ", &copy.max_held);
    }
    for (int i = copy.waiter_count - 1; i >= 0; --i)
        show_stamp(ctx, "Waiting          ", &copy.waiters[i]);
}

static void mutex_status(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    struct bos_mutex_rec* held[MUTEX_SHOW_HELD];
    int count = 0;
    struct bos_list* at;
    unsigned long flags;
    (void)index;
    (void)user_data;
    bos_proc_printf(ctx, "\nBOS MUTEX STATUS:\n");
    bos_proc_printf(ctx, "BOS mutexes currently being held\n");
    bos_proc_printf(ctx, "================================\n");
    /* The module lock keeps every record alive while it is printed. */
    kp_mutex_lock(&module_lock);
    /* The held records are collected first, so that held_lock is not kept while
       bos_mutex_show_info takes each record's spinlock and formats text. A mutex released in
       between is still printed, possibly with owner NONE. */
    flags = kp_spin_lock_irqsave(&held_lock);
    for (at = held_list.next; at != &held_list && count < MUTEX_SHOW_HELD; at = at->next)
        held[count++] = bos_list_entry(at, struct bos_mutex_rec, held);
    kp_spin_unlock_irqrestore(&held_lock, flags);
    for (int i = count - 1; i >= 0; --i)
        bos_mutex_show_info(held[i], ctx);
    kp_mutex_unlock(&module_lock);
}

int bos_mutex_init(void)
{
    struct bos_proc_desc desc = {0};
    desc.name = "bos_mutex";
    desc.status_fn = mutex_status;
    return bos_proc_create(&desc, &mutex_proc) == 0 ? 0 : -ENOMEM;
}

/* Frees the records without the locked check that bos_mutex_delete makes, so callers must be done
   with their mutexes by now. */
void bos_mutex_cleanup(void)
{
    kp_mutex_lock(&module_lock);
    while (!bos_list_empty(&mutex_list)) {
        struct bos_mutex_rec* m = bos_list_entry(mutex_list.next, struct bos_mutex_rec, all);
        bos_list_del(&m->all);
        bos_util_free(m);
    }
    kp_mutex_unlock(&module_lock);
    /* The links of held_list may run through records that were just freed, so the list is made
       empty again. */
    bos_list_init(&held_list);
    bos_proc_destroy(mutex_proc);
    mutex_proc = NULL;
}
