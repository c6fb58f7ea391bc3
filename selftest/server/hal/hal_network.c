/*
 * Drives the network port of the self test: interface address, MAC and flags, DHCP, a one-packet
 * ping, and iperf runs. Each port call first turns the port number into an interface name, then
 * asks the kernel through a short-lived socket or runs a bash script written from text built into
 * the program. DHCP and iperf leave their results in files under /tmp/bistglobal and /tmp/bistlog,
 * and the later queries read those files. An iperf run is therefore known only by its pid and its
 * log, with no state held in memory.
 */
#include "server/hal/hal_network.h"

#include "library/bist_status.h"
#include "library/bist_util.h"
#include "library/debug.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_signal.h"
#include "library/osal_time.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define SCRIPTS_PATH "/tmp/bistscripts"
#define DHCP_SCRIPT SCRIPTS_PATH "/bist_dhcp.sh"
#define IPERF_SCRIPT SCRIPTS_PATH "/bist_iperf.sh"
#define DHCP_SERVER_FILE "/tmp/bistglobal/dhcpServer"
#define IPERF_PID_FILE "/tmp/bistglobal/iperfPID"
#define LOG_PATH "/tmp/bistlog"
// Both the ICMP bytes sent and the receive buffer size. A full reply is 20 + 64 = 84 bytes with a
// plain IP header, so it is cut to 64 on reading and still counts as complete.
#define PING_SIZE 64u
#define IPERF_MAX_ARGUMENTS 32u

// The script texts are written out by their lengths, so they need no terminating zero.
extern const unsigned char HAL_NETWORK_DhcpScript[];
extern const unsigned HAL_NETWORK_DhcpScriptLength;
extern const unsigned char HAL_NETWORK_IperfScript[];
extern const unsigned HAL_NETWORK_IperfScriptLength;

// Ports 0 to 3 all share one interface name. Any other port gives NULL, which the callers turn
// into BIST_ERR_PARAMETER.
const char* HAL_NETWORK_GetPortName(u32 port)
{
    return port <= 3 ? HAL_NETWORK_PORT_NAME : NULL;
}

/* An interface request on a socket of its own; the name is logged with a
 * failure. */
static u32 interfaceRequest(unsigned long request, const char* requestName, struct ifreq* ifr)
{
    // The socket is only a handle for the ioctl; nothing is connected or sent on it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DEBUG_PRINT("HAL_NETWORK: socket for %s: %s\n", requestName, strerror(errno));
        return HAL_NETWORK_ERR_INTERFACE;
    }
    const int result = ioctl(fd, request, ifr);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    close(fd);
    if (result != 0) {
        DEBUG_PRINT("HAL_NETWORK: %s on %s: %s\n", requestName, ifr->ifr_name, strerror(error));
        return HAL_NETWORK_ERR_INTERFACE;
    }
    return BIST_OK;
}

// Clears the whole request so that no stack bytes reach the kernel. A name longer than ifr_name is
// cut and stays terminated.
static void requestFor(struct ifreq* ifr, const char* name)
{
    memset(ifr, 0, sizeof *ifr);
    snprintf(ifr->ifr_name, sizeof ifr->ifr_name, "%s", name);
}

u32 HAL_NETWORK_GetIP(u32 port, u8 address[4])
{
    const char* name = HAL_NETWORK_GetPortName(port);
    if (!name || !address)
        return BIST_ERR_PARAMETER;
    struct ifreq ifr;
    requestFor(&ifr, name);
    ifr.ifr_addr.sa_family = AF_INET;
    const u32 status = interfaceRequest(SIOCGIFADDR, "SIOCGIFADDR", &ifr);
    if (status != BIST_OK)
        return status;
    const struct sockaddr_in* in = (const struct sockaddr_in*)&ifr.ifr_addr;
    // sin_addr is in network order, so address[0] gets the first octet without any swapping.
    memcpy(address, &in->sin_addr.s_addr, 4);
    return BIST_OK;
}

