/*
 * Runs owners' functions as delayable work on a fixed set of kernel workqueues and keeps run
 * statistics for each task. bos_task_init makes the queues, which bos_task_create needs;
 * bos_task_schedule then queues the record's work, and task_run calls the function and updates the
 * counters. Records are also linked in their queue's list, so that the /proc callbacks can walk
 * them under tasks_lock.
 */
#include "bos.h"

#include "bos_proc.h"
#include "bos_util.h"

#define TASK_NAME_LEN 32

struct task_queue {
    char name[TASK_NAME_LEN];
    struct kp_workqueue* wq;
    struct bos_list tasks;
};

struct bos_task_rec {
    struct bos_list link;   /* in its queue's list, under tasks_lock */
    char name[TASK_NAME_LEN];
    int queue;
    void (*function)(void* argument);
    void* argument;
    struct kp_delayed_work work;
    /* Written by the running item only. */
    int run_count;
    int max_time;
    int total_time;
    /* Slots go by processor number modulo BOS_TASK_CPUS, so on larger machines several processors
       share one. */
    int cpu_run_count[BOS_TASK_CPUS];
};

static const char* const queue_names[BOS_TASK_QUEUES] = {"Low", "Medium", "High", "Nvram", "Xmp2"};
static struct task_queue queues[BOS_TASK_QUEUES];
/* Guards the queues' task lists against the /proc callbacks. */
static struct kp_mutex tasks_lock;
static struct bos_proc_obj* task_proc;

/* The widths add up to 98 characters, within the 254-character line limit. The two cpuRunCount
   columns are adjacent so that they share a header. */
static const struct bos_proc_column task_columns[] = {
    {"workQueue", 16}, {"name", 32}, {"maxTime", 8}, {"avgTime", 8},
    {"runCount", 10},  {"cpuRunCount", 12}, {"cpuRunCount", 12},
};

static void task_run(struct kp_work* work)
{
    struct bos_task_rec* task = kp_container_of(kp_to_delayed_work(work), struct bos_task_rec, work);
    struct bos_time_val before, after;
    bos_time_get(&before);
    /* The record is used again after this call, so the function must not destroy its own task. */
    task->function(task->argument);
    bos_time_get(&after);
    /* Elapsed milliseconds, so time the function spends asleep counts too. */
    const int took = bos_time_diff(&after, &before);
    if (took > task->max_time)
        task->max_time = took;
    task->total_time += took;
    task->run_count += 1;
    /* Read after the function returns: a run that moved between processors counts where it ended. */
    task->cpu_run_count[kp_smp_processor_id() % BOS_TASK_CPUS] += 1;
}

/* Makes a task without scheduling it. The name is copied, cut to 31 characters, and *task is
   written only on success. */
int bos_task_create(const struct bos_task_desc* desc, struct bos_task_rec** task)
{
    if (!desc || !task || !desc->function)
        return -EINVAL;
    struct bos_task_rec* made = bos_util_alloc(sizeof *made);
    if (!made)
        return -ENOMEM;
    kp_strlcpy(made->name, desc->name ? desc->name : "", sizeof made->name);
    if (desc->queue < 0 || desc->queue >= BOS_TASK_QUEUES) {
        bos_util_free(made);
        return -EINVAL;
    }
    if (!queues[desc->queue].wq) {   /* the family is not started */
        bos_util_free(made);
        return -ENODEV;
    }
    made->queue = desc->queue;
    made->function = desc->function;
    made->argument = desc->argument;
    kp_init_delayed_work(&made->work, task_run);
    /* The record is complete before it is linked, so task_objects cannot meet a half-filled one. */
    kp_mutex_lock(&tasks_lock);
    bos_list_add(&made->link, &queues[made->queue].tasks);
    kp_mutex_unlock(&tasks_lock);
    *task = made;
    return 0;
}

void bos_task_destroy(struct bos_task_rec* task)
{
    if (!task)
        return;
    /* Waits for a running function to finish, so the record is idle when freed. Called from the
       task's own function it would wait for itself; a caller holding a lock that function takes
       would deadlock too. */
    kp_cancel_delayed_work_sync(&task->work);
    kp_mutex_lock(&tasks_lock);
    bos_list_del(&task->link);
    kp_mutex_unlock(&tasks_lock);
    bos_util_free(task);
}

int bos_task_schedule(struct bos_task_rec* task, int delay_ms)
{
    if (!task)
        return -EINVAL;
    const unsigned delay = delay_ms > 0 ? (unsigned)delay_ms : 0u;
    /* Work that is already pending keeps its earlier timer. That gives -EBUSY for a delay of 50,
       but 0 for a delay of 0 or less. */
    if (kp_queue_delayed_work(queues[task->queue].wq, &task->work, delay) || delay == 0)
        return 0;
    return -EBUSY;
}

int bos_task_cancel(struct bos_task_rec* task)
{
    if (!task)
        return -EINVAL;
    /* Does not wait: a function already running may still be running on return. -EBUSY means
       nothing was pending. */
    return kp_cancel_delayed_work(&task->work) ? 0 : -EBUSY;
}

