#include "server/main.h"

#include "server/main_client.h"
#include "server/main_parser.h"
#include "server/commands/cmd_common.h"
#include "server/hal/cdi.h"
#include "server/hal/hal_audio.h"
#include "server/hal/hal_blender.h"
#include "server/hal/hal_demux.h"
#include "server/hal/hal_flash.h"
#include "server/hal/hal_gfx.h"
#include "server/hal/hal_hdmi.h"
#include "server/hal/hal_viddec.h"
#include "server/hal/hal_vidout.h"

#include "library/app.h"
#include "library/bist_status.h"
#include "library/bist_string.h"
#include "library/comms.h"
#include "library/debug.h"
#include "library/osal.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_signal.h"
#include "library/osal_syslog.h"
#include "library/osal_task.h"
#include "library/osal_time.h"
#include "library/platform.h"

#include "cdi/cdi_resetcontrol.h"
#include "cdi/cdi_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define GLOBALS_PATH "/tmp/bistglobal"
#define LOGS_PATH "/tmp/bistlog"
#define SCRIPTS_PATH "/tmp/bistscripts"
#define GLOBALS_SCRIPT SCRIPTS_PATH "/bist_globals.sh"
#define BOX_INFO GLOBALS_PATH "/boxInfo.txt"
#define MAIN_LOG LOGS_PATH "/main.log"
#define PRODUCTION_MARKER GLOBALS_PATH "/production"
#define NFS_MARKER GLOBALS_PATH "/nfs"
#define VERSION_NODE "/dev/vaz/versioninformation"
#define LISTEN_MS 1000u
#define AFTER_LOOP_MS 100u
#define CLIENTS_GONE_MS 3000u   /* a client task reads for up to 1000 ms at a time */

/* What the signal handler needs, worked out at start: a fatal signal
 * allows only write(2) and its like. */
static struct {
    u8 armed;
    u8 avUp;
    sem_t termination;   /* posted from the handler, for the signal task */
    u32 terminationId;
    u64 startMs;
    char mainLog[OSAL_BOX_PATH_MAX];
    char connectPipe[OSAL_BOX_PATH_MAX];
    char production[OSAL_BOX_PATH_MAX];
    char resetControl[OSAL_BOX_PATH_MAX];
} gMain;

/* Both logs, with the debug log's time stamp. */
#define ANNOUNCE(...)                                                                                  \
    do {                                                                                               \
        DEBUG_Message(DEBUG_DEFAULT_CATEGORY, DEBUG_DEFAULT_CATEGORY, 1, __VA_ARGS__);                 \
        OSAL_SYSLOG_Print(__VA_ARGS__);                                                                \
    } while (0)

/* --- working folders and files */

static int removeOne(const char* path, const struct stat* info, int flag, struct FTW* walk)
{
    (void)info;
    (void)flag;
    (void)walk;
    remove(path);
    return 0;
}

/* The folder anew and empty; made with mkdir, nothing through a shell. */
static void freshFolder(const char* boxPath, mode_t mode)
{
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(boxPath, path, sizeof path) != BIST_OK)
        return;
    nftw(path, removeOne, 16, FTW_DEPTH | FTW_PHYS);
    char parent[OSAL_BOX_PATH_MAX];
    snprintf(parent, sizeof parent, "%s", path);
    for (char* slash = strchr(parent + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
        *slash = 0;
        mkdir(parent, 0755);
        *slash = '/';
    }
    if (mkdir(path, mode) != 0 && errno != EEXIST)
        return;
    chmod(path, mode);
}

static void writeGlobalsScript(void)
{
    if (OSAL_FILE_Replace(GLOBALS_SCRIPT, MAIN_GlobalsScript, MAIN_GlobalsScriptLength) != BIST_OK) {
        DEBUG_PRINT("MAIN: %s not written\n", GLOBALS_SCRIPT);
        return;
    }
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(GLOBALS_SCRIPT, path, sizeof path) != BIST_OK)
        return;
    chmod(path, 0700);
    const char* const argv[] = {"/bin/bash", path, NULL};
    OSAL_CMD_Execute(1, argv);
}

