#ifndef BIST_APP_H
#define BIST_APP_H

/* Which self-test program this process is. The server is the only one that
 * drives the hardware and runs shell work through a command child; the
 * others are its clients. The short name goes into the names of a client's
 * pipes. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_TYPE_SERVER 1u   /* selftest_main */
#define APP_TYPE_BOOT 2u     /* selftest_boot */
#define APP_TYPE_TAPLINE 3u  /* selftest_tapline */
#define APP_TYPE_GUI 4u      /* selftest_gui */
#define APP_TYPE_DPI 5u      /* selftest_dpi */
#define APP_TYPE_DPL 6u      /* selftest_dpl */

u32 APP_Init(u32 type);
u32 APP_Term(void);
u32 APP_GetType(void);
const char* APP_GetPath(void);                 /* "/opt/bist" */
const char* APP_GetNameFromType(u32 type);     /* "main", "_gui", ... "Unknown" */
const char* APP_GetName(void);
const char* APP_GetFullNameFromType(u32 type); /* "selftest_main", ... "Unknown" */
const char* APP_GetFullName(void);

#ifdef __cplusplus
}
#endif

#endif
