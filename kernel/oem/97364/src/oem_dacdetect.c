/* DAC detection: which analog cable (composite or component) is plugged
 * in, told by the video-detect line or by commands written to /proc, and
 * passed to the core as connect and remove events. */

#include "oem_board.h"

#include "bos.h"
#include "bos_proc.h"
#include "tremon_classes.h"
#include "tremon_core.h"

/* These values also index the names in dac_objects, so the two must stay in step. */
#define DAC_NONE 0
#define DAC_COMPOSITE 1
#define DAC_COMPONENT 2

static struct {
    u32 state;
    /* The last state set while no callback was registered; 0 means nothing is waiting. */
    u32 pending;
    dacdetect_event_fn callback;
    /* Given by the registrant and passed back as the callback's first argument. */
    u32 value;
    struct bos_mutex_rec* mutex;
    struct bos_proc_obj* object;
} dac;

static const struct bos_proc_column dac_columns[] = {{"State", 12}};

/* Without a callback the event is dropped, though the callers still update the state. */
static void send(u32 event)
{
    if (dac.callback)
        dac.callback(dac.value, event);
}

/* Without the mutex: the caller holds it, or is a /proc command. */
static int change_state(u32 state)
{
    /* The old cable's removal is sent before the new connection: from composite to component gives
       COMPOSITE_REMOVED, then COMPONENT_CONNECTED. Setting the current state again also sends both
       events. */
    if (dac.state == DAC_COMPOSITE)
        send(DACDETECT_EVENT_COMPOSITE_REMOVED);
    else if (dac.state == DAC_COMPONENT)
        send(DACDETECT_EVENT_COMPONENT_REMOVED);
    /* During the connect event the state still reads as none; it takes the new value after the
       callback returns. */
    dac.state = DAC_NONE;
    if (state == DAC_COMPOSITE) {
        send(DACDETECT_EVENT_COMPOSITE_CONNECTED);
        dac.state = DAC_COMPOSITE;
    } else if (state == DAC_COMPONENT) {
        send(DACDETECT_EVENT_COMPONENT_CONNECTED);
        dac.state = DAC_COMPONENT;
    } else {
        return -EINVAL;
    }
    return 0;
}

/* Returns -ENODEV before the start and after the cleanup, when there is no mutex. */
int oem_dacdetect_set_state(u32 state)
{
    if (!dac.mutex)
        return -ENODEV;
    if (bos_mutex_acquire(dac.mutex) != 0)
        return -EINTR;
    int r = 0;
    /* With nobody to tell, the request is kept for dac_register. A later one replaces it, and the
       value is not checked until then. */
    if (!dac.callback)
        dac.pending = state;
    else
        r = change_state(state);
    bos_mutex_release(dac.mutex);
    return r;
}

static int dac_get_status(u32* state)
{
    if (!state)
        return -EINVAL;
    if (bos_mutex_acquire(dac.mutex) != 0)
        return -EINTR;
    *state = dac.state;
    bos_mutex_release(dac.mutex);
    return 0;
}

static int dac_register(dacdetect_event_fn callback, u32 value)
{
    if (bos_mutex_acquire(dac.mutex) != 0)
        return -EINTR;
    dac.callback = callback;
    dac.value = value;
    /* Replays the kept request to the new callback with the mutex held. With the initial state
       composite and 2 pending, it hears composite removed, then component connected. With nothing
       pending it hears nothing and must ask dac_get_status for the state. */
    if (dac.pending != 0) {
        change_state(dac.pending);
        dac.pending = 0;
    }
    bos_mutex_release(dac.mutex);
    return 0;
}

static const struct dacdetect_ops dac_ops = {
    .get_status = dac_get_status,
    .register_event_callback = dac_register,
};

/* There is one row, at index 0; any other index ends the enumeration, including the -1 asked for
   after a table. */
