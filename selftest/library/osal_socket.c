/*
 * Opens, connects and serves TCP sockets, and moves bytes over them with time-outs and status
 * codes. A server calls Create and Listen, then ServerConnect for each client, which yields a
 * record of its own; a client calls Create and ClientConnect. Both then use Receive and Send and
 * finish with Destroy. The text in handle.name steers behaviour: it decides whether Send addresses
 * the stored peer and how BindInterface attaches to a device.
 */
#include "library/osal_socket.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_time.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define LISTEN_BACKLOG 1024
#define FLUSH_BLOCK 100u

/* The descriptor starts at -1 because 0 is a valid one, and the zeroed peer has no address family
   until one is filled in. Both semaphores start free. If the first cannot be made, sendSem is
   still null, which OSAL_SEM_Destroy accepts. */
static OSAL_SOCKET* newRecord(void)
{
    OSAL_SOCKET* made = OSAL_MEM_Alloc(sizeof *made);
    if (!made)
        return NULL;
    memset(made, 0, sizeof *made);
    made->handle.descriptor = -1;
    if (OSAL_SEM_Create(&made->sendSem, 1) != BIST_OK || OSAL_SEM_Create(&made->receiveSem, 1) != BIST_OK) {
        OSAL_SEM_Destroy(&made->sendSem);
        OSAL_MEM_Free(&made);
        return NULL;
    }
    return made;
}

/* Frees memory and semaphores only; an open descriptor has to be closed before this. */
static void dropRecord(OSAL_SOCKET* record)
{
    OSAL_SEM_Destroy(&record->sendSem);
    OSAL_SEM_Destroy(&record->receiveSem);
    OSAL_MEM_Free(&record);
}

/* Compares the text, not the pointer; a socket without a name counts as unconnected. */
static int connected(const OSAL_SOCKET* socket)
{
    return socket->handle.name &&
           (!strcmp(socket->handle.name, "socket-tcp") || !strcmp(socket->handle.name, "socket-client"));
}

u32 OSAL_SOCKET_Create(OSAL_SOCKET** socket)
{
    if (!socket)
        return BIST_ERR_PARAMETER;
    OSAL_SOCKET* made = newRecord();
    if (!made)
        return BIST_ERR_OS;
    const u32 status = POSIX_opensocket(&made->handle, POSIX_SOCKET_TCP);
    if (status != BIST_OK) {
        dropRecord(made);
        return status;
    }
    *socket = made;
    return BIST_OK;
}

u32 OSAL_SOCKET_Destroy(OSAL_SOCKET** socket)
{
    if (!socket || !*socket || (*socket)->handle.descriptor < 0)
        return BIST_ERR_PARAMETER;
    OSAL_SOCKET* gone = *socket;
    /* The record is freed even when closing fails, and the caller still gets that status. The
       semaphores are not taken first, so no other thread may be using the socket by now. */
    const u32 status = POSIX_close(&gone->handle);
    dropRecord(gone);
    *socket = NULL;
    return status;
}

u32 OSAL_SOCKET_Listen(OSAL_SOCKET* socket, u16 port)
{
    if (!socket)
        return BIST_ERR_PARAMETER;
    /* A server stopped and started again finds its port in TIME_WAIT. */
    const int reuse = 1;
    setsockopt(socket->handle.descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(socket->handle.descriptor, (struct sockaddr*)&local, sizeof local) != 0)
        return errno == EADDRINUSE ? BIST_ERR_PORT_BUSY : BIST_ERR_OS;
    if (listen(socket->handle.descriptor, LISTEN_BACKLOG) != 0)
        return errno == EADDRINUSE ? BIST_ERR_PORT_BUSY : BIST_ERR_OS;
    return BIST_OK;
}

u32 OSAL_SOCKET_ServerConnect(OSAL_SOCKET* listening, OSAL_SOCKET** client, u32 timeoutMs)
{
    if (!listening || !client)
        return BIST_ERR_PARAMETER;
    u32 flags = POSIX_POLL_IN;
    /* The poll takes a signed time, so large values are capped: 0xFFFFFFFF becomes 2147483647 ms
       instead of -1. */
    const u32 status = POSIX_poll(&listening->handle, timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)timeoutMs, &flags);
    if (status != BIST_OK)
        return status;
    /* Made before accepting, so that running out of memory leaves the connection in the queue. */
    OSAL_SOCKET* made = newRecord();
    if (!made)
        return BIST_ERR_OS;
    socklen_t size = sizeof made->peer;
    made->handle.descriptor = accept4(listening->handle.descriptor, (struct sockaddr*)&made->peer, &size, SOCK_CLOEXEC);
    made->handle.openFlags = O_RDWR;
    /* This name makes connected() true, so Send relies on the connection and not on peer. */
    made->handle.name = "socket-client";
    if (made->handle.descriptor < 0) {
        dropRecord(made);
        return BIST_ERR_OS;
    }
    *client = made;
    return BIST_OK;
}

