#ifndef KPRIM_H
#define KPRIM_H

/* The kernel services the box's kernel modules are written against, and
 * nothing more: allocation, strings and the log, locks, waits, threads,
 * work queues, timers, the clock, /proc files, user copies, character
 * devices and MTD flash.
 *
 * The modules include this header and no header of a kernel. On the target
 * each call is a thin cover over the kernel's own (kp_mutex over struct
 * mutex, kp_proc_create_data over proc_create_data, ...); on a development
 * machine outside/kernel carries them in user space, on the foundation's
 * clock, so that a test can step every timer and time-out.
 *
 * Results follow the kernel: 0 or a negative errno value unless a call says
 * otherwise. A zero-filled object of every type below is ready for use (as a
 * kzalloc'd record is), except where an init call is named. */

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef long kp_ssize_t;
typedef long long kp_loff_t;

/* Marks memory of the calling process: reached only through the copies. */
#define __user

#ifndef EPERM
#define EPERM 1
#endif
#ifndef ENOENT
#define ENOENT 2
#endif
#ifndef EINTR
#define EINTR 4
#endif
#ifndef EIO
#define EIO 5
#endif
#ifndef ENXIO
#define ENXIO 6
#endif
#ifndef EAGAIN
#define EAGAIN 11
#endif
#ifndef ENOMEM
#define ENOMEM 12
#endif
#ifndef EFAULT
#define EFAULT 14
#endif
#ifndef EBUSY
#define EBUSY 16
#endif
#ifndef EEXIST
#define EEXIST 17
#endif
#ifndef ENODEV
#define ENODEV 19
#endif
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ENOTTY
#define ENOTTY 25
#endif
#ifndef ENOSPC
#define ENOSPC 28
#endif
#ifndef ESPIPE
#define ESPIPE 29
#endif
#ifndef EROFS
#define EROFS 30
#endif
#ifndef ERANGE
#define ERANGE 34
#endif
#ifndef EOVERFLOW
#define EOVERFLOW 75
#endif
#ifndef EOPNOTSUPP
#define EOPNOTSUPP 95
#endif
#ifndef ETIMEDOUT
#define ETIMEDOUT 110
#endif

#define KP_NR_CPUS 4
#define KP_PAGE_SIZE 4096u
#define KP_TASK_COMM_LEN 16

#define kp_container_of(ptr, type, member) ((type*)((char*)(ptr)-offsetof(type, member)))
#define KP_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/* ---- Allocation ---------------------------------------------------------
 * KP_SLEEP may wait for memory; KP_ATOMIC never sleeps (interrupt and timer
 * context, under a spin lock). */
#define KP_SLEEP 0
#define KP_ATOMIC 1
void* kp_alloc(size_t size, int mode);
void* kp_zalloc(size_t size, int mode);
void kp_free(const void* p);   /* null is ignored */

/* ---- Memory and strings: the kernel's own ------------------------------- */
void* kp_memset(void* s, int c, size_t n);
void* kp_memcpy(void* dst, const void* src, size_t n);
int kp_memcmp(const void* a, const void* b, size_t n);
size_t kp_strlen(const char* s);
size_t kp_strnlen(const char* s, size_t max);
int kp_strcmp(const char* a, const char* b);
int kp_strncmp(const char* a, const char* b, size_t n);
char* kp_strncpy(char* dst, const char* src, size_t n);
size_t kp_strlcpy(char* dst, const char* src, size_t size);   /* always terminated when size > 0 */
char* kp_strsep(char** s, const char* delimiters);
int kp_vsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int kp_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
/* Whole-text conversions: 0, -EINVAL (not a number) or -ERANGE. */
int kp_kstrtol(const char* s, unsigned base, long* result);
int kp_kstrtoull(const char* s, unsigned base, unsigned long long* result);

/* ---- The kernel log -----------------------------------------------------
 * Each call with a level starts a new line; KP_LOG_CONT goes on with the
 * line the last call left open. */