static int dac_objects(struct bos_proc_ctx* ctx, int index, void* user_data)
{
    static const char* const names[] = {"None", "Composite", "Component"};
    (void)user_data;
    if (index != 0)
        return -EINVAL;
    /* Copied once, so the range check and the lookup use the same value. */
    const u32 state = dac.state;
    bos_proc_object_list_start(ctx);
    bos_proc_object_add_string(ctx, "State", "%s", state < KP_ARRAY_SIZE(names) ? names[state] : "None");
    bos_proc_object_list_end(ctx);
    return 0;
}

/* Takes the first word of the text and acts on it if it fits the present state; composite_in, for
   example, does nothing unless the state is none. */
static void dac_command(int index, const char* text, void* user_data)
{
    char word[16];
    size_t n = 0;
    (void)index;
    (void)user_data;
    if (!text)
        return;
    while (*text == ' ' || *text == '\t' || *text == '\n')
        ++text;
    /* Stops at 15 characters to leave room for the terminator; the longest commands, such as
       component_out, have 13. */
    while (text[n] && text[n] != ' ' && text[n] != '\t' && text[n] != '\n' && n + 1 < sizeof word) {
        word[n] = text[n];
        ++n;
    }
    word[n] = '\0';
    if (text[n] && text[n] != ' ' && text[n] != '\t' && text[n] != '\n')
        return;   /* longer than any command */

    /* Swaps composite and component; with no cable connected it does nothing. */
    if (kp_strcmp(word, "toggle") == 0) {
        if (dac.state == DAC_COMPOSITE) {
            send(DACDETECT_EVENT_COMPOSITE_REMOVED);
            send(DACDETECT_EVENT_COMPONENT_CONNECTED);
            dac.state = DAC_COMPONENT;
        } else if (dac.state == DAC_COMPONENT) {
            send(DACDETECT_EVENT_COMPONENT_REMOVED);
            send(DACDETECT_EVENT_COMPOSITE_CONNECTED);
            dac.state = DAC_COMPOSITE;
        }
    } else if (kp_strcmp(word, "composite_in") == 0 && dac.state == DAC_NONE) {
        send(DACDETECT_EVENT_COMPOSITE_CONNECTED);
        dac.state = DAC_COMPOSITE;
    } else if (kp_strcmp(word, "composite_out") == 0 && dac.state == DAC_COMPOSITE) {
        send(DACDETECT_EVENT_COMPOSITE_REMOVED);
        dac.state = DAC_NONE;
    } else if (kp_strcmp(word, "component_in") == 0 && dac.state == DAC_NONE) {
        send(DACDETECT_EVENT_COMPONENT_CONNECTED);
        dac.state = DAC_COMPONENT;
    } else if (kp_strcmp(word, "component_out") == 0 && dac.state == DAC_COMPONENT) {
        send(DACDETECT_EVENT_COMPONENT_REMOVED);
        dac.state = DAC_NONE;
    }
}

int oem_dacdetect_init(void)
{
    /* Also drops a callback or pending request from an earlier start. */
    kp_memset(&dac, 0, sizeof dac);
    dac.mutex = bos_mutex_new("dacdetect");
    if (!dac.mutex)
        return -ENOMEM;
    /* Composite is assumed from the start, and no event is sent for it. */
    dac.state = DAC_COMPOSITE;
    dacdetect_implementor_set(&dac_ops);
    const struct bos_proc_desc desc = {
        .name = "dacdetect",
        .command_fn = dac_command,
        .usage = "Usage:\n echo toggle > command\n echo composite_in > command\n echo composite_out > command\n"
                 " echo component_in > command\n echo component_out > command\n",
        .objects_fn = dac_objects,
        .columns = dac_columns,
        .column_count = 1,
    };
    /* On failure the mutex is left for oem_dacdetect_cleanup to delete. */
    if (bos_proc_create(&desc, &dac.object) != 0)
        return -ENOMEM;
    return 0;
}

/* Checks each part for null, so it also suits a start that failed halfway. */
void oem_dacdetect_cleanup(void)
{
    if (dac.object)
        bos_proc_destroy(dac.object);
    dac.object = NULL;
    if (dac.mutex)
        bos_mutex_delete(dac.mutex);
    dac.mutex = NULL;
    dac.callback = NULL;
}
