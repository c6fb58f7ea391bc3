#ifndef RCCOMM_RCCOMM_H
#define RCCOMM_RCCOMM_H

/*
 * Programming a remote: every call sends one or more command frames through
 * ueic_transport_sendCommand, which the application exports, and reads the
 * remote's answer. 0 is success for every call.
 *
 * A command frame is the command byte followed by its arguments; a code-set
 * binary goes out in pieces of at most UEIC_RCCOMM_CHUNK bytes, each frame
 * being 0x03, the piece's number (16 bits, high byte first), the number of
 * pieces (16 bits) and the bytes. The remote acknowledges a frame with 0x00
 * followed by the command byte.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UEIC_RCCOMM_CMD_REMOVE_UPGRADE_IMAGE 0x01
#define UEIC_RCCOMM_CMD_SEND_CODESET 0x03
#define UEIC_RCCOMM_CMD_SET_CODE_TO_MODE 0x04
#define UEIC_RCCOMM_CMD_SET_VOLUME_LOCK 0x05
#define UEIC_RCCOMM_CHUNK 200

#define UEIC_STATUS_OK 0
#define UEIC_STATUS_SEND_FAILED 0x101
#define UEIC_STATUS_TIMEOUT 0x102
#define UEIC_STATUS_REFUSED 0x103
#define UEIC_STATUS_BAD_ARGUMENT 0x104

const char* ueic_status_errorToString(int32_t code);
int32_t ueic_rccomm_RemoveUpgradeImage(int32_t modeCode);
int32_t ueic_rccomm_sendToRemote(const uint8_t* data, int32_t length);
int32_t ueic_rccomm_SetCodeToMode(const char* codeSetName, int32_t modeCode);
int32_t ueic_rccomm_setVolumeLock(int32_t modeCode);

/* Exported by the application: sends one frame and writes the remote's
 * answer (at most 1040 bytes) to response; the answer's length, 0 on
 * failure. The 4-byte answer 00 02 B3 B1 means the remote did not answer. */
int ueic_transport_sendCommand(unsigned char* command, int length, unsigned char* response);

#ifdef __cplusplus
}
#endif

#endif
