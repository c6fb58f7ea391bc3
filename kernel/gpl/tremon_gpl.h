#ifndef TREMON_GPL_H
#define TREMON_GPL_H

/* The module's load and unload entries. Loading does nothing: the outside
 * core module starts each family (bos.h, bos_proc.h, bos_mtd.h,
 * flash_mtd.h, kapi.h) when it starts itself. */

#ifdef __cplusplus
extern "C" {
#endif

int tremon_gpl_init(void);
void tremon_gpl_exit(void);

#ifdef __cplusplus
}
#endif

#endif
