#ifndef TREMON_BOS_PROC_H
#define TREMON_BOS_PROC_H

/* Named objects under /proc/tremon/cdi/<name>: "status" (text), "command"
 * (a text command channel with a usage text) and "json", optionally again
 * in numbered sub-directories, one per instance. The owner's callbacks emit
 * members and arrays; what they emit becomes a plain listing, an aligned
 * table or a JSON document depending on the file read. Every read makes
 * the output anew and hands back the part at the file position, so reads
 * of any size piece together to one read's text.
 *
 * OEM files are single files at any path below /proc whose reads and
 * writes go straight to their owner.
 *
 * Callbacks run in the reading or writing process, concurrently with the
 * owner's other work: they take the owner's own locks. */

#include "kprim.h"

#ifdef __cplusplus
extern "C" {
#endif

struct bos_proc_ctx;
struct bos_proc_obj;

struct bos_proc_column {
    const char* name;   /* columns of one name that follow each other share a header */
    int width;          /* characters */
};

/* index is -1 for the object's own files, n for those of instance n. */
typedef void (*bos_proc_status_fn)(struct bos_proc_ctx* ctx, int index, void* user_data);
typedef void (*bos_proc_command_fn)(int index, const char* text, void* user_data);
/* 0 when it emitted the object with that index, non-zero when there is none. */
typedef int (*bos_proc_objects_fn)(struct bos_proc_ctx* ctx, int index, void* user_data);

struct bos_proc_desc {
    const char* name;                 /* at most 39 characters are kept */
    bos_proc_status_fn status_fn;     /* may be null */
    bos_proc_command_fn command_fn;   /* may be null */
    const char* usage;                /* what reads of "command" give */
    bos_proc_objects_fn objects_fn;   /* may be null */
    const struct bos_proc_column* columns;   /* kept, not copied: a static table */
    int column_count;
    int instance_count;
    void* user_data;
};

struct bos_proc_oem_desc {
    const char* path;   /* absolute, below /proc; ending in "/" makes only directories */
    void (*read_fn)(struct bos_proc_ctx* ctx, void* user_data);
    void (*write_fn)(const char* text, void* user_data);
    void* user_data;
};

int bos_proc_init(void);
void bos_proc_cleanup(void);
/* 0, -ENOMEM, or -EINVAL for a table wider than one 254-character line. */
int bos_proc_create(const struct bos_proc_desc* desc, struct bos_proc_obj** handle);
void bos_proc_destroy(struct bos_proc_obj* handle);
int bos_proc_oem_create(const struct bos_proc_oem_desc* desc, struct bos_proc_obj** handle);
void bos_proc_oem_destroy(struct bos_proc_obj* handle);

/* Emitters, for the callbacks. Text pieces must stay below 255 bytes: a
 * longer one fails the read. */
void bos_proc_printf(struct bos_proc_ctx* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void bos_proc_oem_printf(struct bos_proc_ctx* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void bos_proc_object_list_start(struct bos_proc_ctx* ctx);
void bos_proc_object_list_end(struct bos_proc_ctx* ctx);
void bos_proc_object_array_start(struct bos_proc_ctx* ctx, const char* name);
void bos_proc_object_array_end(struct bos_proc_ctx* ctx);
void bos_proc_object_add_string(struct bos_proc_ctx* ctx, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void bos_proc_object_add_number(struct bos_proc_ctx* ctx, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void bos_proc_object_add_boolean(struct bos_proc_ctx* ctx, const char* name, int flag);

#ifdef __cplusplus
}
#endif

#endif