/* The index counts through the queues in order: with two tasks in queue 0 and one in queue 1,
   index 2 finds the one in queue 1. */
static int task_objects(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    struct bos_task_rec* found = NULL;
    struct bos_list* at;
    int queue = 0;
    int seen = 0;
    (void)user_data;
    if (index < 0)
        return -EINVAL;
    kp_mutex_lock(&tasks_lock);
    for (queue = 0; queue < BOS_TASK_QUEUES && !found; ++queue) {
        for (at = queues[queue].tasks.next; at != &queues[queue].tasks; at = at->next) {
            if (seen++ == index) {
                found = bos_list_entry(at, struct bos_task_rec, link);
                break;
            }
        }
    }
    if (!found) {
        kp_mutex_unlock(&tasks_lock);
        return -EINVAL;
    }
    /* The lock stays held while emitting, since bos_task_destroy must take it before it can free
       the record. */
    bos_proc_object_list_start(ctx);
    bos_proc_object_add_string(ctx, "workQueue", "%s", queues[found->queue].name);
    bos_proc_object_add_string(ctx, "name", "%s", found->name);
    bos_proc_object_add_number(ctx, "maxTime", "%d", found->max_time);
    /* A task that has not run yet shows 0 instead of dividing by zero; 45 ms over 10 runs shows 4. */
    bos_proc_object_add_number(ctx, "avgTime", "%d", found->run_count ? found->total_time / found->run_count : 0);
    bos_proc_object_add_number(ctx, "runCount", "%d", found->run_count);
    bos_proc_object_array_start(ctx, "cpu");
    for (int cpu = 0; cpu < BOS_TASK_CPUS; ++cpu) {
        bos_proc_object_list_start(ctx);
        bos_proc_object_add_number(ctx, "cpuRunCount", "%d", found->cpu_run_count[cpu]);
        bos_proc_object_list_end(ctx);
    }
    bos_proc_object_array_end(ctx);
    bos_proc_object_list_end(ctx);
    kp_mutex_unlock(&tasks_lock);
    return 0;
}

static void task_command(int index, const char* text, void* user_data)
{
    struct bos_list* at;
    (void)index;
    (void)text;   /* any write clears */
    (void)user_data;
    kp_mutex_lock(&tasks_lock);
    for (int queue = 0; queue < BOS_TASK_QUEUES; ++queue) {
        for (at = queues[queue].tasks.next; at != &queues[queue].tasks; at = at->next) {
            struct bos_task_rec* task = bos_list_entry(at, struct bos_task_rec, link);
            task->run_count = 0;
            task->max_time = 0;
            task->total_time = 0;
            kp_memset(task->cpu_run_count, 0, sizeof task->cpu_run_count);
        }
    }
    kp_mutex_unlock(&tasks_lock);
}

/* Also undoes a partly finished bos_task_init, skipping queues that were not made. The null wq
   makes a later bos_task_create give -ENODEV. */
static void destroy_queues(void)
{
    for (int i = 0; i < BOS_TASK_QUEUES; ++i) {
        if (queues[i].wq)
            kp_destroy_workqueue(queues[i].wq);
        queues[i].wq = NULL;
    }
}

int bos_task_init(void)
{
    for (int i = 0; i < BOS_TASK_QUEUES; ++i) {
        kp_snprintf(queues[i].name, sizeof queues[i].name, "cdi_wq_%s", queue_names[i]);
        bos_list_init(&queues[i].tasks);
        /* KP_WQ_MEM_RECLAIM lets the queue make progress when memory is short. */
        queues[i].wq = kp_alloc_workqueue(queues[i].name, KP_WQ_MEM_RECLAIM, 1);
        if (!queues[i].wq) {
            destroy_queues();
            return -ENOMEM;
        }
    }
    struct bos_proc_desc desc = {0};
    desc.name = "bos_task";
    desc.objects_fn = task_objects;
    desc.command_fn = task_command;
    desc.usage = "Usage: echo clear_stats > command\n";
    desc.columns = task_columns;
    desc.column_count = (int)KP_ARRAY_SIZE(task_columns);
    const int result = bos_proc_create(&desc, &task_proc);
    if (result != 0) {
        destroy_queues();
        return result;
    }
    return 0;
}

void bos_task_cleanup(void)
{
    /* Goes first, because its callbacks walk the lists emptied below. */
    bos_proc_destroy(task_proc);
    task_proc = NULL;
    /* Tasks their owners left: no run may start on a record freed here. */
    for (int i = 0; i < BOS_TASK_QUEUES; ++i) {
        /* Takes the head each time, as bos_task_destroy unlinks and frees it. The wq test comes
           first because a queue that was never set up has no valid list head. */
        while (queues[i].wq && !bos_list_empty(&queues[i].tasks)) {
            struct bos_task_rec* task = bos_list_entry(queues[i].tasks.next, struct bos_task_rec, link);
            kp_printk(KP_LOG_WARNING, "bos_task: %s still made at cleanup\n", task->name);
            bos_task_destroy(task);
        }
    }
    /* Last, since destroying a task still cancels work on its queue. */
    destroy_queues();
}