u32 HAL_NETWORK_SetIP(u32 port, u32 address)
{
    const char* name = HAL_NETWORK_GetPortName(port);
    if (!name)
        return BIST_ERR_PARAMETER;
    const char* const up[] = {"ifconfig", name, "up", NULL};
    OSAL_CMD_Execute(0, up);
    struct ifreq ifr;
    requestFor(&ifr, name);
    struct sockaddr_in* in = (struct sockaddr_in*)&ifr.ifr_addr;
    in->sin_family = AF_INET;
    // The first octet is the lowest byte: as the address lies in memory.
    const u8 bytes[4] = {(u8)address, (u8)(address >> 8), (u8)(address >> 16), (u8)(address >> 24)};
    memcpy(&in->sin_addr.s_addr, bytes, 4);
    return interfaceRequest(SIOCSIFADDR, "SIOCSIFADDR", &ifr);
}

u32 HAL_NETWORK_GetMAC(u32 port, HAL_NETWORK_MAC* mac)
{
    const char* name = HAL_NETWORK_GetPortName(port);
    if (!name || !mac)
        return BIST_ERR_PARAMETER;
    struct ifreq ifr;
    requestFor(&ifr, name);
    const u32 status = interfaceRequest(SIOCGIFHWADDR, "SIOCGIFHWADDR", &ifr);
    if (status != BIST_OK)
        return status;
    memcpy(mac->bytes, ifr.ifr_hwaddr.sa_data, 6);
    const u8* b = mac->bytes;
    snprintf(mac->text, sizeof mac->text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return BIST_OK;
}

u32 HAL_NETWORK_GetDHCPServer(u32 port, u8 address[4])
{
    const char* name = HAL_NETWORK_GetPortName(port);
    if (!name || !address)
        return BIST_ERR_PARAMETER;
    char value[21];
    // A missing file and a missing entry for this interface both end as HAL_NETWORK_ERR_DHCP.
    if (OSAL_FILE_GetTagString(DHCP_SERVER_FILE, name, value, sizeof value) != BIST_OK)
        return HAL_NETWORK_ERR_DHCP;
    // A line cut at its limit or with more than an address is no address.
    u8 parsed[4];
    // Parsed into a local array, so the caller's address stays untouched on failure.
    if (inet_pton(AF_INET, value, parsed) != 1)
        return HAL_NETWORK_ERR_DHCP;
    memcpy(address, parsed, 4);
    return BIST_OK;
}

/* Writes a script when it is missing; its box path in path. */
static u32 scriptReady(const char* script, const unsigned char* text, u32 length, char* path, u32 size)
{
    if (OSAL_BOX_Path(script, path, size) != BIST_OK)
        return BIST_ERR_PARAMETER;
    if (OSAL_FILE_Exists(script) != BIST_OK) {
        const u32 status = OSAL_FILE_Replace(script, text, length);
        if (status != BIST_OK) {
            DEBUG_PRINT("HAL_NETWORK: %s not written\n", script);
            return status;
        }
    }
    // Done on every call, also for a script that was already there. chmod() needs the mapped path,
    // while the OSAL_FILE calls take the unmapped one.
    chmod(path, 0700);
    return BIST_OK;
}

u32 HAL_NETWORK_DHCP(u32 port)
{
    const char* name = HAL_NETWORK_GetPortName(port);
    if (!name)
        return BIST_ERR_PARAMETER;
    char script[OSAL_BOX_PATH_MAX];
    u32 status = scriptReady(DHCP_SCRIPT, HAL_NETWORK_DhcpScript, HAL_NETWORK_DhcpScriptLength, script, sizeof script);
    if (status != BIST_OK)
        return status;
    const char* const argv[] = {"/bin/bash", script, "dhcp", name, NULL};
    status = OSAL_CMD_Execute(0, argv);
    // 32 is the script's status for a failed DHCP; any other status goes to the caller unchanged.
    return status == 32 ? HAL_NETWORK_ERR_DHCP : status;
}

// Takes the mask in host order, so 0xFF000000 becomes 255.0.0.0.
static u32 setNetmask(const char* name, u32 mask)
{
    struct ifreq ifr;
    requestFor(&ifr, name);
    struct sockaddr_in* in = (struct sockaddr_in*)&ifr.ifr_netmask;
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(mask);
    return interfaceRequest(SIOCSIFNETMASK, "SIOCSIFNETMASK", &ifr);
}

/* One answer to the echo request; 0 once an echo reply decides. */
static u32 pingReceive(int fd, u8* buffer)
{
    for (;;) {
        struct pollfd waiting = {fd, POLLIN, 0};
        // The second counts for one packet, not for the whole call: each skipped echo request
        // starts a new wait.
        const int ready = poll(&waiting, 1, 1000);
        if (ready == 0)
            return HAL_NETWORK_ERR_PING_TIMEOUT;
        // A signal during the wait ends it as a timeout; the poll is not restarted.
        if (ready < 0)
            return errno == EINTR ? HAL_NETWORK_ERR_PING_TIMEOUT : BIST_ERR_OS;
        memset(buffer, 0, PING_SIZE);
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        memset(&from, 0, sizeof from);
        const ssize_t got = recvfrom(fd, buffer, PING_SIZE, 0, (struct sockaddr*)&from, &fromLength);
        if (got <= 0)
            return HAL_NETWORK_ERR_PING_RECEIVE;
        if (from.sin_family != AF_INET)
            return HAL_NETWORK_ERR_PING_PROTOCOL;
        // A raw socket delivers the IP header too. Its low nibble counts 32-bit words: a first
        // byte of 0x45 gives 4 * 5 = 20, so the ICMP part starts at buffer[20].
        const u32 headerLength = 4u * (buffer[0] & 0x0Fu);
        // A header that claims more than came cannot hold an ICMP header.
        if (headerLength + 8u > (u32)got)
            return HAL_NETWORK_ERR_PING_LENGTH;
        const u8* icmp = buffer + headerLength;
        if (icmp[0] == 8)
            continue;   // our own request, seen on the raw socket
        // Type 0 is an echo reply. Others, such as type 3 for an unreachable destination, end the
        // ping as a header error.
        if (icmp[0] != 0)
            return HAL_NETWORK_ERR_PING_HEADER;
        // Must match the sequence number 0 that HAL_NETWORK_Ping sends.
        if (icmp[6] != 0 || icmp[7] != 0)
            return HAL_NETWORK_ERR_PING_SEQUENCE;
        return (u32)got < PING_SIZE ? HAL_NETWORK_ERR_PING_LENGTH : BIST_OK;
    }
}

u32 HAL_NETWORK_Ping(u32 port, const u8 address[4])
{
    const char* name = HAL_NETWORK_GetPortName(port);
    if (!name || !address)
        return BIST_ERR_PARAMETER;
    // Raw ICMP sockets need elevated rights; without them the ping ends here with BIST_ERR_OS.
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        DEBUG_PRINT("HAL_NETWORK_Ping: raw socket: %s\n", strerror(errno));
        return BIST_ERR_OS;
    }
    u32 status = BIST_OK;
    int broadcast = 0;
    struct timeval timeout = {1, 0};
    struct ifreq ifr;
    requestFor(&ifr, name);
    // A second limit beside the poll() in pingReceive, so that a read cannot block for good. The
    // steps form one chain: the first failure sets the status and skips the rest, and the socket
    // is still closed at the end.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        status = BIST_ERR_OS;
    else if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0) {
        DEBUG_PRINT("HAL_NETWORK: SIOCGIFINDEX on %s: %s\n", name, strerror(errno));
        status = HAL_NETWORK_ERR_INTERFACE;
    } else if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, &ifr, sizeof ifr) != 0) {
        DEBUG_PRINT("HAL_NETWORK: SO_BINDTODEVICE %s: %s\n", name, strerror(errno));
        status = HAL_NETWORK_ERR_INTERFACE;
    }
    if (status == BIST_OK && address[3] == 255) {
        status = setNetmask(name, 0xFF000000u);
        const int on = 1;
        if (status == BIST_OK && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            status = BIST_ERR_OS;
        broadcast = status == BIST_OK;
    }
    u8 packet[PING_SIZE];
    u8 buffer[PING_SIZE];
    if (status == BIST_OK) {
        memset(packet, 0, sizeof packet);
        packet[0] = 8;      // echo request
        // The sum is fixed because the packet is: 0x0800 + 0x0001 = 0x0801, and its complement is
        // 0xF7FE. Changing the type, identifier, sequence or payload needs a new checksum.
        packet[2] = 0xF7;   // checksum of this very packet
        packet[3] = 0xFE;
        packet[5] = 1;      // identifier 1, sequence 0
        // Whatever waited on the socket is not our answer.
        struct pollfd stale = {fd, POLLIN, 0};
        // Reading one byte drops the whole datagram. The loop ends once nothing has arrived for 10
        // ms.
        while (poll(&stale, 1, 10) > 0 && (stale.revents & POLLIN)) {
            if (recv(fd, buffer, 1, 0) <= 0)
                break;
        }
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        memcpy(&to.sin_addr.s_addr, address, 4);
        // The kernel puts the IP header in front, so the packet holds only the ICMP part.
        if (sendto(fd, packet, sizeof packet, 0, (const struct sockaddr*)&to, sizeof to) != (ssize_t)sizeof packet)
            status = HAL_NETWORK_ERR_PING_SEND;
        else
            status = pingReceive(fd, buffer);
    }
    if (broadcast) {
        const int off = 0;
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
    }
    close(fd);
    return status;
}

