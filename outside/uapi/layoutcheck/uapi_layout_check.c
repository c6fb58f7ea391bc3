/*
 * Compiled with -m32 only, and never linked: holds the frame packet to its
 * byte layout on the box, where addresses are 32 bits wide.
 */

#include "uapi/uapi.h"

#include <stddef.h>

#ifdef __cplusplus
#define CHECK(condition, what) static_assert(condition, what)
#else
#define CHECK(condition, what) _Static_assert(condition, what)
#endif

CHECK(sizeof(void*) == 4, "the layout check is built with -m32");
CHECK(sizeof(UAPIDataPkt) == 16, "UAPIDataPkt is 16 bytes on the box");
CHECK(offsetof(UAPIDataPkt, remoteIndex) == 2, "UAPIDataPkt.remoteIndex is at 2");
CHECK(offsetof(UAPIDataPkt, length) == 4, "UAPIDataPkt.length is at 4");
CHECK(offsetof(UAPIDataPkt, header) == 6, "UAPIDataPkt.header is at 6");
CHECK(offsetof(UAPIDataPkt, payload) == 12, "UAPIDataPkt.payload is at 12");
CHECK(UAPI_RF4CE_PAYLOAD_MAX == 251u, "a frame's payload fits the 255-byte frame");
CHECK(offsetof(UAPIMessage, word1) == 4, "a callback message's first word is at 4");
CHECK(offsetof(UAPIMessage, payload) == 8, "a callback message's payload address is at 8");
