/*
 * Drives the box's two analogue video outputs: the SD encoder with the composite outlet, and the
 * HD DAC with the component outlet. Init brings up each pair on its own, so one can fail while the
 * other works. Changing the standard or the format closes the device and repeats its whole set-up,
 * and on failure tries to go back to the previous setting. Everything lives in one static record;
 * the setters change it under a semaphore, while the two getters read it without one.
 */
#include "server/hal/hal_vidout.h"

#include "library/bist_status.h"
#include "library/debug.h"
#include "library/osal_mem.h"
#include "library/osal_sem.h"

#include "cdi/cdi_avoutput.h"

#include <string.h>

#define ERR_UNSUPPORTED 0x103u
/* Service numbers start at 0, so "none found" needs a value of its own. */
#define NO_VBI 0xFFu
#define STANDARDS 3u
#define LAST_FORMAT 24u
#define FIRST_FORMAT_WITHOUT_RESOLUTION 20u
#define INITIAL_FORMAT 3u
#define OUTLET_NAME_SIZE 64u
#define VBI_TYPE_OTHER 0u
#define VBI_TYPE_CGMS 1u

MODULE_RECORD MODULE_HAL_VIDOUT = {0, "HAL_VIDOUT"};

typedef struct OUTLET {
    u32 device;
    u32 instance;
} OUTLET;

/* Cleared by Init. The instance numbers, the blender pair, the DAC configuration and the mixer
   number keep the 0 they get there. */
typedef struct VIDOUT_DATA {
    OSAL_SEM* semProtection;
    u8 dencInstance;
    DENCCaps_cdi dencCaps;
    /* Worked out from the encoder's capabilities during set-up, so that HAL_VIDOUT_SetStandard can
       refuse a standard before closing anything. */
    u8 standardSupported[STANDARDS];
    /* The encoder's service index for each VBI type, or NO_VBI. Both are found by
       dencReadVbiServices. */
    u8 vbiOther;
    u8 vbiCgms;
    u8 dacConfiguration;
    u8 blender[2];
    u8 avMixer;
    /* The standard and the format below are what a failed change falls back to; a setter updates
       them only after the new set-up worked. */
    u32 standard;
    u8 hddacInstance;
    u32 format;
    HDDACCaps_cdi hddacCaps;
    OUTLET composite;
    OUTLET component;
} VIDOUT_DATA;

static VIDOUT_DATA VIDOUT_Data;

/* SD standard 0..2 as the encoder numbers it. */
static const u8 kStandardValue[STANDARDS] = {16, 2, 8};

static int initialised(void)
{
    return __atomic_load_n(&MODULE_HAL_VIDOUT.initialised, __ATOMIC_ACQUIRE) != 0;
}

/* A state check that fails for whatever reason reads as "not closed", so closeIfOpen then still
   tries to close the device. */
static int isClosed(u32 device, u32 instance)
{
    return CDI_CheckState(device, instance, CDI_STATE_CLOSED) == BIST_OK;
}

static void closeIfOpen(u32 device, u32 instance)
{
    if (!isClosed(device, instance))
        CDI_Close(device, instance);
}

/* Reads one byte at a fixed offset of a capability structure, for counts that are packed inside
   its words. */
static u8 capsByte(const void* caps, u32 offset)
{
    return ((const u8*)caps)[offset];
}

/* --- outlets */

