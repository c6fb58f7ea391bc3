/* The front-panel key: one always-on GPIO with an interrupt, debounced by
 * reading the line twice 50 ms apart. Its events go to whoever registered
 * for them (the keypad class) and its state to /proc/manufacturer/fp/keys
 * (front-panel indicator). */

#include "oem_board.h"

#include "bos.h"
#include "chip_kernel.h"

#define FPA_DEBOUNCE_MS 50

static struct {
    struct bos_mutex_rec* mutex;
    struct bos_task_rec* task;
    u16 key_mask;
    int key_down;
    int pending;
    u16 pending_code;
    u16 last_code;
    oem_fpa_ready_fn callback;
    void* context;
    void* argument;
    /* The debounce runs as two steps of the task, so that the queue is not
     * held for the wait: step 1 takes the first reading, step 2 the second. */
    int second_step;
    int first_level;
    int edge_while_waiting;
} fpa;

/* With the mutex held. */
static void deliver(u16 code)
{
    fpa.pending = 1;
    fpa.pending_code = code;
    fpa.callback(fpa.context, fpa.argument);
}

static void key_task(void* argument)
{
    struct chip_gpio* line = oem_gpio_handle(OEM_GPIO_FP_KEY);
    int level = 0;
    (void)argument;
    if (!line)
        return;
    if (bos_mutex_acquire(fpa.mutex) != 0)
        return;
    if (chip_gpio_read(line, &level) != 0)
        level = fpa.first_level;
    if (!fpa.second_step) {
        fpa.first_level = level;
        fpa.second_step = 1;
        fpa.edge_while_waiting = 0;
        bos_mutex_release(fpa.mutex);
        bos_task_schedule(fpa.task, FPA_DEBOUNCE_MS);
        return;
    }
    fpa.second_step = 0;
    if (level == fpa.first_level) {
        if (level == 0) {
            fpa.key_mask = OEM_FPA_KEY_MASK;
            if (fpa.callback && !fpa.key_down) {
                deliver(OEM_FPA_KEY_MASK);
                fpa.key_down = 1;
            }
        } else {
            fpa.key_mask = 0;
            if (fpa.callback && fpa.key_down) {
                deliver(OEM_FPA_KEY_MASK | OEM_FPA_RELEASE);
                fpa.key_down = 0;
            }
        }
    }
    const int again = fpa.edge_while_waiting;
    fpa.edge_while_waiting = 0;
    bos_mutex_release(fpa.mutex);
    /* An edge during the wait is looked at afresh. */
    if (again)
        bos_task_schedule(fpa.task, 0);
}

static void key_irq(void* context, int parameter)
{
    (void)context;
    (void)parameter;
    chip_gpio_clear_interrupt(oem_gpio_handle(OEM_GPIO_FP_KEY));
    if (fpa.second_step)
        fpa.edge_while_waiting = 1;
    bos_task_schedule(fpa.task, 0);
}

int oem_fpa_init(void)
{
    const struct bos_task_desc desc = {"oem_fpa_key_event", BOS_TASK_QUEUE_MEDIUM, key_task, NULL};
    struct chip_gpio* line = oem_gpio_handle(OEM_GPIO_FP_KEY);
    struct chip_gpio_settings settings;
    fpa.mutex = bos_mutex_new("oem_fpa_gpio");
    if (!fpa.mutex)
        return -ENOMEM;
    if (bos_task_create(&desc, &fpa.task) != 0) {
        fpa.task = NULL;
        return -ENOMEM;
    }
    if (bos_mutex_acquire(fpa.mutex) != 0)
        return -EINTR;
    fpa.key_mask = 0;
    fpa.key_down = 0;
    fpa.pending = 0;
    fpa.pending_code = 0;
    fpa.last_code = 0;
    fpa.second_step = 0;
    fpa.edge_while_waiting = 0;
    if (line && chip_gpio_get_settings(line, &settings) == 0) {
        settings.irq = key_irq;
        settings.irq_context = NULL;
        settings.irq_mode = CHIP_GPIO_IRQ_BOTH_EDGES;
        chip_gpio_set_settings(line, &settings);
    }
    bos_mutex_release(fpa.mutex);
    return 0;
}

void oem_fpa_cleanup(void)
{
    struct chip_gpio* line = oem_gpio_handle(OEM_GPIO_FP_KEY);
    struct chip_gpio_settings settings;
    if (line && chip_gpio_get_settings(line, &settings) == 0) {
        settings.irq = NULL;
        settings.irq_mode = CHIP_GPIO_IRQ_DISABLED;
        chip_gpio_set_settings(line, &settings);
    }
    if (fpa.task)
        bos_task_destroy(fpa.task);
    fpa.task = NULL;
    if (fpa.mutex)
        bos_mutex_delete(fpa.mutex);
    fpa.mutex = NULL;
    fpa.callback = NULL;
}

u16 oem_fpa_get_key_mask(void)
{
    return fpa.key_mask;
}

int oem_fpa_register_key_data_ready_callback(oem_fpa_ready_fn callback, void* context, void* argument)
{
    if (!fpa.mutex)
        return -ENODEV;
    if (bos_mutex_acquire(fpa.mutex) != 0)
        return -EINTR;
    fpa.callback = callback;
    fpa.context = context;
    fpa.argument = argument;
    bos_mutex_release(fpa.mutex);
    return 0;
}

/* Called from the ready callback, which runs with the mutex held. */
int oem_fpa_get_key_data(u16* event, u32 max, u32* count, u32* repeat)
{
    if (!event || !count || !repeat)
        return -EINVAL;
    *count = 0;
    if (!fpa.pending || max == 0)
        return 0;
    *event = fpa.pending_code;
    *repeat = fpa.pending_code == fpa.last_code ? 1 : 0;
    fpa.last_code = fpa.pending_code;
    fpa.pending = 0;
    *count = 1;
    return 0;
}