// Spreads the flags into one byte per bit: 0x1043 sets flags[0], [1], [6] and [12]. The last
// entry, flags[15], is not the kernel's bit 15 but the carrier state.
u32 netGetInterfaceFlags(const char* interfaceName, u8 flags[HAL_NETWORK_FLAGS])
{
    if (!interfaceName || !flags)
        return BIST_ERR_PARAMETER;
    memset(flags, 0, HAL_NETWORK_FLAGS);
    struct ifreq ifr;
    requestFor(&ifr, interfaceName);
    const u32 status = interfaceRequest(SIOCGIFFLAGS, "SIOCGIFFLAGS", &ifr);
    if (status != BIST_OK)
        return status;
    for (u32 bit = 0; bit < 15; ++bit)
        flags[bit] = (ifr.ifr_flags >> bit) & 1;
    // The kernel's view of the cable: not a box file.
    char path[128];
    snprintf(path, sizeof path, "/sys/class/net/%s/carrier", ifr.ifr_name);
    // A name with a slash would lead to another path, so it gets no carrier lookup. An unreadable
    // file leaves flags[15] at 0, as does an interface that is down, whose carrier cannot be read.
    FILE* carrier = strchr(ifr.ifr_name, '/') ? NULL : fopen(path, "r");
    if (carrier) {
        flags[15] = fgetc(carrier) == '1';
        fclose(carrier);
    }
    return BIST_OK;
}

