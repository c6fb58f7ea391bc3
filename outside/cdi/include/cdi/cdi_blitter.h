#ifndef CDI_BLITTER_H
#define CDI_BLITTER_H

/* The hardware blitter "/dev/vaz/blitter": one request runs a list of
 * operations, each a type and the address of its parameter block, in list
 * order. Buffers are display surfaces (by index) or memory the caller has
 * mapped from a CDI node, described by address, pitch and size. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_BLITTER CDI_NODE_ROOT "/blitter"

#define BLITTER_GET_FORMAT_CONSTRAINTS CDI_IOWR('I', 33, 20)
#define BLITTER_GET_CAPS_EX_VERSIONS CDI_IOR('I', 48, 4)    /* a word of version bits */
#define BLITTER_GET_CAPS_EX CDI_IOWR('I', 49, 12)
#define BLITTER_GET_OPERATION_CAPS CDI_IOWR('I', 50, 8)
#define BLITTER_RUN_OPERATIONS CDI_IOW('I', 51, 8)
#define BLITTER_EXECUTE_OPERATION_LIST BLITTER_RUN_OPERATIONS

/* Versions of the extended capabilities, one bit each. */
#define BLITTER_CAPS_EX_VERSION_2 0x2u

/* Asks for the extended capabilities of one version into the caller's
 * buffer; version 2 fills a BlitterCapsEx2_cdi. */
typedef struct BlitterCapsExRequest_cdi {
    uint32_t version;
    void* buffer;
    uint32_t size;
} BlitterCapsExRequest_cdi;

typedef struct BlitterCapsEx2_cdi {
    uint32_t operations;    /* BLITTER_OP_* bits */
    uint32_t words[5];      /* the driver's */
} BlitterCapsEx2_cdi;

/* The driver's; a format named in the first word comes back with the rest. */
typedef struct BlitterFormatConstraints_cdi {
    uint32_t format;
    uint32_t words[4];
} BlitterFormatConstraints_cdi;

typedef struct BlitterOperationCapsResult_cdi {
    uint32_t sourceFormats;        /* pixel formats of cdi_surface.h */
    uint32_t destinationFormats;
} BlitterOperationCapsResult_cdi;

typedef struct BlitterOperationCaps_cdi {
    uint32_t operation;                        /* one BLITTER_OP_* bit */
    BlitterOperationCapsResult_cdi* result;
} BlitterOperationCaps_cdi;

/* BlitterOperation_cdi.type */
#define BLITTER_OP_FILL_AREA 0x1u
#define BLITTER_OP_COPY_AREA 0x2u
#define BLITTER_OP_RESIZE_AREA 0x4u
#define BLITTER_OP_SHADE_AREA 0x8u
#define BLITTER_OP_BLEND_AREA 0x10u
#define BLITTER_OP_RESIZE_AND_BLEND_AREA 0x20u
#define BLITTER_OP_MULTI_SOURCE_BLEND 0x8000u
#define BLITTER_OP_COLOR_KEY 0x10000u

/* Porter-Duff rules of shades and blends. */
#define BLITTER_RULE_SRC_OVER 1u
#define BLITTER_RULE_SRC_IN 2u
#define BLITTER_RULE_SRC_OUT 4u
#define BLITTER_RULE_DST_OVER 8u
#define BLITTER_RULE_DST_IN 16u
#define BLITTER_RULE_DST_OUT 32u

/* Where a multi-source blend takes the first source's colour from. */
#define BLITTER_SELECT_SOURCE 1u          /* the first source's pixels */
#define BLITTER_SELECT_COLOR_ALPHA 2u     /* ... with their alpha scaled by the colour's */
#define BLITTER_SELECT_COLOR_RGB 4u       /* ... with the colour's red, green and blue */
#define BLITTER_SELECT_COLOR 8u           /* the colour alone */

/* What colour-key scaling does with source pixels equal to the key. */
#define BLITTER_COLOR_KEY_SKIP 1u         /* matching pixels left out, the others copied */
#define BLITTER_COLOR_KEY_REPLACE 2u      /* matching pixels drawn in the colour, the others copied */
#define BLITTER_COLOR_KEY_PAINT_OTHERS 4u /* matching pixels left out, the others drawn in the colour */

/* BlitterBuffer_cdi.kind */
#define BLITTER_BUFFER_SURFACE 1u
#define BLITTER_BUFFER_MEMORY 2u