static u32 avoutletOpen(const OUTLET* outlet)
{
    /* An outlet that is already open counts as success, so unmuting twice does no harm. */
    if (!isClosed(outlet->device, outlet->instance))
        return BIST_OK;
    u32 status = CDI_Open(outlet->device, outlet->instance);
    if (status != BIST_OK)
        return status;
    char name[OUTLET_NAME_SIZE];
    memset(name, 0, sizeof name);
    /* The driver fills in the name through this pointer and size. The name is not kept; the read
       only has to succeed for the outlet to stay open. */
    AVOutletCaps_cdi caps = {name, sizeof name};
    status = CDI_CheckState(outlet->device, outlet->instance, CDI_STATE_OPEN);
    if (status == BIST_OK)
        status = CDI_IOCTL(outlet->device, outlet->instance, AVOUTLET_GET_CAPS, &caps, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        CDI_Close(outlet->device, outlet->instance);
    return status;
}

static void avoutletClose(const OUTLET* outlet)
{
    closeIfOpen(outlet->device, outlet->instance);
}

/* --- VBI */

static u32 dencVbiControl(u32 type, u32 value)
{
    /* The index depends on what set-up found, so a type the encoder does not offer ends here
       without reaching the driver. */
    const u8 index = type == VBI_TYPE_CGMS ? VIDOUT_Data.vbiCgms : VIDOUT_Data.vbiOther;
    if (index == NO_VBI)
        return ERR_UNSUPPORTED;
    /* The control is accepted only in the configured state, which DENC_SET_OUTPUT in dencSteps
       brings about. */
    u32 status = CDI_CheckState(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, CDI_STATE_CONFIGURED);
    if (status != BIST_OK)
        return status;
    DENCVBIControl_cdi control = {index, type == VBI_TYPE_CGMS ? DENC_VBI_KIND_CGMS : DENC_VBI_KIND_OTHER, value};
    return CDI_IOCTL(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, DENC_SET_VBI_CONTROL, &control, CDI_STATE_UNCHANGED);
}

/* Unlike the encoder, the HD DAC is addressed by kind alone and needs no service index. */
static u32 hddacVbiControl(u32 type, u32 value)
{
    u32 status = CDI_CheckState(CDI_DEVICE_HD_DAC, VIDOUT_Data.hddacInstance, CDI_STATE_CONFIGURED);
    if (status != BIST_OK)
        return status;
    HDDACVBIControl_cdi control = {type == VBI_TYPE_CGMS ? DENC_VBI_KIND_CGMS : DENC_VBI_KIND_OTHER, value};
    return CDI_IOCTL(CDI_DEVICE_HD_DAC, VIDOUT_Data.hddacInstance, HDDAC_VBI_CONTROL, &control, CDI_STATE_UNCHANGED);
}

/* --- SD encoder */

static u32 dencState(u32 mask)
{
    return CDI_CheckState(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, mask);
}

/* Asks for each DAC configuration in turn and throws the answer away; what counts is that every
   read succeeds, since a failure stops the encoder's set-up. With no configurations it succeeds at
   once. */
static u32 dencReadDacConfigurations(void)
{
    const u8 dacs = capsByte(&VIDOUT_Data.dencCaps, DENC_CAPS_DACS);
    const u8 configurations = capsByte(&VIDOUT_Data.dencCaps, DENC_CAPS_DAC_CONFIGURATIONS);
    u32 status = BIST_OK;
    for (u8 index = 0; index < configurations && status == BIST_OK; ++index) {
        status = dencState(CDI_STATE_OPEN);
        if (status != BIST_OK)
            break;
        /* One byte over keeps a count of 0 from asking for nothing. */
        void* buffer = OSAL_MEM_AllocInit((u32)dacs * DENC_DAC_CONFIGURATION_SIZE + 1u, 0);
        if (!buffer)
            return BIST_ERR_NO_MEMORY;
        DENCDACsConfiguration_cdi config;
        memset(&config, 0, sizeof config);
        config.index = index;
        config.dacs = buffer;
        status = CDI_IOCTL(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, DENC_GET_DACS_CONFIGURATION, &config,
                           CDI_STATE_UNCHANGED);
        /* Freed on success and failure alike, before the loop condition looks at the status. */
        OSAL_MEM_Free(&buffer);
    }
    return status;
}

/* Finds which service index carries CGMS and which the other kind. One service may serve both, and
   if several offer the same kind the last one wins. */
static u32 dencReadVbiServices(void)
{
    const u8 services = capsByte(&VIDOUT_Data.dencCaps, DENC_CAPS_VBI_SERVICES);
    for (u8 index = 0; index < services; ++index) {
        u32 status = dencState(CDI_STATE_OPEN);
        if (status != BIST_OK)
            return status;
        DENCConfiguration_cdi vbi;
        memset(&vbi, 0, sizeof vbi);
        /* The first word carries the index in; the kind bits are read back from the fourth. */
        vbi.words[0] = index;
        status = CDI_IOCTL(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, DENC_GET_CONFIGURATION, &vbi,
                           CDI_STATE_UNCHANGED);
        if (status != BIST_OK)
            return status;
        if (vbi.words[3] & DENC_VBI_KIND_CGMS)
            VIDOUT_Data.vbiCgms = index;
        if (vbi.words[3] & DENC_VBI_KIND_OTHER)
            VIDOUT_Data.vbiOther = index;
    }
    return BIST_OK;
}

static u32 dencReadBlenderConnections(void)
{
    u32 status = dencState(CDI_STATE_OPEN);
    if (status != BIST_OK)
        return status;
    const u8 count = capsByte(&VIDOUT_Data.dencCaps, DENC_CAPS_BLENDER_CONNECTIONS);
    /* One spare slot keeps the buffer from being empty: a count of 0 still gives 4 bytes, a count
       of 2 gives 12. */
    void* ids = OSAL_MEM_AllocInit(((u32)count + 1u) * sizeof(u32), 0);
    if (!ids)
        return BIST_ERR_NO_MEMORY;
    status = CDI_IOCTL(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, DENC_GET_STATUS, ids, CDI_STATE_UNCHANGED);
    OSAL_MEM_Free(&ids);
    return status;
}

/* Needs the attached state, so it must follow DENC_SET_SIGNAL. The standard is looked up as a bit:
   standard 1 is bit value 2, standard 0 is 16. */
static u32 dencSetStandard(u32 standard)
{
    if (standard >= STANDARDS)
        return BIST_ERR_PARAMETER;
    u32 status = dencState(CDI_STATE_ATTACHED);
    if (status != BIST_OK)
        return status;
    if (!VIDOUT_Data.standardSupported[standard])
        return ERR_UNSUPPORTED;
    const u8 value = kStandardValue[standard];
    const u32* words = VIDOUT_Data.dencCaps.words;
    DENCStandard_cdi set;
    set.code = value;
    /* This flag is set when the capability bit is missing, the two below when theirs is present.
       For standard 1, a words[1] of 2 gives 0 here and a words[1] of 0 gives 1. */
    set.one = (words[1] & value) == 0;
    set.reserved[0] = (words[2] & value) != 0;
    set.reserved[1] = (words[3] & value) != 0;
    return CDI_IOCTL(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance, DENC_SET_CVBS_STANDARD, &set, CDI_STATE_UNCHANGED);
}

/* The mixer may still be open from an earlier encoder set-up, as dencInit closes only the encoder;
   that counts as success. The state byte read below is just a check that the mixer answers. */
static u32 avMixerOpen(void)
{
    const u32 mixer = VIDOUT_Data.avMixer;
    if (!isClosed(CDI_DEVICE_AV_MIXER, mixer))
        return BIST_OK;
    u32 status = CDI_Open(CDI_DEVICE_AV_MIXER, mixer);
    if (status != BIST_OK)
        return status;
    u8 caps = 0;
    status = CDI_IOCTL(CDI_DEVICE_AV_MIXER, mixer, AV_MIXER_GET_STATE, &caps, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        CDI_Close(CDI_DEVICE_AV_MIXER, mixer);
    return status;
}

/* Takes an open encoder to attached and then to configured. Each step runs only if those before it
   succeeded, and the first error is returned; closing the encoder is left to dencInit. */
static u32 dencSteps(u32 standard)
{
    const u32 denc = VIDOUT_Data.dencInstance;
    u32 status = dencState(CDI_STATE_OPEN);
    /* The capabilities come first because the supported standards and the loop counts of the read
       steps are taken from them. */
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_DENC, denc, DENC_GET_CAPS, &VIDOUT_Data.dencCaps, CDI_STATE_UNCHANGED);
    if (status != BIST_OK)
        return status;
    for (u32 s = 0; s < STANDARDS; ++s)
        VIDOUT_Data.standardSupported[s] = (VIDOUT_Data.dencCaps.words[0] & kStandardValue[s]) != 0;
    status = dencReadDacConfigurations();
    if (status == BIST_OK)
        status = dencReadVbiServices();
    if (status == BIST_OK)
        status = dencReadBlenderConnections();
    if (status == BIST_OK)
        status = dencState(CDI_STATE_OPEN);
    if (status == BIST_OK) {
        DENCSignal_cdi attach = {{VIDOUT_Data.blender[0], VIDOUT_Data.blender[1]}};
        /* Moves the encoder to attached, the state that both dencSetStandard and the output step
           check for. */
        status = CDI_IOCTL(CDI_DEVICE_DENC, denc, DENC_SET_SIGNAL, &attach, CDI_STATE_ATTACHED);
    }
    if (status == BIST_OK)
        status = dencSetStandard(standard);
    if (status == BIST_OK)
        status = avMixerOpen();
    if (status == BIST_OK)
        status = dencState(CDI_STATE_ATTACHED);
    if (status == BIST_OK) {
        u8 configuration = VIDOUT_Data.dacConfiguration;
        status = CDI_IOCTL(CDI_DEVICE_DENC, denc, DENC_SET_OUTPUT, &configuration, CDI_STATE_CONFIGURED);
    }
    /* Starts the service off at 0. It has to come after the output step, because dencVbiControl
       insists on the configured state. */
    if (status == BIST_OK && VIDOUT_Data.vbiOther != NO_VBI)
        status = dencVbiControl(VBI_TYPE_OTHER, 0);
    return status;
}

/* Expects a closed encoder and refuses any other, so callers changing the standard must close it
   first. After a failure it is closed again, which lets the caller try another standard straight
   away. */
static u32 dencInit(u32 standard)
{
    const u32 denc = VIDOUT_Data.dencInstance;
    if (!isClosed(CDI_DEVICE_DENC, denc))
        return BIST_ERR_NOT_STARTED;
    u32 status = CDI_Open(CDI_DEVICE_DENC, denc);
    if (status != BIST_OK)
        return status;
    status = dencSteps(standard);
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_VIDOUT: SD encoder set-up for standard %u failed (%u)\n", standard, status);
        CDI_Close(CDI_DEVICE_DENC, denc);
    }
    return status;
}

