#ifndef OEM_RF4CE_H
#define OEM_RF4CE_H

/* What the parts of the RF4CE layer share: the control device
 * (oem_rf4ce_ctrl.c), key input (oem_rf4ce_keys.c), the radio test mode
 * (oem_rf4ce_test.c) and the layer's start, run modes and the calls into
 * the stack (oem_rf4ce.c). */

#include "bos.h"
#include "kprim.h"
#include "tremon_classes.h"
#include "tremon_core.h"

#define RF4CE_RUN_STOPPED 0
#define RF4CE_RUN_TEST 1
#define RF4CE_RUN_NORMAL 2

#define RF4CE_WAIT_MS 4000
#define RF4CE_LONG_WAIT_MS 30000

#define RF4CE_PAIRINGS 6
#define RF4CE_MAX_PAIRED_DEFAULT 5
#define RF4CE_NVM_BLOCK_MAX_PAIRED 0
#define RF4CE_NVM_BLOCK_REPEAT 4

#define RF4CE_VENDOR_HEADER 12
#define RF4CE_VENDOR_PAYLOAD_MAX 255
#define RF4CE_VENDOR_QUEUE_MAX 64
#define RF4CE_TEST_FRAME 148
#define RF4CE_TEST_FRAMES 1000

struct rf4ce_layer {
    int run_mode;
    struct bos_mutex_rec* run_mode_lock;   /* "gpMod_SelectingRunMode" */
    struct bos_mutex_rec* released_lock;   /* "gpMod_IsReleasedLock" */
    struct bos_event_rec* sync;            /* normal mode's stack calls */
    struct bos_event_rec* test_sync;       /* test mode's */
    struct bos_mutex_rec* call_lock;       /* one stack call at a time: the message is shared */
    struct bos_cbuf* vendor_frames;
    struct bos_mutex_rec* vendor_lock;     /* "ctrldev_vendorframe_lock" */
    struct bos_cbuf* test_frames;
    struct bos_cbuf* keys;
    struct bos_mutex_rec* key_lock;        /* "inputdev_key_lock" */
    volatile int assert_pending;           /* changed and read atomically */
    int busy;                              /* ioctls running, changed atomically */
    int restarting;                        /* a restart reopens the stack; changed atomically */
    int control_open;
    u32 interface_version;
};
extern struct rf4ce_layer rf4ce;

/* The module-wide request message and its reply. */
struct rf4ce_message {
    u8 id;
    u16 length;
    u8 data[510];
    u8 reply[512];
    int result;
};
extern struct rf4ce_message rf4ce_msg;

/* Runs function on the stack's scheduler and waits for it to set the sync
 * event: its result, or -EBUSY after timeout_ms. The message is the
 * caller's between the two. */
int rf4ce_call(void (*function)(void), int timeout_ms);
void rf4ce_call_lock(void);
void rf4ce_call_unlock(void);
void rf4ce_call_done(int result);   /* from the scheduled function */
void rf4ce_schedule_restart(void);   /* after an assert, off the scheduler */

/* Run modes (the run-mode mutex taken inside); 0, -1, -EBUSY, -EINTR. */
int rf4ce_select_run_mode(int mode);

/* ---- control device ---- */
extern const struct rf4ce_ops rf4ce_control_ops;
/* When set, called by every ioctl of the control node once it has been let
 * in, before it is handled: where a test makes an assert arrive. */
extern void (*rf4ce_ctrl_admitted)(void);
int rf4ce_ctrl_init(void);
void rf4ce_ctrl_cleanup(void);
void rf4ce_raise_events(u32 bits);
/* On the scheduler once normal mode is up: the module's view of the stack
 * rebuilt from it. */
void rf4ce_ctrl_started(void);
void rf4ce_ctrl_flush(void);
int rf4ce_ctrl_status(int index, char* buffer, size_t size);
void rf4ce_apply_tx_power(void);

/* ---- key input ---- */
extern const struct rf4ce_ops rf4ce_key_ops;
int rf4ce_keys_init(void);
void rf4ce_keys_cleanup(void);
void rf4ce_keys_started(void);   /* reads the repeat interval, clears the slots */
void rf4ce_keys_flush(void);
int rf4ce_keys_status(int index, char* buffer, size_t size);
void rf4ce_keys_zrc(u8 index, u8 action, u8 command);
void rf4ce_keys_vendor_frame(u8 index, const u8* payload, u32 length);
struct rf4ce_vendor_key {
    u16 code;
    u8 state;   /* the record's state: 1 to 3 */
};
/* Up to max keys of a vendor frame's key payload; their number, or -1 for
 * a payload that is not a whole valid key list. */
int UAPI_getKeyCodesFromVendorFrame(const u8* payload, u32 length, struct rf4ce_vendor_key* keys, u32 max);

/* ---- test mode ---- */
int rf4ce_test_open(void);
void rf4ce_test_close(void);
long rf4ce_test_ioctl(unsigned command, unsigned long argument);
int rf4ce_test_state(void);

#endif
