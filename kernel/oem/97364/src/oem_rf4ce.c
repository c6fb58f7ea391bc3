/* The RF4CE layer's start and stop within the board's start-up, its run
 * modes, and the synchronous calls into the stack's scheduler. */

#include "oem_board.h"
#include "oem_rf4ce.h"

#include "bos_proc.h"
#include "rf4ce_stack.h"

/* Starts, stops and restarts the RF4CE stack and lets other threads run functions on its
   scheduler. rf4ce_call schedules a function and sleeps until rf4ce_call_done stores a result and
   sets the event; entering normal mode is such a call, ended by the start confirmation.
   rf4ce_select_run_mode is the single way between modes, and a stack assert goes through it too,
   from a low-priority task. Init builds the locks, buffers and tasks in an order that the cleanup
   relies on. */
#define RF4CE_KEY_BUFFER 1152u
#define RF4CE_VENDOR_BUFFER 7168u
#define RF4CE_TEST_BUFFER (RF4CE_TEST_FRAME * RF4CE_TEST_FRAMES)
#define RF4CE_REG_POWER_TRIM 39

struct rf4ce_layer rf4ce;
/* Belongs to the holder of call_lock, from filling in the data until the result has been read. */
struct rf4ce_message rf4ce_msg;

static struct bos_proc_obj* ctrl_proc;
static struct bos_proc_obj* keys_proc;
static struct bos_task_rec* restart_task;
/* Set while a start is under way, so that a reset confirmation arriving in the middle does not
   wake the caller, who waits for the start confirmation. */
static int start_waiting;

/* ---- synchronous calls ---- */

void rf4ce_call_lock(void)
{
    bos_mutex_acquire(rf4ce.call_lock);
}

void rf4ce_call_unlock(void)
{
    bos_mutex_release(rf4ce.call_lock);
}

void rf4ce_call_done(int result)
{
    /* The result goes in before the event, because the waiter reads it as soon as it wakes. */
    rf4ce_msg.result = result;
    bos_event_set(rf4ce.sync);
}

int rf4ce_call(void (*function)(void), int timeout_ms)
{
    /* A completion left over from a call that timed out would otherwise end this wait at once. */
    bos_event_reset(rf4ce.sync);
    rf4ce_msg.result = 0;
    if (gpSched_ScheduleEvent(0, function) != 0)
        return -ENOMEM;
    const int r = bos_event_wait(rf4ce.sync, timeout_ms);
    if (r != 0) {
        /* A late run must not find the caller's message still in use. */
        gpSched_UnscheduleEvent(function);
        kp_printk(KP_LOG_ERR, "rf4ce: stack call timed out after %d ms\n", timeout_ms);
        return -EBUSY;
    }
    return rf4ce_msg.result;
}

/* ---- the stack's lifecycle ---- */

static void start_request(void)
{
    start_waiting = 1;
    gpRf4ce_StartRequest();
}

void gpRf4ce_cbChipStarted(int advise_cold)
{
    gpRf4ce_ResetRequest(advise_cold);
}

void gpRf4ce_cbResetConfirm(u8 status)
{
    rf4ce.interface_version = gpRf4ce_InterfaceVersion();
    gpRf4ce_SetTxPower(3);
    if (rf4ce.interface_version == GP_RF4CE_INTERFACE_1_1_0_0) {
        u8 value = 0;
        /* Keeps the upper five bits and makes the lower three 3: 0xA5 becomes 0xA3. */
        if (gpHal_ReadReg(RF4CE_REG_POWER_TRIM, &value) == 0)
            gpHal_WriteReg(RF4CE_REG_POWER_TRIM, (u8)((value & 0xF8) | 3));
    }
    if (status != 0)
        kp_printk(KP_LOG_ERR, "rf4ce: stack reset failed: 0x%x\n", status);
    if (!start_waiting)
        rf4ce_call_done(status == 0 ? 0 : -EBUSY);
}

void gpRf4ce_cbStartConfirm(u8 status)
{
    start_waiting = 0;
    if (status != 0) {
        kp_printk(KP_LOG_ERR, "rf4ce: stack start failed: 0x%x\n", status);
        rf4ce_call_done(-EBUSY);
        return;
    }
    /* The pairing table and key state are rebuilt before the waiter wakes, so normal mode is not
       reported up with old contents. */
    rf4ce_ctrl_started();
    rf4ce_keys_started();
    rf4ce_call_done(0);
}