#define KP_LOG_ERR 3
#define KP_LOG_WARNING 4
#define KP_LOG_NOTICE 5
#define KP_LOG_INFO 6
#define KP_LOG_DEBUG 7
#define KP_LOG_CONT 8
void kp_printk(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void kp_vprintk(int level, const char* fmt, va_list args);

/* ---- The calling task ---------------------------------------------------
 * Every thread that calls in is a task with a name (at most 15 characters)
 * and an id. */
const char* kp_current_comm(void);
int kp_current_pid(void);
bool kp_signal_pending(void);        /* an interruptible sleep would end now */
int kp_smp_processor_id(void);       /* 0 .. KP_NR_CPUS - 1 */
bool kp_in_atomic(void);             /* timer context or a spin lock held */
bool kp_irqs_disabled(void);         /* inside kp_spin_lock_irqsave */

/* ---- The clock ---------------------------------------------------------- */
#define KP_HZ 1000
u64 kp_ktime_get_us(void);           /* monotonic */
unsigned long kp_jiffies(void);
unsigned long kp_msecs_to_jiffies(unsigned ms);

/* ---- Locks -------------------------------------------------------------- */
struct kp_waiter;
/* Tasks sleeping for something; woken by kp_wake_up. */
struct kp_waitq {
    struct kp_waiter* first;
    struct kp_waiter* last;
};

/* A sleeping lock. Held by one task; never taken in atomic context. */
struct kp_mutex {
    const void* owner;
    struct kp_waitq waiters;
};
void kp_mutex_lock(struct kp_mutex* m);
int kp_mutex_lock_interruptible(struct kp_mutex* m);   /* 0 or -EINTR */
void kp_mutex_unlock(struct kp_mutex* m);
bool kp_mutex_is_locked(struct kp_mutex* m);

/* A counting semaphore; kp_sema_init sets the count. */
struct kp_semaphore {
    int count;
    struct kp_waitq waiters;
};
void kp_sema_init(struct kp_semaphore* s, int count);
void kp_down(struct kp_semaphore* s);
int kp_down_interruptible(struct kp_semaphore* s);   /* 0 or -EINTR */
void kp_up(struct kp_semaphore* s);

/* A spin lock: held briefly, never across a sleep. The irqsave form also
 * keeps interrupts (timer callbacks) off the holder's processor. */
struct kp_spinlock {
    union {
        unsigned char bytes[48];
        long long align;
    } impl;
};
void kp_spin_lock(struct kp_spinlock* l);
void kp_spin_unlock(struct kp_spinlock* l);
unsigned long kp_spin_lock_irqsave(struct kp_spinlock* l);
void kp_spin_unlock_irqrestore(struct kp_spinlock* l, unsigned long flags);

/* ---- Waits --------------------------------------------------------------
 * Sleeps until cond(arg) holds. cond runs with the scheduler's lock held,
 * so it must only look (or test and clear under a spin lock), never sleep.
 * timeout_ms < 0 waits without limit. Results: 1 when the condition held,
 * 0 on time-out, -EINTR when a signal ended an interruptible wait. */
#define KP_WAIT_INTERRUPTIBLE 1
long kp_wait_event(struct kp_waitq* q, bool (*cond)(void* arg), void* arg, long timeout_ms, int flags);
void kp_wake_up(struct kp_waitq* q);   /* every sleeper looks again */

void kp_msleep(unsigned ms);                           /* not interruptible */
void kp_mdelay(unsigned ms);                           /* a busy wait in real time; allowed in atomic context */
unsigned long kp_msleep_interruptible(unsigned ms);    /* milliseconds left when a signal came */

/* ---- Kernel threads ----------------------------------------------------- */
struct kp_task;
/* Starts fn(arg) in a new task named after name (cut to 15 characters).
 * Null when the thread cannot be made. */
struct kp_task* kp_kthread_run(int (*fn)(void* arg), void* arg, const char* name);
/* Asks the task to stop, wakes it and waits for fn's end; fn's result. */
int kp_kthread_stop(struct kp_task* task);
bool kp_kthread_should_stop(void);
const char* kp_task_comm(const struct kp_task* task);
int kp_task_pid(const struct kp_task* task);

/* ---- Work queues -------------------------------------------------------- */
struct kp_workqueue;
struct kp_work;
typedef void (*kp_work_fn)(struct kp_work* work);
/* A work item. Pending from queueing until its function starts. */
struct kp_work {
    kp_work_fn fn;
    struct kp_workqueue* wq;   /* where it was last queued */
    void* pending;             /* the queued run, while pending */
};
struct kp_delayed_work {
    struct kp_work work;
};
#define KP_WQ_MEM_RECLAIM 1
#define KP_WQ_ORDERED 2      /* one item at a time, in queueing order */
struct kp_workqueue* kp_alloc_workqueue(const char* name, int flags, int max_active);
void kp_destroy_workqueue(struct kp_workqueue* wq);   /* runs what is queued first */
void kp_flush_workqueue(struct kp_workqueue* wq);
void kp_init_work(struct kp_work* work, kp_work_fn fn);
void kp_init_delayed_work(struct kp_delayed_work* work, kp_work_fn fn);
/* False when the item was already pending. */
bool kp_queue_work(struct kp_workqueue* wq, struct kp_work* work);
bool kp_queue_delayed_work(struct kp_workqueue* wq, struct kp_delayed_work* work, unsigned delay_ms);
bool kp_delayed_work_pending(struct kp_delayed_work* work);
/* True when a pending run was taken back. The sync forms also wait for a
 * run in progress (never call them from the item itself). */
bool kp_cancel_work_sync(struct kp_work* work);
bool kp_cancel_delayed_work(struct kp_delayed_work* work);
bool kp_cancel_delayed_work_sync(struct kp_delayed_work* work);
struct kp_delayed_work* kp_to_delayed_work(struct kp_work* work);

/* ---- Timers -------------------------------------------------------------
 * The callback runs in timer context: kp_in_atomic() is true there. */
struct kp_timer {
    void (*fn)(unsigned long data);
    unsigned long data;
    void* pending;   /* the armed expiry, while pending */
};
void kp_setup_timer(struct kp_timer* t, void (*fn)(unsigned long), unsigned long data);
int kp_mod_timer(struct kp_timer* t, unsigned delay_ms);   /* 1 when it was pending */
int kp_del_timer(struct kp_timer* t);                      /* 1 when it was pending */
int kp_del_timer_sync(struct kp_timer* t);                 /* also waits for a running callback */

/* ---- Files (/proc entries and character devices) ------------------------ */
struct kp_inode;
struct kp_file;
struct kp_poll_table;
struct kp_proc_entry;

#define KP_FMODE_READ 0x1u
#define KP_FMODE_WRITE 0x2u
#define KP_FMODE_PREAD 0x8u    /* positioned reads allowed */
#define KP_FMODE_PWRITE 0x10u  /* positioned writes allowed */

#define KP_SEEK_SET 0
#define KP_SEEK_CUR 1
#define KP_SEEK_END 2

#define KP_POLLIN 0x0001u
#define KP_POLLPRI 0x0002u
#define KP_POLLOUT 0x0004u
#define KP_POLLERR 0x0008u
#define KP_POLLRDNORM 0x0040u

struct kp_file_operations {
    int (*open)(struct kp_inode* inode, struct kp_file* file);
    int (*release)(struct kp_inode* inode, struct kp_file* file);
    kp_ssize_t (*read)(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos);
    kp_ssize_t (*write)(struct kp_file* file, const char __user* buf, size_t count, kp_loff_t* pos);
    kp_loff_t (*llseek)(struct kp_file* file, kp_loff_t offset, int whence);
    unsigned (*poll)(struct kp_file* file, struct kp_poll_table* table);
    long (*unlocked_ioctl)(struct kp_file* file, unsigned cmd, unsigned long arg);
};

struct kp_file {
    const struct kp_file_operations* f_op;   /* an open may hand the file to other operations */
    unsigned f_mode;
    kp_loff_t f_pos;
    void* private_data;
    struct kp_inode* inode;
};

unsigned kp_imajor(const struct kp_inode* inode);
unsigned kp_iminor(const struct kp_inode* inode);
/* The data given when the /proc entry was made. */
void* kp_pde_data(const struct kp_inode* inode);
/* Registers q with the poll call in progress (table null: nothing). */
void kp_poll_wait(struct kp_file* file, struct kp_waitq* q, struct kp_poll_table* table);

/* ---- /proc -------------------------------------------------------------- *
 * parent null means /proc itself. Creation gives null when the name is
 * taken or not a plain name. */
struct kp_proc_entry* kp_proc_mkdir(const char* name, struct kp_proc_entry* parent);
struct kp_proc_entry* kp_proc_create_data(const char* name, unsigned mode, struct kp_proc_entry* parent,
                                          const struct kp_file_operations* fops, void* data);
/* An existing entry by name, or null. */
struct kp_proc_entry* kp_proc_lookup(const char* name, struct kp_proc_entry* parent);
/* Removes one entry; a directory only once it is empty. Waits for calls in
 * progress on the entry and ends the files still open on it. */
void kp_proc_remove(struct kp_proc_entry* entry);

/* Output of a show callback, regenerated whole at each read. A show that
 * finds count == size ran out of room and is run again with a larger
 * buffer. */
struct kp_seq_file {
    char* buf;
    size_t size;
    size_t count;
    void* private_data;
};
int kp_single_open(struct kp_file* file, int (*show)(struct kp_seq_file* seq, void* v), void* data);
int kp_single_release(struct kp_inode* inode, struct kp_file* file);
kp_ssize_t kp_seq_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos);
kp_loff_t kp_seq_lseek(struct kp_file* file, kp_loff_t offset, int whence);

