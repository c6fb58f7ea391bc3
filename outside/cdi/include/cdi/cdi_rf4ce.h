#ifndef CDI_RF4CE_H
#define CDI_RF4CE_H

/* The RF4CE network: "/dev/vaz/rf4ce/control" runs the network (pairing
 * table, pairing and unpairing, vendor frames, events), "/dev/vaz/rf4ce/zrcinput"
 * delivers the paired remotes' keys as 6-byte records. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_RF4CE_CONTROL CDI_NODE_ROOT "/rf4ce/control"
#define CDI_NODE_RF4CE_ZRCINPUT CDI_NODE_ROOT "/rf4ce/zrcinput"

#define RF4CE_CTRL_SUBSCRIBE_EVENTS CDI_IO('b', 0, 4)          /* mask by value */
#define RF4CE_CTRL_GET_EVENTS CDI_IO('b', 1, 4)                /* address of a word to fill */
#define RF4CE_CTRL_GET_CAPS_EX_VERSIONS CDI_IOR('b', 2, 4)
#define RF4CE_CTRL_GET_CAPS_EX CDI_IOWR('b', 3, 12)
#define RF4CE_CTRL_GET_SUPPORTED_PROFILES CDI_IOR('b', 4, 2)
#define RF4CE_CTRL_RESET CDI_IO('b', 5, 4)                     /* mode by value: non-zero factory reset */
#define RF4CE_CTRL_GET_NETWORK_INFO CDI_IOR('b', 6, 12)
#define RF4CE_CTRL_PAIR_DEVICE CDI_IOW('b', 7, 8)
#define RF4CE_CTRL_GET_NUM_PAIRED_DEVICES CDI_IOR('b', 8, 4)
#define RF4CE_CTRL_GET_PAIRING_TABLE CDI_IOR('b', 9, 14)        /* the first entry */
#define RF4CE_CTRL_UNPAIR_DEVICE CDI_IOW('b', 10, 10)
#define RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE CDI_IOW('b', 11, 4)
#define RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE CDI_IOR('b', 12, 4)
#define RF4CE_CTRL_GET_MAX_PAIRED_DEVICES RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE
#define RF4CE_CTRL_GET_VENDOR_FRAME_INFO CDI_IOR('b', 13, 12)
/* The argument is the address of a buffer of the length the frame
 * information gave; the size field says nothing about it. */
#define RF4CE_CTRL_GET_VENDOR_FRAME CDI_IOR('b', 14, 1)
#define RF4CE_CTRL_VENDOR_FRAME_SEND CDI_IOW('b', 15, 16)
#define RF4CE_CTRL_GET_PAIRING_TABLE_EX CDI_IOWR('b', 16, 12)
#define RF4CE_CTRL_UNPAIR_DEVICE_BY_REF CDI_IOW('b', 17, 4)
#define RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX RF4CE_CTRL_UNPAIR_DEVICE_BY_REF
#define RF4CE_CTRL_GET_DIAGNOSTICS_CAPS CDI_IOR('b', 18, 8)
#define RF4CE_CTRL_GET_DIAGNOSTIC CDI_IOWR('b', 19, 72)         /* type in the first word */
#define RF4CE_CTRL_SELECT_ANTENNA CDI_IO('b', 20, 4)            /* 1, 2 or -1 (both) by value */
#define RF4CE_CTRL_SET_RUN_MODE CDI_IO('b', 21, 4)              /* 0 stop, 1 radio test, 2 normal */

/* Radio test mode, on the control node. */
#define RF4CE_CTRL_TEST_GET_CAPS CDI_IOR('b', 22, 4)
#define RF4CE_CTRL_TEST_SET_CHANNEL CDI_IO('b', 23, 4)
#define RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START CDI_IO('b', 24, 4)
#define RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP CDI_IO('b', 25, 0)
#define RF4CE_CTRL_TEST_TRANSMIT_START CDI_IOW('b', 26, 132)
#define RF4CE_CTRL_TEST_TRANSMIT_STOP CDI_IO('b', 27, 0)
#define RF4CE_CTRL_TEST_RECEIVE_START CDI_IOW('b', 28, 24)
#define RF4CE_CTRL_TEST_RECEIVE_STOP CDI_IO('b', 29, 0)
#define RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN CDI_IOWR('b', 30, 8)
#define RF4CE_CTRL_TEST_GET_STATS CDI_IOR('b', 31, 16)
#define RF4CE_CTRL_TEST_RESET_STATS CDI_IO('b', 32, 0)
#define RF4CE_CTRL_TEST_ECHO_START CDI_IO('b', 33, 0)
#define RF4CE_CTRL_TEST_ECHO_STOP CDI_IO('b', 34, 0)
#define RF4CE_CTRL_TEST_SET_TX_POWER CDI_IO('b', 35, 4)

