/*
 * Serves text, table and JSON views of driver objects as files under /proc, and makes OEM files at
 * paths the caller names. Each open gets its own bos_proc_ctx; each read resets it, runs the
 * object's callbacks from the start, and lets emit keep only the pieces that belong at the file
 * position. ctx->mode decides how the bos_proc_object calls lay out their members, so one
 * objects_fn feeds table, detail view and JSON. bos_proc_init makes the parent directories, so it
 * comes before bos_proc_create. lists_lock guards the object, file and directory lists.
 */
#include "bos_proc.h"

#include "bos_util.h"

#define PROC_NAME_LEN 40
#define PROC_LINE_LEN 256
#define PROC_PIECE_LIMIT 255   /* a piece this long may have been cut: it fails the read */
/* Values in the detail and JSON views are formatted into a buffer of this size and so cut to 63
   characters. Table values use a longer buffer and are cut to the width of their column. */
#define PROC_VALUE_LEN 64
#define PROC_LEVELS 3
#define PROC_FILL_COLUMNS 32   /* columns beyond these never take a value */
#define PROC_PATH_MAX 4096

enum proc_mode { MODE_DETAIL = 0, MODE_TABLE = 1, MODE_JSON = 2 };
enum proc_file { FILE_STATUS, FILE_COMMAND, FILE_JSON };

/* The private data of each file: which object and which of its files. */
struct proc_entry_rec {
    struct bos_list link;   /* in entry_list */
    struct kp_proc_entry* entry;
    struct bos_proc_obj* obj;
    /* -1 for the files of the object itself, 0 and up for those of one instance. */
    int index;
    int kind;
};

/* A directory on an OEM path, shared by every path through it. */
struct proc_node {
    struct bos_list link;   /* in node_list */
    char name[PROC_NAME_LEN];
    int name_len;
    struct proc_node* parent;   /* null at /proc */
    struct kp_proc_entry* dir;
    int refs;
    int borrowed;   /* made by someone else: never removed here */
};

struct bos_proc_obj {
    struct bos_list link;   /* in object_list */
    char name[PROC_NAME_LEN];
    struct kp_proc_entry* dir;
    struct kp_proc_entry* status;
    struct kp_proc_entry* command;
    struct kp_proc_entry* json;
    bos_proc_status_fn status_fn;
    bos_proc_command_fn command_fn;
    bos_proc_objects_fn objects_fn;
    int instance_count;
    struct kp_proc_entry** inst_dirs;
    struct kp_proc_entry** inst_status;
    struct kp_proc_entry** inst_command;
    struct kp_proc_entry** inst_json;
    const char* usage;
    void* user_data;
    int column_count;
    /* Kept by pointer, not copied: the column array and its names must outlive the object, because
       table_add reads them while a table is being made. */
    const struct bos_proc_column* columns;
    int line_length;
    char separator[PROC_LINE_LEN];
    char header[PROC_LINE_LEN];
    char blank[PROC_LINE_LEN];
    /* OEM files */
    int oem;
    struct proc_node* parent_node;
    void (*read_fn)(struct bos_proc_ctx* ctx, void* user_data);
    void (*write_fn)(const char* text, void* user_data);
    /* The tail of the allocation, sized by bos_proc_create for the usage text, so that object and
       text are freed together. */
    char usage_copy[];
};

struct proc_level {
    int completed;   /* objects ended on this level */
    int items;       /* members of the current object */
    char name[PROC_NAME_LEN];
};

struct bos_proc_ctx {
    struct bos_proc_obj* obj;
    int index;
    int kind;
    char* page;
    size_t read_size;
    kp_loff_t start;
    int overflow;
    int failed;   /* a piece too long: the read fails */
    size_t generated;
    size_t stored;
    int mode;
    char line[PROC_LINE_LEN];
    /* One bit for each column that has a value in the current row, which is why at most 32 columns
       can be filled. */
    u32 filled;
    int wrapped;
    int depth;
    struct proc_level levels[PROC_LEVELS];
    struct proc_level* level;
    char value[PROC_VALUE_LEN];
};

static struct kp_proc_entry* tremon_dir;
static struct kp_proc_entry* cdi_dir;
/* Objects, files and OEM directories are made and removed from their
 * owners' start and stop paths; the lists take a lock of their own. */
static struct kp_mutex lists_lock;
static struct bos_list object_list = {&object_list, &object_list};
static struct bos_list entry_list = {&entry_list, &entry_list};
static struct bos_list node_list = {&node_list, &node_list};

/* ---- output ---- */

static void emit(struct bos_proc_ctx* ctx, const char* text, size_t len)
{
    /* Takes a piece whole or not at all, so a read ends on a piece boundary and the next one
       resumes there. With three pieces of 100 bytes and a read of 250, the first two are stored
       and the third sets overflow; the next read starts at 200, skips two pieces and stores the
       third. Both flags hold for the rest of the read: once a piece is turned away, a shorter one
       after it must not slip into its place. */
    if (ctx->failed || ctx->overflow || len == 0)
        return;
    if (len >= PROC_PIECE_LIMIT) {
        /* Dropping it would hand the reader a document with a hole. */
        ctx->failed = 1;
        return;
    }
    /* Skipping counts on the callbacks giving the same pieces on each read. Text that grows or
       shrinks between two reads moves the piece boundaries away from the file position. */
    if (ctx->generated < (size_t)ctx->start) {
        ctx->generated += len;
        return;
    }
    /* A read hands over at most one page, however much was asked for. The comparison below is
       strict, so stored never passes the limit and the subtraction cannot wrap. */
    const size_t limit = ctx->read_size < KP_PAGE_SIZE ? ctx->read_size : KP_PAGE_SIZE;
    if (len < limit - ctx->stored) {
        kp_memcpy(ctx->page + ctx->stored, text, len);
        ctx->stored += len;
        ctx->generated += len;
    } else {
        ctx->overflow = 1;
    }
}

