#ifndef BIST_HAL_NETWORK_H
#define BIST_HAL_NETWORK_H

/* The wired port: its address, MAC and flags, a static address, an address
 * by DHCP (through "bist_dhcp.sh"), a raw ICMP ping, and iperf runs
 * (through "bist_iperf.sh"). Ports 0 to 3 all name "eth0"; above 3 is 1.
 * No state beyond what the scripts leave in "/tmp/bistglobal" and
 * "/tmp/bistlog".
 *
 * Threads: every call from any thread. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_NETWORK_PORT_NAME "eth0"
#define HAL_NETWORK_FLAGS 16u
#define HAL_NETWORK_ERR_PING_PROTOCOL 21537u
#define HAL_NETWORK_ERR_PING_HEADER 21538u
#define HAL_NETWORK_ERR_PING_SEQUENCE 21539u
#define HAL_NETWORK_ERR_PING_LENGTH 21540u
#define HAL_NETWORK_ERR_PING_RECEIVE 21541u
#define HAL_NETWORK_ERR_PING_TIMEOUT 21542u
#define HAL_NETWORK_ERR_PING_SEND 21543u
#define HAL_NETWORK_ERR_DHCP 21552u
#define HAL_NETWORK_ERR_INTERFACE 21553u
#define HAL_NETWORK_ERR_SIGNATURE 28674u
#define HAL_NETWORK_IPERF_LOG_MAX 255u

typedef struct HAL_NETWORK_MAC {
    u8 bytes[6];
    char text[18];
} HAL_NETWORK_MAC;

const char* HAL_NETWORK_GetPortName(u32 port);   /* null above 3 */
u32 HAL_NETWORK_GetIP(u32 port, u8 address[4]);
/* address: a | b << 8 | c << 16 | d << 24 */
u32 HAL_NETWORK_SetIP(u32 port, u32 address);
u32 HAL_NETWORK_GetMAC(u32 port, HAL_NETWORK_MAC* mac);
u32 HAL_NETWORK_GetDHCPServer(u32 port, u8 address[4]);
u32 HAL_NETWORK_DHCP(u32 port);
u32 HAL_NETWORK_Ping(u32 port, const u8 address[4]);
u32 HAL_NETWORK_GetPortFlags(u32 port, u8 flags[HAL_NETWORK_FLAGS]);
u32 netGetInterfaceFlags(const char* interfaceName, u8 flags[HAL_NETWORK_FLAGS]);
/* arguments: iperf's own, separated by blanks. */
u32 HAL_NETWORK_IperfStart(const char* arguments, u16* pid);
u32 HAL_NETWORK_IperfStatus(u32 pid, u32* state);   /* 0 no run, 1 running, 2 finished */
u32 HAL_NETWORK_IperfStop(u32 pid);
u32 HAL_NETWORK_IperfLogPath(u32 pid, char path[HAL_NETWORK_IPERF_LOG_MAX]);
u32 HAL_NETWORK_IperfGetPID(u16* pid);
/* 1 when every character of the text may reach iperf as an argument. */
u32 HAL_NETWORK_IperfArgumentsSafe(const char* arguments);

#ifdef __cplusplus
}
#endif

#endif