/* ---- User copies: bytes left uncopied, 0 on success ---------------------- */
unsigned long kp_copy_to_user(void __user* to, const void* from, unsigned long n);
unsigned long kp_copy_from_user(void* to, const void __user* from, unsigned long n);

/* ---- Character devices ---------------------------------------------------- */
struct kp_class;
struct kp_device;
int kp_register_chrdev(unsigned major, const char* name, const struct kp_file_operations* fops);
void kp_unregister_chrdev(unsigned major, const char* name);
/* Null when a class of that name exists or it cannot be made. */
struct kp_class* kp_class_create(const char* name);
void kp_class_destroy(struct kp_class* cls);
/* The node /dev/<name> for (major, minor); null when it cannot be made. */
struct kp_device* kp_device_create(struct kp_class* cls, unsigned major, unsigned minor, const char* name);
void kp_device_destroy(struct kp_class* cls, unsigned major, unsigned minor);

/* ---- MTD flash ------------------------------------------------------------ */
#define KP_MTD_NORFLASH 3
#define KP_MTD_NANDFLASH 4

#define KP_MTD_ERASE_DONE 0x08
#define KP_MTD_ERASE_FAILED 0x10

/* Operations a device may lack. */
#define KP_MTD_HAS_LOCK 0x1u
#define KP_MTD_HAS_UNLOCK 0x2u
#define KP_MTD_HAS_IS_LOCKED 0x4u
#define KP_MTD_HAS_USER_PROT 0x8u      /* user protection registers, info and lock */