u32 HAL_NETWORK_GetPortFlags(u32 port, u8 flags[HAL_NETWORK_FLAGS])
{
    const char* name = HAL_NETWORK_GetPortName(port);
    return name ? netGetInterfaceFlags(name, flags) : BIST_ERR_PARAMETER;
}

u32 HAL_NETWORK_IperfArgumentsSafe(const char* arguments)
{
    if (!arguments || !arguments[0])
        return 0;
    for (const char* c = arguments; *c; ++c) {
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == ' ')
            continue;
        // The loop stops at the terminating zero, which strchr() would otherwise find in any
        // string.
        if (!strchr("._:=,/+-", *c))
            return 0;
    }
    return 1;
}

u32 HAL_NETWORK_IperfStart(const char* arguments, u16* pid)
{
    if (!arguments || !arguments[0] || !pid)
        return BIST_ERR_PARAMETER;
    // The arguments go to iperf one by one and never through a shell; what
    // could name something else than a number, a host or an option stays
    // out all the same.
    if (!HAL_NETWORK_IperfArgumentsSafe(arguments))
        return BIST_ERR_PARAMETER;
    char copy[OSAL_CMD_TEXT_MAX + 1];
    // Too long a text is refused rather than cut, since a cut could change the last argument.
    if (strlen(arguments) >= sizeof copy)
        return BIST_ERR_PARAMETER;
    snprintf(copy, sizeof copy, "%s", arguments);
    // Three fixed entries, up to 32 words and the closing NULL fill the 36 places exactly. The
    // words point into copy, which must live until the command has run.
    const char* argv[IPERF_MAX_ARGUMENTS + 4] = {"/bin/bash", NULL, "start"};
    u32 count = 3;
    char* save = NULL;
    for (char* word = strtok_r(copy, " ", &save); word; word = strtok_r(NULL, " ", &save)) {
        if (count >= IPERF_MAX_ARGUMENTS + 3)
            return BIST_ERR_PARAMETER;
        argv[count++] = word;
    }
    // Only spaces: no word was found.
    if (count == 3)
        return BIST_ERR_PARAMETER;
    char path[OSAL_BOX_PATH_MAX];
    u32 status = scriptReady(IPERF_SCRIPT, HAL_NETWORK_IperfScript, HAL_NETWORK_IperfScriptLength, path, sizeof path);
    if (status != BIST_OK)
        return status;
    argv[1] = path;
    argv[count] = NULL;
    status = OSAL_CMD_Execute(0, argv);
    // Turns the script's own statuses into library errors; what is not listed passes through
    // unchanged.
    switch (status) {
    case 0:
        break;
    case 33:
        return BIST_ERR_PARAMETER;
    case 34:
        return HAL_NETWORK_ERR_SIGNATURE;
    case 32:
        return BIST_ERR_FILE_NOT_FOUND;
    default:
        return status;
    }
    // The pid is not returned by the command; it is read back from the pid file.
    return HAL_NETWORK_IperfGetPID(pid);
}