static void restart(void* argument)
{
    (void)argument;
    /* A run mode change since the task was scheduled has already cleared the assert, and no second
       restart is needed. */
    if (!__atomic_load_n(&rf4ce.assert_pending, __ATOMIC_SEQ_CST))
        return;
    /* With the control node closed nobody needs the stack, so it is just stopped. */
    const int mode = rf4ce.control_open ? rf4ce.run_mode : RF4CE_RUN_STOPPED;
    kp_printk(KP_LOG_WARNING, "rf4ce: stack assert, run mode %d again\n", mode);
    /* Ioctls are turned away until the stack is back, as while the assert
     * was pending: the run mode and the pairing table change under them.
     * Set before the run mode change clears the assert, so that an ioctl
     * sees one or the other. */
    __atomic_store_n(&rf4ce.restarting, 1, __ATOMIC_SEQ_CST);
    rf4ce_select_run_mode(mode);
    __atomic_store_n(&rf4ce.restarting, 0, __ATOMIC_SEQ_CST);
}

void rf4ce_schedule_restart(void)
{
    if (restart_task)
        bos_task_schedule(restart_task, 0);
}

void gpRf4ce_cbAssert(void)
{
    __atomic_store_n(&rf4ce.assert_pending, 1, __ATOMIC_SEQ_CST);
    /* The last running ioctl sees the assert when it ends and restarts then. */
    if (rf4ce.control_open && __atomic_load_n(&rf4ce.busy, __ATOMIC_SEQ_CST) == 0)
        rf4ce_schedule_restart();
}

/* ---- run modes ---- */

static void leave_normal(void)
{
    bos_mutex_acquire(rf4ce.released_lock);
    /* A start still queued from a call must not run once the stack is closed. */
    gpSched_UnscheduleEvent(start_request);
    gpRf4ce_Close();
    rf4ce.run_mode = RF4CE_RUN_STOPPED;
    bos_mutex_release(rf4ce.released_lock);
}

static int enter_normal(void)
{
    int r = gpRf4ce_Open();
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "rf4ce: stack open failed: %d\n", r);
        return -EBUSY;
    }
    rf4ce_call_lock();
    /* A start that timed out may have left this set, and later reset confirmations would then be
       ignored. */
    start_waiting = 0;
    r = rf4ce_call(start_request, RF4CE_LONG_WAIT_MS);
    rf4ce_call_unlock();
    if (r != 0) {
        kp_printk(KP_LOG_ERR, "rf4ce: normal mode failed to start: %d\n", r);
        gpRf4ce_Close();
        return -EBUSY;
    }
    /* An assert during the start leaves the stack's state in doubt, so it is not flushed to
       storage. */
    if (!__atomic_load_n(&rf4ce.assert_pending, __ATOMIC_SEQ_CST))
        gpNvm_Flush();
    rf4ce.run_mode = RF4CE_RUN_NORMAL;
    return 0;
}

/* Tears down the current mode even when the same one is asked for, which is what makes a restart
   work. A failed entry into normal mode leaves the layer stopped, and a value that is neither
   normal nor test just stops it and returns 0. */
int rf4ce_select_run_mode(int mode)
{
    if (bos_mutex_acquire(rf4ce.run_mode_lock) != 0)
        return -EBUSY;
    if (rf4ce.run_mode == RF4CE_RUN_NORMAL)
        leave_normal();
    else if (rf4ce.run_mode == RF4CE_RUN_TEST)
        rf4ce_test_close();
    rf4ce.run_mode = RF4CE_RUN_STOPPED;
    /* Cleared between the old mode and the new, so that an assert raised by the new start stays
       pending. */
    __atomic_store_n(&rf4ce.assert_pending, 0, __ATOMIC_SEQ_CST);
    int r = 0;
    if (mode == RF4CE_RUN_NORMAL)
        r = enter_normal();
    else if (mode == RF4CE_RUN_TEST)
        r = rf4ce_test_open();
    bos_mutex_release(rf4ce.run_mode_lock);
    return r;
}

/* ---- the layer ---- */

static void show_ctrl(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    char text[128];
    (void)user_data;
    if (rf4ce_ctrl_status(index, text, sizeof text) > 0)
        bos_proc_printf(ctx, "%s", text);
}

static void show_keys(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    char text[128];
    (void)user_data;
    if (rf4ce_keys_status(index, text, sizeof text) > 0)
        bos_proc_printf(ctx, "%s", text);
}