u32 OSAL_SOCKET_ClientConnect(OSAL_SOCKET* socket, const char* address, u16 port)
{
    if (!socket || !address)
        return BIST_ERR_PARAMETER;
    memset(&socket->peer, 0, sizeof socket->peer);
    socket->peer.sin_family = AF_INET;
    socket->peer.sin_port = htons(port);
    /* Accepts numeric addresses only; a host name ends here as a parameter error. */
    if (inet_pton(AF_INET, address, &socket->peer.sin_addr) != 1)
        return BIST_ERR_PARAMETER;
    int result;
    do {
        result = connect(socket->handle.descriptor, (struct sockaddr*)&socket->peer, sizeof socket->peer);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? BIST_OK : BIST_ERR_NET_CONNECT;
}

u32 OSAL_SOCKET_Receive(OSAL_SOCKET* socket, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    if (!socket || !buffer || length == 0 || !count)
        return BIST_ERR_PARAMETER;
    *count = 0;
    /* Waiting for another receiver has no limit; timeoutMs covers only the poll that follows. */
    OSAL_SEM_Wait(socket->receiveSem);
    u32 flags = POSIX_POLL_IN;
    u32 status = POSIX_poll(&socket->handle, timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : (s32)timeoutMs, &flags);
    if (status == BIST_OK) {
        struct sockaddr_in from;
        socklen_t size = sizeof from;
        ssize_t got;
        do {
            got = recvfrom(socket->handle.descriptor, buffer, length, 0, (struct sockaddr*)&from, &size);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            *count = (u32)got;
            /* Only a complete IPv4 sender address replaces peer, so that an unconnected socket
               answers whoever sent last. TCP supplies no address here, and peer then keeps its
               value. */
            if (size == sizeof from && from.sin_family == AF_INET)
                socket->peer = from;
        } else {
            status = got == 0 ? BIST_ERR_NET_DISCONNECTED : BIST_ERR_OS;
        }
    } else if (status != BIST_ERR_TIMEOUT) {
        /* Any poll failure other than a time-out is reported as a lost peer. */
        status = BIST_ERR_NET_DISCONNECTED;
    }
    OSAL_SEM_Signal(socket->receiveSem);
    return status;
}

u32 OSAL_SOCKET_Send(OSAL_SOCKET* socket, const void* buffer, u32 length)
{
    if (!socket || !buffer || length == 0)
        return BIST_ERR_PARAMETER;
    OSAL_SEM_Wait(socket->sendSem);
    ssize_t sent;
    do {
        /* A stream socket sends to the peer it is connected to. */
        if (connected(socket) || socket->peer.sin_family != AF_INET)
            sent = send(socket->handle.descriptor, buffer, length, MSG_NOSIGNAL);
        else
            sent = sendto(socket->handle.descriptor, buffer, length, MSG_NOSIGNAL, (struct sockaddr*)&socket->peer,
                          sizeof socket->peer);
    } while (sent < 0 && errno == EINTR);
    OSAL_SEM_Signal(socket->sendSem);
    /* A partial send is an error too, though some bytes have already left: 60 of 100 gives
       BIST_ERR_OS, and repeating the call would send those 60 twice. */
    return sent == (ssize_t)length ? BIST_OK : BIST_ERR_OS;
}

u32 OSAL_SOCKET_BindInterface(OSAL_SOCKET* socket, const char* interfaceName)
{
    if (!socket || !interfaceName)
        return BIST_ERR_PARAMETER;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    /* The kernel's name field holds 16 bytes with the terminator, so longer names are cut to 15
       characters. */
    snprintf(request.ifr_name, sizeof request.ifr_name, "%.15s", interfaceName);
    if (POSIX_ioctl_impl(&socket->handle, SIOCGIFINDEX, "SIOCGIFINDEX", &request, 1) != BIST_OK)
        return BIST_ERR_NET_INTERFACE;
    int bound;
    /* A packet socket is bound by interface index, for every protocol; other sockets are tied to
       the device by name, with the terminator counted in the length. */
    if (socket->handle.name && !strcmp(socket->handle.name, "socket-loopback")) {
        struct sockaddr_ll device;
        memset(&device, 0, sizeof device);
        device.sll_family = AF_PACKET;
        device.sll_protocol = htons(ETH_P_ALL);
        device.sll_ifindex = request.ifr_ifindex;
        bound = bind(socket->handle.descriptor, (struct sockaddr*)&device, sizeof device);
    } else {
        bound = setsockopt(socket->handle.descriptor, SOL_SOCKET, SO_BINDTODEVICE, request.ifr_name,
                           (socklen_t)strlen(request.ifr_name) + 1);
    }
    return bound == 0 ? BIST_OK : BIST_ERR_NET_INTERFACE;
}

u32 OSAL_SOCKET_Flush(OSAL_SOCKET* socket)
{
    if (!socket)
        return BIST_ERR_PARAMETER;
    u8 block[FLUSH_BLOCK];
    u32 count = 0;
    u32 status;
    /* Ends at the first Receive that fails and returns its status, so a drained socket gives
       BIST_ERR_TIMEOUT. With 250 bytes waiting on a stream, the passes can take 100, 100 and 50
       before that. */
    do {
        status = OSAL_SOCKET_Receive(socket, block, sizeof block, &count, 0);
    } while (status == BIST_OK && count > 0);
    return status;
}
