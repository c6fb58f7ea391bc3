/*
 * Wraps the kp_ primitives in small heap objects for semaphores, timers, threads and workers, each
 * reached through a handle the caller keeps. A create call fills the caller's handle only on
 * success; the matching destroy call frees the object and clears the handle, so that later use of
 * it gives -EINVAL. Callbacks travel with one argument pointer: timers run them on expiry, workers
 * on a queue of their own. Errors come back as negative codes, and creation may sleep.
 */
#include "kapi.h"

#define KOS_NAME_LEN 32

/* holder and taken_at need no lock of their own: they are written after the down and before the
   up. */
struct kos_semaphore {
    struct kp_semaphore sem;
    char holder[KOS_NAME_LEN];   /* who took it, usually a function name */
    unsigned long taken_at;      /* ticks */
    char name[KOS_NAME_LEN];
};

struct kos_timer {
    struct kp_timer timer;
    void (*callback)(void* argument);
    void* argument;
    unsigned period_ms;
    int periodic;
    /* Set by arm, cleared by cancel and by the end of a one-time run; an expiry that finds 0 does
       nothing. */
    int armed;
    struct kp_spinlock lock;   /* the marks, against the expiry */
};

struct kos_thread {
    struct kp_task* task;
    int (*function)(void* argument);
    void* argument;
    char name[KP_TASK_COMM_LEN];
};

/* Two items share one ordered queue, one for immediate and one for delayed runs, so a worker's
   callback never runs twice at a time. */
struct kos_worker {
    struct kp_work work;
    struct kp_delayed_work delayed;
    struct kp_workqueue* wq;
    void (*callback)(void* argument);
    void* argument;
};

int KOS_init(void)
{
    return 0;
}

int KOS_exit(void)
{
    return 0;
}

void KOS_SleepFor(unsigned ms)
{
    kp_msleep(ms);
}

void KOS_Delay(unsigned ms)
{
    /* A signal cuts the interruptible sleep short; the rest is slept
     * without waking again, as a pending signal would end every further
     * interruptible sleep at once. */
    const unsigned long left = kp_msleep_interruptible(ms);
    if (left > 0)
        kp_msleep((unsigned)left);
}

int KOS_Context_May_Sleep(void)
{
    /* Both are asked, as interrupts can be off while the atomic test says no. */
    return !kp_in_atomic() && !kp_irqs_disabled();
}

/* ---- semaphores ---- */

int KOS_Semaphore_Create_func(struct kos_semaphore** sem, const char* name)
{
    if (!sem)
        return -EINVAL;
    struct kos_semaphore* made = kp_zalloc(sizeof *made, KP_SLEEP);
    if (!made)
        return -ENOMEM;
    kp_sema_init(&made->sem, 1);
    kp_strlcpy(made->name, name ? name : "", sizeof made->name);
    *sem = made;
    return 0;
}

int KOS_Semaphore_Destroy(struct kos_semaphore** sem)
{
    if (!sem || !*sem)
        return -EINVAL;
    kp_free(*sem);
    *sem = NULL;
    return 0;
}

int KOS_Semaphore_Take_func(struct kos_semaphore** sem, const char* tag)
{
    if (!sem || !*sem)
        return -EINVAL;
    if (kp_down_interruptible(&(*sem)->sem) != 0)
        return -EAGAIN;
    kp_strlcpy((*sem)->holder, tag ? tag : "", sizeof (*sem)->holder);
    (*sem)->taken_at = kp_jiffies();
    return 0;
}

int KOS_Semaphore_Give_func(struct kos_semaphore** sem, const char* tag)
{
    (void)tag;
    if (!sem || !*sem)
        return -EINVAL;
    (*sem)->holder[0] = '\0';
    /* Last, for from here on the next taker may write its own holder. */
    kp_up(&(*sem)->sem);
    return 0;
}

/* ---- timers ---- */

static void timer_expired(unsigned long data)
{
    struct kos_timer* t = (struct kos_timer*)data;
    unsigned long flags = kp_spin_lock_irqsave(&t->lock);
    const int armed = t->armed;
    kp_spin_unlock_irqrestore(&t->lock, flags);
    /* A cancel may have come after the timer fired but before this ran. */
    if (!armed)
        return;
    /* Called without the lock, as the callback may cancel this timer, and that takes the lock
       again. */
    t->callback(t->argument);
    flags = kp_spin_lock_irqsave(&t->lock);
    /* A cancel during the callback has cleared the marks: no restart. */
    if (t->armed && t->periodic)
        kp_mod_timer(&t->timer, t->period_ms);
    else
        t->armed = 0;
    kp_spin_unlock_irqrestore(&t->lock, flags);
}

int KOS_Timer_create(struct kos_timer** timer, void (*callback)(void* argument), void* argument)
{
    if (!timer || !callback)
        return -EINVAL;
    struct kos_timer* made = kp_zalloc(sizeof *made, KP_SLEEP);
    if (!made)
        return -ENOMEM;
    made->callback = callback;
    made->argument = argument;
    kp_setup_timer(&made->timer, timer_expired, (unsigned long)made);
    *timer = made;
    return 0;
}

