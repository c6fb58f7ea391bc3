#ifndef BIST_HAL_HDMI_EDID_H
#define BIST_HAL_HDMI_EDID_H

/* What the HDMI module keeps of a television's E-EDID: the self test's
 * video formats the TV accepts, its monitor name and, from a CEA
 * extension, the pixel format to use when left automatic. The bytes come
 * from the TV: nothing is read outside the block handed in.
 *
 * Threads: none of its own; pure functions over the caller's buffers. */

#include "library/bist_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HDMI_EDID_BLOCK_SIZE 128u
#define HDMI_EDID_FORMATS 25u
#define HDMI_EDID_NAME_SIZE 21u
#define HDMI_PIXEL_FORMAT_AUTO 4u

typedef struct HDMI_EDID_TV {
    u8 formats[HDMI_EDID_FORMATS];   /* 1 = the TV accepts that format */
    char name[HDMI_EDID_NAME_SIZE];  /* "" when the TV names itself nowhere */
} HDMI_EDID_TV;

/* Forgets the TV: no name, and only 480p (formats 2 and 3), which every
 * HDMI sink takes. */
void HDMI_EDID_Clear(HDMI_EDID_TV* tv);
/* Block 0: marks the formats its detailed timings list, takes the monitor
 * name and gives the number of blocks (1 + the extension count). A block
 * shorter than HDMI_EDID_BLOCK_SIZE: 1 and nothing read. */
u32 HDMI_EDID_ParseBaseBlock(const u8* block, u32 length, HDMI_EDID_TV* tv, u32* blockCount);
/* An extension block: a CEA one marks the formats of its short video
 * descriptors and, while *pixelFormat is automatic, chooses YCbCr 4:4:4
 * (3) or 4:2:2 (2) when the TV takes it. Other extensions are skipped. */
u32 HDMI_EDID_ParseExtension(const u8* block, u32 length, HDMI_EDID_TV* tv, u32* pixelFormat);

#ifdef __cplusplus
}
#endif

#endif
