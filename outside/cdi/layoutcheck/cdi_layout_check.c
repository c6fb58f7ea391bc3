/*
 * Compiled with -m32 only, and never linked: holds every driver record to
 * its byte layout on the box, where addresses are 32 bits wide, and every
 * request's size field to its record. Built as C and as C++.
 */

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_contigmem.h"
#include "cdi/cdi_demux.h"
#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_gpdma.h"
#include "cdi/cdi_iframedecoder.h"
#include "cdi/cdi_ioctl.h"
#include "cdi/cdi_irblaster.h"
#include "cdi/cdi_power.h"
#include "cdi/cdi_rf4ce.h"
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

/* RF4CE */
CHECK(RF4CE_CTRL_PAIR_DEVICE == 0x40086207u, "RF4CE_CTRL_PAIR_DEVICE");
CHECK(RF4CE_CTRL_GET_VENDOR_FRAME == 0x8001620Eu, "RF4CE_CTRL_GET_VENDOR_FRAME");
CHECK(RF4CE_ZRC_CONFIGURE == 0x4008622Cu, "RF4CE_ZRC_CONFIGURE");
SIZE(RF4CEKeyRecord_cdi, 6);
AT(RF4CEKeyRecord_cdi, keyCode, 2);
AT(RF4CEKeyRecord_cdi, kind, 4);
SIZE(RF4CEZrcConfigure_cdi, 8);
SIZE(RF4CECtrlCapsEx, 12);
SIZE(RF4CECtrlNetworkInfo, 12);
SIZE(RF4CECtrlPairDevice, 8);
AT(RF4CECtrlPairDevice, duration, 4);
SIZE(RF4CECtrlPairedDeviceInfo, 14);
SIZE(RF4CECtrlPairedDeviceInfoEx, 12);
SIZE(RF4CECtrlRemoteInputDevice, 10);
AT(RF4CECtrlRemoteInputDevice, address, 2);
SIZE(RF4CECtrlReceivedVendorFrame, 12);
AT(RF4CECtrlReceivedVendorFrame, length, 4);
SIZE(RF4CECtrlSendVendorFrame, 16);
AT(RF4CECtrlSendVendorFrame, vendorId, 2);
AT(RF4CECtrlSendVendorFrame, length, 4);
AT(RF4CECtrlSendVendorFrame, txOptions, 8);
AT(RF4CECtrlSendVendorFrame, frame, 12);
REQUEST(RF4CE_ZRC_CONFIGURE, RF4CEZrcConfigure_cdi);
REQUEST(RF4CE_CTRL_GET_CAPS_EX, RF4CECtrlCapsEx);
REQUEST(RF4CE_CTRL_GET_NETWORK_INFO, RF4CECtrlNetworkInfo);
REQUEST(RF4CE_CTRL_PAIR_DEVICE, RF4CECtrlPairDevice);
REQUEST(RF4CE_CTRL_GET_PAIRING_TABLE, RF4CECtrlPairedDeviceInfo);
REQUEST(RF4CE_CTRL_UNPAIR_DEVICE, RF4CECtrlRemoteInputDevice);
REQUEST(RF4CE_CTRL_GET_VENDOR_FRAME_INFO, RF4CECtrlReceivedVendorFrame);
REQUEST(RF4CE_CTRL_VENDOR_FRAME_SEND, RF4CECtrlSendVendorFrame);
REQUEST(RF4CE_CTRL_GET_PAIRING_TABLE_EX, RF4CECtrlPairedDeviceInfoEx);
REQUEST(RF4CE_CTRL_GET_SUPPORTED_PROFILES, uint16_t);
REQUEST(RF4CE_CTRL_GET_NUM_PAIRED_DEVICES, uint32_t);
REQUEST(RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE, uint32_t);
REQUEST(RF4CE_CTRL_UNPAIR_DEVICE_BY_REF, uint32_t);