static void emitv(struct bos_proc_ctx* ctx, const char* fmt, va_list args)
{
    char piece[PROC_LINE_LEN];
    const int n = kp_vsnprintf(piece, sizeof piece, fmt, args);
    if (n < 0)
        return;
    /* kp_vsnprintf returns the length the whole text would have had, so this also catches text
       that was cut to fit. Exactly 255 bytes would fit in piece but are refused too, as in emit. */
    if (n >= PROC_PIECE_LIMIT) {
        ctx->failed = 1;
        return;
    }
    emit(ctx, piece, (size_t)n);
}

static void emitf(struct bos_proc_ctx* ctx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void emitf(struct bos_proc_ctx* ctx, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    emitv(ctx, fmt, args);
    va_end(args);
}

static int done_emitting(const struct bos_proc_ctx* ctx)
{
    return ctx->failed || ctx->overflow;
}

void bos_proc_printf(struct bos_proc_ctx* ctx, const char* fmt, ...)
{
    va_list args;
    /* Prints in the detail view only. An objects_fn may therefore call this in any mode: the text
       is dropped while table rows or JSON are being made, where it would break the layout. */
    if (!ctx || !fmt || ctx->mode != MODE_DETAIL)
        return;
    va_start(args, fmt);
    emitv(ctx, fmt, args);
    va_end(args);
}

void bos_proc_oem_printf(struct bos_proc_ctx* ctx, const char* fmt, ...)
{
    va_list args;
    if (!ctx || !fmt)
        return;
    va_start(args, fmt);
    emitv(ctx, fmt, args);
    va_end(args);
}

/* A JSON string's body: quote, backslash and control characters escaped.
 * -1 when it does not fit. */
static int json_escape(char* out, size_t size, const char* text)
{
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
        /* Room for the longest escape, which is six bytes: a tab (0x09) becomes a backslash
           followed by u0009. Bytes from 0x80 up are copied unchanged. */
        char esc[7];
        size_t len = 0;
        if (*c == '"' || *c == '\\') {
            esc[len++] = '\\';
            esc[len++] = (char)*c;
        } else if (*c < 0x20) {
            esc[len++] = '\\';
            esc[len++] = 'u';
            esc[len++] = '0';
            esc[len++] = '0';
            esc[len++] = hex[*c >> 4];
            esc[len++] = hex[*c & 0xF];
        } else {
            esc[len++] = (char)*c;
        }
        if (n + len >= size)
            return -1;
        kp_memcpy(out + n, esc, len);
        n += len;
    }
    out[n] = '\0';
    return (int)n;
}

static struct proc_level* current_level(struct bos_proc_ctx* ctx)
{
    /* Depth 0 and depth 1 share the first level, so members added outside an array are counted as
       well. Depth 3 and all deeper ones share the last. */
    int at = ctx->depth < 1 ? 0 : ctx->depth - 1;
    if (at >= PROC_LEVELS)
        at = PROC_LEVELS - 1;
    return &ctx->levels[at];
}

static void emit_row(struct bos_proc_ctx* ctx)
{
    emit(ctx, ctx->line, (size_t)ctx->obj->line_length);
}

void bos_proc_object_array_start(struct bos_proc_ctx* ctx, const char* name)
{
    if (!ctx)
        return;
    if (!name)
        name = "";
    /* Counted past the limit too, so that the matching bos_proc_object_array_end brings the depth
       back in step. */
    ++ctx->depth;
    if (ctx->depth > PROC_LEVELS)
        return;
    ctx->level = current_level(ctx);
    ctx->level->completed = 0;
    ctx->level->items = 0;
    kp_strlcpy(ctx->level->name, name, sizeof ctx->level->name);
    if (ctx->mode == MODE_DETAIL) {
        if (ctx->depth == 2)
            emitf(ctx, " %s[] : \n", name);
        else if (ctx->depth == 3)
            emitf(ctx, "\n   %s[] : \n", name);
    } else if (ctx->mode == MODE_JSON) {
        char escaped[PROC_LINE_LEN];
        if (json_escape(escaped, sizeof escaped, name) < 0) {
            ctx->failed = 1;
            return;
        }
        /* The outermost array opens the document. A nested one is a member of the object around it
           and starts with a comma, so that object needs at least one member before it. */
        if (ctx->depth == 1)
            emitf(ctx, "{\"%s\":[\n", escaped);
        else
            emitf(ctx, ",\"%s\":[\n", escaped);
    }
}

void bos_proc_object_array_end(struct bos_proc_ctx* ctx)
{
    if (!ctx || ctx->depth <= 0)
        return;
    if (ctx->depth <= PROC_LEVELS && ctx->mode == MODE_JSON)
        emitf(ctx, ctx->depth == 1 ? "\n]}\n" : "\n]\n");
    --ctx->depth;
    ctx->level = current_level(ctx);
}

