/*
 * Passes fixed-size messages through a connected pair of datagram sockets, which keep message
 * boundaries. Sending uses the second descriptor; receiving polls the first and then takes one
 * message from it.
 */
#include "library/osal_msgq.h"

#include "library/bist_status.h"
#include "library/osal_mem.h"
#include "library/posix.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

u32 OSAL_MSGQ_Create(OSAL_MSGQ** queue, const char* name, u32 messageSize)
{
    if (!queue)
        return BIST_ERR_PARAMETER;
    OSAL_MSGQ* made = OSAL_MEM_Alloc(sizeof *made);
    if (!made)
        return BIST_ERR_OS;
    made->name = name;
    made->messageSize = messageSize;
    /* Close-on-exec: the shell commands a forked command child runs must
     * not hold the queue open. */
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, made->descriptors) != 0) {
        OSAL_MEM_Free(&made);
        return BIST_ERR_OS;
    }
    *queue = made;
    return BIST_OK;
}

u32 OSAL_MSGQ_Destroy(OSAL_MSGQ* queue)
{
    if (!queue)
        return BIST_ERR_PARAMETER;
    for (int i = 0; i < 2; ++i) {
        /* Shutdown acts on the socket itself, so a forked process with its own descriptors is cut
           off as well; close alone would end this process's use only. */
        shutdown(queue->descriptors[i], SHUT_RDWR);
        close(queue->descriptors[i]);
    }
    /* This clears the local parameter, so the caller must drop its own pointer. */
    OSAL_MEM_Free(&queue);
    return BIST_OK;
}

u32 OSAL_MSGQ_Send(OSAL_MSGQ* queue, const void* message)
{
    if (!queue || !message)
        return BIST_ERR_PARAMETER;
    ssize_t sent;
    do {
        /* Without MSG_NOSIGNAL a closed peer could raise SIGPIPE and end the process. */
        sent = send(queue->descriptors[1], message, queue->messageSize, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)queue->messageSize ? BIST_OK : BIST_ERR_OS;
}

u32 OSAL_MSGQ_Receive(OSAL_MSGQ* queue, s32 timeoutMs, void* buffer)
{
    if (!queue || !buffer)
        return BIST_ERR_PARAMETER;
    POSIX_Handle incoming = {queue->descriptors[0], 0, "MSGQ_Incoming"};
    u32 flags = POSIX_POLL_IN;
    /* On a time-out nothing has been read, so a message that arrives later waits for the next
       call. */
    const u32 status = POSIX_poll(&incoming, timeoutMs, &flags);
    if (status != BIST_OK)
        return status;
    ssize_t got;
    do {
        got = recv(queue->descriptors[0], buffer, queue->messageSize, MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    return got == (ssize_t)queue->messageSize ? BIST_OK : BIST_ERR_OS;
}
