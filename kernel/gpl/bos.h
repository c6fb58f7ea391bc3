#ifndef TREMON_BOS_H
#define TREMON_BOS_H

/* The operating-system layer that the GPL module exports to the other
 * kernel modules: events, tagged mutexes, tasks on the shared work queues,
 * a millisecond clock and string helpers. The /proc objects (bos_proc.h)
 * and flash access (bos_mtd.h) belong to the same family.
 *
 * The outside core module starts and stops each part with its init and
 * cleanup call; bos_proc_init comes first, as the mutex, task, time and
 * MTD parts publish /proc objects. Results are 0 or a negative errno value
 * unless a call says otherwise. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bos_proc_ctx;

/* ---- strings: the kernel's operations of the same names ---- */
size_t bos_string_strlen(const char* s);
size_t bos_string_strnlen(const char* s, size_t max);
int bos_string_strcmp(const char* a, const char* b);
int bos_string_strncmp(const char* a, const char* b, size_t n);
char* bos_string_strncpy(char* dst, const char* src, size_t n);
char* bos_string_strsep(char** s, const char* delimiters);
int bos_string_vsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int bos_string_strtol(const char* text, unsigned base, long* result);                  /* 0, -EINVAL, -ERANGE */
int bos_string_strtoull(const char* text, unsigned base, unsigned long long* result);  /* 0, -EINVAL, -ERANGE */

/* ---- time: the monotonic clock in seconds and milliseconds ---- */
struct bos_time_val {
    u32 seconds;
    u32 milliseconds;   /* 0 .. 999 */
};
int bos_time_init(void);
void bos_time_cleanup(void);
void bos_time_get(struct bos_time_val* t);
int bos_time_diff(const struct bos_time_val* a, const struct bos_time_val* b);   /* a - b in ms */
/* A negative amount goes back, to {0, 0} at the least. */
void bos_time_add(struct bos_time_val* t, int ms);
int bos_time_after(const struct bos_time_val* t, int ms);   /* more than ms passed since t */
/* "hh:mm:ss.mmm", hours not wrapped at 24; the length vsnprintf gives. */
int bos_time_snprintf(const struct bos_time_val* t, char* buffer, size_t size);

/* ---- events: a flag that each set raises for one wait ---- */
struct bos_event_rec;
/* The pair a poll call hands its driver. */
struct bos_poll_ref {
    struct kp_file* file;
    struct kp_poll_table* table;
};
int bos_event_init(void);
void bos_event_cleanup(void);   /* frees every event still made */
int bos_event_create(struct bos_event_rec** event);
void bos_event_destroy(struct bos_event_rec* event);
void bos_event_set(struct bos_event_rec* event);   /* also from timer context */
void bos_event_reset(struct bos_event_rec* event);
/* timeout -1 waits without limit, 0 or less only looks. 0 when the flag
 * was seen (and it is cleared), -ETIMEDOUT, -EINTR, -EINVAL. */
int bos_event_wait(struct bos_event_rec* event, int timeout_ms);
int bos_event_poll_wait(struct bos_event_rec* event, const struct bos_poll_ref* poll_ref);

/* ---- mutexes that remember who holds them and who waits ---- */
struct bos_mutex_rec;
int bos_mutex_init(void);
void bos_mutex_cleanup(void);
struct bos_mutex_rec* bos_mutex_new(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void bos_mutex_delete(struct bos_mutex_rec* mutex);   /* refused while held */
int bos_mutex_acquire_tagged(struct bos_mutex_rec* mutex, const char* file, int line);   /* -EINTR */
void bos_mutex_release_tagged(struct bos_mutex_rec* mutex, const char* file, int line);
void bos_mutex_show_info(struct bos_mutex_rec* mutex, struct bos_proc_ctx* ctx);
#define bos_mutex_acquire(m) bos_mutex_acquire_tagged((m), __FILE__, __LINE__)
#define bos_mutex_release(m) bos_mutex_release_tagged((m), __FILE__, __LINE__)

/* ---- tasks: functions run on the five "cdi_wq_*" work queues ---- */
#define BOS_TASK_QUEUE_LOW 0
#define BOS_TASK_QUEUE_MEDIUM 1
#define BOS_TASK_QUEUE_HIGH 2
#define BOS_TASK_QUEUE_NVRAM 3
#define BOS_TASK_QUEUE_XMP2 4
#define BOS_TASK_QUEUES 5
#define BOS_TASK_CPUS 4

struct bos_task_desc {
    const char* name;
    int queue;
    void (*function)(void* argument);
    void* argument;
};
struct bos_task_rec;
int bos_task_init(void);
void bos_task_cleanup(void);
int bos_task_create(const struct bos_task_desc* desc, struct bos_task_rec** task);
/* Takes back a pending run and waits for one in progress, so the function
 * never runs on a freed record. Not from the task's own function. */
void bos_task_destroy(struct bos_task_rec* task);
/* 0 when queued or delay 0 (a pending run stays the only one), -EBUSY when
 * pending and delay not 0. */
int bos_task_schedule(struct bos_task_rec* task, int delay_ms);
int bos_task_cancel(struct bos_task_rec* task);   /* 0 taken back, -EBUSY none pending */

#ifdef __cplusplus
}
#endif

#endif
