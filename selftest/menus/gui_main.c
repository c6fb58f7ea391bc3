/*
 * Brings the menu program up, runs it and takes it down. The library modules start first, then the
 * options are read; a check run replaces the process with the boot program before the server is
 * contacted. Otherwise the server link is opened and connected, its handle is stored for the rest
 * of the program, and the runtime starts. From there control goes to the endless key loop or to a
 * stress run, after which everything is closed in reverse order.
 */
#include "menus/gui_main.h"

#include "menus/gui_hdl_stress.h"
#include "menus/gui_keys.h"
#include "menus/gui_runtime.h"
#include "menus/gui_state.h"
#include "menus/gui_text.h"

#include "library/app.h"
#include "library/bist_string.h"
#include "library/debug.h"
#include "library/dpl.h"
#include "library/osal.h"
#include "library/osal_box.h"
#include "library/osal_cmd.h"
#include "library/osal_file.h"
#include "library/osal_signal.h"
#include "library/osal_syslog.h"
#include "library/osal_time.h"
#include "library/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Made by the build from bist_logtruncate.sh. */
extern const unsigned char GUI_LogTruncateScript[];
extern const unsigned GUI_LogTruncateScriptLength;

/* The arguments are expanded twice, so they must have no side effects. */
#define PRINT_BOTH(...)                                                                                        \
    do {                                                                                                       \
        DEBUG_PRINT(__VA_ARGS__);                                                                              \
        OSAL_SYSLOG_Print(__VA_ARGS__);                                                                        \
    } while (0)

static void usage(void)
{
    static const char* const kOptions[] = {"-help", "-check", "-stress"};
    PRINT_BOTH("Usage: selftest_gui ");
    for (u32 i = 0; i < 3; ++i)
        PRINT_BOTH("[%s]", kOptions[i]);
    PRINT_BOTH("\n");
}

static void signalHandler(u32 id, siginfo_t* info, void* context)
{
    (void)info;
    (void)context;
    /* Other signals delivered to this handler are ignored. The key loop has no exit of its own, so
       a quit ends the process from here; the parent sees -1 as status 255. */
    if (id != OSAL_SIGNAL_QUIT)
        return;
    PRINT_BOTH("selftest_gui: closing\n");
    exit(-1);
}

static u32 receiveKey(DPL_KEY_EVENT* key, u32 timeoutMs)
{
    /* Fits the server's key call to the key source type by supplying the stored handle, which must
       therefore be set before the first read. */
    return DPL_ReceiveKey(GUI_GetHandle(), key, timeoutMs);
}

void GUI_Reboot(void)
{
    printf("selftest_gui: Rebooting...\n");
    /* Flushed at once, because buffered output could be lost when the box goes down. */
    fflush(stdout);
    DPL_BOX_Reboot();
    /* Holds the caller for ten seconds so that it does not carry on while the box is going down. */
    OSAL_TIME_SleepMs(10000);
}

u32 GUI_WriteLogTruncateScript(void)
{
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(GUI_LOGTRUNCATE_SCRIPT, path, sizeof(path)) != 0)
        return 1;
    /* Written anew at every start, so that what runs is the program's own
     * text and not a file someone else left under its name. A copy that
     * already runs keeps reading the old file. */
    if (unlink(path) != 0 && errno != ENOENT)
        return 1;
    /* With the old file unlinked, O_EXCL makes the open fail if anything has taken the name again
       in the meantime. */
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        return 1;
    const ssize_t written = write(fd, GUI_LogTruncateScript, GUI_LogTruncateScriptLength);
    /* The mode given to open is reduced by the umask; this sets exactly 0700. */
    fchmod(fd, 0700);
    close(fd);
    /* A short write counts as a failure too, and the partial script is removed so that it cannot
       be run. */
    if (written != (ssize_t)GUI_LogTruncateScriptLength) {
        unlink(path);
        return 1;
    }
    return 0;
}

