#ifndef TREMON_OEM_H
#define TREMON_OEM_H

/* tremon_oem, the board module: its load and unload entries. Loading
 * registers the board's start-up phases with the core and runs the core's
 * start, which configures the board and installs its device classes. */

#ifdef __cplusplus
extern "C" {
#endif

int tremon_oem_init(void);   /* the core's start-up result */
void tremon_oem_exit(void);

#ifdef __cplusplus
}
#endif

#endif
