#ifndef CDI_USERINPUT_H
#define CDI_USERINPUT_H

/* Key input: "/dev/vaz/userinputremote<n>" (infrared remotes) and
 * "/dev/vaz/userinputfp" (front-panel keypad). */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_USERINPUT_REMOTE CDI_NODE_ROOT "/userinputremote"
#define CDI_NODE_USERINPUT_FP CDI_NODE_ROOT "/userinputfp"

#define USER_INPUT_CONFIGURE CDI_IOW('L', 1, 4)             /* address of the 32-bit mode */
#define USER_INPUT_SET_FILTER CDI_IO('L', 4, 4)             /* remote id by value */
#define USER_INPUT_GET_RCMID CDI_IO('L', 5, 4)              /* address of a word to fill */
#define USER_INPUT_RESET_RCMID CDI_IO('L', 6, 0)
#define USER_INPUT_GET_FP_BUTTON_STATUS CDI_IOR('L', 7, 4)
#define USER_INPUT_SUBSCRIBE_EVENTS CDI_IO('L', 9, 4)       /* mask by value */
#define USER_INPUT_GET_EVENTS CDI_IO('L', 10, 4)            /* address of a word to fill */
#define USER_INPUT_XMP2_SEND CDI_IOW('L', 11, 1042)
#define USER_INPUT_XMP2_RECEIVE CDI_IOR('L', 12, 1042)
#define USER_INPUT_XMP2_EXIT CDI_IO('L', 14, 0)
#define USER_INPUT_GET_KEY_EVENTS CDI_IOWR('L', 15, 8)

/* The mode after which every read returns one 32-bit key word per transition. */
#define USER_INPUT_MODE_KEY_WORDS 2u

/* Key word: bits 0-15 the key code, bit 16 set for a press. */
#define USER_INPUT_KEY_CODE_MASK 0xFFFFu
#define USER_INPUT_KEY_PRESSED 0x10000u

/* Remote-control model id bits. */
#define USER_INPUT_RCMID_XMP2 0x40u      /* takes XMP2 programming */
#define USER_INPUT_RCMID_TWO_WAY 0x08u   /* the other two-way kind */

/* Event bits of the XMP2 exchange. */
#define USER_INPUT_EVENT_XMP2_ANSWER 0x40000u
#define USER_INPUT_EVENT_XMP2_SEND_ERROR 0x80000u
#define USER_INPUT_EVENT_XMP2_RECEIVE_ERROR 0x100000u
#define USER_INPUT_EVENT_XMP2_SEND_TIMEOUT 0x200000u
#define USER_INPUT_EVENT_XMP2_RECEIVE_TIMEOUT 0x400000u
#define USER_INPUT_EVENT_XMP2_MASK 0x7C0000u

#define USER_INPUT_XMP2_MAX_LENGTH 1040u

typedef struct UserInputKeyEvent_cdi {
    uint32_t key;       /* a key word */
    uint32_t info;      /* the driver's */
} UserInputKeyEvent_cdi;

typedef struct UserInputKeyEvents_cdi {
    uint32_t count;                 /* in: capacity of the array; out: entries filled */
    UserInputKeyEvent_cdi* events;
} UserInputKeyEvents_cdi;

typedef struct UserInputXMP2Message_cdi {
    uint16_t length;
    uint8_t data[USER_INPUT_XMP2_MAX_LENGTH];
} UserInputXMP2Message_cdi;

#endif
