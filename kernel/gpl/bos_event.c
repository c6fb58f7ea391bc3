/*
 * Gives kernel code a flag to sleep on. A setter raises the flag under the record's spinlock and
 * wakes the queue; a waiter passes event_take as its wake-up condition, which reads and clears the
 * flag in one locked step. Sets are not counted, so two sets before a wait release one wait. A
 * list of the live records lets cleanup free those nobody destroyed.
 */
#include "bos.h"

#include "bos_util.h"

struct bos_event_rec {
    struct bos_list link;   /* in event_list */
    u8 signalled;           /* guarded by lock */
    struct kp_spinlock lock;
    struct kp_waitq queue;
};

/* Every event made and not destroyed; creation and destruction run in
 * process context, so a sleeping lock guards the list. */
static struct bos_list event_list = {&event_list, &event_list};
static struct kp_mutex event_list_lock;

int bos_event_init(void)
{
    return 0;
}

void bos_event_cleanup(void)
{
    kp_mutex_lock(&event_list_lock);
    while (!bos_list_empty(&event_list)) {
        struct bos_event_rec* event = bos_list_entry(event_list.next, struct bos_event_rec, link);
        bos_list_del(&event->link);
        bos_util_free(event);
    }
    kp_mutex_unlock(&event_list_lock);
}

int bos_event_create(struct bos_event_rec** event)
{
    if (!event)
        return -EINVAL;
    struct bos_event_rec* made = bos_util_alloc(sizeof *made);
    if (!made)
        return -ENOMEM;
    kp_mutex_lock(&event_list_lock);
    bos_list_add(&made->link, &event_list);
    kp_mutex_unlock(&event_list_lock);
    *event = made;
    return 0;
}

void bos_event_destroy(struct bos_event_rec* event)
{
    if (!event)
        return;
    kp_mutex_lock(&event_list_lock);
    bos_list_del(&event->link);
    kp_mutex_unlock(&event_list_lock);
    bos_util_free(event);
}

void bos_event_set(struct bos_event_rec* event)
{
    if (!event)
        return;
    /* The flag goes up before the wake-up, as a woken waiter tests it through event_take and would
       sleep on if it were still clear. Interrupts stay off under the lock, or a setter in timer
       context could spin on a lock its own CPU holds. */
    unsigned long flags = kp_spin_lock_irqsave(&event->lock);
    event->signalled = 1;
    kp_spin_unlock_irqrestore(&event->lock, flags);
    kp_wake_up(&event->queue);
}

void bos_event_reset(struct bos_event_rec* event)
{
    if (!event)
        return;
    unsigned long flags = kp_spin_lock_irqsave(&event->lock);
    event->signalled = 0;
    kp_spin_unlock_irqrestore(&event->lock, flags);
}

/* Seeing the flag takes it: each set releases one wait. */
static bool event_take(void* arg)
{
    struct bos_event_rec* event = arg;
    unsigned long flags = kp_spin_lock_irqsave(&event->lock);
    const bool seen = event->signalled != 0;
    event->signalled = 0;
    kp_spin_unlock_irqrestore(&event->lock, flags);
    return seen;
}

int bos_event_wait(struct bos_event_rec* event, int timeout_ms)
{
    if (!event)
        return -EINVAL;
    /* Negative values other than -1 count as a look: -5 and 0 both return at once, taking the flag
       if it is up. */
    if (timeout_ms <= 0 && timeout_ms != -1)
        return event_take(event) ? 0 : -ETIMEDOUT;
    /* Only a limited wait asks for KP_WAIT_INTERRUPTIBLE; the endless one passes no flags. */
    const long r = kp_wait_event(&event->queue, event_take, event, timeout_ms == -1 ? -1 : timeout_ms,
                                 timeout_ms == -1 ? 0 : KP_WAIT_INTERRUPTIBLE);
    if (r > 0)
        return 0;
    return r == 0 ? -ETIMEDOUT : -EINTR;
}

int bos_event_poll_wait(struct bos_event_rec* event, const struct bos_poll_ref* poll_ref)
{
    if (!event || !poll_ref || !poll_ref->file || !poll_ref->table)
        return -EINVAL;
    /* Only registers the queue: the flag is neither read nor cleared, so 0 does not mean that the
       event is set. */
    kp_poll_wait(poll_ref->file, &event->queue, poll_ref->table);
    return 0;
}
