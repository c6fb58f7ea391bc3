#ifndef MOCA_DMOCA_H
#define MOCA_DMOCA_H

/* The "dmoca" interface of the MoCA control library, as the self test loads
 * it at run time. Every call answers a dmoca result: 0 success, 1 to 7 the
 * library's own failures. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Events of the callback, with their value. */
#define DMOCA_EVENT_RESET 0u        /* value unused */
#define DMOCA_EVENT_LINK_UP 1u      /* value unused */
#define DMOCA_EVENT_NODE_JOINED 2u  /* value: node id */
#define DMOCA_EVENT_NODE_DROPPED 3u /* value: node id */
#define DMOCA_EVENT_MR_RESULT 4u    /* value: management result, 0 accepted, 1 refused, 2 done, 3 failed */

typedef void (*dmoca_callback)(void* handle, void* context, uint32_t event, uint32_t value);

typedef struct dmoca_init_params {
    const char* interfaceName;
    uint32_t traceLevel;
    uint32_t traceMask;
    const char* logPath;
} dmoca_init_params;

typedef struct dmoca_open_params {
    dmoca_callback callback;
    void* context;
} dmoca_open_params;

/* Filled by dmoca_get_versions. */
#define DMOCA_VERSIONS_SIZE 1036u
typedef struct dmoca_versions {
    uint32_t apiVersion;       /* major << 24 | minor << 16 | build */
    uint32_t releaseVersion;   /* major | minor << 8 | build << 16 */
    uint8_t hwGeneration;      /* 1: MoCA 2.0 hardware */
    char text[DMOCA_VERSIONS_SIZE - 9];
} dmoca_versions;

/* A node as dmoca_get_node_info gives it: active flag, MAC, then four
 * bytes: local flag, adapter kind (0 for a test adapter), network
 * coordinator, backup network coordinator. */
#define DMOCA_NODE_INFO_SIZE 11u
#define DMOCA_NODES 16u
/* One record per node of command 0x4: the node info, padding to 16, then
 * twelve 64-bit PHY rates. */
#define DMOCA_PHY_RECORD_SIZE 112u

int dmoca_init(const dmoca_init_params* params, uint32_t length);
int dmoca_term(void);
int dmoca_open(const dmoca_open_params* params, void** handle);
int dmoca_close(void* handle);
int dmoca_start(void* handle, const void* params, uint32_t length);
int dmoca_stop(void* handle, uint32_t how);
int dmoca_get_caps(void* handle, void* caps, uint32_t length);
int dmoca_get_versions(void* handle, void* versions, uint32_t length, void* context);
int dmoca_get_state(void* handle, void* state, uint32_t length);
int dmoca_get_node_info(void* handle, uint32_t node, void* info, uint32_t length);
int dmoca_command(void* handle, uint32_t command, void* buffer, uint32_t length, int flagA, int flagB);

#ifdef __cplusplus
}
#endif

#endif
