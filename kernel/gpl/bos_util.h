#ifndef TREMON_BOS_UTIL_H
#define TREMON_BOS_UTIL_H

/* Helpers of the GPL module's own; not exported. */

#include "kprim.h"

void* bos_util_alloc(size_t size);   /* may sleep; zero-filled */
void bos_util_free(const void* p);
/* The message to the kernel log, then "\n". */
void bos_util_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* A doubly linked ring, as the kernel's list_head. */
struct bos_list {
    struct bos_list* next;
    struct bos_list* prev;
};

static inline void bos_list_init(struct bos_list* head)
{
    head->next = head;
    head->prev = head;
}

static inline int bos_list_empty(const struct bos_list* head)
{
    return head->next == head;
}

static inline void bos_list_add(struct bos_list* item, struct bos_list* head)
{
    item->next = head->next;
    item->prev = head;
    head->next->prev = item;
    head->next = item;
}

static inline void bos_list_del(struct bos_list* item)
{
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = item;
    item->prev = item;
}

#define bos_list_entry(ptr, type, member) kp_container_of(ptr, type, member)

#endif
