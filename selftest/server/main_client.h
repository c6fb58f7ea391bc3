#ifndef BIST_MAIN_CLIENT_H
#define BIST_MAIN_CLIENT_H

/* The clients of the self-test server: one task per connected client reads
 * its commands, acknowledges them, has the registry run them and answers;
 * the table of connections lets other server threads reach a client by its
 * process id (final results of background runs, keys, the crash report).
 * Also the stop flags that end the server, and the UI-start mode that key
 * presses on the box itself or a menu client set.
 *
 * Locks: "Connections.dataSem" before a slot's "conn->commsSem". A slot's
 * lock is held while one command of that client is answered and while
 * another thread writes an asynchronous result to it, so that packets on
 * its resp and async pipes never interleave. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAIN_CLIENT_SLOTS 10u

/* UI-start modes */
#define MAIN_UI_START_NONE 0u
#define MAIN_UI_START_ARMED 1u   /* the arming key came first */
#define MAIN_UI_START_UI 2u      /* the key sequence followed, or a menu client connected */

/* The self-test key numbers of the arming key and of the sequence. */
#define MAIN_UI_START_ARMING_KEY 18u   /* MENU */
extern const u32 MAIN_UI_START_SEQUENCE[4];   /* RED, GREEN, YELLOW, BLUE */

u32 MAIN_CLIENT_Init(void);
u32 MAIN_CLIENT_Term(void);
/* The task body for each new client ("clientFunction"); the argument is
 * its COMMS_SERVER_CLIENT, which the task releases. */
void MAIN_CLIENT_Task(void* client);
void MAIN_CLIENT_RequestStop(void);
void MAIN_RequestStop(void);
u32 MAIN_StopRequested(void);   /* the server stop flag */

u32 MAIN_CLIENT_SendAsync(u32 pid, u32 command, u32 behaviour, u32 result, const char* payload);
u32 MAIN_CLIENT_SendKey(u32 pid, u32 keyCode, u32 keyType, u64 value);
u32 MAIN_CLIENT_DPConnected(void);
u32 MAIN_CLIENT_Connected(void);   /* slots in use */
/* Every connected client gets FAIL 0xDEAD for its current command. A slot
 * whose lock stays held for a second is skipped. "Connections.dataSem"
 * stays taken: the process ends right after. */
u32 MAIN_CLIENT_NotifyCrash(void);
/* The same from a signal handler: only write(2), no lock waited for, a slot
 * whose lock is held is skipped. */
void MAIN_CLIENT_NotifyCrashFromSignal(void);
/* 1 when a selftest_tapline client is connected, for a signal handler. */
u32 MAIN_CLIENT_DPConnectedFromSignal(void);
u32 MAIN_CLIENT_GetUIStart(u32* mode);
u32 MAIN_CLIENT_KeyPressed(u32 keyCode);

#ifdef __cplusplus
}
#endif

#endif