/* --- HD DAC */

static u32 hddacSteps(u32 format)
{
    const u32 dac = VIDOUT_Data.hddacInstance;
    u32 status = CDI_CheckState(CDI_DEVICE_HD_DAC, dac, CDI_STATE_OPEN);
    if (status == BIST_OK)
        status = CDI_IOCTL(CDI_DEVICE_HD_DAC, dac, HDDAC_GET_CAPS, &VIDOUT_Data.hddacCaps, CDI_STATE_UNCHANGED);
    if (status == BIST_OK)
        status = CDI_CheckState(CDI_DEVICE_HD_DAC, dac, CDI_STATE_OPEN);
    if (status == BIST_OK) {
        /* The blender to connect is read from byte 12 of the capabilities just fetched. */
        u8 blender = capsByte(&VIDOUT_Data.hddacCaps, 12);
        status = CDI_IOCTL(CDI_DEVICE_HD_DAC, dac, HDDAC_SET_OUTPUT, &blender, CDI_STATE_UNCHANGED);
    }
    u32 bit = 0, aspect = 0;
    if (status == BIST_OK)
        status = CDI_VideoFormatToResolution(format, &bit, &aspect);
    /* The format was turned into one resolution bit above; the first capability word is the mask
       of those the DAC can show. */
    if (status == BIST_OK && !(VIDOUT_Data.hddacCaps.words[0] & bit))
        status = ERR_UNSUPPORTED;
    if (status == BIST_OK)
        status = CDI_CheckState(CDI_DEVICE_HD_DAC, dac, CDI_STATE_OPEN);
    if (status == BIST_OK) {
        HDDACResolution_cdi config = {bit, 1, 4, 0};
        status = CDI_IOCTL(CDI_DEVICE_HD_DAC, dac, HDDAC_SET_RESOLUTION, &config, CDI_STATE_CONFIGURED);
    }
    /* Whether to do this is decided by the service found on the SD encoder, which is why Init sets
       up the encoder before the HD DAC. */
    if (status == BIST_OK && VIDOUT_Data.vbiOther != NO_VBI)
        status = hddacVbiControl(VBI_TYPE_OTHER, 0);
    return status;
}

