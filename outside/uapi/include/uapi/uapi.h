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

/* --- The remote API of the library --- */

/* What a callback is handed; which words it holds depends on the callback:
 * "Errors": word1.errorCode; "Configuration": word1.params;
 * "BatteryStatus": payload -> the status byte; "RemoteAPI": payload -> a
 * 16-bit length followed by that many bytes of the remote's answer. The
 * message lives only during the call. */
typedef struct UAPIMessage {
    uint32_t type;
    union {
        uint32_t errorCode;
        void* params;
    } word1;
    void* payload;
} UAPIMessage;

typedef void (*UAPICallback)(void* message);

/* A feature's parameters: a status byte (0 = valid) and up to
 * UAPI_PARAMS_MAX one-byte parameters by id. */
#define UAPI_PARAMS_MAX 8
typedef struct UAPIParams {
    uint8_t status;
    uint8_t count;
    uint8_t ids[UAPI_PARAMS_MAX];
    uint8_t values[UAPI_PARAMS_MAX];
} UAPIParams;

#define UAPI_PARAM_AUTO_POLL 5

/* Vendor-frame header byte 0: what a frame carries. Byte 1 is the piece's
 * number and byte 2 the number of pieces of a long message; byte 3 the
 * remote index. */
#define UAPI_FRAME_QS_COMMAND 0x01
#define UAPI_FRAME_BATTERY_REQUEST 0x02
#define UAPI_FRAME_CONFIGURE 0x03
#define UAPI_FRAME_QS_ANSWER 0x81
#define UAPI_FRAME_BATTERY_STATUS 0x82
#define UAPI_FRAME_CONFIGURATION 0x83
#define UAPI_FRAME_ERROR 0x84

void UAPI_Init(void);
/* 0 on success; bits 31-24 major, 23-16 minor, 15-0 patch. */
uint32_t UAPIGetVersion(uint32_t* version);
/* name: "RemoteAPI", "Errors", "Configuration" or "BatteryStatus"; the
 * callback runs on the thread that delivers the remote's frames. */
uint32_t UAPIRegisterCallback(const char* name, UAPICallback callback);
uint32_t UAPIBatteryStatusRequest(uint8_t flags, uint8_t remoteIndex);
/* Freed with UAPI_freeParamStruct. */
UAPIParams* UAPI_createParamStruct(int flags, int count, int reserved);
void UAPI_freeParamStruct(UAPIParams* params);
uint32_t UAPI_setParam(UAPIParams* params, int slot, int id, const void* value, int size);
uint32_t UAPIConfigureFeature(UAPIParams* params, uint8_t flags, uint8_t remoteIndex);
/* 0 when the parameter is present; value receives its byte. */
uint32_t UAPI_getParam(const UAPIParams* params, int id, void* value);
/* 0 when sent; the answer comes through "RemoteAPI". */
uint32_t UAPIQSSendToRemote(const uint8_t* command, uint16_t length, uint8_t flags, uint8_t remoteIndex);

#ifdef __cplusplus
}
#endif

#endif
