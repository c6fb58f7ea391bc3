#ifndef CDI_VIDEOPARAMETERSEX_H
#define CDI_VIDEOPARAMETERSEX_H

/* The video decoder's extended picture parameters with the stream's HDR
 * colour data. The decoder fills it; the HDMI output reads the transfer
 * characteristics and the mastering values from it for its dynamic-range
 * InfoFrame. */

#include <stdint.h>

/* VideoParametersEx_cdi.flags: the preferred transfer characteristics are set. */
#define VIDEO_PARAMETERS_PREFERRED_TRANSFER 0x4000u

typedef struct VideoParametersEx_cdi {
    uint32_t flags;
    uint8_t colourPrimaries;                  /* ISO/IEC 23091-2 code points */
    uint8_t transferCharacteristics;
    uint8_t matrixCoefficients;
    uint8_t preferredTransferCharacteristics;
    /* Mastering display colour volume and content light level, in the units
     * of the dynamic-range InfoFrame. */
    uint16_t displayPrimariesX[3];
    uint16_t displayPrimariesY[3];
    uint16_t whitePointX;
    uint16_t whitePointY;
    uint16_t maxMasteringLuminance;           /* 1 cd/m2 */
    uint16_t minMasteringLuminance;           /* 0.0001 cd/m2 */
    uint16_t maxContentLightLevel;            /* cd/m2 */
    uint16_t maxFrameAverageLightLevel;       /* cd/m2 */
    uint8_t reserved[24];
} VideoParametersEx_cdi;

#endif
