#ifndef RF4CE_SIM_H
#define RF4CE_SIM_H

/* Between the kit's C stand-in and its test side (Rf4ceModel.cpp). */

#ifdef __cplusplus
extern "C" {
#endif

void rf4ce_sim_chip_interrupt(void);

#ifdef __cplusplus
}
#endif

#endif