void bos_proc_object_list_start(struct bos_proc_ctx* ctx)
{
    if (!ctx)
        return;
    struct proc_level* level = current_level(ctx);
    level->items = 0;
    if (ctx->mode == MODE_DETAIL) {
        if (ctx->depth >= 2) {
            char spaces[2 * PROC_LEVELS + 1];
            /* Two spaces for each level below the first, capped by the buffer: depth 2 gives 2,
               depth 3 gives 4, and depth 5 would give 8 but gets 6. */
            int n = 2 * (ctx->depth - 1);
            if (n > 2 * PROC_LEVELS)
                n = 2 * PROC_LEVELS;
            kp_memset(spaces, ' ', (size_t)n);
            emit(ctx, spaces, (size_t)n);
        }
    } else if (ctx->mode == MODE_JSON) {
        emitf(ctx, level->completed == 0 ? "{" : ",\n{");
    } else if (ctx->depth == 1) {
        /* A row belongs to an outermost object. Objects nested in it start no row of their own;
           their members go into further columns of this one. */
        kp_memcpy(ctx->line, ctx->obj->blank, sizeof ctx->line);
        ctx->filled = 0;
        ctx->wrapped = 0;
    }
}

void bos_proc_object_list_end(struct bos_proc_ctx* ctx)
{
    if (!ctx)
        return;
    struct proc_level* level = current_level(ctx);
    ++level->completed;
    if (ctx->mode == MODE_DETAIL) {
        emit(ctx, "\n", 1);
    } else if (ctx->mode == MODE_JSON) {
        emit(ctx, "}", 1);
    } else if (ctx->depth == 1) {
        emit_row(ctx);
        if (ctx->wrapped > 0)
            emit(ctx, ctx->obj->separator, (size_t)ctx->obj->line_length);
    }
}

/* Where column i starts in a table line: each column is width + 2 wide,
 * with one boundary character before every column but the first. */
static int column_start(const struct bos_proc_obj* obj, int i)
{
    /* With widths 4 and 6, column 0 covers positions 0 to 5, the boundary is at 6, and column 1
       starts at 7, which is 4 + 3. build_table lays out its lines by the same sum, and the two
       must stay in step. */
    int at = 0;
    for (int j = 0; j < i; ++j)
        at += obj->columns[j].width + 3;
    return at;
}

static void table_add(struct bos_proc_ctx* ctx, const char* name, const char* fmt, va_list args)
{
    /* Columns are found by name, and several may share one so that repeated members spread to the
       right. With two columns named "port", the first two values stand side by side; the third
       ends the row and starts a new one in the first "port" column. A member that has no column of
       its name is dropped. */
    const struct bos_proc_obj* obj = ctx->obj;
    int count = obj->columns ? obj->column_count : 0;
    int first_free = -1;
    int any = 0;
    if (count > PROC_FILL_COLUMNS)
        count = PROC_FILL_COLUMNS;
    for (int i = 0; i < count; ++i) {
        if (kp_strcmp(obj->columns[i].name, name) != 0)
            continue;
        any = 1;
        if (first_free < 0 && !(ctx->filled & (1u << i)))
            first_free = i;
    }
    if (!any)
        return;
    if (first_free < 0) {
        /* Every column of that name is taken: the object goes on in a new row. */
        emit_row(ctx);
        kp_memcpy(ctx->line, obj->blank, sizeof ctx->line);
        ctx->filled = 0;
        ++ctx->wrapped;
        for (int i = 0; i < count && first_free < 0; ++i)
            if (kp_strcmp(obj->columns[i].name, name) == 0)
                first_free = i;
    }
    char text[PROC_LINE_LEN];
    if (kp_vsnprintf(text, sizeof text, fmt, args) < 0)
        text[0] = '\0';
    const int width = obj->columns[first_free].width;
    const int at = column_start(obj, first_free) + 1;
    /* The value starts one space into its column and is cut to the width. It is copied without its
       terminator over a blank line, so the boundaries and the newline stay in place. */
    const size_t len = kp_strnlen(text, (size_t)width);
    kp_memcpy(ctx->line + at, text, len);
    ctx->filled |= 1u << first_free;
}

static void add_member(struct bos_proc_ctx* ctx, const char* name, int quoted, const char* fmt, va_list args)
{
    if (!name)
        name = "";
    struct proc_level* level = current_level(ctx);
    if (ctx->mode == MODE_TABLE) {
        table_add(ctx, name, fmt, args);
        ++level->items;
        return;
    }
    if (kp_vsnprintf(ctx->value, sizeof ctx->value, fmt, args) < 0)
        ctx->value[0] = '\0';
    if (ctx->mode == MODE_DETAIL) {
        if (ctx->depth <= 1) {
            if (level->items == 0)
                emitf(ctx, "----------- %s %d -----------\n", ctx->obj->name, ctx->index);
            emitf(ctx, " %-20s: %s\n", name, ctx->value);
        } else {
            emitf(ctx, level->items == 0 ? " %s=%s" : ", %s=%s", name, ctx->value);
        }
    } else {
        char escaped_name[PROC_LINE_LEN];
        char escaped_value[PROC_LINE_LEN];
        /* An escape can make a character six times as long, so even a value of 63 characters may
           not fit: 63 control characters need 378 bytes. The read then fails, since a cut string
           would not be valid JSON. */
        if (json_escape(escaped_name, sizeof escaped_name, name) < 0 ||
            json_escape(escaped_value, sizeof escaped_value, ctx->value) < 0) {
            ctx->failed = 1;
        } else if (quoted) {
            emitf(ctx, "%s \"%s\":\"%s\"", level->items == 0 ? "" : ",", escaped_name, escaped_value);
        } else {
            /* Numbers and booleans go out without quotes, so the caller's format must give a valid
               JSON value. The padding to 20 columns is plain white space to a JSON parser. */
            emitf(ctx, "%s \"%s\":%20s", level->items == 0 ? "" : ",", escaped_name, escaped_value);
        }
    }
    ++level->items;
}