/* Follows the same contract as dencInit: the DAC must be closed on entry and is closed again when
   a step fails. */
static u32 hddacInit(u32 format)
{
    const u32 dac = VIDOUT_Data.hddacInstance;
    if (!isClosed(CDI_DEVICE_HD_DAC, dac))
        return BIST_ERR_NOT_STARTED;
    u32 status = CDI_Open(CDI_DEVICE_HD_DAC, dac);
    if (status != BIST_OK)
        return status;
    status = hddacSteps(format);
    if (status != BIST_OK) {
        DEBUG_PRINT("HAL_VIDOUT: HD DAC set-up for format %u failed (%u)\n", format, status);
        CDI_Close(CDI_DEVICE_HD_DAC, dac);
    }
    return status;
}

/* --- the module */

u32 HAL_VIDOUT_Probe(void)
{
    /* Opens and closes each outlet that is not in use, leaving an open one alone. The outcome is
       not reported: the answer is BIST_OK either way. */
    const u32 outlets[] = {CDI_DEVICE_COMPONENT_OUTLET, CDI_DEVICE_COMPOSITE_OUTLET};
    for (u32 i = 0; i < sizeof outlets / sizeof outlets[0]; ++i)
        if (isClosed(outlets[i], 0) && CDI_Open(outlets[i], 0) == BIST_OK)
            CDI_Close(outlets[i], 0);
    return BIST_OK;
}

