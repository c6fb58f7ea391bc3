#ifndef BIST_OSAL_SIGNAL_H
#define BIST_OSAL_SIGNAL_H

/* Signals, translated into the layer's ids for one process-wide handler.
 *
 * Until a handler is registered every signal keeps its default action, so a
 * program that is stopped before it is ready ends as any program does. Once
 * one is registered it receives SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGPIPE,
 * SIGFPE, SIGILL and SIGBUS; the other signals that would end the process
 * quietly (hang-up, user signals, alarms, stops from the terminal) are
 * dropped. Faults (SIGSEGV, SIGFPE, SIGILL, SIGBUS) and the signals that
 * leave a core (SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ) are never
 * swallowed: after the handler has seen a fault the process ends with it. */

#include "library/bist_types.h"

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSAL_SIGNAL_TERM 0u
#define OSAL_SIGNAL_QUIT 1u
#define OSAL_SIGNAL_INT 2u
#define OSAL_SIGNAL_SEGV 3u
#define OSAL_SIGNAL_PIPE 4u
#define OSAL_SIGNAL_FPE 5u
#define OSAL_SIGNAL_ILL 6u
#define OSAL_SIGNAL_BUS 7u
#define OSAL_SIGNAL_KILL 8u   /* only for OSAL_SIGNAL_Send */

typedef void (*OSAL_SIGNAL_Handler)(u32 id, siginfo_t* info, void* context);

u32 OSAL_SIGNAL_Init(void);
/* One handler for the process; a later one replaces it. */
u32 OSAL_SIGNAL_RegisterHandler(OSAL_SIGNAL_Handler handler);
/* Only OSAL_SIGNAL_KILL is sent (else 1). */
u32 OSAL_SIGNAL_Send(s32 pid, u32 id);
u32 OSAL_SIGNAL_Term(void);

#ifdef __cplusplus
}
#endif

#endif