#define RF4CE_CTRL_SET_TX_POWER CDI_IOW('b', 36, 1)              /* signed dBm */
#define RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE CDI_IOW('b', 37, 1)

/* On the key node. */
#define RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS CDI_IOR('b', 42, 4)
#define RF4CE_ZRC_INPUT_GET_CAPS_EX CDI_IOWR('b', 43, 12)
#define RF4CE_ZRC_CONFIGURE CDI_IOW('b', 44, 8)
#define RF4CE_ZRC_INPUT_CONFIGURE RF4CE_ZRC_CONFIGURE
#define RF4CE_ZRC_INPUT_SET_ATTRIBUTES CDI_IOW('b', 45, 4)       /* repeat interval, ms */
#define RF4CE_ZRC_INPUT_GET_ATTRIBUTES CDI_IOR('b', 46, 4)

#define RF4CE_CTRL_EVENT_TEST_TRANSMISSION_ENDED 0x100000u

/* Control events. */
#define RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED 0x001u
#define RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND 0x002u
#define RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND 0x004u
#define RF4CE_CTRL_EVENT_PAIRING_DUPLICATE_PAIR 0x008u
#define RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED 0x010u
#define RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED 0x020u
#define RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_OK 0x040u
#define RF4CE_CTRL_EVENT_VENDOR_FRAME_SEND_FAILED 0x080u
#define RF4CE_CTRL_EVENT_BAD_VENDOR_FRAME 0x100u
#define RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE 0x200u

/* Key event kinds of a key record. */
#define RF4CE_KEY_RELEASED 1u
#define RF4CE_KEY_PRESSED 2u

/* The pairing table never holds more remotes than this. */
#define RF4CE_PAIRING_TABLE_LIMIT 5u

/* One key, as read() delivers it. */
typedef struct RF4CEKeyRecord_cdi {
    uint16_t pairingRef;   /* the sending remote */
    uint16_t keyCode;
    uint16_t kind;         /* RF4CE_KEY_PRESSED or RF4CE_KEY_RELEASED */
} RF4CEKeyRecord_cdi;

typedef struct RF4CEZrcConfigure_cdi {
    uint32_t mode;
    uint32_t reserved;
} RF4CEZrcConfigure_cdi;

typedef struct RF4CECtrlCapsEx {
    uint32_t version;   /* in */
    uint32_t caps[2];   /* out, the driver's */
} RF4CECtrlCapsEx;

typedef struct RF4CECtrlNetworkInfo {
    uint32_t words[3];   /* the driver's */
} RF4CECtrlNetworkInfo;

typedef struct RF4CECtrlPairDevice {
    uint16_t mode;
    uint8_t reserved[2];
    uint32_t duration;   /* the driver's */
} RF4CECtrlPairDevice;

/* One pairing-table entry. */
typedef struct RF4CECtrlPairedDeviceInfo {
    uint16_t profileId;
    uint16_t pairingRef;
    uint16_t address[4];   /* the remote's 64-bit address, low half-word first */
    uint16_t vendorId;
} RF4CECtrlPairedDeviceInfo;

typedef struct RF4CECtrlPairedDeviceInfoEx {
    uint32_t index;        /* in: which entry */
    uint16_t pairingRef;   /* out */
    uint16_t profileId;    /* out */
    uint32_t addressLow;   /* out */
} RF4CECtrlPairedDeviceInfoEx;

/* A 32-bit word follows a 16-bit one without padding. */
typedef struct __attribute__((packed)) RF4CECtrlRemoteInputDevice {
    uint16_t profileId;
    uint32_t address[2];   /* low word first */
} RF4CECtrlRemoteInputDevice;

typedef struct RF4CECtrlReceivedVendorFrame {
    uint8_t pairingRef;    /* the sender */
    uint8_t reserved[3];
    uint32_t length;       /* with the 4-byte frame header */
    uint32_t reserved2;
} RF4CECtrlReceivedVendorFrame;

typedef struct RF4CECtrlSendVendorFrame {
    uint8_t pairingRef;    /* the destination */
    uint8_t profileId;
    uint16_t vendorId;
    uint32_t length;
    uint8_t txOptions;
    uint8_t reserved[3];
    const uint8_t* frame;  /* read during the call */
} RF4CECtrlSendVendorFrame;

#endif