u32 HAL_VIDOUT_Init(u32 standard)
{
    if (initialised())
        return BIST_OK;
    memset(&VIDOUT_Data, 0, sizeof VIDOUT_Data);
    /* These must come after the clearing, since 0 would name a real service. */
    VIDOUT_Data.vbiOther = NO_VBI;
    VIDOUT_Data.vbiCgms = NO_VBI;
    VIDOUT_Data.format = INITIAL_FORMAT;
    VIDOUT_Data.composite.device = CDI_DEVICE_COMPOSITE_OUTLET;
    VIDOUT_Data.component.device = CDI_DEVICE_COMPONENT_OUTLET;
    VIDOUT_Data.standard = standard;
    /* Only this status is returned. A failed encoder or DAC set-up shows up as an outlet that was
       not opened, and the module still counts as initialised. */
    const u32 status = OSAL_SEM_Create(&VIDOUT_Data.semProtection, 1);
    if (dencInit(standard) == BIST_OK)
        avoutletOpen(&VIDOUT_Data.composite);
    if (hddacInit(INITIAL_FORMAT) == BIST_OK)
        avoutletOpen(&VIDOUT_Data.component);
    __atomic_store_n(&MODULE_HAL_VIDOUT.initialised, 1, __ATOMIC_RELEASE);
    return status;
}

/* Takes each path down from its outlet back to the device feeding it. The semaphore is destroyed
   without being taken, so no setter may be running. */
u32 HAL_VIDOUT_Term(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    avoutletClose(&VIDOUT_Data.component);
    closeIfOpen(CDI_DEVICE_HD_DAC, VIDOUT_Data.hddacInstance);
    avoutletClose(&VIDOUT_Data.composite);
    closeIfOpen(CDI_DEVICE_AV_MIXER, VIDOUT_Data.avMixer);
    closeIfOpen(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance);
    OSAL_SEM_Destroy(&VIDOUT_Data.semProtection);
    __atomic_store_n(&MODULE_HAL_VIDOUT.initialised, 0, __ATOMIC_RELEASE);
    return BIST_OK;
}

/* Takes no semaphore and does not ask for Init; before Init it reports 0. */
u32 HAL_VIDOUT_GetStandard(u32* standard)
{
    if (!standard)
        return BIST_ERR_PARAMETER;
    *standard = VIDOUT_Data.standard;
    return BIST_OK;
}

/* Reports 3 after Init, until a change of format succeeds. */
u32 HAL_VIDOUT_GetYUVResolution(u32* format)
{
    if (!format)
        return BIST_ERR_PARAMETER;
    *format = VIDOUT_Data.format;
    return BIST_OK;
}

/* Any result other than BIST_OK means the semaphore is not held, so the caller must return without
   calling unlock. */
static u32 lock(void)
{
    if (!initialised())
        return BIST_ERR_NOT_STARTED;
    return OSAL_SEM_Wait(VIDOUT_Data.semProtection) == BIST_OK ? BIST_OK : BIST_ERR_OS;
}

static void unlock(void)
{
    OSAL_SEM_Signal(VIDOUT_Data.semProtection);
}

