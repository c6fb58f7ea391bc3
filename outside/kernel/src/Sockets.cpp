// Kernel sockets: the host's own raw ICMP sockets, in the network namespace
// of the thread that makes them.

#include "kprim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <new>

// Wraps one raw ICMP descriptor per kp_socket. Creating hands ownership to the caller, sending and
// receiving borrow it without blocking, and releasing closes and frees it, after which the pointer
// must not be used. Failures come back as negative errno values.
struct kp_socket {
    int fd;
};

extern "C" {

int kp_sock_create_icmp(struct kp_socket** sock)
{
    if (!sock)
        return -EINVAL;
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0)
        return -errno;
    auto* made = new (std::nothrow) kp_socket{fd};
    // The descriptor has no owner yet and would leak if not closed here.
    if (!made) {
        close(fd);
        return -ENOMEM;
    }
    *sock = made;
    return 0;
}

void kp_sock_release(struct kp_socket* sock)
{
    if (!sock)
        return;
    close(sock->fd);
    delete sock;
}

int kp_sock_send_icmp(struct kp_socket* sock, const void* message, size_t length, u32 address)
{
    if (!sock || !message)
        return -EINVAL;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // address arrives in host byte order.
    to.sin_addr.s_addr = htonl(address);
    const ssize_t sent = sendto(sock->fd, message, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent < 0 ? -errno : static_cast<int>(sent);
}

int kp_sock_recv_nowait(struct kp_socket* sock, void* buffer, size_t length)
{
    if (!sock || !buffer)
        return -EINVAL;
    const ssize_t got = recv(sock->fd, buffer, length, MSG_DONTWAIT);
    // With nothing queued this gives -EAGAIN.
    return got < 0 ? -errno : static_cast<int>(got);
}

} // extern "C"