void bos_proc_object_add_string(struct bos_proc_ctx* ctx, const char* name, const char* fmt, ...)
{
    va_list args;
    if (!ctx || !fmt)
        return;
    va_start(args, fmt);
    add_member(ctx, name, 1, fmt, args);
    va_end(args);
}

void bos_proc_object_add_number(struct bos_proc_ctx* ctx, const char* name, const char* fmt, ...)
{
    va_list args;
    if (!ctx || !fmt)
        return;
    va_start(args, fmt);
    add_member(ctx, name, 0, fmt, args);
    va_end(args);
}

static void add_fixed(struct bos_proc_ctx* ctx, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
static void add_fixed(struct bos_proc_ctx* ctx, const char* name, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    add_member(ctx, name, 0, fmt, args);
    va_end(args);
}

void bos_proc_object_add_boolean(struct bos_proc_ctx* ctx, const char* name, int flag)
{
    if (!ctx)
        return;
    add_fixed(ctx, name, "%s", flag ? "true" : "false");
}

/* ---- files ---- */

static void begin_read(struct bos_proc_ctx* ctx, size_t count, kp_loff_t pos, int mode)
{
    /* Puts the context back to the start of a document. The object and index stay as proc_open set
       them and the page is reused; filled and wrapped are reset by bos_proc_object_list_start when
       a row begins. */
    ctx->read_size = count;
    ctx->start = pos;
    ctx->overflow = 0;
    ctx->failed = 0;
    ctx->generated = 0;
    ctx->stored = 0;
    ctx->mode = mode;
    ctx->depth = 0;
    kp_memset(ctx->levels, 0, sizeof ctx->levels);
    ctx->level = &ctx->levels[0];
}

static kp_ssize_t finish_read(struct bos_proc_ctx* ctx, char __user* buf, kp_loff_t* pos)
{
    /* A failure outweighs what was stored: nothing from this read is copied to the caller, and the
       file position stays where it was. */
    if (ctx->failed) {
        kp_printk(KP_LOG_ERR, "bos_proc: %s: a piece of output of 255 bytes or more; read failed\n",
                  ctx->obj->name);
        return -EOVERFLOW;
    }
    if (ctx->stored == 0)
        return 0;
    if (kp_copy_to_user(buf, ctx->page, ctx->stored))
        return -EFAULT;
    *pos += (kp_loff_t)ctx->stored;
    return (kp_ssize_t)ctx->stored;
}

static int prepare_page(struct bos_proc_ctx* ctx)
{
    if (!ctx->page)
        ctx->page = kp_alloc(KP_PAGE_SIZE, KP_SLEEP);
    return ctx->page ? 0 : -ENOMEM;
}

static int proc_open(struct kp_inode* inode, struct kp_file* file)
{
    struct proc_entry_rec* rec = kp_pde_data(inode);
    if (!rec || !rec->obj)
        return -EFAULT;
    /* Each open has a context of its own, so two readers of one file do not disturb each other's
       page or progress. The object behind it is shared. */
    struct bos_proc_ctx* ctx = bos_util_alloc(sizeof *ctx);
    if (!ctx)
        return -ENOMEM;
    ctx->obj = rec->obj;
    ctx->index = rec->index;
    ctx->kind = rec->kind;
    file->private_data = ctx;
    /* Output is made for the file position: positioned calls make no sense. */
    file->f_mode &= ~(KP_FMODE_PREAD | KP_FMODE_PWRITE);
    return 0;
}

static int proc_release(struct kp_inode* inode, struct kp_file* file)
{
    struct bos_proc_ctx* ctx = file->private_data;
    (void)inode;
    if (ctx) {
        kp_free(ctx->page);
        bos_util_free(ctx);
        file->private_data = NULL;
    }
    return 0;
}

static void enumerate(struct bos_proc_ctx* ctx)
{
    struct bos_proc_obj* obj = ctx->obj;
    /* The index runs up from 0 until the callback returns non-zero or the output is full. A
       callback must therefore refuse the first index it does not have: one that prints nothing and
       returns 0 would keep this loop going. */
    for (int i = 0; !done_emitting(ctx); ++i)
        if (obj->objects_fn(ctx, i, obj->user_data) != 0)
            break;
}

static kp_ssize_t status_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos)
{
    struct bos_proc_ctx* ctx = file->private_data;
    struct bos_proc_obj* obj = ctx->obj;
    if (prepare_page(ctx) < 0)
        return -ENOMEM;
    begin_read(ctx, count, *pos, MODE_DETAIL);
    /* The order of these cases decides what is shown: an object with both callbacks gives the text
       of status_fn here, while its json file still comes from objects_fn. */
    if (obj->oem) {
        if (obj->read_fn)
            obj->read_fn(ctx, obj->user_data);
    } else if (obj->status_fn) {
        obj->status_fn(ctx, ctx->index, obj->user_data);
    } else if (obj->objects_fn && ctx->index == -1) {
        /* The table is made first. One more call with index -1 follows in detail mode, in which
           bos_proc_printf prints again, so an object can add lines below its table. */
        ctx->mode = MODE_TABLE;
        emitf(ctx, "\n %s status:\n", obj->name);
        emit(ctx, obj->separator, (size_t)obj->line_length);
        emit(ctx, obj->header, (size_t)obj->line_length);
        emit(ctx, obj->separator, (size_t)obj->line_length);
        bos_proc_object_array_start(ctx, "");
        enumerate(ctx);
        bos_proc_object_array_end(ctx);
        ctx->mode = MODE_DETAIL;
        if (!done_emitting(ctx))
            obj->objects_fn(ctx, -1, obj->user_data);
    } else if (obj->objects_fn) {
        bos_proc_object_array_start(ctx, "");
        obj->objects_fn(ctx, ctx->index, obj->user_data);
        bos_proc_object_array_end(ctx);
    }
    return finish_read(ctx, buf, pos);
}

