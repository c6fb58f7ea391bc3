#ifndef GUI_MAIN_H
#define GUI_MAIN_H

/* The menu program's life: its command line, start-up in the order the
 * server and the library expect, the key loop, and shutdown. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_BOOT_PROGRAM "/opt/bist/bin/selftest_boot"
#define GUI_LOGTRUNCATE_SCRIPT "/tmp/bistscripts/bist_logtruncate.sh"

/* Returns the exit status; in menu mode it does not return. */
int GUI_Main(int argc, char** argv);
/* Asks the server to reboot the box and waits for it. */
void GUI_Reboot(void);
/* Writes the log-truncation script anew, 0700; 0 when it is written. */
u32 GUI_WriteLogTruncateScript(void);

#ifdef __cplusplus
}
#endif

#endif
