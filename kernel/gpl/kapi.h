#ifndef TREMON_KAPI_H
#define TREMON_KAPI_H

/* The older kernel programming layer of the GPL module, for the outside
 * core module: the registry through which every CDI device node gets its
 * file operations (KDEV_), threads, timers, workers and semaphores (KOS_),
 * allocation (KMEM_), debugging output (KDEBUG_) and text entries below
 * /proc/manufacturer (kapi_proc_). KAPI_init and KAPI_exit start and stop
 * all of it. Results are 0 or a negative errno value unless said. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

int KAPI_init(void);
void KAPI_exit(void);

/* ---- device registry: major 17, minors 1 to 20 ---- */
#define KDEV_MAJOR 17
#define KDEV_SLOTS 20
int KDEV_init(void);   /* the failure when the major or the class cannot be had */
void KDEV_exit(void);
/* (17 << 16) | minor, or 0 when these operations are registered already,
 * no slot is free, the wait was interrupted or the node cannot be made. */
u32 KDEV_registerDevice(const struct kp_file_operations* fops, const char* name);
int KDEV_unregisterDevice(u32 handle);   /* 0, or -1 for an unknown handle */

/* ---- OS services ---- */
struct kos_semaphore;
struct kos_timer;
struct kos_thread;
struct kos_worker;

#define KOS_TIMER_PERIODIC 1

int KOS_init(void);
int KOS_exit(void);
void KOS_SleepFor(unsigned ms);   /* not interruptible */
void KOS_Delay(unsigned ms);      /* sleeps the whole time, through signals */

int KOS_Semaphore_Create_func(struct kos_semaphore** sem, const char* name);
int KOS_Semaphore_Destroy(struct kos_semaphore** sem);
int KOS_Semaphore_Take_func(struct kos_semaphore** sem, const char* tag);   /* -EAGAIN when interrupted */
int KOS_Semaphore_Give_func(struct kos_semaphore** sem, const char* tag);
#define KOS_Semaphore_Create(sem, name) KOS_Semaphore_Create_func((sem), (name))
#define KOS_Semaphore_Take(sem) KOS_Semaphore_Take_func((sem), __func__)
#define KOS_Semaphore_Give(sem) KOS_Semaphore_Give_func((sem), __func__)

int KOS_Timer_create(struct kos_timer** timer, void (*callback)(void* argument), void* argument);
int KOS_Timer_arm(struct kos_timer* timer, unsigned ms, int mode);
int KOS_Timer_cancel(struct kos_timer* timer);
int KOS_Timer_destroy(struct kos_timer** timer);   /* not from atomic context */

int KOS_Task_create(struct kos_thread** thread, int (*function)(void* argument), void* argument, const char* name);
int KOS_Task_destroy(struct kos_thread** thread);   /* asks it to stop and waits */
int KOS_Task_shouldExit(void);

int KOS_Worker_create(struct kos_worker** worker, void (*callback)(void* argument), void* argument,
                      const char* name);
int KOS_Worker_schedule(struct kos_worker* worker);
int KOS_Worker_scheduleDelayed(struct kos_worker* worker, unsigned ms);
int KOS_Worker_cancelDelayed(struct kos_worker* worker);   /* waits for a delayed run in progress */
int KOS_Worker_destroy(struct kos_worker** worker);

int KOS_Context_May_Sleep(void);

/* ---- memory ---- */
int KMEM_init(void);
int KMEM_exit(void);
void* KMEM_alloc(size_t size);   /* null for 0; never sleeps in atomic context */
void KMEM_free(void* p);

/* ---- debugging ---- */
int KDEBUG_init(void);
int KDEBUG_exit(void);
int KDEBUG_Register(void);
int KDEBUG_Deregister(void);
void KDEBUG_DumpBuffer(const void* buffer, unsigned length, int enable);

/* ---- entries below /proc/manufacturer ---- */
struct kapi_proc_entry;
typedef int (*kapi_proc_show_fn)(void* user_data, struct kp_seq_file* seq);
typedef int (*kapi_proc_write_fn)(void* user_data, const char* text);
/* path is relative to /proc/manufacturer; missing directories are made. */
struct kapi_proc_entry* kapi_proc_createEntry(const char* path, kapi_proc_show_fn show, kapi_proc_write_fn write,
                                              void* user_data);
void kapi_proc_destroyEntry(struct kapi_proc_entry* entry);
int kapi_proc_addData(struct kp_seq_file* seq, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