u32 HAL_VIDOUT_SetStandard(u32 standard)
{
    if (standard >= STANDARDS)
        return BIST_ERR_PARAMETER;
    u32 status = lock();
    if (status != BIST_OK)
        return status;
    /* Asking for the current standard succeeds without interrupting the picture. */
    if (standard == VIDOUT_Data.standard) {
        status = BIST_OK;
    } else if (!VIDOUT_Data.standardSupported[standard]) {
        status = ERR_UNSUPPORTED;
    } else {
        /* dencInit refuses an open encoder, so it has to be closed here first, after the outlet it
           feeds. */
        avoutletClose(&VIDOUT_Data.composite);
        closeIfOpen(CDI_DEVICE_DENC, VIDOUT_Data.dencInstance);
        status = dencInit(standard);
        /* If the new standard fails, the old one is set up again. Going from 0 to 2, a failure at
           2 runs dencInit(0) and still returns the error from 2, so the caller learns that the
           change did not happen. */
        if (status == BIST_OK) {
            avoutletOpen(&VIDOUT_Data.composite);
            VIDOUT_Data.standard = standard;
        } else if (dencInit(VIDOUT_Data.standard) == BIST_OK) {
            avoutletOpen(&VIDOUT_Data.composite);
        }
    }
    unlock();
    return status;
}

u32 HAL_VIDOUT_SetYUVResolution(u32 format)
{
    if (format > LAST_FORMAT)
        return BIST_ERR_PARAMETER;
    u32 status = lock();
    if (status != BIST_OK)
        return status;
    u32 bit = 0, aspect = 0;
    if (format == VIDOUT_Data.format) {
        status = BIST_OK;
    } else if ((status = CDI_VideoFormatToResolution(format, &bit, &aspect)) != BIST_OK) {
        /* For formats 20 to 24 a failed conversion is reported as unsupported; below 20 the
           converter's own error is returned. A refused 22 gives ERR_UNSUPPORTED, a refused 7
           whatever the converter said. */
        if (format >= FIRST_FORMAT_WITHOUT_RESOLUTION)
            status = ERR_UNSUPPORTED;
    } else if (!(VIDOUT_Data.hddacCaps.words[0] & bit)) {
        status = ERR_UNSUPPORTED;
    } else {
        /* Only the DAC is closed and set up again; the component outlet is left in the state it
           had. */
        closeIfOpen(CDI_DEVICE_HD_DAC, VIDOUT_Data.hddacInstance);
        status = hddacInit(format);
        /* The stored format changes only on success, so the fallback below still has the previous
           one to restore. The status returned remains that of the failed change. */
        if (status == BIST_OK)
            VIDOUT_Data.format = format;
        else
            hddacInit(VIDOUT_Data.format);
    }
    unlock();
    return status;
}

/* Writes the same value to both outputs, the encoder first; the HD DAC is written only once the
   encoder has accepted it. */
u32 HAL_VIDOUT_SetCGMSControl(u32 value)
{
    if (value > 1)
        return BIST_ERR_PARAMETER;
    u32 status = lock();
    if (status != BIST_OK)
        return status;
    if (VIDOUT_Data.vbiCgms == NO_VBI) {
        status = ERR_UNSUPPORTED;
    } else {
        status = dencVbiControl(VBI_TYPE_CGMS, value);
        if (status == BIST_OK)
            status = hddacVbiControl(VBI_TYPE_CGMS, value);
    }
    unlock();
    return status;
}

/* Mutes by closing the outlet and unmutes by opening it; the encoder and the DAC keep running.
   Muting an outlet that is already closed succeeds too. */
u32 HAL_VIDOUT_SetMuteState(u32 outlet, u32 mute)
{
    if (mute > 1)
        return BIST_ERR_PARAMETER;
    u32 status = lock();
    if (status != BIST_OK)
        return status;
    const OUTLET* which = NULL;
    switch (outlet) {
    case HAL_VIDOUT_OUTLET_COMPOSITE:
        which = &VIDOUT_Data.composite;
        break;
    case HAL_VIDOUT_OUTLET_COMPONENT:
        which = &VIDOUT_Data.component;
        break;
    /* These three numbers are answered as bad parameters, other unlisted ones as outlets the
       hardware does not have. */
    case 0:
    case 4:
    case 6:
        status = BIST_ERR_PARAMETER;
        break;
    default:
        status = BIST_ERR_HW_RESTRICTION;
        break;
    }
    /* Still NULL for a refused outlet, so the error chosen in the switch is what gets returned. */
    if (which) {
        if (mute)
            avoutletClose(which);
        else
            status = avoutletOpen(which);
    }
    unlock();
    return status;
}
