#ifndef BIST_MAIN_H
#define BIST_MAIN_H

/* The self-test server process: start-up, the listen loop, shutdown, and
 * the signal handler that turns crashes and termination signals into a
 * report to the connected clients and an exit. */

#include "library/bist_types.h"

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The whole life of the server; the process's exit status: 0 after an
 * orderly shutdown, 1 when the box is not identified. A handled signal
 * ends the process with 255 from wherever it is. */
int MAIN_Run(void);
void MAIN_SignalHandler(u32 signalId, siginfo_t* info, void* context);
u32 MAIN_ModulesInit(void);
u32 MAIN_ModulesTerm(void);
u32 MAIN_AVInit(u32 keepMirror);
u32 MAIN_AVTerm(u32 keepMirror);

/* The shared shell library, as the server writes it. */
extern const unsigned char MAIN_GlobalsScript[];
extern const unsigned MAIN_GlobalsScriptLength;

#ifdef __cplusplus
}
#endif

#endif
