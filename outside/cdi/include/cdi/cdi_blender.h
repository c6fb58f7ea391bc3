#ifndef CDI_BLENDER_H
#define CDI_BLENDER_H

/* The blenders "/dev/vaz/blender<n>": each composes the surfaces of its
 * z-list over its background colour into one output picture (blender 1 the
 * HD output, blender 0 the SD output). */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_BLENDER CDI_NODE_ROOT "/blender"

#define BLENDER_GET_CAPS CDI_IOR('I', 64, 20)
/* The argument is the address of one BlenderSurfaceZListPositions_cdi per
 * placeable surface (BlenderCaps_cdi.placeableSurfaces). */
#define BLENDER_GET_SURFACE_ZLIST_POSITIONS CDI_IOR('I', 65, 8)
#define BLENDER_SET_CANVAS CDI_IOW('I', 66, 8)
#define BLENDER_SET_CANVAS_DIMENSIONS BLENDER_SET_CANVAS
#define BLENDER_SET_BACKGROUND CDI_IOW('I', 67, 8)
#define BLENDER_SET_BACKGROUND_COLOUR BLENDER_SET_BACKGROUND
/* The argument is the address of the whole z-list, maxZListEntries bytes
 * (null when the maximum is 0); the request's size names one entry. */
#define BLENDER_SET_ZLIST CDI_IOW('I', 68, 1)
#define BLENDER_WAIT_VSYNC CDI_IO('I', 73, 4)            /* value by value */
#define BLENDER_SET_3D_VIDEO_MODE CDI_IOW('I', 177, 4)
#define BLENDER_GET_CAPS_3D CDI_IOR('I', 176, 8)
#define BLENDER_SET_3D_GRAPHIC_MODE CDI_IOW('I', 178, 4)

/* A z-list entry is a surface index, topmost first; this marks an unused one. */
#define BLENDER_ZLIST_UNUSED 255u

typedef struct BlenderCaps_cdi {
    uint32_t maxWidth;            /* of the canvas */
    uint32_t maxHeight;
    uint8_t maxZListEntries;      /* byte 8 */
    uint8_t backgroundSettable;   /* byte 9: BLENDER_SET_BACKGROUND is taken */
    uint8_t reserved[2];
    uint32_t backgroundFormats;   /* pixel formats of the background colour */
    uint32_t placeableSurfaces;   /* surfaces a z-list may name */
} BlenderCaps_cdi;

/* Where one surface may stand in the z-list: bit n of positions is
 * position n. */
typedef struct BlenderSurfaceZListPositions_cdi {
    uint8_t surface;
    uint8_t reserved[3];
    uint32_t positions;
} BlenderSurfaceZListPositions_cdi;

/* The driver's; nothing of it is interpreted. */
typedef struct BlenderCaps3D_cdi {
    uint8_t bytes[8];
} BlenderCaps3D_cdi;

typedef struct BlenderCanvas_cdi {
    uint32_t width;
    uint32_t height;
} BlenderCanvas_cdi;

typedef struct BlenderBackground_cdi {
    uint32_t format;   /* a pixel format of cdi_surface.h */
    uint32_t colour;
} BlenderBackground_cdi;

/* Modes of BLENDER_SET_3D_VIDEO_MODE (1 to 64) and BLENDER_SET_3D_GRAPHIC_MODE
 * (1 to 4): one bit each, the driver's. */
typedef struct Blender3DMode_cdi {
    uint32_t mode;
} Blender3DMode_cdi;

#endif
