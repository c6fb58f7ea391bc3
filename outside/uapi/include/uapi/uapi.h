#ifndef UAPI_UAPI_H
#define UAPI_UAPI_H

/*
 * The remote-control library's RF4CE frame exchange with the device layer.
 * Each vendor frame a remote sends is handed to UAPIDeMultiplexer, which
 * consumes it before it returns (packet and payload are released right
 * after the call). The library sends frames through UAPI_RF4CESend, which
 * the device layer exports.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One vendor frame: its 4-byte header and the bytes after it. */
typedef struct UAPIDataPkt {
    uint8_t reserved[2];     /* 0 */
    uint8_t remoteIndex;
    uint8_t reserved2;       /* 0 */
    uint16_t length;         /* of the payload */
    uint8_t header[4];
    uint8_t reserved3[2];    /* 0 */
    uint8_t* payload;
} UAPIDataPkt;

#define UAPI_RF4CE_SEND_OK 0u
#define UAPI_RF4CE_SEND_FAILED 4u

/* A frame holds at most this many bytes, header included. */
#define UAPI_RF4CE_FRAME_MAX 255u
#define UAPI_RF4CE_HEADER_SIZE 4u
#define UAPI_RF4CE_PAYLOAD_MAX (UAPI_RF4CE_FRAME_MAX - UAPI_RF4CE_HEADER_SIZE)

/* Called once for each received vendor frame; the result is the library's. */
uint16_t UAPIDeMultiplexer(UAPIDataPkt* packet);

/* Exported by the device layer: sends one frame to the remote that last
 * spoke. UAPI_RF4CE_SEND_OK when the frame was handed on (or dropped for
 * want of an RF4CE network), UAPI_RF4CE_SEND_FAILED when it was refused. */
uint16_t UAPI_RF4CESend(UAPIDataPkt* packet);

#ifdef __cplusplus
}
#endif

#endif
