/* The board's GPIO lines: the table opened at start-up, the pins that lead
 * nowhere (driven low), the board revision and the video-detect line that
 * tells which analog cable is plugged in. */

#include "oem_board.h"

#include "bos.h"
#include "bos_proc.h"
#include "chip_kernel.h"

/* Opens the board's GPIO lines from one fixed table and hands them out by entry number.
   Unconnected pins have to be registered before oem_gpio_init, which drives them low and frees
   their list. The same call reads the board revision and then gives up the three lines that carry
   it. Video detection is a small state machine on one of the open lines: an edge interrupt starts
   a delayed task, the task turns edges back on and, after a second wait, reports a changed level
   to the DAC detection. */
#define NC_CAPACITY 128
#define VIDEO_DETECT_FIRST_MS 250
#define VIDEO_DETECT_SECOND_MS 750
/* Neither 0 nor 1, so the first reading after init counts as a change and is reported. */
#define VIDEO_LEVEL_UNKNOWN 2

struct board_gpio {
    struct chip_gpio* handle;
    int type;
    unsigned pin;
    int mode;
    int value;
    int release;   /* open once to apply the settings, then close */
};

struct nc_pin {
    int type;
    unsigned pin;
};

/* Indexed by entry, so the order of the rows does not matter. The fields are handle, type, pin,
   mode, initial value and release flag; entries with the flag set have a NULL handle again after
   init. */
static struct board_gpio board[OEM_GPIO_COUNT] = {
    [OEM_GPIO_RF4CE_IRQ] = {NULL, CHIP_GPIO_TYPE_STANDARD, 103, CHIP_GPIO_MODE_INPUT, 0, 0},
    [OEM_GPIO_RESET_LINE_2] = {NULL, CHIP_GPIO_TYPE_STANDARD, 4, CHIP_GPIO_MODE_INPUT, 0, 1},
    [OEM_GPIO_REV_BIT0] = {NULL, CHIP_GPIO_TYPE_STANDARD, 0, CHIP_GPIO_MODE_INPUT, 0, 0},
    [OEM_GPIO_REV_BIT2] = {NULL, CHIP_GPIO_TYPE_STANDARD, 2, CHIP_GPIO_MODE_INPUT, 0, 0},
    [OEM_GPIO_REV_BIT1] = {NULL, CHIP_GPIO_TYPE_STANDARD, 1, CHIP_GPIO_MODE_INPUT, 0, 0},
    [OEM_GPIO_RF4CE_RESET] = {NULL, CHIP_GPIO_TYPE_STANDARD, 98, CHIP_GPIO_MODE_PUSH_PULL, 0, 0},
    [OEM_GPIO_RF4CE_WAKE] = {NULL, CHIP_GPIO_TYPE_STANDARD, 99, CHIP_GPIO_MODE_PUSH_PULL, 1, 0},
    [OEM_GPIO_STANDARD_9] = {NULL, CHIP_GPIO_TYPE_STANDARD, 9, CHIP_GPIO_MODE_PUSH_PULL, 1, 0},
    [OEM_GPIO_FP_KEY] = {NULL, CHIP_GPIO_TYPE_AON, 3, CHIP_GPIO_MODE_INPUT, 0, 0},
    [OEM_GPIO_RESET_LINE_1] = {NULL, CHIP_GPIO_TYPE_AON, 11, CHIP_GPIO_MODE_PUSH_PULL, 1, 1},
    [OEM_GPIO_VIDEO_DETECT] = {NULL, CHIP_GPIO_TYPE_AON, 9, CHIP_GPIO_MODE_INPUT, 0, 0},
    [OEM_GPIO_AON_12] = {NULL, CHIP_GPIO_TYPE_AON, 12, CHIP_GPIO_MODE_PUSH_PULL, 1, 0},
    [OEM_GPIO_POWER_LED] = {NULL, CHIP_GPIO_TYPE_STANDARD, 18, CHIP_GPIO_MODE_PUSH_PULL, 1, 1},
    [OEM_GPIO_MOCAO_LED] = {NULL, CHIP_GPIO_TYPE_STANDARD, 43, CHIP_GPIO_MODE_PUSH_PULL, 0, 1},
    [OEM_GPIO_MOCAW_LED] = {NULL, CHIP_GPIO_TYPE_STANDARD, 42, CHIP_GPIO_MODE_PUSH_PULL, 0, 1},
    [OEM_GPIO_RF4CE_SELECT] = {NULL, CHIP_GPIO_TYPE_STANDARD, 113, CHIP_GPIO_MODE_PUSH_PULL, 1, 0},
};

