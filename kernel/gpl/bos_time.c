/*
 * Keeps time as seconds plus milliseconds taken from the kernel's ktime clock, with arithmetic, a
 * text form and a /proc object showing the current value. Only that object needs bos_time_init;
 * the other functions work without it.
 */
#include "bos.h"

#include "bos_proc.h"
#include "bos_util.h"

static struct bos_proc_obj* time_proc;

static const struct bos_proc_column time_columns[] = {
    {"seconds", 10},
    {"milliseconds", 15},
};

void bos_time_get(struct bos_time_val* t)
{
    if (!t)
        return;
    const u64 ms = kp_ktime_get_us() / 1000u;
    t->seconds = (u32)(ms / 1000u);
    t->milliseconds = (u32)(ms % 1000u);
}

int bos_time_diff(const struct bos_time_val* a, const struct bos_time_val* b)
{
    if (!a || !b)
        return 0;
    /* Signed, so a negative milliseconds part borrows by itself: 5 s 100 ms minus 4 s 900 ms is
       1000 - 800 = 200. The int result holds about 24 days. */
    const s64 diff = ((s64)a->seconds - (s64)b->seconds) * 1000 + ((s64)a->milliseconds - (s64)b->milliseconds);
    return (int)diff;
}

void bos_time_add(struct bos_time_val* t, int ms)
{
    if (!t)
        return;
    if (ms >= 0) {
        t->seconds += (u32)ms / 1000u;
        t->milliseconds += (u32)ms % 1000u;
        /* Both parts are below 1000, so one carry is enough: 2 s 700 ms plus 1500 gives 3 s 1200
           ms, then 4 s 200 ms. */
        if (t->milliseconds >= 1000u) {
            t->milliseconds -= 1000u;
            t->seconds += 1;
        }
        return;
    }
    const s64 total = (s64)t->seconds * 1000 + t->milliseconds + ms;
    /* Going back past zero stops at zero, as the fields are unsigned. */
    if (total <= 0) {
        t->seconds = 0;
        t->milliseconds = 0;
        return;
    }
    t->seconds = (u32)(total / 1000);
    t->milliseconds = (u32)(total % 1000);
}

int bos_time_after(const struct bos_time_val* t, int ms)
{
    struct bos_time_val now;
    if (!t)
        return 0;
    bos_time_get(&now);
    /* Strictly more: exactly ms elapsed still gives 0. */
    return bos_time_diff(&now, t) > ms;
}

int bos_time_snprintf(const struct bos_time_val* t, char* buffer, size_t size)
{
    if (!t || !buffer || size == 0)
        return -EINVAL;
    /* Hours do not wrap at 24. 3725 s 7 ms gives 01:02:05.007. */
    return kp_snprintf(buffer, size, "%02u:%02u:%02u.%03u", t->seconds / 3600u, (t->seconds / 60u) % 60u,
                       t->seconds % 60u, t->milliseconds);
}

static int time_objects(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    struct bos_time_val now;
    (void)user_data;
    if (index != 0)
        return -EINVAL;
    bos_time_get(&now);
    bos_proc_object_list_start(ctx);
    bos_proc_object_add_number(ctx, "seconds", "%u", now.seconds);
    bos_proc_object_add_number(ctx, "milliseconds", "%u", now.milliseconds);
    bos_proc_object_list_end(ctx);
    return 0;
}

int bos_time_init(void)
{
    struct bos_proc_desc desc = {0};
    desc.name = "bos_time";
    desc.objects_fn = time_objects;
    desc.columns = time_columns;
    desc.column_count = (int)KP_ARRAY_SIZE(time_columns);
    return bos_proc_create(&desc, &time_proc);
}

void bos_time_cleanup(void)
{
    bos_proc_destroy(time_proc);
    time_proc = NULL;
}
