#ifndef BIST_OSAL_LIST_H
#define BIST_OSAL_LIST_H

/* Doubly linked lists of fixed-size elements, each node holding a private
 * copy. Every operation locks the list for its own length, unless the
 * calling thread has taken the list with OSAL_LIST_Take: then a walk and a
 * removal run as one step. */

#include "library/bist_types.h"

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OSAL_LIST_Node {
    struct OSAL_LIST_Node* next;
    struct OSAL_LIST_Node* previous;
    void* data;                      /* the element's copy */
} OSAL_LIST_Node;

typedef struct OSAL_SEM OSAL_SEM;

typedef struct OSAL_LIST {
    const char* name;
    u32 highWater;                   /* the largest count reached */
    u32 count;
    u32 elementSize;
    OSAL_LIST_Node* first;
    OSAL_LIST_Node* last;
    OSAL_SEM* sem;                   /* binary, guards the list */
    pthread_t owner;                 /* valid while taken */
    int taken;
} OSAL_LIST;

u32 OSAL_LIST_Create(OSAL_LIST** list, const char* name, u32 elementSize);
u32 OSAL_LIST_Destroy(OSAL_LIST** list);
u32 OSAL_LIST_Take(OSAL_LIST* list);
u32 OSAL_LIST_Release(OSAL_LIST* list);
u32 OSAL_LIST_NodeGetFirst(OSAL_LIST* list, OSAL_LIST_Node** node);   /* 10 when empty */
u32 OSAL_LIST_NodeGetLast(OSAL_LIST* list, OSAL_LIST_Node** node);
u32 OSAL_LIST_NodeAdd(OSAL_LIST* list, const void* element);          /* appends a copy */
u32 OSAL_LIST_NodeRemove(OSAL_LIST* list, OSAL_LIST_Node* node);
u32 OSAL_LIST_NodeRemoveAll(OSAL_LIST* list);

#ifdef __cplusplus
}
#endif

#endif