static kp_ssize_t json_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos)
{
    struct bos_proc_ctx* ctx = file->private_data;
    struct bos_proc_obj* obj = ctx->obj;
    if (!obj->objects_fn)
        return 0;
    if (prepare_page(ctx) < 0)
        return -ENOMEM;
    begin_read(ctx, count, *pos, MODE_JSON);
    bos_proc_object_array_start(ctx, obj->name);
    if (ctx->index == -1)
        enumerate(ctx);
    else
        obj->objects_fn(ctx, ctx->index, obj->user_data);
    bos_proc_object_array_end(ctx);
    return finish_read(ctx, buf, pos);
}

static kp_ssize_t command_read(struct kp_file* file, char __user* buf, size_t count, kp_loff_t* pos)
{
    struct bos_proc_ctx* ctx = file->private_data;
    const char* usage = ctx->obj->usage ? ctx->obj->usage : "";
    if (*pos != 0)
        return 0;
    const size_t len = kp_strlen(usage);
    const size_t n = len < count ? len : count;
    if (kp_copy_to_user(buf, usage, n))
        return -EFAULT;
    *pos += (kp_loff_t)len;
    return (kp_ssize_t)n;
}

static kp_ssize_t text_write(struct kp_file* file, const char __user* buf, size_t count, kp_loff_t* pos)
{
    struct bos_proc_ctx* ctx = file->private_data;
    struct bos_proc_obj* obj = ctx->obj;
    char text[PROC_LINE_LEN];
    (void)pos;
    const int command = ctx->kind == FILE_COMMAND;
    /* One handler serves both kinds of file: a command file needs a command_fn, and a status file
       takes text only if it is an OEM file with a write_fn. */
    if (command ? !obj->command_fn : (!obj->oem || !obj->write_fn))
        return -EIO;
    /* One byte is kept for the terminator. A longer write is refused as a whole, since a callback
       gets one complete text per call. Callbacks return nothing, so an accepted write reports its
       full count whatever they made of it. */
    if (count > PROC_LINE_LEN - 1)
        return -ENOMEM;
    if (kp_copy_from_user(text, buf, count))
        return -EFAULT;
    text[count] = '\0';
    if (command)
        obj->command_fn(ctx->index, text, obj->user_data);
    else
        obj->write_fn(text, obj->user_data);
    return (kp_ssize_t)count;
}

static kp_ssize_t json_write(struct kp_file* file, const char __user* buf, size_t count, kp_loff_t* pos)
{
    (void)file;
    (void)buf;
    (void)count;
    (void)pos;
    return -EIO;
}

static kp_loff_t proc_llseek(struct kp_file* file, kp_loff_t offset, int whence)
{
    kp_loff_t to;
    /* Seeking from the end is refused: the length of the text is not known before the callbacks
       have run. A new position takes effect as the start of the next read. */
    if (whence == KP_SEEK_SET)
        to = offset;
    else if (whence == KP_SEEK_CUR)
        to = file->f_pos + offset;
    else
        return -EINVAL;
    if (to < 0)
        return -EINVAL;
    file->f_pos = to;
    return to;
}

static const struct kp_file_operations status_fops = {
    .open = proc_open,
    .release = proc_release,
    .read = status_read,
    .write = text_write,
    .llseek = proc_llseek,
};

static const struct kp_file_operations command_fops = {
    .open = proc_open,
    .release = proc_release,
    .read = command_read,
    .write = text_write,
    .llseek = proc_llseek,
};

static const struct kp_file_operations json_fops = {
    .open = proc_open,
    .release = proc_release,
    .read = json_read,
    .write = json_write,
    .llseek = proc_llseek,
};

/* ---- objects ---- */

static struct kp_proc_entry* make_file(const char* name, struct kp_proc_entry* dir, int kind,
                                       struct bos_proc_obj* obj, int index)
{
    /* Indexed by enum proc_file, so the order must stay status, command, json. */
    static const struct kp_file_operations* const fops[] = {&status_fops, &command_fops, &json_fops};
    struct proc_entry_rec* rec = bos_util_alloc(sizeof *rec);
    if (!rec)
        return NULL;
    /* The record is filled in before the file is made, because proc_open can be reached as soon as
       the name appears. */
    rec->obj = obj;
    rec->index = index;
    rec->kind = kind;
    rec->entry = kp_proc_create_data(name, 0444, dir, fops[kind], rec);
    if (!rec->entry) {
        bos_util_free(rec);
        return NULL;
    }
    kp_mutex_lock(&lists_lock);
    bos_list_add(&rec->link, &entry_list);
    kp_mutex_unlock(&lists_lock);
    return rec->entry;
}

/* Removes a file made by make_file and frees its record. */
static void remove_file(struct kp_proc_entry* entry)
{
    struct bos_list* at;
    if (!entry)
        return;
    /* The file goes first, then the record it carries as private data. The other way round, an
       open could still find the freed record. */
    kp_proc_remove(entry);
    kp_mutex_lock(&lists_lock);
    for (at = entry_list.next; at != &entry_list; at = at->next) {
        struct proc_entry_rec* rec = bos_list_entry(at, struct proc_entry_rec, link);
        if (rec->entry == entry) {
            bos_list_del(&rec->link);
            bos_util_free(rec);
            break;
        }
    }
    kp_mutex_unlock(&lists_lock);
}