/* Allocated by the first registration and freed by oem_gpio_init, so it exists just for the time
   before start-up. */
static struct nc_pin* nc_pins;
static unsigned nc_count;
static int board_revision;
static struct bos_proc_obj* brdrev_entry;

static struct {
    struct bos_task_rec* task;
    int last_level;
    /* 1 while edge detection is on; the task uses it to tell its first run after an edge from its
       second. */
    int armed;
} video;

/* Reads type and pin straight from the table, so it works before oem_gpio_init and for released
   entries, which have no handle. */
int oem_gpio_entry_line(enum oem_gpio_entry entry, int* type, unsigned* pin)
{
    if ((int)entry < 0 || entry >= OEM_GPIO_COUNT || !type || !pin)
        return -EINVAL;
    *type = board[entry].type;
    *pin = board[entry].pin;
    return 0;
}

/* Returns NULL for an entry out of range, not opened yet, failed to open, or released after its
   settings were applied. */
struct chip_gpio* oem_gpio_handle(enum oem_gpio_entry entry)
{
    return (int)entry >= 0 && entry < OEM_GPIO_COUNT ? board[entry].handle : NULL;
}

/* Call it before oem_gpio_init; a pin added later just waits in a new list. The 129th pin gets
   -ENOSPC, and duplicates are stored as they come. */
int oem_gpio_register_nc_pin(int type, unsigned pin)
{
    if (!nc_pins) {
        nc_pins = kp_zalloc(NC_CAPACITY * sizeof *nc_pins, KP_SLEEP);
        if (!nc_pins)
            return -ENOMEM;
        nc_count = 0;
    }
    if (nc_count >= NC_CAPACITY)
        return -ENOSPC;
    nc_pins[nc_count].type = type;
    nc_pins[nc_count].pin = pin;
    ++nc_count;
    return 0;
}

/* A missing or unreadable line counts as 0, which callers cannot tell from a real low level. */
static int level_of(enum oem_gpio_entry entry)
{
    int level = 0;
    if (!board[entry].handle || chip_gpio_read(board[entry].handle, &level) != 0)
        return 0;
    return level ? 1 : 0;
}

static void show_brdrev(struct bos_proc_ctx* ctx, void* user_data)
{
    (void)user_data;
    bos_proc_oem_printf(ctx, "%d\n", board_revision);
}

int oem_gpio_init(void)
{
    struct chip_gpio_settings settings;
    for (int i = 0; i < OEM_GPIO_COUNT; ++i) {
        chip_gpio_get_default_settings(&settings);
        settings.mode = board[i].mode;
        settings.value = board[i].value;
        board[i].handle = chip_gpio_open(board[i].type, board[i].pin, &settings);
        /* One line that fails to open is logged and the rest are still set up; its handle stays
           NULL. */
        if (!board[i].handle)
            kp_printk(KP_LOG_ERR, "oem_gpio: cannot open GPIO %d:%u\n", board[i].type, board[i].pin);
        else if (board[i].release) {
            chip_gpio_close(board[i].handle);
            board[i].handle = NULL;
        }
    }

    for (unsigned i = 0; i < nc_count; ++i) {
        chip_gpio_get_default_settings(&settings);
        settings.mode = CHIP_GPIO_MODE_PUSH_PULL;
        settings.value = 0;
        struct chip_gpio* nc = chip_gpio_open(nc_pins[i].type, nc_pins[i].pin, &settings);
        if (nc)
            chip_gpio_close(nc);
        else
            kp_printk(KP_LOG_ERR, "oem_gpio: cannot drive unconnected pin %d:%u\n", nc_pins[i].type,
                      nc_pins[i].pin);
    }
    kp_free(nc_pins);
    nc_pins = NULL;
    nc_count = 0;

    /* Bit 2 is the highest: levels 1, 0 and 1 for bits 2, 1 and 0 give 4 + 0 + 1 = 5. This must
       come before the lines are closed below, since level_of reads a closed line as 0. */
    board_revision = (level_of(OEM_GPIO_REV_BIT2) << 2) | (level_of(OEM_GPIO_REV_BIT1) << 1) |
                     level_of(OEM_GPIO_REV_BIT0);
    static const enum oem_gpio_entry revision_bits[] = {OEM_GPIO_REV_BIT0, OEM_GPIO_REV_BIT1, OEM_GPIO_REV_BIT2};
    for (unsigned i = 0; i < KP_ARRAY_SIZE(revision_bits); ++i) {
        chip_gpio_close(board[revision_bits[i]].handle);
        board[revision_bits[i]].handle = NULL;
    }

    const struct bos_proc_oem_desc desc = {"/proc/manufacturer/info/brdrev", show_brdrev, NULL, NULL};
    if (bos_proc_oem_create(&desc, &brdrev_entry) != 0)
        return -ENOMEM;
    return 0;
}