static void writeBoxInfo(void)
{
    char text[100];
    int used = snprintf(text, sizeof text, "ManufacturerID:%03u\nModelID:%s\n", PLATFORM_GetManufacturerNumber(),
                        PLATFORM_GetModelString());
    char esn[64];
    if (OSAL_FILE_GetTagString(VERSION_NODE, "ESN", esn, sizeof esn) == BIST_OK && strlen(esn) >= 12) {
        esn[12] = 0;
        used += snprintf(text + used, sizeof text - (size_t)used, "ReceiverID:%s\n", esn);
    }
    if (used >= (int)sizeof text)
        used = (int)sizeof text - 1;
    OSAL_FILE_Replace(BOX_INFO, text, (u32)used);
}

/* --- signals */

static u64 monotonicMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (u64)now.tv_sec * 1000u + (u64)now.tv_nsec / 1000000u;
}

/* Appends text to buffer (holding size) from used on, without stdio. */
static size_t put(char* buffer, size_t size, size_t used, const char* text)
{
    while (text && *text && used + 1 < size)
        buffer[used++] = *text++;
    buffer[used] = 0;
    return used;
}

/* "%08u | " and the line (its pieces joined) to the debug log and the
 * console, with write(2) only. */
static void logFromSignal(const char* first, const char* second, const char* third, const char* fourth)
{
    char line[512];
    u64 ms = monotonicMs() - gMain.startMs;
    char stamp[12] = "00000000 | ";
    for (int i = 7; i >= 0; --i, ms /= 10)
        stamp[i] = (char)('0' + ms % 10);
    size_t used = put(line, sizeof line, 0, stamp);
    used = put(line, sizeof line, used, first);
    used = put(line, sizeof line, used, second);
    used = put(line, sizeof line, used, third);
    used = put(line, sizeof line, used, fourth);
    const int fd = open(gMain.mainLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line, used) < 0) {
            /* nowhere left to report it */
        }
        close(fd);
    }
    if (write(STDOUT_FILENO, line + 11, used - 11) < 0) {
        /* the console may be gone */
    }
}

static void requestReboot(void)
{
    const int fd = cdi_open(gMain.resetControl, O_RDWR);
    if (fd < 0)
        return;
    cdi_ioctl(fd, RESET_CONTROL_RESET, NULL);
    /* The box goes down now; if it does not, the exit below stands. */
    cdi_close(fd);
}

static const char* signalName(u32 id)
{
    switch (id) {
    case OSAL_SIGNAL_QUIT: return "SIGQUIT";
    case OSAL_SIGNAL_SEGV: return "SIGSEGV";
    case OSAL_SIGNAL_FPE: return "SIGFPE";
    case OSAL_SIGNAL_ILL: return "SIGILL";
    case OSAL_SIGNAL_BUS: return "SIGBUS";
    case OSAL_SIGNAL_KILL: return "SIGKILL";
    default: return NULL;
    }
}

/* A termination request, handled on an ordinary thread: the locks and
 * logs of the process may be used here. */
static void signalTask(void* argument)
{
    (void)argument;
    while (sem_wait(&gMain.termination) != 0)
        ;
    const u32 id = __atomic_load_n(&gMain.terminationId, __ATOMIC_ACQUIRE);
    const char* name = signalName(id);
    if (name)
        ANNOUNCE("%s: Received %s\n", APP_GetFullName(), name);
    const char* last = DEBUG_GetLastFunction();
    if (last)
        ANNOUNCE("Last function: %s\n", last);
    MAIN_CLIENT_NotifyCrash();
    /* The connect pipe goes by its name only, and last: the main thread may
     * be reading its record right now, and a missing pipe starts the
     * server's own shutdown, which would take down the table the report
     * goes through. The process ends at once after. */
    unlink(gMain.connectPipe);
    fflush(NULL);
    _exit(255);
}