static int build_table(struct bos_proc_obj* obj)
{
    const struct bos_proc_column* columns = obj->columns;
    const int count = columns ? obj->column_count : 0;
    int total = 0;
    if (count < 1) {
        kp_strlcpy(obj->separator, "\n", sizeof obj->separator);
        kp_strlcpy(obj->header, "\n", sizeof obj->header);
        kp_strlcpy(obj->blank, "\n", sizeof obj->blank);
        obj->line_length = 1;
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (!columns[i].name || columns[i].width < 0)
            return -EINVAL;
        /* Each column adds its width, two spaces and one more character: a boundary, or the
           newline for the last. Widths 4 and 6 give 7 + 9 = 16, which is also the final
           line_length; the terminator comes on top. */
        total += columns[i].width + 3;
        /* A line must stay a piece that can be emitted (below 255 bytes). */
        if (total >= PROC_PIECE_LIMIT)
            return -EINVAL;
    }
    int at = 0;
    for (int i = 0; i < count; ++i) {
        /* Neighbours of the same name are drawn as one wide column: the boundary between them
           becomes a dash or a space, and the name is printed once. Columns a (2), b (3) and b (3)
           give a separator of four dashes, a plus and eleven dashes. */
        const int continues = i > 0 && kp_strcmp(columns[i].name, columns[i - 1].name) == 0;
        const int width = columns[i].width;
        if (i > 0) {
            obj->separator[at] = continues ? '-' : '+';
            obj->header[at] = continues ? ' ' : '|';
            obj->blank[at] = continues ? ' ' : '|';
            ++at;
        }
        kp_memset(obj->separator + at, '-', (size_t)width + 2);
        kp_memset(obj->header + at, ' ', (size_t)width + 2);
        kp_memset(obj->blank + at, ' ', (size_t)width + 2);
        if (!continues)
            kp_memcpy(obj->header + at + 1, columns[i].name, kp_strnlen(columns[i].name, (size_t)width));
        at += width + 2;
    }
    obj->separator[at] = obj->header[at] = obj->blank[at] = '\n';
    obj->separator[at + 1] = obj->header[at + 1] = obj->blank[at + 1] = '\0';
    obj->line_length = at + 1;
    return 0;
}

static void remove_object_files(struct bos_proc_obj* obj)
{
    /* Also runs on an object that make_object_files left half built, so each array and each slot
       may be null. Files go before the directory they are in, and instances before the object's
       own files. */
    for (int i = obj->instance_count - 1; i >= 0; --i) {
        if (obj->inst_status)
            remove_file(obj->inst_status[i]);
        if (obj->inst_command)
            remove_file(obj->inst_command[i]);
        if (obj->inst_json)
            remove_file(obj->inst_json[i]);
        if (obj->inst_dirs && obj->inst_dirs[i])
            kp_proc_remove(obj->inst_dirs[i]);
    }
    bos_util_free(obj->inst_dirs);
    bos_util_free(obj->inst_status);
    bos_util_free(obj->inst_command);
    bos_util_free(obj->inst_json);
    obj->inst_dirs = obj->inst_status = obj->inst_command = obj->inst_json = NULL;
    remove_file(obj->status);
    remove_file(obj->command);
    remove_file(obj->json);
    obj->status = obj->command = obj->json = NULL;
    if (obj->dir)
        kp_proc_remove(obj->dir);
    obj->dir = NULL;
}

static int make_object_files(struct bos_proc_obj* obj)
{
    /* On failure, what was made so far stays in obj and the caller must run remove_object_files.
       The status file is made even for an object with no callback to fill it; it then reads as
       empty. */
    obj->dir = kp_proc_mkdir(obj->name, cdi_dir);
    if (!obj->dir)
        return -ENOMEM;
    obj->status = make_file("status", obj->dir, FILE_STATUS, obj, -1);
    if (!obj->status)
        return -ENOMEM;
    if (obj->command_fn && !(obj->command = make_file("command", obj->dir, FILE_COMMAND, obj, -1)))
        return -ENOMEM;
    if (obj->objects_fn && !(obj->json = make_file("json", obj->dir, FILE_JSON, obj, -1)))
        return -ENOMEM;
    if (obj->instance_count <= 0)
        return 0;
    const size_t array = sizeof(struct kp_proc_entry*) * (size_t)obj->instance_count;
    obj->inst_dirs = bos_util_alloc(array);
    obj->inst_status = bos_util_alloc(array);
    obj->inst_command = bos_util_alloc(array);
    obj->inst_json = bos_util_alloc(array);
    if (!obj->inst_dirs || !obj->inst_status || !obj->inst_command || !obj->inst_json)
        return -ENOMEM;
    for (int i = 0; i < obj->instance_count; ++i) {
        char number[16];
        kp_snprintf(number, sizeof number, "%d", i);
        obj->inst_dirs[i] = kp_proc_mkdir(number, obj->dir);
        if (!obj->inst_dirs[i])
            return -ENOMEM;
        if (!(obj->inst_status[i] = make_file("status", obj->inst_dirs[i], FILE_STATUS, obj, i)))
            return -ENOMEM;
        if (obj->command_fn &&
            !(obj->inst_command[i] = make_file("command", obj->inst_dirs[i], FILE_COMMAND, obj, i)))
            return -ENOMEM;
        if (obj->objects_fn && !(obj->inst_json[i] = make_file("json", obj->inst_dirs[i], FILE_JSON, obj, i)))
            return -ENOMEM;
    }
    return 0;
}