/* Colours are one word: alpha in bits 31-24, red 23-16, green 15-8, blue
 * 7-0. A CLUT-8 colour key names the index in its red byte. */

typedef struct BlitterBuffer_cdi {
    uint32_t kind;
    union {
        struct {
            uint8_t id;               /* the surface's device index */
            uint8_t reserved[3];
        } surface;
        struct {
            uint32_t format;          /* a pixel format of cdi_surface.h */
            uint32_t clutFormat;      /* CLUT-8 only */
            const uint32_t* clut;     /* CLUT-8 only: 256 entries, read during the call */
            void* address;
            uint32_t pitch;           /* bytes */
            uint32_t width;
            uint32_t height;
        } memory;
    } u;
} BlitterBuffer_cdi;

typedef struct BlitterRectangle_cdi {
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
} BlitterRectangle_cdi;

typedef struct BlitterFillArea_cdi {
    BlitterBuffer_cdi dst;
    BlitterRectangle_cdi rect;
    uint32_t colour;
} BlitterFillArea_cdi;

typedef struct BlitterCopyArea_cdi {
    BlitterBuffer_cdi src;
    BlitterRectangle_cdi srcRect;
    BlitterBuffer_cdi dst;
    uint32_t dstX;
    uint32_t dstY;
    uint8_t globalBlending;
} BlitterCopyArea_cdi;

typedef struct BlitterResizeArea_cdi {
    BlitterBuffer_cdi src;
    BlitterRectangle_cdi srcRect;
    BlitterBuffer_cdi dst;
    BlitterRectangle_cdi dstRect;
    uint8_t globalBlending;
} BlitterResizeArea_cdi;

typedef struct BlitterShadeArea_cdi {
    BlitterBuffer_cdi dst;
    BlitterRectangle_cdi rect;
    uint32_t colour;
    uint32_t rule;
} BlitterShadeArea_cdi;

typedef struct BlitterBlendArea_cdi {
    BlitterBuffer_cdi src;
    BlitterRectangle_cdi srcRect;
    BlitterBuffer_cdi dst;
    uint32_t dstX;
    uint32_t dstY;
    uint32_t rule;
    uint8_t globalBlending;
} BlitterBlendArea_cdi;

typedef struct BlitterResizeAndBlendArea_cdi {
    BlitterBuffer_cdi src;
    BlitterRectangle_cdi srcRect;
    BlitterBuffer_cdi dst;
    BlitterRectangle_cdi dstRect;
    uint32_t rule;
    uint8_t globalBlending;
} BlitterResizeAndBlendArea_cdi;

/* The first source is scaled to the second's size; the result covers the
 * second source's size at dstX, dstY. */
typedef struct BlitterMultiSourceBlend_cdi {
    BlitterBuffer_cdi src1;
    BlitterRectangle_cdi rect1;
    uint32_t colour;
    uint32_t selection;
    BlitterBuffer_cdi src2;
    BlitterRectangle_cdi rect2;
    BlitterBuffer_cdi dst;
    uint32_t dstX;
    uint32_t dstY;
    uint32_t rule;
    uint8_t globalBlending;
} BlitterMultiSourceBlend_cdi;

typedef struct BlitterColorKey_cdi {
    BlitterBuffer_cdi src;
    BlitterRectangle_cdi srcRect;
    uint32_t colourKey;
    uint32_t colour;
    uint32_t action;
    BlitterBuffer_cdi dst;
    BlitterRectangle_cdi dstRect;
    uint8_t globalBlending;
} BlitterColorKey_cdi;

/* Every parameter block has the size of the largest one. */
typedef union BlitterParams_cdi {
    BlitterFillArea_cdi fill;
    BlitterCopyArea_cdi copy;
    BlitterResizeArea_cdi resize;
    BlitterShadeArea_cdi shade;
    BlitterBlendArea_cdi blend;
    BlitterResizeAndBlendArea_cdi resizeAndBlend;
    BlitterMultiSourceBlend_cdi multiSource;
    BlitterColorKey_cdi colorKey;
} BlitterParams_cdi;

typedef struct BlitterOperation_cdi {
    uint32_t type;
    BlitterParams_cdi* params;
} BlitterOperation_cdi;

/* The longest list one request takes. */
#define BLITTER_MAX_OPERATIONS 65536u

typedef struct BlitterOperationList_cdi {
    const BlitterOperation_cdi* operations;   /* null when count is 0 */
    uint32_t count;
} BlitterOperationList_cdi;

#endif
