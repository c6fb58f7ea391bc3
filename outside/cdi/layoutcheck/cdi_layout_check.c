/*
 * Compiled with -m32 only, and never linked: holds every driver record to
 * its byte layout on the box, where addresses are 32 bits wide, and every
 * request's size field to its record. Built as C and as C++.
 */

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_iframedecoder.h"
#include "cdi/cdi_ioctl.h"
#include "cdi/cdi_irblaster.h"
#include "cdi/cdi_power.h"
#include "cdi/cdi_temperature.h"
#include "cdi/cdi_userinput.h"
#include "cdi/cdi_videodecoder.h"

#include <stddef.h>

#ifdef __cplusplus
#define CHECK(condition, what) static_assert(condition, what)
#else
#define CHECK(condition, what) _Static_assert(condition, what)
#endif

#define SIZE(type, size) CHECK(sizeof(type) == (size), #type " is " #size " bytes on the box")
#define AT(type, field, offset) \
    CHECK(offsetof(type, field) == (offset), #type "." #field " is at " #offset " on the box")
#define REQUEST(request, type) \
    CHECK(CDI_IOC_SIZE(request) == sizeof(type), #request " carries a " #type)

CHECK(sizeof(void*) == 4, "the layout check is built with -m32");

/* Request numbers as the board driver decodes them. */
CHECK(FP_INDICATOR_GET_COUNT == 0x80044D00u, "FP_INDICATOR_GET_COUNT");
CHECK(FP_INDICATOR_GET_CAPS == 0xC00C4D01u, "FP_INDICATOR_GET_CAPS");
CHECK(FP_INDICATOR_CONTROL == 0x40084D02u, "FP_INDICATOR_CONTROL");
CHECK(FP_INDICATOR_GET_PATTERN_CAPS == 0x80144D05u, "FP_INDICATOR_GET_PATTERN_CAPS");
CHECK(FP_GET_PATTERN_MAX_STEPS == 0x80044D1Au, "FP_GET_PATTERN_MAX_STEPS");
CHECK(FP_START_PATTERN == 0x400C4D1Bu, "FP_START_PATTERN");
CHECK(FP_STOP_PATTERN == 0x00044D1Cu, "FP_STOP_PATTERN");

SIZE(CDIAttachSource_cdi, 8);
AT(CDIAttachSource_cdi, length, 4);

SIZE(UserInputKeyEvent_cdi, 8);
SIZE(UserInputKeyEvents_cdi, 8);
AT(UserInputKeyEvents_cdi, events, 4);
SIZE(UserInputXMP2Message_cdi, 1042);
AT(UserInputXMP2Message_cdi, data, 2);
REQUEST(USER_INPUT_GET_KEY_EVENTS, UserInputKeyEvents_cdi);
REQUEST(USER_INPUT_XMP2_SEND, UserInputXMP2Message_cdi);
REQUEST(USER_INPUT_XMP2_RECEIVE, UserInputXMP2Message_cdi);
REQUEST(USER_INPUT_CONFIGURE, uint32_t);
REQUEST(USER_INPUT_GET_FP_BUTTON_STATUS, uint32_t);

SIZE(IRBlasterConfiguration_cdi, 56);
AT(IRBlasterConfiguration_cdi, pulses, 40);
AT(IRBlasterConfiguration_cdi, reserved, 44);
REQUEST(IR_BLASTER_CONFIGURE, IRBlasterConfiguration_cdi);

SIZE(FPIndicatorCaps_cdi, 12);
SIZE(FPIndicatorControlEntry_cdi, 12);
SIZE(FPIndicatorControl_cdi, 8);
AT(FPIndicatorControl_cdi, entries, 4);
SIZE(FPIndicatorPatternCaps_cdi, 20);
SIZE(FPIndicatorPattern_cdi, 12);
AT(FPIndicatorPattern_cdi, steps, 8);
REQUEST(FP_INDICATOR_GET_CAPS, FPIndicatorCaps_cdi);
REQUEST(FP_INDICATOR_CONTROL, FPIndicatorControl_cdi);
REQUEST(FP_INDICATOR_GET_PATTERN_CAPS, FPIndicatorPatternCaps_cdi);
REQUEST(FP_START_PATTERN, FPIndicatorPattern_cdi);

SIZE(TemperatureSensorRange_cdi, 12);
SIZE(TemperatureSensorReading_cdi, 8);
SIZE(TemperatureSensorAlarm_cdi, 8);
SIZE(TemperatureSensorLimits_cdi, 16);
REQUEST(TEMPERATURE_SENSORS_GET_RANGE, TemperatureSensorRange_cdi);
REQUEST(TEMPERATURE_SENSORS_GET_TEMPERATURE, TemperatureSensorReading_cdi);
REQUEST(TEMPERATURE_SENSORS_SET_ALARM, TemperatureSensorAlarm_cdi);
REQUEST(TEMPERATURE_SENSORS_GET_LIMITS, TemperatureSensorLimits_cdi);
REQUEST(TEMPERATURE_SENSORS_GET_CAPS, uint32_t);

SIZE(PowerProperty_cdi, 12);
AT(PowerProperty_cdi, value, 4);
AT(PowerProperty_cdi, size, 8);
REQUEST(POWER_GET_PROPERTY, PowerProperty_cdi);
REQUEST(POWER_SET_MODE, uint32_t);
REQUEST(POWER_GET_MODE, uint32_t);

/* Decoders and the clock sync */
CHECK(VIDEO_DECODER_CONFIGURE == 0x40104525u, "VIDEO_DECODER_CONFIGURE");
CHECK(VIDEO_DECODER_GET_CC_DATA == 0xC0084546u, "VIDEO_DECODER_GET_CC_DATA");
CHECK(AUDIO_DECODER_CONFIGURE == 0x40184505u, "AUDIO_DECODER_CONFIGURE");
CHECK(IFRAME_DECODER_GET_PARAMETERS == 0x80104556u, "IFRAME_DECODER_GET_PARAMETERS");
CHECK(CLOCK_SYNC_SET_SOURCE == 0x40084704u, "CLOCK_SYNC_SET_SOURCE");
SIZE(VideoDecoderConfiguration_cdi, 16);
AT(VideoDecoderConfiguration_cdi, streamFormat, 4);
AT(VideoDecoderConfiguration_cdi, encodedFormat, 8);
AT(VideoDecoderConfiguration_cdi, reserved, 12);
SIZE(VideoDecoderConfigurationEx_cdi, 24);
SIZE(VideoDecoderCaps_cdi, 20);
AT(VideoDecoderCaps_cdi, numClockSyncConnections, 17);
SIZE(VideoParams_cdi, 12);
AT(VideoParams_cdi, frameRate, 8);
AT(VideoParams_cdi, aspectRatio, 9);
AT(VideoParams_cdi, scanType, 10);
SIZE(VideoParameters_cdi, 12);
SIZE(VideoDecoderRateBufferState_cdi, 8);
SIZE(VideoDecoderQrtCaps, 1);
SIZE(VideoDecoderPts_cdi, 8);
SIZE(VideoDecoderPtsTrigger_cdi, 8);
AT(VideoDecoderPtsTrigger_cdi, mode, 4);
SIZE(VideoDecoderCCRecord_cdi, 120);
AT(VideoDecoderCCRecord_cdi, cc608Count, 8);
AT(VideoDecoderCCRecord_cdi, cc608, 9);
AT(VideoDecoderCCRecord_cdi, cc708Count, 105);
AT(VideoDecoderCCRecord_cdi, cc708, 106);
SIZE(VideoDecoderCCRead_cdi, 8);
AT(VideoDecoderCCRead_cdi, records, 4);
REQUEST(VIDEO_DECODER_GET_CAPS, VideoDecoderCaps_cdi);
REQUEST(VIDEO_DECODER_CONFIGURE, VideoDecoderConfiguration_cdi);
REQUEST(VIDEO_DECODER_CONFIGURE_EX, VideoDecoderConfigurationEx_cdi);
REQUEST(VIDEO_DECODER_GET_RATE_BUFFER_STATE, VideoDecoderRateBufferState_cdi);
REQUEST(VIDEO_DECODER_SET_LOW_THRESHOLD, uint32_t);
REQUEST(VIDEO_DECODER_GET_PARAMS, VideoParams_cdi);
REQUEST(VIDEO_DECODER_GET_PARAMETERS, VideoParameters_cdi);
REQUEST(VIDEO_DECODER_GET_QRT_CAPS, VideoDecoderQrtCaps);
REQUEST(VIDEO_DECODER_GET_PTS, VideoDecoderPts_cdi);
REQUEST(VIDEO_DECODER_GET_CC_DATA, VideoDecoderCCRead_cdi);
REQUEST(VIDEO_DECODER_SET_PTS_TRIGGER, VideoDecoderPtsTrigger_cdi);
CHECK(CDI_IOC_SIZE(VIDEO_DECODER_GET_PARAMETERS_EX) == 56, "VIDEO_DECODER_GET_PARAMETERS_EX carries 56 bytes");

SIZE(AudioDecoderConfiguration_cdi, 24);
AT(AudioDecoderConfiguration_cdi, streamFormat, 4);
AT(AudioDecoderConfiguration_cdi, pcmFlags, 12);
AT(AudioDecoderConfiguration_cdi, pcmSampleSize, 20);
AT(AudioDecoderConfiguration_cdi, streamId, 21);
SIZE(AudioDecoderRateBufferState_cdi, 8);
SIZE(AudioDecoderCaps_cdi, 40);
AT(AudioDecoderCaps_cdi, pcmFlags, 24);
AT(AudioDecoderCaps_cdi, numClockSyncConnections, 39);
SIZE(AudioDecoderTranscodeCaps_cdi, 8);
REQUEST(AUDIO_DECODER_GET_CAPS, AudioDecoderCaps_cdi);
REQUEST(AUDIO_DECODER_CONFIGURE, AudioDecoderConfiguration_cdi);
REQUEST(AUDIO_DECODER_GET_RATE_BUFFER_STATE, AudioDecoderRateBufferState_cdi);
REQUEST(AUDIO_DECODER_SET_LOW_THRESHOLD, uint32_t);
REQUEST(AUDIO_DECODER_GET_TRANSCODE_CAPS, AudioDecoderTranscodeCaps_cdi);
REQUEST(AUDIO_DECODER_SET_TRANSCODE, uint32_t);

SIZE(IframeDecoderCaps_cdi, 12);
SIZE(IframeParameters_cdi, 16);
REQUEST(IFRAME_DECODER_GET_CAPS, IframeDecoderCaps_cdi);
REQUEST(IFRAME_DECODER_CONFIGURE, uint32_t);
REQUEST(IFRAME_DECODER_GET_PARAMETERS, IframeParameters_cdi);

SIZE(ClockValue_cdi, 8);
REQUEST(CLOCK_SYNC_GET_VALUE, ClockValue_cdi);
REQUEST(CLOCK_SYNC_SET_EVENT_VALUE, ClockValue_cdi);
REQUEST(CLOCK_SYNC_SET_SOURCE, CDIAttachSource_cdi);