int bos_proc_create(const struct bos_proc_desc* desc, struct bos_proc_obj** handle)
{
    if (!desc || !handle || !desc->name || !desc->name[0] || desc->instance_count < 0)
        return -EINVAL;
    *handle = NULL;
    const size_t usage_len = desc->command_fn && desc->usage ? kp_strlen(desc->usage) + 1 : 0;
    struct bos_proc_obj* obj = bos_util_alloc(sizeof *obj + usage_len);
    if (!obj)
        return -ENOMEM;
    kp_strlcpy(obj->name, desc->name, sizeof obj->name);
    obj->status_fn = desc->status_fn;
    obj->command_fn = desc->command_fn;
    obj->objects_fn = desc->objects_fn;
    obj->instance_count = desc->instance_count;
    obj->user_data = desc->user_data;
    obj->columns = desc->columns;
    obj->column_count = desc->column_count;
    if (build_table(obj) < 0) {
        kp_printk(KP_LOG_ERR, "bos_proc: %s: columns wider than one line\n", obj->name);
        bos_util_free(obj);
        return -EINVAL;
    }
    if (usage_len) {
        kp_memcpy(obj->usage_copy, desc->usage, usage_len);
        obj->usage = obj->usage_copy;
    }
    const int result = make_object_files(obj);
    if (result < 0) {
        /* What was made goes again: a half object would answer for a
         * record that no longer exists. */
        kp_printk(KP_LOG_ERR, "bos_proc: cannot make /proc/tremon/cdi/%s: %d\n", obj->name, result);
        remove_object_files(obj);
        bos_util_free(obj);
        return result;
    }
    kp_mutex_lock(&lists_lock);
    bos_list_add(&obj->link, &object_list);
    kp_mutex_unlock(&lists_lock);
    *handle = obj;
    return 0;
}

void bos_proc_destroy(struct bos_proc_obj* handle)
{
    if (!handle)
        return;
    kp_mutex_lock(&lists_lock);
    bos_list_del(&handle->link);
    kp_mutex_unlock(&lists_lock);
    /* Reads reach the object through the context of their open file, so the files must go before
       the object is freed. */
    remove_object_files(handle);
    bos_util_free(handle);
}

/* ---- OEM files ---- */

static void node_put(struct proc_node* node)
{
    while (node) {
        /* The caller holds lists_lock. The parent is read now because the node is freed before the
           loop moves up, and a directory has to go before the one it lies in. A null node, as for
           a file right in /proc, does nothing. */
        struct proc_node* parent = node->parent;
        if (--node->refs > 0)
            return;
        if (!node->borrowed)
            kp_proc_remove(node->dir);
        bos_list_del(&node->link);
        bos_util_free(node);
        node = parent;
    }
}

/* One directory of a path, made or shared; null on failure. */
static struct proc_node* node_get(struct proc_node* parent, const char* name, int len)
{
    struct bos_list* at;
    for (at = node_list.next; at != &node_list; at = at->next) {
        struct proc_node* node = bos_list_entry(at, struct proc_node, link);
        /* The same name under another parent is another directory, so the parent is compared too.
           Comparing lengths keeps "ab" from matching "abc", as the name in the path has no
           terminator of its own. */
        if (node->parent == parent && node->name_len == len && kp_memcmp(node->name, name, (size_t)len) == 0) {
            ++node->refs;
            return node;
        }
    }
    struct proc_node* node = bos_util_alloc(sizeof *node);
    if (!node)
        return NULL;
    kp_memcpy(node->name, name, (size_t)len);
    node->name[len] = '\0';
    node->name_len = len;
    node->parent = parent;
    node->refs = 1;
    struct kp_proc_entry* in = parent ? parent->dir : NULL;
    /* /proc/manufacturer and the like may exist already, made by the
     * kernel API layer: share the directory, leave it to its maker. */
    node->dir = kp_proc_lookup(node->name, in);
    if (node->dir)
        node->borrowed = 1;
    else
        node->dir = kp_proc_mkdir(node->name, in);
    if (!node->dir) {
        bos_util_free(node);
        return NULL;
    }
    bos_list_add(&node->link, &node_list);
    return node;
}

/* The next component of an OEM path at *at: empty components are skipped
 * and so is a leading "proc". 0 at the end. */
static int next_component(const char* path, size_t len, size_t* at, int* first, const char** start)
{
    for (;;) {
        /* at and first carry the walk from call to call and begin as 0 and 1. "/proc/a//b" gives
           a, then b, then 0; "/proc/proc/x" gives proc and x, as only the first "proc" is dropped.
           The component has no terminator: start and the returned length mark it out. */
        while (*at < len && path[*at] == '/')
            ++*at;
        const size_t begin = *at;
        while (*at < len && path[*at] != '/')
            ++*at;
        const int n = (int)(*at - begin);
        if (n == 0)
            return 0;
        const int was_first = *first;
        *first = 0;
        if (was_first && n == 4 && kp_memcmp(path + begin, "proc", 4) == 0)
            continue;
        *start = path + begin;
        return n;
    }
}