void MAIN_SignalHandler(u32 signalId, siginfo_t* info, void* context)
{
    (void)info;
    (void)context;
    if (signalId == OSAL_SIGNAL_INT || signalId == OSAL_SIGNAL_PIPE || signalId > OSAL_SIGNAL_KILL)
        return;
    /* The first handled signal disarms: a second one has no effect. */
    if (!__atomic_exchange_n(&gMain.armed, 0, __ATOMIC_ACQ_REL))
        return;
    if (signalId == OSAL_SIGNAL_TERM || signalId == OSAL_SIGNAL_QUIT) {
        __atomic_store_n(&gMain.terminationId, signalId, __ATOMIC_RELEASE);
        sem_post(&gMain.termination);
        return;
    }
    /* A fault: this thread may hold any lock, so only write(2) from here. */
    logFromSignal(APP_GetFullName(), ": Received ", signalName(signalId), "\n");
    const char* last = DEBUG_GetLastFunction();
    if (last)
        logFromSignal("Last function: ", last, "\n", "");
    unlink(gMain.connectPipe);   /* no new clients */
    MAIN_CLIENT_NotifyCrashFromSignal();
    if (MAIN_CLIENT_DPConnectedFromSignal() && access(gMain.production, F_OK) == 0)
        requestReboot();
    _exit(255);
}

static void prepareSignals(void)
{
    gMain.startMs = monotonicMs();
    OSAL_BOX_Path(MAIN_LOG, gMain.mainLog, sizeof gMain.mainLog);
    OSAL_BOX_Path(OSAL_FIFO_PREFIX COMMS_CONNECT_PIPE, gMain.connectPipe, sizeof gMain.connectPipe);
    OSAL_BOX_Path(PRODUCTION_MARKER, gMain.production, sizeof gMain.production);
    OSAL_BOX_Path(CDI_NODE_RESET_CONTROL, gMain.resetControl, sizeof gMain.resetControl);
    sem_init(&gMain.termination, 0, 0);
    __atomic_store_n(&gMain.armed, 1, __ATOMIC_RELEASE);
    if (OSAL_TASK_Run("signalTask", signalTask, OSAL_TASK_ARG_NONE, NULL, 0) != BIST_OK)
        DEBUG_PRINT("MAIN: no task for termination signals\n");
}

/* --- modules */

u32 MAIN_ModulesInit(void)
{
    CDI_Init();
    HAL_FLASH_Init();
    CMD_FLASH_Init();
    MAIN_AVInit(0);
    CMD_KEY_Init();
    CMD_CLIENT_Init();
    CMD_SERIALIZATION_Init();
    return BIST_OK;
}

u32 MAIN_ModulesTerm(void)
{
    CMD_SERIALIZATION_Term();
    CMD_CLIENT_Term();
    HAL_FLASH_Term();
    CMD_FLASH_Term();
    CMD_SDRAM_Term();
    CMD_KEY_Term();
    CMD_LED_Term();
    CMD_NETWORK_Term();
    CMD_MOCA_Term();
    MAIN_AVTerm(0);
    CDI_Term();
    return BIST_OK;
}

u32 MAIN_AVInit(u32 keepMirror)
{
    if (__atomic_load_n(&gMain.avUp, __ATOMIC_ACQUIRE))
        return BIST_OK;
    /* The video surface is attached only to a decoder that is open and
     * configured. */
    HAL_VIDOUT_Probe();
    HAL_HDMI_Probe();
    videodecoderInit();
    HAL_AUDIO_Init();
    CMD_AUDIO_Init();
    HAL_BLENDER_Init();
    HAL_VIDOUT_Init(0);
    HAL_GFX_Init(PLATFORM_ColorBg(), keepMirror);
    HAL_HDMI_Init();
    HAL_GFX_Clear(PLATFORM_ColorBg());
    HAL_GFX_Update();
    HAL_BLENDER_Start();
    HAL_DEMUX_Init();
    __atomic_store_n(&gMain.avUp, 1, __ATOMIC_RELEASE);
    return BIST_OK;
}

