#ifndef TREMON_CORE_H
#define TREMON_CORE_H

/* What the board module passes to the outside core module and relies on:
 * start-up hooks, the implementors of the CDI device classes, the board's
 * configuration, event objects, circular buffers, user copies and threads.
 * On this machine outside/kernel plays the core: it starts the GPL
 * module's families, keeps what the board hands it, and serves each class's
 * device nodes by routing their calls to the class's operation table.
 *
 * The layouts of the operation tables and configuration records belong to
 * the board module's classes; the core keeps them as they are given. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

struct cdi_platform_settings;   /* the chip vendor's record, filled by phase A */

struct cdi_oem_hooks {
    int (*init_a)(struct cdi_platform_settings* settings);   /* before the chip platform comes up */
    int (*init_b)(void);                                     /* after it */
    void (*cleanup_a)(void);
    void (*cleanup_b)(void);
};

int cdi_module_register_oem_init_callback(const struct cdi_oem_hooks* hooks);
/* Phase A, the chip platform, phase B; the first failure. */
int cdi_module_init(void);
void cdi_module_cleanup(void);

/* ---- implementors ---- */
enum cdi_class {
    CDI_CLASS_FPINDICATOR,
    CDI_CLASS_TEMPERATURESENSOR,
    CDI_CLASS_DACDETECT,
    CDI_CLASS_KEYPAD,
    CDI_CLASS_NVRAM,
    CDI_CLASS_POWER,
    CDI_CLASS_CPU_RESET,
    CDI_CLASS_SELFTEST,
    CDI_CLASS_RF4CE_CONTROL,
    CDI_CLASS_RF4CE_KEYS,
    CDI_CLASS_COUNT
};

int fpindicator_implementor_set(const void* ops);
int temperaturesensor_implementor_set(const void* ops);
int dacdetect_implementor_set(const void* ops);
int keypad_implementor_set(const void* ops);
int nvram_implementor_set(const void* ops);
int power_implementor_set(const void* ops);
int cpu_reset_implementor_set(const void* ops);
int selftest_implementor_set(const void* ops);
int rf4ce_implementor_set(const void* control_ops, const void* key_ops);
const void* tremon_core_implementor(enum cdi_class cls);   /* null when none was set */

/* How a class's device nodes reach its operation table: the node's calls
 * with the table and the node's unit. The core keeps file->private_data
 * for itself. */
struct tremon_node_router {
    const char* node;   /* below /dev; with units > 1 a "%u" for the unit ("vaz/nvram%u") */
    unsigned units;
    int (*open)(const void* table, unsigned unit, struct kp_file* file);
    int (*release)(const void* table, unsigned unit, struct kp_file* file);
    kp_ssize_t (*read)(const void* table, unsigned unit, struct kp_file* file, char __user* buf, size_t count,
                       kp_loff_t* pos);
    kp_ssize_t (*write)(const void* table, unsigned unit, struct kp_file* file, const char __user* buf,
                        size_t count, kp_loff_t* pos);
    long (*ioctl)(const void* table, unsigned unit, struct kp_file* file, unsigned cmd, unsigned long arg);
    unsigned (*poll)(const void* table, unsigned unit, struct kp_file* file, struct kp_poll_table* wait);
    kp_loff_t (*llseek)(const void* table, unsigned unit, struct kp_file* file, kp_loff_t offset, int whence);
};
/* The class's nodes exist while it has both an implementor and a router. */
int tremon_core_route(enum cdi_class cls, const struct tremon_node_router* router);

/* The routers of the board's classes (tremon_routes.c), installed at load:
 * "vaz/fpindicator", "vaz/userinputfp", "vaz/nvram%u" (two units),
 * "vaz/temperaturesensors", "vaz/power". */
void tremon_core_install_routes(void);

/* DAC detection: the core listens once the board's start-up is done; the
 * events it was sent since, oldest first (at most max; the count). */
int tremon_core_dac_events(u32* events, int max);
void tremon_core_clear_dac_events(void);

/* ---- board configuration, copied ---- */
#define CDI_VERSION_TEXT_MAX 256
int platform_cdi_set_version_config(const char* text);
int platform_cdi_set_remote_config(unsigned unit, const void* config, size_t size);
int platform_cdi_set_frontpanel_input_config(unsigned unit, const void* config, size_t size);
int platform_cdi_set_reset_control_config(const void* config, size_t size);
const char* tremon_core_version_text(void);

/* ---- event objects ---- */
struct cdi_events;
struct cdi_events* cdi_events_new(void);
void cdi_events_delete(struct cdi_events* events);

/* ---- circular byte buffers: one writer and one reader at a time; the
 * writer may run in timer context ---- */
struct bos_cbuf;
struct bos_cbuf* bos_cbuf_create(const char* name, u32 size, int flags);   /* flags 0 */
u32 bos_cbuf_write(struct bos_cbuf* buffer, const void* data, u32 length);   /* bytes stored */
u32 bos_cbuf_read(struct bos_cbuf* buffer, void* out, u32 length);           /* bytes taken */
/* Bytes taken, or -EFAULT (nothing taken) when the caller's memory cannot
 * be reached. */
int bos_cbuf_read_to_user(struct bos_cbuf* buffer, void __user* out, u32 length);
u32 bos_cbuf_get_used_bytes(struct bos_cbuf* buffer);
void bos_cbuf_flush(struct bos_cbuf* buffer);
void bos_cbuf_destroy(struct bos_cbuf* buffer);

/* ---- user copies: 0, or non-zero when the caller's memory cannot be reached ---- */
unsigned long bos_copy_from_user(void* destination, const void __user* source, unsigned long length);
unsigned long bos_copy_to_user(void __user* destination, const void* source, unsigned long length);

/* ---- threads ---- */
struct bos_thread;
int bos_thread_create(struct bos_thread** thread, int (*function)(void* argument), void* argument,
                      const char* name);   /* made, not started */
int bos_thread_start(struct bos_thread* thread);
int bos_thread_stop(struct bos_thread* thread);   /* asks it to stop and waits for its end */
void bos_thread_destroy(struct bos_thread* thread);
int bos_thread_should_stop(void);

/* ---- the core module itself, for the host ---- */
/* The core's load: the kernel API layer, then the families of the GPL
 * module in their order (/proc first), then the flash layer. */
int tremon_core_load(int boot_sector_count);
void tremon_core_unload(void);

#ifdef __cplusplus
}
#endif

#endif