int bos_proc_oem_create(const struct bos_proc_oem_desc* desc, struct bos_proc_obj** handle)
{
    if (!desc || !handle || !desc->path)
        return -EINVAL;
    *handle = NULL;
    const char* path = desc->path;
    const size_t path_len = kp_strnlen(path, PROC_PATH_MAX);
    if (path_len == 0 || path_len >= PROC_PATH_MAX)
        return -EINVAL;
    /* A path that ends in a slash asks for directories alone. No object is made, *handle stays
       null, and the directories remain until bos_proc_cleanup. */
    const int dirs_only = path[path_len - 1] == '/';

    /* The components are checked before anything is made. */
    const char* start = NULL;
    size_t at = 0;
    int first = 1;
    int count = 0;
    int n;
    while ((n = next_component(path, path_len, &at, &first, &start)) > 0) {
        /* A name must fit in PROC_NAME_LEN with its terminator; node_get and the copy into
           obj->name below rely on this and do not check again. */
        if (n >= PROC_NAME_LEN || (n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.')) {
            kp_printk(KP_LOG_ERR, "bos_proc: OEM path %s refused\n", path);
            return -EINVAL;
        }
        ++count;
    }
    if (count == 0)
        return -EINVAL;

    /* "/proc/a/info" has two components: a is a directory and info the file. "/proc/info" has one,
       so no directory is needed, parent stays null and the file is made right in /proc. */
    const int dir_count = dirs_only ? count : count - 1;
    struct proc_node* parent = NULL;
    at = 0;
    first = 1;
    /* The lock is held over the whole walk, so that no other path can remove a shared directory
       between two steps. */
    kp_mutex_lock(&lists_lock);
    for (int i = 0; i < dir_count; ++i) {
        n = next_component(path, path_len, &at, &first, &start);
        struct proc_node* node = node_get(parent, start, n);
        if (!node) {
            node_put(parent);
            kp_mutex_unlock(&lists_lock);
            kp_printk(KP_LOG_ERR, "bos_proc: cannot make %s\n", path);
            return -ENOMEM;
        }
        parent = node;
    }
    /* Dropped here because make_file takes lists_lock itself. The reference just taken on the last
       directory keeps it in place meanwhile. */
    kp_mutex_unlock(&lists_lock);
    if (dirs_only)
        return 0;

    n = next_component(path, path_len, &at, &first, &start);
    struct bos_proc_obj* obj = bos_util_alloc(sizeof *obj);
    if (obj) {
        kp_memcpy(obj->name, start, (size_t)n);
        obj->name[n] = '\0';
        obj->oem = 1;
        obj->parent_node = parent;
        obj->read_fn = desc->read_fn;
        obj->write_fn = desc->write_fn;
        obj->user_data = desc->user_data;
        obj->line_length = 1;
        /* An OEM file is a status file by kind: status_read passes its reads to read_fn, and
           text_write passes its writes to write_fn. */
        obj->status = make_file(obj->name, parent ? parent->dir : NULL, FILE_STATUS, obj, -1);
        if (!obj->status) {
            bos_util_free(obj);
            obj = NULL;
        }
    }
    if (!obj) {
        kp_printk(KP_LOG_ERR, "bos_proc: cannot make %s\n", path);
        kp_mutex_lock(&lists_lock);
        node_put(parent);
        kp_mutex_unlock(&lists_lock);
        return -ENOMEM;
    }
    kp_mutex_lock(&lists_lock);
    bos_list_add(&obj->link, &object_list);
    kp_mutex_unlock(&lists_lock);
    *handle = obj;
    return 0;
}

void bos_proc_oem_destroy(struct bos_proc_obj* handle)
{
    if (!handle)
        return;
    kp_mutex_lock(&lists_lock);
    bos_list_del(&handle->link);
    kp_mutex_unlock(&lists_lock);
    /* The file goes first, then its hold on the directory, and last the object that both are
       reached through. */
    remove_file(handle->status);
    kp_mutex_lock(&lists_lock);
    node_put(handle->parent_node);
    kp_mutex_unlock(&lists_lock);
    bos_util_free(handle);
}

/* ---- the family ---- */

int bos_proc_init(void)
{
    tremon_dir = kp_proc_mkdir("tremon", NULL);
    if (!tremon_dir)
        return -ENOMEM;
    cdi_dir = kp_proc_mkdir("cdi", tremon_dir);
    if (!cdi_dir) {
        kp_proc_remove(tremon_dir);
        tremon_dir = NULL;
        return -ENOMEM;
    }
    return 0;
}

void bos_proc_cleanup(void)
{
    /* Owners destroy their objects first; what one forgot goes now, so
     * that the directories can. */
    for (;;) {
        /* The lock is dropped again before the destroy call, which takes it itself. Each destroy
           takes its object off the list, so the loop comes to an end. */
        kp_mutex_lock(&lists_lock);
        struct bos_proc_obj* left =
            bos_list_empty(&object_list) ? NULL : bos_list_entry(object_list.next, struct bos_proc_obj, link);
        kp_mutex_unlock(&lists_lock);
        if (!left)
            break;
        kp_printk(KP_LOG_WARNING, "bos_proc: %s still made at cleanup\n", left->name);
        if (left->oem)
            bos_proc_oem_destroy(left);
        else
            bos_proc_destroy(left);
    }
    kp_mutex_lock(&lists_lock);
    while (!bos_list_empty(&entry_list)) {
        struct proc_entry_rec* rec = bos_list_entry(entry_list.next, struct proc_entry_rec, link);
        bos_list_del(&rec->link);
        bos_util_free(rec);
    }
    /* Directories that only a path ending in "/" asked for, deepest first. */
    while (!bos_list_empty(&node_list)) {
        struct proc_node* node = bos_list_entry(node_list.next, struct proc_node, link);
        bos_list_del(&node->link);
        if (!node->borrowed)
            kp_proc_remove(node->dir);
        bos_util_free(node);
    }
    kp_mutex_unlock(&lists_lock);
    /* cdi lies inside tremon and so goes first; the directories of the objects in it were removed
       above. */
    kp_proc_remove(cdi_dir);
    kp_proc_remove(tremon_dir);
    cdi_dir = NULL;
    tremon_dir = NULL;
}