struct kp_mtd_info {
    int index;
    unsigned char type;
    u64 size;
    u32 erasesize;
    u32 writesize;
    const char* name;
    unsigned ops;
    bool has_cfi;    /* the chip answered a CFI probe */
    u16 cfi_mfr;
    u16 cfi_id;
    void* impl;
};

struct kp_erase_info {
    struct kp_mtd_info* mtd;
    u64 addr;
    u64 len;
    u64 fail_addr;
    void (*callback)(struct kp_erase_info* self);   /* when the erase has ended, well or not */
    unsigned long priv;
    unsigned char state;
};

/* One user-protection entry as the chip reports it. */
struct kp_otp_info {
    u32 start;
    u32 length;
    u32 locked;
};

/* A reference on MTD device num, or null when there is none. */
struct kp_mtd_info* kp_get_mtd_device(int num);
void kp_put_mtd_device(struct kp_mtd_info* mtd);
int kp_mtd_read(struct kp_mtd_info* mtd, u64 from, size_t len, size_t* retlen, u8* buf);
int kp_mtd_write(struct kp_mtd_info* mtd, u64 to, size_t len, size_t* retlen, const u8* buf);
int kp_mtd_erase(struct kp_mtd_info* mtd, struct kp_erase_info* instr);
int kp_mtd_lock(struct kp_mtd_info* mtd, u64 ofs, u64 len);
int kp_mtd_unlock(struct kp_mtd_info* mtd, u64 ofs, u64 len);
int kp_mtd_is_locked(struct kp_mtd_info* mtd, u64 ofs, u64 len);
int kp_mtd_read_user_prot_reg(struct kp_mtd_info* mtd, u64 from, size_t len, size_t* retlen, u8* buf);
int kp_mtd_write_user_prot_reg(struct kp_mtd_info* mtd, u64 to, size_t len, size_t* retlen, const u8* buf);
int kp_mtd_lock_user_prot_reg(struct kp_mtd_info* mtd, u64 from, size_t len);
/* Fills up to len bytes of entries; *retlen says how many bytes. */
int kp_mtd_get_user_prot_info(struct kp_mtd_info* mtd, size_t len, size_t* retlen, struct kp_otp_info* buf);

/* Devices are announced through add for every device present at
 * registration and every one that comes later. */
struct kp_mtd_notifier {
    void (*add)(struct kp_mtd_info* mtd);
    void (*remove)(struct kp_mtd_info* mtd);
    void* impl;
};
void kp_register_mtd_user(struct kp_mtd_notifier* n);
int kp_unregister_mtd_user(struct kp_mtd_notifier* n);

/* ---- Kernel sockets: raw ICMP over IPv4 ---------------------------------- */
struct kp_socket;
/* 0 and the socket, or the failure (-EPERM without the right to raw sockets). */
int kp_sock_create_icmp(struct kp_socket** sock);
void kp_sock_release(struct kp_socket* sock);
/* Sends an ICMP message (header and payload) to an IPv4 address (host
 * order); the bytes taken or a negative errno value. Never waits. */
int kp_sock_send_icmp(struct kp_socket* sock, const void* message, size_t length, u32 address);
/* One datagram, IP header first; -EAGAIN when none is waiting. */
int kp_sock_recv_nowait(struct kp_socket* sock, void* buffer, size_t length);

#ifdef __cplusplus
}
#endif

#endif
