#ifndef BIST_OSAL_CMD_H
#define BIST_OSAL_CMD_H

/* Commands of the self test. The server forks a small command child early,
 * before it has grown, and runs its commands there, each in a thread of the
 * child, so that the large server never forks for a command. Other programs
 * (and the server before OSAL_CMD_Init) run commands themselves.
 *
 * Results: the command's exit code (128 + n when signal n ended it). Through
 * the child, codes above 48 become 12, as do all commands once the child has
 * died; codes 0 to 48 are the self-test scripts' own and pass unchanged. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest command text; a longer one is not run (1). */
#define OSAL_CMD_TEXT_MAX 511u

/* Makes "/tmp/bistglobal" and "/tmp/bistlog"; in the server, starts the
 * command child. The server calls it while it is still a single thread: the
 * child starts threads, which a child of a process with threads may not (the
 * debug log says so when threads already run). */
u32 OSAL_CMD_Init(void);
/* Ends the command child. */
u32 OSAL_CMD_Term(void);
/* A shell command line. An empty text is not run (1). */
u32 OSAL_CMD_SystemCommand(u8 runHere, const char* format, ...) BIST_PRINTF(2, 3);
/* A program and its arguments (null-terminated list), without a shell:
 * nothing in them is interpreted. The program is looked up in PATH unless it
 * has a '/'. The arguments, each with its terminating zero, must fit in
 * OSAL_CMD_TEXT_MAX + 1 bytes (else 1). A program that cannot be run gives
 * 127. */
u32 OSAL_CMD_Execute(u8 runHere, const char* const* argv);

#ifdef __cplusplus
}
#endif

#endif