/* Demux */
CHECK(DEMUX_ELEMENTARY_FILTER_SET_FILTER == 0x40104339u, "DEMUX_ELEMENTARY_FILTER_SET_FILTER");
CHECK(DEMUX_PS_CHANNEL_CONFIGURE == 0x000443CDu, "DEMUX_PS_CHANNEL_CONFIGURE");
CHECK(DEMUX_START == 0x00004305u, "DEMUX_START");
SIZE(ConnectionName_cdi, 12);
AT(ConnectionName_cdi, name, 4);
AT(ConnectionName_cdi, id, 8);
SIZE(DemuxControlCaps_cdi, 28);
AT(DemuxControlCaps_cdi, tsChannels, 8);
AT(DemuxControlCaps_cdi, elementaryFilters, 13);
AT(DemuxControlCaps_cdi, elementaryFilterModes, 16);
AT(DemuxControlCaps_cdi, clockFilters, 20);
SIZE(DemuxControlCapsEx_cdi, 12);
SIZE(DemuxControlQrtCaps, 24);
SIZE(DemuxTschannelCaps_cdi, 12);
SIZE(DemuxPSchannelCaps, 12);
SIZE(DemuxElementaryfilter_cdi, 16);
AT(DemuxElementaryfilter_cdi, sinkName, 8);
AT(DemuxElementaryfilter_cdi, sinkNameLength, 12);
SIZE(QrtDemuxElementaryfilter, 20);
SIZE(DemuxBufferChunk_cdi, 12);
SIZE(DemuxTtsParams_cdi, 8);
REQUEST(DEMUX_GET_SOURCE_CONNECTION_NAME, ConnectionName_cdi);
REQUEST(DEMUX_GET_SINK_CONNECTION_NAME, ConnectionName_cdi);
REQUEST(DEMUX_ATTACH_SOURCE, CDIDeviceName_cdi);
REQUEST(DEMUX_ATTACH_SINK, CDIDeviceName_cdi);
REQUEST(DEMUX_CONTROL_GET_CAPS, DemuxControlCaps_cdi);
REQUEST(DEMUX_CONTROL_GET_CAPS_EX, DemuxControlCapsEx_cdi);
REQUEST(DEMUX_CONTROL_GET_QRT_CAPS, DemuxControlQrtCaps);
REQUEST(DEMUX_TS_CHANNEL_GET_CAPS, DemuxTschannelCaps_cdi);
REQUEST(DEMUX_PS_CHANNEL_GET_CAPS, DemuxPSchannelCaps);
REQUEST(DEMUX_ELEMENTARY_FILTER_SET_FILTER, DemuxElementaryfilter_cdi);
REQUEST(DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER, QrtDemuxElementaryfilter);
REQUEST(DEMUX_INPUT_NEXT_CHUNK, DemuxBufferChunk_cdi);
REQUEST(DEMUX_INPUT_TTS_PARAMS, DemuxTtsParams_cdi);
REQUEST(DEMUX_SET_BUFFER_SIZE, uint32_t);
REQUEST(DEMUX_SET_LOW_THRESHOLD, uint32_t);
REQUEST(DEMUX_SET_HIGH_THRESHOLD, uint32_t);
REQUEST(DEMUX_ATTACH_TPID_FILTER, uint8_t);
REQUEST(DEMUX_ATTACH_TS_CHANNEL, uint8_t);
REQUEST(DEMUX_TS_CHANNEL_SET_TS_MODE, uint32_t);
REQUEST(DEMUX_TPID_FILTER_SET_TPID, uint32_t);
REQUEST(DEMUX_ELEMENTARY_FILTER_GET_BUFFER_STATE, uint32_t);
REQUEST(DEMUX_CLOCK_FILTER_ATTACH_CLOCK_SYNC, uint8_t);
REQUEST(DEMUX_CLOCK_FILTER_GET_CAPS, uint8_t);
REQUEST(DEMUX_INPUT_CHUNK_READY, uint32_t);

/* Contiguous memory and GP-DMA */
CHECK(CONTIG_MEM_ALLOCATE == 0x40044B00u, "CONTIG_MEM_ALLOCATE");
CHECK(CONTIG_MEM_SET_CACHING == 0x00044BA0u, "CONTIG_MEM_SET_CACHING");
CHECK(GPDMA_TRANSFER == 0x400C4B0Eu, "GPDMA_TRANSFER");
SIZE(GPDMAConfigure_cdi, 16);
AT(GPDMAConfigure_cdi, sink, 8);
SIZE(GPDMAChannelBlock_cdi, 16);
AT(GPDMAChannelBlock_cdi, flag, 12);
SIZE(GPDMATransfer_cdi, 12);
AT(GPDMATransfer_cdi, blocks, 8);
REQUEST(CONTIG_MEM_ALLOCATE, uint32_t);
REQUEST(GPDMA_CONFIGURE, GPDMAConfigure_cdi);
REQUEST(GPDMA_TRANSFER, GPDMATransfer_cdi);
REQUEST(GPDMA_CLEAR, uint32_t);
REQUEST(GPDMA_START, uint32_t);
