/*
 * Turns a pair of show and write callbacks into a text file under /proc. The record made by
 * kapi_proc_createEntry travels as the file's private data, from which the open and write handlers
 * recover it. Reading goes through the seq_file helpers to the show callback, which prints with
 * kapi_proc_addData.
 */
#include "kapi.h"

#define KAPI_PATH_LEN 4096
#define KAPI_WRITE_MAX 4096
#define KAPI_PREFIX "/proc/manufacturer/"

struct kapi_proc_entry {
    char path[KAPI_PATH_LEN];
    kapi_proc_show_fn show;
    kapi_proc_write_fn write;
    void* user_data;
    struct kp_proc_entry* entry;
};

static int entry_show(struct kp_seq_file* seq, void* v)
{
    struct kapi_proc_entry* rec = v;
    return rec->show ? rec->show(rec->user_data, seq) : 0;
}

static int entry_open(struct kp_inode* inode, struct kp_file* file)
{
    struct kapi_proc_entry* rec = kp_pde_data(inode);
    if (!rec)
        return -ENOENT;
    return kp_single_open(file, entry_show, rec);
}

static kp_ssize_t entry_write(struct kp_file* file, const char __user* buf, size_t count, kp_loff_t* pos)
{
    struct kapi_proc_entry* rec = kp_pde_data(file->inode);
    (void)pos;
    if (!buf)
        return -EINVAL;
    if (!rec || !rec->write)
        return -1;
    const size_t taken = count < KAPI_WRITE_MAX ? count : KAPI_WRITE_MAX;
    char* text = kp_alloc(KAPI_WRITE_MAX, KP_SLEEP);
    if (!text)
        return -ENOMEM;
    if (kp_copy_from_user(text, buf, taken)) {
        kp_free(text);
        return -EFAULT;
    }
    /* A 5-byte write is ended at text[5]; one of 4096 bytes gives up its last byte to the
       terminator. */
    text[taken < KAPI_WRITE_MAX ? taken : KAPI_WRITE_MAX - 1] = '\0';
    /* The text is freed right after the call, so the callback must copy what it wants to keep. Its
       result is not passed on. */
    rec->write(rec->user_data, text);
    kp_free(text);
    return (kp_ssize_t)taken;
}

static const struct kp_file_operations entry_fops = {
    .open = entry_open,
    .release = kp_single_release,
    .read = kp_seq_read,
    .write = entry_write,
    .llseek = kp_seq_lseek,
};

struct kapi_proc_entry* kapi_proc_createEntry(const char* path, kapi_proc_show_fn show, kapi_proc_write_fn write,
                                              void* user_data)
{
    if (!path)
        return NULL;
    if (path[0] == '/')
        ++path;
    struct kapi_proc_entry* rec = kp_zalloc(sizeof *rec, KP_SLEEP);
    if (!rec)
        return NULL;
    const int n = kp_snprintf(rec->path, sizeof rec->path, "%s%s", KAPI_PREFIX, path);
    if (n < 0 || (size_t)n >= sizeof rec->path) {
        kp_free(rec);
        return NULL;
    }
    /* The callbacks are set before the file is made, because it can be opened as soon as it
       exists. */
    rec->show = show;
    rec->write = write;
    rec->user_data = user_data;

    /* Below /proc, every directory that is not there yet is made, from the
     * top down; the last component is the file. */
    struct kp_proc_entry* parent = NULL;
    /* The walk starts after "/proc/", since a null parent stands for /proc itself. For "net/stats"
       it finds or makes manufacturer and net, then creates stats as the file. */
    const char* at = rec->path + sizeof "/proc/" - 1;
    for (;;) {
        while (*at == '/')
            ++at;
        const char* end = at;
        while (*end && *end != '/')
            ++end;
        char name[256];
        const size_t len = (size_t)(end - at);
        /* An empty or overlong component leaves rec->entry null, which the check after the loop
           turns into a failure. */
        if (len == 0 || len >= sizeof name)
            break;
        kp_memcpy(name, at, len);
        name[len] = '\0';
        const char* rest = end;
        while (*rest == '/')
            ++rest;
        if (*rest == '\0') {
            if (*end == '/')
                break;   /* a path ending in "/" names no file */
            rec->entry = kp_proc_create_data(name, 0644, parent, &entry_fops, rec);
            break;
        }
        struct kp_proc_entry* dir = kp_proc_lookup(name, parent);
        if (!dir)
            dir = kp_proc_mkdir(name, parent);
        if (!dir)
            break;
        parent = dir;
        at = end;
    }
    if (!rec->entry) {
        kp_printk(KP_LOG_ERR, "kapi_proc: cannot make %s\n", rec->path);
        kp_free(rec);
        return NULL;
    }
    return rec;
}

void kapi_proc_destroyEntry(struct kapi_proc_entry* entry)
{
    if (!entry)
        return;
    /* The file goes first, so that it cannot be opened with a record already freed. */
    kp_proc_remove(entry->entry);
    kp_free(entry);
}

int kapi_proc_addData(struct kp_seq_file* seq, const char* fmt, ...)
{
    va_list args;
    if (!seq || !fmt)
        return -EINVAL;
    if (seq->count >= seq->size)
        return -1;
    const size_t room = seq->size - seq->count;
    va_start(args, fmt);
    const int n = kp_vsnprintf(seq->buf + seq->count, room, fmt, args);
    va_end(args);
    /* n is the length the whole text needs without its terminator. With 10 bytes of room, 10
       characters do not fit, because only 9 can be stored. */
    if (n < 0 || (size_t)n >= room) {
        seq->count = seq->size;   /* full: shown again into a larger buffer */
        return -1;
    }
    seq->count += (size_t)n;
    return 0;
}