u32 MAIN_AVTerm(u32 keepMirror)
{
    if (!__atomic_load_n(&gMain.avUp, __ATOMIC_ACQUIRE))
        return BIST_OK;
    CMD_PLAY_Term();
    CMD_AUDIO_Term();
    HAL_DEMUX_Term();
    HAL_HDMI_Term();
    HAL_GFX_Term(keepMirror);
    HAL_VIDOUT_Term();
    HAL_BLENDER_Term();
    HAL_AUDIO_Term();
    HAL_VIDDEC_Term();
    __atomic_store_n(&gMain.avUp, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* --- the server's life */

int MAIN_Run(void)
{
    const u32 startMs = OSAL_TIME_CurrentMs();
    /* The command child is forked first, while the server is still one
     * thread: the simulated devices start a thread of their own at the
     * first look at a node, and a child forked after that may start none.
     * The log is set up before that: the task that hears the child may
     * report on it. */
    DEBUG_Init(0xF8, MAIN_LOG);
    APP_Init(APP_TYPE_SERVER);
    OSAL_Init();
    if (PLATFORM_Init() != BIST_OK) {
        OSAL_Term();
        APP_Term();
        DEBUG_Term();
        return 1;
    }

    freshFolder(GLOBALS_PATH, 0755);
    freshFolder(LOGS_PATH, 0755);
    freshFolder(SCRIPTS_PATH, 0700);
    writeGlobalsScript();
    writeBoxInfo();

    STRING_Init();
    prepareSignals();
    OSAL_SIGNAL_RegisterHandler(MAIN_SignalHandler);
    STRING_SetLanguage(PLATFORM_Language());

    ANNOUNCE("BIST %u.%02u\n", 8u, 18u);
    ANNOUNCE("\tPlatform %s\n", PLATFORM_GetPlatformString());
    if (OSAL_FILE_Exists(PRODUCTION_MARKER) == BIST_OK)
        ANNOUNCE("\tRunning on PRODUCTION software\n");
    else
        ANNOUNCE("\tRunning on DEVELOPMENT software\n");
    if (OSAL_FILE_Exists(NFS_MARKER) == BIST_OK)
        ANNOUNCE("\tRunning on NFS build\n");
    else
        ANNOUNCE("\tRunning on FLASH build\n");
    ANNOUNCE("\tCompiled in PRODUCTION mode\n");
    ANNOUNCE("\tCompiled with CDI headers v%ub%04u\n", 5u, 5u);
    ANNOUNCE("\tCompiled for CDI graphics\n");
    ANNOUNCE("\tCompiled for DMOCA library %s\n", "/opt/moca/lib/libdmoca.so");
    ANNOUNCE("\tCompiled with DMOCA API %u.%u.%u\n", 1u, 1u, 5u);

    MAIN_ModulesInit();
    MAIN_PARSER_Init();
    MAIN_CLIENT_Init();
    if (COMMS_ServerInit() == BIST_OK) {
        ANNOUNCE("%s initialization finished. Took %ums\n", APP_GetFullName(), OSAL_TIME_CurrentMs() - startMs);
        while (!MAIN_StopRequested()) {
            if (COMMS_ServerListen(MAIN_CLIENT_Task, LISTEN_MS) == BIST_ERR_FILE_NOT_FOUND) {
                ANNOUNCE("%s: Closing because %s disappeared\n", APP_GetFullName(), COMMS_CONNECT_PIPE);
                break;
            }
        }
        /* Client tasks see their stop flag within their next read; what
         * they use is taken down only once they are gone. */
        MAIN_CLIENT_RequestStop();
        OSAL_TIME_SleepMs(AFTER_LOOP_MS);
        for (u32 waited = 0; MAIN_CLIENT_Connected() && waited < CLIENTS_GONE_MS; waited += AFTER_LOOP_MS / 10)
            OSAL_TIME_SleepMs(AFTER_LOOP_MS / 10);
    } else {
        ANNOUNCE("%s: no connect pipe, no clients served\n", APP_GetFullName());
    }

    MAIN_ModulesTerm();
    COMMS_ServerTerm();
    MAIN_CLIENT_Term();
    MAIN_PARSER_Term();
    OSAL_Term();
    STRING_Term();
    ANNOUNCE("%s terminated\n", APP_GetFullName());
    APP_Term();
    DEBUG_Term();
    return 0;
}