static void terminate(void)
{
    /* The modules end in the reverse of their start order. The debug output is closed by the time
       of the last message, which therefore goes to stdout and the system log directly. */
    DPL_Term();
    AVMAP_Term();
    OSAL_Term();
    STRING_Term();
    APP_Term();
    DEBUG_Term();
    printf("selftest_gui: terminated\n");
    fflush(stdout);
    OSAL_SYSLOG_Print("selftest_gui: terminated\n");
}

static void runBootProgram(void)
{
    /* A successful execve runs no exit handlers, so the modules are ended by hand first. The
       server link and the maps have not been started at this point and need no closing. */
    OSAL_Term();
    STRING_Term();
    APP_Term();
    DEBUG_Term();
    char path[OSAL_BOX_PATH_MAX];
    if (OSAL_BOX_Path(GUI_BOOT_PROGRAM, path, sizeof(path)) != 0)
        return;
    char* const arguments[] = {(char*)GUI_BOOT_PROGRAM, (char*)"cuiCheck", NULL};
    char* const environment[] = {NULL};
    /* Returns only on failure, and the caller then exits with 1. The program file is opened by its
       mapped path but gets the unmapped one as its first argument. */
    execve(path, arguments, environment);
}

int GUI_Main(int argc, char** argv)
{
    if (PLATFORM_Init() != 0)
        return 1;
    DEBUG_Init(176, NULL);
    APP_Init(APP_TYPE_GUI);
    STRING_Init();
    GUI_TEXT_Init();
    OSAL_Init();
    OSAL_SIGNAL_RegisterHandler(signalHandler);

    GUI_StateClear();
    u8 check = 0;
    u8 stress = 0;
    /* -help ends the program as soon as it is met, whatever came before it; unknown options are
       ignored. */
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-help") == 0) {
            usage();
            return 1;
        }
        if (strcmp(argv[i], "-check") == 0)
            check = 1;
        else if (strcmp(argv[i], "-stress") == 0)
            stress = 1;
    }
    /* Tested before anything about stress, so -check wins when both options are given. */
    if (check) {
        runBootProgram();
        return 1;
    }

    PRINT_BOTH("selftest_gui: Starting\n");
    AVMAP_Init();
    const DPL_CONFIG config = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0};
    DPL_Init(&config);
    const DPL_LINK_PARAMS link = {0, 0, 0};
    DPL_LINK* handle = NULL;
    u8 reply[4] = {0};
    if (DPL_Open(&link, &handle) != 0) {
        terminate();
        return 0;
    }
    /* Unlike a failed open, a failed connect leaves a handle that must be closed. Both cases exit
       with status 0. */
    if (DPL_Connect(handle, 20000, reply) != 0) {
        DPL_Close(handle);
        terminate();
        return 0;
    }
    GUI_SetHandle(handle);

    GUI_RT_Start();
    GUI_SetLanguage(PLATFORM_Language() == 1 ? STRING_LANGUAGE_SPANISH : STRING_LANGUAGE_ENGLISH);
    /* The script is started only if it has just been written in full. The trailing & puts it in
       the background, so that start-up does not wait for it to end. */
    if (GUI_WriteLogTruncateScript() == 0) {
        char path[OSAL_BOX_PATH_MAX];
        if (OSAL_BOX_Path(GUI_LOGTRUNCATE_SCRIPT, path, sizeof(path)) == 0)
            OSAL_CMD_SystemCommand(1, "%s &", path);
    }
    DPL_KEY_SetForwardState(1);

    if (!stress) {
        GUI_KEYS_SetSource(receiveKey);
        GUI_RT_Load(GUI_MAIN_DOCUMENT, 1);
        PRINT_BOTH("selftest_gui: Waiting for keys...\n");
        /* Does not return, so the shutdown below is reached by the stress run alone. */
        GUI_KEYS_Loop();
    }
    if (stress) {
        /* No menus: the run lasts until the program is told to quit. */
        STRESS_Config config;
        STRESS_CommandLine(&config);
        STRESS_Run(&config, 0);
    }
    GUI_RT_Stop();
    DPL_Disconnect(handle);
    DPL_Close(handle);
    terminate();
    return 0;
}