void oem_rf4ce_cleanup(void)
{
    /* The run mode lock is made after the events and the other locks, so its presence shows that
       everything a mode change needs exists. */
    if (rf4ce.run_mode_lock)
        rf4ce_select_run_mode(RF4CE_RUN_STOPPED);
    if (restart_task)
        bos_task_destroy(restart_task);
    /* From here rf4ce_schedule_restart does nothing. */
    restart_task = NULL;
    if (keys_proc)
        bos_proc_destroy(keys_proc);
    if (ctrl_proc)
        bos_proc_destroy(ctrl_proc);
    keys_proc = ctrl_proc = NULL;
    if (rf4ce.test_sync)
        bos_event_destroy(rf4ce.test_sync);
    if (rf4ce.run_mode_lock)
        bos_mutex_delete(rf4ce.run_mode_lock);
    if (rf4ce.sync)
        bos_event_destroy(rf4ce.sync);
    if (rf4ce.released_lock)
        bos_mutex_delete(rf4ce.released_lock);
    if (rf4ce.call_lock)
        bos_mutex_delete(rf4ce.call_lock);
    gp510_DeInit();
    if (rf4ce.test_frames)
        bos_cbuf_destroy(rf4ce.test_frames);
    if (rf4ce.vendor_lock)
        bos_mutex_delete(rf4ce.vendor_lock);
    if (rf4ce.vendor_frames)
        bos_cbuf_destroy(rf4ce.vendor_frames);
    if (rf4ce.key_lock)
        bos_mutex_delete(rf4ce.key_lock);
    if (rf4ce.keys)
        bos_cbuf_destroy(rf4ce.keys);
    rf4ce_keys_cleanup();
    rf4ce_ctrl_cleanup();
    /* The null handles make a second cleanup skip what is already gone. */
    kp_memset(&rf4ce, 0, sizeof rf4ce);
}

/* Each step is undone by the cleanup, which skips what was never made. */
int oem_rf4ce_init(void)
{
    int r = -ENOMEM;
    kp_memset(&rf4ce, 0, sizeof rf4ce);
    if (!(rf4ce.keys = bos_cbuf_create("RF4CE Key Events", RF4CE_KEY_BUFFER, 0)) ||
        !(rf4ce.key_lock = bos_mutex_new("inputdev_key_lock")) ||
        !(rf4ce.vendor_frames = bos_cbuf_create("RF4CE Vendor Frame Events", RF4CE_VENDOR_BUFFER, 0)) ||
        !(rf4ce.vendor_lock = bos_mutex_new("ctrldev_vendorframe_lock")) ||
        !(rf4ce.test_frames = bos_cbuf_create("RF4CE Test Frames", RF4CE_TEST_BUFFER, 0)))
        goto fail;
    if ((r = gp510_Init()) != 0) {
        kp_printk(KP_LOG_ERR, "oem_rf4ce: chip layer start failed: %d\n", r);
        goto fail;
    }
    /* gp510_Init left r at 0; without this a failed creation below would be returned as success. */
    r = -ENOMEM;
    if (bos_event_create(&rf4ce.sync) != 0 || !(rf4ce.released_lock = bos_mutex_new("gpMod_IsReleasedLock")) ||
        !(rf4ce.call_lock = bos_mutex_new("gpMod_CallLock")))
        goto fail;
    if (bos_event_create(&rf4ce.test_sync) != 0 || !(rf4ce.run_mode_lock = bos_mutex_new("gpMod_SelectingRunMode")))
        goto fail;
    {
        const struct bos_task_desc task = {"rf4ce_restart", BOS_TASK_QUEUE_LOW, restart, NULL};
        if (bos_task_create(&task, &restart_task) != 0)
            goto fail;
    }
    if ((r = rf4ce_ctrl_init()) != 0 || (r = rf4ce_keys_init()) != 0)
        goto fail;
    r = -ENOMEM;
    {
        struct bos_proc_desc desc = {0};
        desc.name = "gprf4ce_ctrl";
        desc.status_fn = show_ctrl;
        desc.instance_count = 1;
        if (bos_proc_create(&desc, &ctrl_proc) != 0)
            goto fail;
        desc.name = "gprf4ce_zrcinput";
        desc.status_fn = show_keys;
        if (bos_proc_create(&desc, &keys_proc) != 0)
            goto fail;
    }
    /* Registered last, so that no open or ioctl can arrive before the objects it uses exist. */
    if ((r = rf4ce_implementor_set(&rf4ce_control_ops, &rf4ce_key_ops)) != 0)
        goto fail;
    return 0;
fail:
    kp_printk(KP_LOG_ERR, "oem_rf4ce: start failed: %d\n", r);
    oem_rf4ce_cleanup();
    return r;
}
