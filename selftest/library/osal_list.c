/*
 * Keeps private copies of fixed-size elements in a doubly linked list guarded by one binary
 * semaphore. The node functions check their arguments, lock through enter, and pass their status
 * out through leave. A thread that has called OSAL_LIST_Take holds the semaphore across calls, so
 * for it enter and leave lock nothing until OSAL_LIST_Release.
 */
#include "library/osal_list.h"

#include "library/bist_status.h"
#include "library/osal_sem.h"

#include <stdlib.h>
#include <string.h>

/* The acquire load pairs with the release store in OSAL_LIST_Take: a thread that sees the flag set
   also sees the owner written before it. */
static int heldByMe(const OSAL_LIST* list)
{
    /* Only the taking thread sets the owner, before the flag. */
    return __atomic_load_n(&list->taken, __ATOMIC_ACQUIRE) && pthread_equal(list->owner, pthread_self());
}

/* Locks unless this thread has taken the list; *mine tells the matching
 * unlock whether to release. */
static u32 enter(OSAL_LIST* list, int* mine)
{
    *mine = !heldByMe(list);
    /* The semaphore does not know its holder, so a second wait by the thread that took the list
       would block for ever. */
    if (*mine && __OSAL_SEM_Wait(list->sem, "list->sem", __func__) != BIST_OK)
        return BIST_ERR_OS;
    return BIST_OK;
}

static u32 leave(OSAL_LIST* list, int mine, u32 status)
{
    /* A failed signal replaces the operation's own status, but a change already made to the list
       stands. */
    if (mine && __OSAL_SEM_Signal(list->sem, "list->sem", __func__) != BIST_OK)
        return BIST_ERR_OS;
    return status;
}

u32 OSAL_LIST_Create(OSAL_LIST** list, const char* name, u32 elementSize)
{
    if (!list)
        return BIST_ERR_PARAMETER;
    OSAL_LIST* made = calloc(1, sizeof *made);
    if (!made)
        return BIST_ERR_OS;
    /* The pointer is kept, so the text must live as long as the list. */
    made->name = name;
    made->elementSize = elementSize;
    /* The count of 1 means the list starts unlocked. */
    if (OSAL_SEM_Create(&made->sem, 1) != BIST_OK) {
        free(made);
        return BIST_ERR_OS;
    }
    *list = made;
    return BIST_OK;
}

u32 OSAL_LIST_Take(OSAL_LIST* list)
{
    if (!list)
        return BIST_ERR_PARAMETER;
    /* Takes do not nest: a second one by the holder succeeds without being counted, and a single
       release ends both. */
    if (heldByMe(list))
        return BIST_OK;
    if (__OSAL_SEM_Wait(list->sem, "list->sem", __func__) != BIST_OK)
        return BIST_ERR_OS;
    list->owner = pthread_self();
    __atomic_store_n(&list->taken, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 OSAL_LIST_Release(OSAL_LIST* list)
{
    if (!list)
        return BIST_ERR_PARAMETER;
    /* The flag is cleared while the semaphore is still held. After the signal another thread may
       take the list, and a later clear would wipe out its mark. */
    __atomic_store_n(&list->taken, 0, __ATOMIC_RELEASE);
    return __OSAL_SEM_Signal(list->sem, "list->sem", __func__) == BIST_OK ? BIST_OK : BIST_ERR_OS;
}

static u32 getEnd(OSAL_LIST* list, OSAL_LIST_Node** node, int last)
{
    if (!list || !node)
        return BIST_ERR_PARAMETER;
    int mine;
    if (enter(list, &mine) != BIST_OK)
        return BIST_ERR_OS;
    *node = last ? list->last : list->first;
    /* The caller gets the list's own node, which is valid until that node is removed. */
    return leave(list, mine, *node ? BIST_OK : BIST_ERR_NOT_STARTED);
}

u32 OSAL_LIST_NodeGetFirst(OSAL_LIST* list, OSAL_LIST_Node** node)
{
    return getEnd(list, node, 0);
}

u32 OSAL_LIST_NodeGetLast(OSAL_LIST* list, OSAL_LIST_Node** node)
{
    return getEnd(list, node, 1);
}

u32 OSAL_LIST_NodeAdd(OSAL_LIST* list, const void* element)
{
    if (!list || !element)
        return BIST_ERR_PARAMETER;
    OSAL_LIST_Node* node = calloc(1, sizeof *node);
    /* An element size of 0 still asks for one byte, because malloc(0) may answer null and would
       look like a lack of memory. */
    void* copy = malloc(list->elementSize ? list->elementSize : 1);
    if (!node || !copy) {
        free(node);
        free(copy);
        return BIST_ERR_OS;
    }
    memcpy(copy, element, list->elementSize);
    node->data = copy;
    int mine;
    if (enter(list, &mine) != BIST_OK) {
        free(copy);
        free(node);
        return BIST_ERR_OS;
    }
    /* calloc left next null, as the last node needs it. In an empty list previous is null too, and
       the node becomes both first and last. */
    node->previous = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->last = node;
    if (++list->count > list->highWater)
        list->highWater = list->count;
    return leave(list, mine, BIST_OK);
}

u32 OSAL_LIST_NodeRemove(OSAL_LIST* list, OSAL_LIST_Node* node)
{
    if (!list || !node || !node->data)
        return BIST_ERR_PARAMETER;
    int mine;
    if (enter(list, &mine) != BIST_OK)
        return BIST_ERR_OS;
    if (list->count == 0)
        return leave(list, mine, BIST_ERR_NOT_STARTED);
    /* The node is not searched for, so it must belong to this list. A null neighbour means that
       end of the list moves instead. */
    if (node->previous)
        node->previous->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->last = node->previous;
    --list->count;
    /* The node is gone after this, so a walk that removes must read next beforehand. */
    free(node->data);
    free(node);
    return leave(list, mine, BIST_OK);
}

/* The caller must hold the lock. The high-water mark survives the emptying. */
static void removeAll(OSAL_LIST* list)
{
    OSAL_LIST_Node* node = list->first;
    while (node) {
        OSAL_LIST_Node* next = node->next;
        free(node->data);
        free(node);
        node = next;
    }
    list->first = list->last = NULL;
    list->count = 0;
}

u32 OSAL_LIST_NodeRemoveAll(OSAL_LIST* list)
{
    if (!list)
        return BIST_ERR_PARAMETER;
    int mine;
    if (enter(list, &mine) != BIST_OK)
        return BIST_ERR_OS;
    removeAll(list);
    return leave(list, mine, BIST_OK);
}

u32 OSAL_LIST_Destroy(OSAL_LIST** list)
{
    if (!list || !*list)
        return BIST_ERR_PARAMETER;
    OSAL_LIST* gone = *list;
    /* Waits for an operation running in another thread; a caller that has already taken the list
       passes straight through. */
    if (OSAL_LIST_Take(gone) != BIST_OK)
        return BIST_ERR_OS;
    removeAll(gone);
    const u32 status = OSAL_SEM_Destroy(&gone->sem) == BIST_OK ? BIST_OK : BIST_ERR_OS;
    free(gone);
    *list = NULL;
    return status;
}