u32 HAL_NETWORK_IperfGetPID(u16* pid)
{
    if (!pid)
        return BIST_ERR_PARAMETER;
    char text[16];
    memset(text, 0, sizeof text);
    u32 length = 0;
    if (OSAL_FILE_Length(IPERF_PID_FILE, &length) != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    // Keeps the last byte zero, so that sscanf() finds an end whatever the file holds.
    if (length >= sizeof text)
        length = sizeof text - 1;
    if (length && OSAL_FILE_Read(IPERF_PID_FILE, text, 0, length) != BIST_OK)
        return BIST_ERR_NOT_STARTED;
    unsigned value = 0;
    // An empty file or one without a number fails here. The range check keeps the cast below
    // exact: 70000 would otherwise become 4464.
    if (sscanf(text, "%u", &value) != 1 || value == 0 || value > 0xFFFFu)
        return BIST_ERR_DRIVER;
    *pid = (u16)value;
    return BIST_OK;
}

// The path is filled in even when the log does not exist; the status tells which case it is.
u32 HAL_NETWORK_IperfLogPath(u32 pid, char path[HAL_NETWORK_IPERF_LOG_MAX])
{
    if (!path)
        return BIST_ERR_PARAMETER;
    snprintf(path, HAL_NETWORK_IPERF_LOG_MAX, "%s/iperf_%u.log", LOG_PATH, pid);
    return OSAL_FILE_Exists(path) == BIST_OK ? BIST_OK : BIST_ERR_NOT_STARTED;
}

static int processAlive(u32 pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    FILE* stat = fopen(path, "r");
    if (!stat)
        return 0;
    char line[512];
    const char* got = fgets(line, sizeof line, stat);
    fclose(stat);
    // An ended run that nobody has reaped yet has finished all the same.
    const char* close = got ? strrchr(line, ')') : NULL;
    return !(close && close[1] == ' ' && close[2] == 'Z');
}

// State 0 means no log for this pid, 1 running, 2 ended. An unknown pid is an answer, not an
// error, so the call still returns BIST_OK.
u32 HAL_NETWORK_IperfStatus(u32 pid, u32* state)
{
    if (!state)
        return BIST_ERR_PARAMETER;
    char path[HAL_NETWORK_IPERF_LOG_MAX];
    if (HAL_NETWORK_IperfLogPath(pid, path) != BIST_OK) {
        *state = 0;
        return BIST_OK;
    }
    *state = processAlive(pid) ? 1 : 2;
    return BIST_OK;
}

// Signals only a pid that has an iperf log and is still alive. A run that has already ended counts
// as stopped, so a second call succeeds.
u32 HAL_NETWORK_IperfStop(u32 pid)
{
    if (pid == 0)
        return BIST_ERR_PARAMETER;
    u32 state = 0;
    HAL_NETWORK_IperfStatus(pid, &state);
    if (state == 0)
        return BIST_ERR_PARAMETER;
    if (state == 2)
        return BIST_OK;
    OSAL_SIGNAL_Send((s32)pid, OSAL_SIGNAL_KILL);
    OSAL_TIME_SleepMs(1000);
    // Success is judged by the process state after the one-second wait, not by the result of
    // sending the signal. A killed run that is not yet reaped counts as ended.
    HAL_NETWORK_IperfStatus(pid, &state);
    return state == 1 ? BIST_ERR_OS : BIST_OK;
}
