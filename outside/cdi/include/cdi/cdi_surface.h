#ifndef CDI_SURFACE_H
#define CDI_SURFACE_H

/* Display surfaces "/dev/vaz/surface<n>": the video surface (0), the
 * graphics planes (1 to 3) and the I-frame surfaces (4 onwards). A
 * configured surface that can be read or written is mapped with mmap; its
 * pixels lie row after row from offset 0, width x bytes-per-pixel apart. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_SURFACE CDI_NODE_ROOT "/surface"

#define SURFACE_GET_CAPS CDI_IOR('I', 0, 16)
#define SURFACE_ATTACH_DECODER CDI_IOW('I', 1, 8)      /* CDIAttachSource_cdi */
#define SURFACE_CONFIGURE CDI_IOW('I', 2, 16)
#define SURFACE_SET_CLUT CDI_IOW('I', 4, 12)
#define SURFACE_SET_WINDOWS CDI_IOW('I', 8, 40)
#define SURFACE_BLANK_VIDEO CDI_IO('I', 9, 4)          /* flag by value */
#define SURFACE_VIDEO_BLANKING_CONTROL SURFACE_BLANK_VIDEO

/* Pixel formats, one bit each; also the mask of SurfaceCaps_cdi.formats.
 * A 32-bit format is one word per pixel laid out as its name says, stored
 * in the graphics memory's byte order; "NPM" words are not premultiplied
 * by alpha, the others are. */
#define CDI_FORMAT_CLUT8 0x1u            /* index into the colour table */
#define CDI_FORMAT_ARGB32_NPM 0x2u       /* word 0xAARRGGBB */
#define CDI_FORMAT_PICTURE_0x10 0x10u    /* decoded pictures, the driver's own layouts */
#define CDI_FORMAT_RGB24 0x200u          /* bytes red, green, blue */
#define CDI_FORMAT_PICTURE_0x800 0x800u
#define CDI_FORMAT_PICTURE_0x1000 0x1000u
#define CDI_FORMAT_ARGB32 0x4000u        /* word 0xAARRGGBB */
#define CDI_FORMAT_BGRA32_NPM 0x100000u  /* word 0xBBGGRRAA */
#define CDI_FORMAT_BGRA32 0x200000u      /* word 0xBBGGRRAA */

/* SurfaceCaps_cdi.flags */
#define SURFACE_CAP_VIDEO 0x1u
#define SURFACE_CAP_IFRAME 0x2u
#define SURFACE_CAP_INPUT 0x4u
#define SURFACE_CAP_OUTPUT 0x8u
#define SURFACE_CAP_BLENDER 0x10u
#define SURFACE_CAP_WINDOW 0x20u
#define SURFACE_CAP_READ 0x40u
#define SURFACE_CAP_WRITE 0x80u
#define SURFACE_CAP_GLOBAL 0x100u
#define SURFACE_CAP_INVALIDATE 0x200u

typedef struct SurfaceCaps_cdi {
    uint32_t formats;    /* pixel formats the surface takes */
    uint32_t word1;      /* the driver's */
    uint32_t flags;      /* SURFACE_CAP_* */
    uint32_t word3;      /* the driver's */
} SurfaceCaps_cdi;

typedef struct SurfaceConfiguration_cdi {
    uint32_t format;
    uint32_t clutFormat;
    uint32_t width;
    uint32_t height;
} SurfaceConfiguration_cdi;

/* Loads colour-table entries [first, end); the entries are read during the
 * call, one word each in the layout the platform packs them in. */
typedef struct SurfaceCLUT_cdi {
    uint32_t first;
    uint32_t end;
    const uint32_t* entries;   /* null when there are none */
} SurfaceCLUT_cdi;

/* Units where 32767 is the whole picture. */
typedef struct SurfaceWindow_cdi {
    uint32_t enable;
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
} SurfaceWindow_cdi;

typedef struct SurfaceWindows_cdi {
    SurfaceWindow_cdi source;
    SurfaceWindow_cdi destination;
} SurfaceWindows_cdi;

#endif
