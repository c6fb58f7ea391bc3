#ifndef BIST_OSAL_SOCKET_H
#define BIST_OSAL_SOCKET_H

/* IPv4 sockets. Each direction is serialised by its own semaphore, so one
 * sender and one receiver may work on a socket at the same time. */

#include "library/bist_types.h"
#include "library/osal_sem.h"
#include "library/posix.h"

#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OSAL_SOCKET {
    POSIX_Handle handle;
    struct sockaddr_in peer;   /* where sends go, where the last receive came from */
    OSAL_SEM* sendSem;
    OSAL_SEM* receiveSem;
} OSAL_SOCKET;

u32 OSAL_SOCKET_Create(OSAL_SOCKET** socket);    /* a TCP socket */
u32 OSAL_SOCKET_Destroy(OSAL_SOCKET** socket);
/* On every local address; 18 when the port is in use. */
u32 OSAL_SOCKET_Listen(OSAL_SOCKET* socket, u16 port);
/* 4 when nobody connected within the time-out. */
u32 OSAL_SOCKET_ServerConnect(OSAL_SOCKET* listening, OSAL_SOCKET** client, u32 timeoutMs);
/* address: dotted IPv4 text. 21504 when the connection fails. */
u32 OSAL_SOCKET_ClientConnect(OSAL_SOCKET* socket, const char* address, u16 port);
/* At most length bytes: 4 on time-out, 21505 when the peer has gone. */
u32 OSAL_SOCKET_Receive(OSAL_SOCKET* socket, void* buffer, u32 length, u32* count, u32 timeoutMs);
/* All bytes in one call, else 12. */
u32 OSAL_SOCKET_Send(OSAL_SOCKET* socket, const void* buffer, u32 length);
/* 21553 when the interface is unknown or cannot be bound. */
u32 OSAL_SOCKET_BindInterface(OSAL_SOCKET* socket, const char* interfaceName);
u32 OSAL_SOCKET_Flush(OSAL_SOCKET* socket);

#ifdef __cplusplus
}
#endif

#endif
