/* The MoCA ping of the serial channel: one ICMP echo request, then up to
 * ten looks for its reply, 300 ms apart. */

#include "oem_board.h"

/* Sends one echo request and polls for the reply that carries the same identifier and sequence.
   oem_moca_ping fills the packet with put16 and checksum, sends it, then reuses the same buffer
   for whatever arrives. It returns 0 for a matching reply, 1 when none came in time and a negative
   value on failure. */
#define PING_PACKET 192
#define PING_TRIES 10
#define PING_WAIT_MS 300
#define IP_HEADER 20
#define ICMP_HEADER 8
#define ICMP_ECHO_REPLY 0
#define ICMP_ECHO_REQUEST 8

/* Adds up big-endian 16-bit words, folds the carries back in and inverts: a sum of 0x12345 folds
   to 0x2346 and gives 0xDCB9. */
static u16 checksum(const u8* bytes, size_t length)
{
    u32 sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += (u32)((bytes[i] << 8) | bytes[i + 1]);
    if (length & 1)
        sum += (u32)(bytes[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return (u16)~sum;
}

static void put16(u8* at, u16 value)
{
    at[0] = (u8)(value >> 8);
    at[1] = (u8)value;
}

static u16 get16(const u8* at)
{
    return (u16)((at[0] << 8) | at[1]);
}

int oem_moca_ping(u32 address)
{
    struct kp_socket* sock = NULL;
    const unsigned long ticks = kp_jiffies();
    /* The tick count is split over two fields: 0x00051234 gives sequence 0x1234 and identifier 5. */
    const u16 sequence = (u16)(ticks & 0xFFFF);
    const u16 identifier = (u16)((ticks / 65536) & 0xFFFF);
    int result = 1;

    u8* packet = kp_zalloc(PING_PACKET, KP_SLEEP);
    if (!packet)
        return -ENOMEM;
    if (kp_sock_create_icmp(&sock) != 0) {
        kp_free(packet);
        return -1;
    }
    packet[0] = ICMP_ECHO_REQUEST;
    packet[1] = 0;
    put16(packet + 4, identifier);
    put16(packet + 6, sequence);
    /* Must come last, while the checksum field still holds the zero from kp_zalloc. */
    put16(packet + 2, checksum(packet, PING_PACKET));
    if (kp_sock_send_icmp(sock, packet, PING_PACKET, address) != PING_PACKET) {
        result = -EIO;
        goto out;
    }
    for (int tries = 0; tries < PING_TRIES; ++tries) {
        kp_msleep(PING_WAIT_MS);
        const int got = kp_sock_recv_nowait(sock, packet, PING_PACKET);
        if (got < 0)
            continue;
        if (got < IP_HEADER + ICMP_HEADER) {
            result = -EFAULT;
            goto out;
        }
        const u8* icmp = packet + IP_HEADER;
        /* A reply to some other ping fails this test and uses up one try. */
        if (icmp[0] == ICMP_ECHO_REPLY && get16(icmp + 4) == identifier && get16(icmp + 6) == sequence) {
            result = 0;
            goto out;
        }
    }
out:
    kp_sock_release(sock);
    kp_free(packet);
    return result;
}