int KOS_Timer_arm(struct kos_timer* timer, unsigned ms, int mode)
{
    if (!timer)
        return -EINVAL;
    unsigned long flags = kp_spin_lock_irqsave(&timer->lock);
    timer->period_ms = ms;
    timer->periodic = mode == KOS_TIMER_PERIODIC;
    timer->armed = 1;
    /* Set within the lock, so that an expiry sees the marks and the restart as one change. A
       pending timer is moved, not doubled. */
    kp_mod_timer(&timer->timer, ms);
    kp_spin_unlock_irqrestore(&timer->lock, flags);
    return 0;
}

int KOS_Timer_cancel(struct kos_timer* timer)
{
    if (!timer)
        return -EINVAL;
    unsigned long flags = kp_spin_lock_irqsave(&timer->lock);
    timer->armed = 0;
    timer->periodic = 0;
    kp_spin_unlock_irqrestore(&timer->lock, flags);
    /* The waiting form would never return in the timer's own callback, as it waits for that
       callback to end; atomic context therefore takes the form that does not wait. */
    if (kp_in_atomic())
        kp_del_timer(&timer->timer);
    else
        kp_del_timer_sync(&timer->timer);
    return 0;
}

int KOS_Timer_destroy(struct kos_timer** timer)
{
    if (!timer || !*timer)
        return -EINVAL;
    KOS_Timer_cancel(*timer);
    /* The cancel waits only outside atomic context; this call waits in every case, so that no
       expiry still uses the memory freed next. */
    kp_del_timer_sync(&(*timer)->timer);
    kp_free(*timer);
    *timer = NULL;
    return 0;
}

/* ---- threads ---- */

int KOS_Task_create(struct kos_thread** thread, int (*function)(void* argument), void* argument, const char* name)
{
    if (!thread || !function)
        return -EINVAL;
    struct kos_thread* made = kp_zalloc(sizeof *made, KP_SLEEP);
    if (!made)
        return -ENOMEM;
    made->function = function;
    made->argument = argument;
    kp_strlcpy(made->name, name ? name : "", sizeof made->name);
    made->task = kp_kthread_run(function, argument, made->name);
    if (!made->task) {
        kp_free(made);
        return -EAGAIN;
    }
    *thread = made;
    return 0;
}

int KOS_Task_destroy(struct kos_thread** thread)
{
    if (!thread || !*thread)
        return -EINVAL;
    /* Waits for the function to return, so it must look at KOS_Task_shouldExit() or this never
       comes back. */
    kp_kthread_stop((*thread)->task);
    kp_free(*thread);
    *thread = NULL;
    return 0;
}

int KOS_Task_shouldExit(void)
{
    return kp_kthread_should_stop() ? 1 : 0;
}

/* ---- workers ---- */

static void worker_run(struct kp_work* work)
{
    struct kos_worker* w = kp_container_of(work, struct kos_worker, work);
    w->callback(w->argument);
}

static void worker_run_delayed(struct kp_work* work)
{
    /* Two steps, as the item lies inside delayed: first to the delayed item, then to the worker
       around it. */
    struct kos_worker* w = kp_container_of(kp_to_delayed_work(work), struct kos_worker, delayed);
    w->callback(w->argument);
}

int KOS_Worker_create(struct kos_worker** worker, void (*callback)(void* argument), void* argument,
                      const char* name)
{
    if (!worker || !callback)
        return -EINVAL;
    struct kos_worker* made = kp_zalloc(sizeof *made, KP_SLEEP);
    if (!made)
        return -ENOMEM;
    made->callback = callback;
    made->argument = argument;
    made->wq = kp_alloc_workqueue(name ? name : "kos_worker", KP_WQ_ORDERED | KP_WQ_MEM_RECLAIM, 1);
    if (!made->wq) {
        kp_free(made);
        return -EINVAL;
    }
    kp_init_work(&made->work, worker_run);
    kp_init_delayed_work(&made->delayed, worker_run_delayed);
    *worker = made;
    return 0;
}

int KOS_Worker_schedule(struct kos_worker* worker)
{
    if (!worker)
        return -EINVAL;
    /* An item still pending is not queued again: two calls before it starts give one run, and both
       return 0. */
    kp_queue_work(worker->wq, &worker->work);
    return 0;
}

int KOS_Worker_scheduleDelayed(struct kos_worker* worker, unsigned ms)
{
    if (!worker)
        return -EINVAL;
    kp_queue_delayed_work(worker->wq, &worker->delayed, ms);
    return 0;
}

int KOS_Worker_cancelDelayed(struct kos_worker* worker)
{
    if (!worker)
        return -EINVAL;
    kp_cancel_delayed_work_sync(&worker->delayed);
    return 0;
}

int KOS_Worker_destroy(struct kos_worker** worker)
{
    if (!worker || !*worker)
        return -EINVAL;
    /* Before the queue goes, so that no delay can run out and queue work on it. */
    kp_cancel_delayed_work_sync(&(*worker)->delayed);
    kp_destroy_workqueue((*worker)->wq);   /* runs what is queued first */
    kp_free(*worker);
    *worker = NULL;
    return 0;
}