void oem_gpio_cleanup(void)
{
    /* Detection stops first because its interrupt and task use a line that the loop closes. */
    oem_gpio_video_detect_cleanup();
    for (int i = 0; i < OEM_GPIO_COUNT; ++i) {
        chip_gpio_close(board[i].handle);
        board[i].handle = NULL;
    }
    if (brdrev_entry)
        bos_proc_oem_destroy(brdrev_entry);
    brdrev_entry = NULL;
    kp_free(nc_pins);
    nc_pins = NULL;
    nc_count = 0;
}

int oem_gpio_get_boardrev(void)
{
    return board_revision;
}

int oem_gpio_get_boardtype(void)
{
    return 0;
}

/* ---- video detect ---- */

static void video_read(void)
{
    const int level = level_of(OEM_GPIO_VIDEO_DETECT);
    /* Reporting changes alone means that a cable pulled and put back within the waiting time
       causes no report. */
    if (level != video.last_level) {
        oem_dacdetect_set_state(level == 1 ? 1 : 2);
        video.last_level = level;
    }
}

static void video_set_irq(int mode)
{
    struct chip_gpio* line = board[OEM_GPIO_VIDEO_DETECT].handle;
    struct chip_gpio_settings settings;
    if (!line || chip_gpio_get_settings(line, &settings) != 0)
        return;
    settings.irq_mode = mode;
    chip_gpio_set_settings(line, &settings);
}

/* An edge latched while detection was off is cleared first, or it would fire at once and start the
   wait over. */
static void video_arm(void)
{
    chip_gpio_clear_interrupt(board[OEM_GPIO_VIDEO_DETECT].handle);
    video_set_irq(CHIP_GPIO_IRQ_BOTH_EDGES);
    video.armed = 1;
}

static void video_irq(void* context, int parameter)
{
    (void)context;
    (void)parameter;
    /* A bouncing contact gives one interrupt, not a burst: edges stay off until the task arms the
       line again 250 ms later. */
    video_set_irq(CHIP_GPIO_IRQ_DISABLED);
    video.armed = 0;
    bos_task_schedule(video.task, VIDEO_DETECT_FIRST_MS);
}

static void video_task(void* argument)
{
    (void)argument;
    /* Still armed on this run means no edge came since the line was armed, so the level can be
       trusted. For a single edge at 0 ms the task arms the line at 250 ms and reads it at 1000 ms;
       an edge in between clears the flag and brings back the first step. */
    if (video.armed) {
        video_read();
        return;
    }
    /* The line has been quiet since the first edge: look again once it has
     * settled. */
    video_arm();
    bos_task_schedule(video.task, VIDEO_DETECT_SECOND_MS);
}

int oem_gpio_video_detect_init(void)
{
    struct chip_gpio* line = board[OEM_GPIO_VIDEO_DETECT].handle;
    struct chip_gpio_settings settings;
    const struct bos_task_desc desc = {"oem_gpio_video_detect", BOS_TASK_QUEUE_MEDIUM, video_task, NULL};
    video.last_level = VIDEO_LEVEL_UNKNOWN;
    video.armed = 0;
    if (bos_task_create(&desc, &video.task) != 0) {
        video.task = NULL;
        return -ENOMEM;
    }
    /* The handler is installed with edges off; video_arm turns them on once the task exists and
       the first level has been read. */
    if (line && chip_gpio_get_settings(line, &settings) == 0) {
        settings.irq = video_irq;
        settings.irq_context = NULL;
        settings.irq_mode = CHIP_GPIO_IRQ_DISABLED;
        chip_gpio_set_settings(line, &settings);
    }
    /* Reports the cable present at start-up, so the DAC detection has to be initialised before
       this call. */
    video_read();
    video_arm();
    return 0;
}

void oem_gpio_video_detect_cleanup(void)
{
    /* Makes a second call harmless: the module's cleanup calls this directly and again through
       oem_gpio_cleanup. */
    if (!video.task)
        return;
    /* Edges go off before the task is destroyed, as the handler schedules that task. */
    video_set_irq(CHIP_GPIO_IRQ_DISABLED);
    bos_task_destroy(video.task);
    video.task = NULL;
}
