#ifndef BIST_OSAL_MSGQ_H
#define BIST_OSAL_MSGQ_H

/* Message queues of fixed-size messages over a local datagram socket pair:
 * one message per send, whole messages per receive. A queue made before a
 * fork is shared by both processes; destroying it ends it for both. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OSAL_MSGQ {
    const char* name;      /* kept, not copied */
    u32 messageSize;
    int descriptors[2];    /* [0] receives, [1] sends */
} OSAL_MSGQ;

u32 OSAL_MSGQ_Create(OSAL_MSGQ** queue, const char* name, u32 messageSize);
u32 OSAL_MSGQ_Destroy(OSAL_MSGQ* queue);
u32 OSAL_MSGQ_Send(OSAL_MSGQ* queue, const void* message);
/* timeoutMs -1 waits for ever; 4 on time-out, 12 for anything but one whole
 * message. */
u32 OSAL_MSGQ_Receive(OSAL_MSGQ* queue, s32 timeoutMs, void* buffer);

#ifdef __cplusplus
}
#endif

#endif
