#ifndef TREMON_ROUTES_H
#define TREMON_ROUTES_H

/* Inside the core: its own listener of the board's DAC detection. */
void tremon_core_listen_dac(void);

#endif
