/*
 * Compiled with -m32 only, and never linked: holds every driver record to
 * its byte layout on the box, where addresses are 32 bits wide, and every
 * request's size field to its record. Built as C and as C++.
 */

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_audiomixer.h"
#include "cdi/cdi_avoutput.h"
#include "cdi/cdi_blender.h"
#include "cdi/cdi_blitter.h"
#include "cdi/cdi_clocksync.h"
#include "cdi/cdi_contigmem.h"
#include "cdi/cdi_demux.h"
#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_gpdma.h"
#include "cdi/cdi_hdmi.h"
#include "cdi/cdi_iframedecoder.h"
#include "cdi/cdi_ioctl.h"
#include "cdi/cdi_irblaster.h"
#include "cdi/cdi_power.h"
#include "cdi/cdi_rf4ce.h"
#include "cdi/cdi_spdif.h"
#include "cdi/cdi_surface.h"
#include "cdi/cdi_temperature.h"
#include "cdi/cdi_userinput.h"
#include "cdi/cdi_videodecoder.h"
#include "cdi/cdi_videoparametersex.h"

#include <stddef.h>

#ifdef __cplusplus
/* C++ has static_assert as a keyword, while the C branch below uses C11's _Static_assert. Wrapping
   both lets the same list of checks build in either language. The second argument must be a string
   literal, and the semicolon comes from the place of use. */
#define CHECK(condition, what) static_assert(condition, what)
#else
/* A failed condition stops the compile and prints the text. A condition that holds produces no
   code or data, which is why the object never needs linking. */
#define CHECK(condition, what) _Static_assert(condition, what)
#endif

/* The # operator turns the arguments into text and the compiler joins the neighbouring literals
   into one message, so SIZE(ClockValue_cdi, 8) fails with "ClockValue_cdi is 8 bytes on the box".
   The message gives the expected size, not the one found. */
#define SIZE(type, size) CHECK(sizeof(type) == (size), #type " is " #size " bytes on the box")
/* SIZE alone misses two fields of equal width that trade places, because the total stays the same.
   AT catches that. The field may also be a path into a nested member, as in u.memory.clut further
   down. */
#define AT(type, field, offset) \
    CHECK(offsetof(type, field) == (offset), #type "." #field " is at " #offset " on the box")
/* Only the size part of the request number is compared here. The direction, the group byte and the
   low byte are held solely by the CHECK lines that spell out a whole number. #request keeps the
   request's name in the message, since an operand of # is not expanded to its value. */
#define REQUEST(request, type) \
    CHECK(CDI_IOC_SIZE(request) == sizeof(type), #request " carries a " #type)

/* The offsets below count an address as four bytes. In a 64-bit build the records that hold
   addresses would grow and fail one by one, so this line names the real cause. */
CHECK(sizeof(void*) == 4, "the layout check is built with -m32");

/* Request numbers as the board driver decodes them. */
CHECK(FP_INDICATOR_GET_COUNT == 0x80044D00u, "FP_INDICATOR_GET_COUNT");
/* The numbers follow the Linux ioctl layout: two direction bits on top, then the size, a group
   byte and a request byte. Here 0xC00C4D01 has both direction bits set, size 0x0C or 12 bytes,
   group 0x4D and request 0x01. The 12 matches the SIZE of FPIndicatorCaps_cdi below. */
CHECK(FP_INDICATOR_GET_CAPS == 0xC00C4D01u, "FP_INDICATOR_GET_CAPS");
CHECK(FP_INDICATOR_CONTROL == 0x40084D02u, "FP_INDICATOR_CONTROL");
CHECK(FP_INDICATOR_GET_PATTERN_CAPS == 0x80144D05u, "FP_INDICATOR_GET_PATTERN_CAPS");
CHECK(FP_GET_PATTERN_MAX_STEPS == 0x80044D1Au, "FP_GET_PATTERN_MAX_STEPS");
CHECK(FP_START_PATTERN == 0x400C4D1Bu, "FP_START_PATTERN");
/* The direction bits are zero although the size is 4. Defining this with a plain _IO form would
   give size 0, and a write form would add 0x40000000. Either would be a different number to the
   driver and would fail here. Several demux, RF4CE and surface requests have the same shape. */
CHECK(FP_STOP_PATTERN == 0x00044D1Cu, "FP_STOP_PATTERN");

/* Several drivers share this record: the clock sync, the surface and the audio output all take it
   in their attach or source requests. A change to it therefore alters request numbers in more than
   one group. */
SIZE(CDIAttachSource_cdi, 8);
AT(CDIAttachSource_cdi, length, 4);

SIZE(UserInputKeyEvent_cdi, 8);
SIZE(UserInputKeyEvents_cdi, 8);
AT(UserInputKeyEvents_cdi, events, 4);
/* A size of 1042 is not a multiple of four, so the record has no member aligned to four bytes.
   With data at 2, 1040 bytes remain from there to the end, and the message travels inside the
   request itself. */
SIZE(UserInputXMP2Message_cdi, 1042);
AT(UserInputXMP2Message_cdi, data, 2);
REQUEST(USER_INPUT_GET_KEY_EVENTS, UserInputKeyEvents_cdi);
REQUEST(USER_INPUT_XMP2_SEND, UserInputXMP2Message_cdi);
REQUEST(USER_INPUT_XMP2_RECEIVE, UserInputXMP2Message_cdi);
REQUEST(USER_INPUT_CONFIGURE, uint32_t);
REQUEST(USER_INPUT_GET_FP_BUTTON_STATUS, uint32_t);

SIZE(IRBlasterConfiguration_cdi, 56);
/* Only the four bytes from 40 to 44 are left for pulses, the width of one address on the box. The
   reserved part fills the remaining 12 bytes and has to stay for the total of 56 to hold. */
AT(IRBlasterConfiguration_cdi, pulses, 40);
AT(IRBlasterConfiguration_cdi, reserved, 44);
REQUEST(IR_BLASTER_CONFIGURE, IRBlasterConfiguration_cdi);

SIZE(FPIndicatorCaps_cdi, 12);
/* The control record is 8 bytes with entries at 4, so a 12-byte entry cannot lie inside it. The
   request's size field says nothing about the entries, and this line is what holds the step from
   one entry to the next. */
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
/* Both direction bits are set and the size is 8, which is the VideoDecoderCCRead_cdi record and
   not the caption records it leads to. */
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
/* These three fields sit in neighbouring bytes, 8, 9 and 10, of a 12-byte record. Swapping two of
   them would leave the size at 12, so only the offsets notice. */
AT(VideoParams_cdi, frameRate, 8);
AT(VideoParams_cdi, aspectRatio, 9);
AT(VideoParams_cdi, scanType, 10);
SIZE(VideoParameters_cdi, 12);
SIZE(VideoDecoderRateBufferState_cdi, 8);
SIZE(VideoDecoderQrtCaps, 1);
SIZE(VideoDecoderPts_cdi, 8);
SIZE(VideoDecoderPtsTrigger_cdi, 8);
AT(VideoDecoderPtsTrigger_cdi, mode, 4);
/* The numbers add up without a gap: the first count is at 8, its data runs from 9 to 105, which is
   96 bytes, the second count is at 105, and its data takes the 14 bytes from 106 to 120. Widening
   either array moves whatever follows it. */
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
/* This compares with a plain 56 rather than a type, so it does not follow a record that changes.
   The same 56 is required of VideoParametersEx_cdi in the HDMI section, and the two have to be
   changed together. */
CHECK(CDI_IOC_SIZE(VIDEO_DECODER_GET_PARAMETERS_EX) == 56, "VIDEO_DECODER_GET_PARAMETERS_EX carries 56 bytes");

SIZE(AudioDecoderConfiguration_cdi, 24);
AT(AudioDecoderConfiguration_cdi, streamFormat, 4);
AT(AudioDecoderConfiguration_cdi, pcmFlags, 12);
AT(AudioDecoderConfiguration_cdi, pcmSampleSize, 20);
AT(AudioDecoderConfiguration_cdi, streamId, 21);
SIZE(AudioDecoderRateBufferState_cdi, 8);
SIZE(AudioDecoderCaps_cdi, 40);
AT(AudioDecoderCaps_cdi, pcmFlags, 24);
/* Offset 39 is the last byte of the 40-byte record, so the field is one byte wide with no padding
   behind it. The AT lines of this record are not in the order of its fields: toneStep at 20 comes
   before pcmFlags at 24. */
AT(AudioDecoderCaps_cdi, numClockSyncConnections, 39);
AT(AudioDecoderCaps_cdi, toneStep, 20);
AT(AudioDecoderCaps_cdi, memoryInput, 36);
/* The 36-byte answer is checked on its own because AUDIO_DECODER_GET_CAPS_EX carries the 12-byte
   request record instead. A change in the answer would leave the request number as it is. */
SIZE(AudioDecoderCapsEx_cdi, 36);
AT(AudioDecoderCapsEx_cdi, memoryUse, 16);
SIZE(AudioDecoderCapsExRequest_cdi, 12);
SIZE(AudioDecoderDynamicRange_cdi, 2);
REQUEST(AUDIO_DECODER_GET_CAPS_EX, AudioDecoderCapsExRequest_cdi);
REQUEST(AUDIO_DECODER_DYNAMIC_RANGE_CONFIGURE, AudioDecoderDynamicRange_cdi);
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
/* The size field is a single byte, and no REQUEST line ties this request to a type, so the full
   number here is the only hold on it. The same goes for the diagnostic and test requests that
   follow. */
CHECK(RF4CE_CTRL_GET_VENDOR_FRAME == 0x8001620Eu, "RF4CE_CTRL_GET_VENDOR_FRAME");
CHECK(RF4CE_ZRC_CONFIGURE == 0x4008622Cu, "RF4CE_ZRC_CONFIGURE");
CHECK(RF4CE_CTRL_GET_MAX_PAIRED_DEVICES == 0x8004620Cu, "RF4CE_CTRL_GET_MAX_PAIRED_DEVICES");
CHECK(RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX == 0x40046211u, "RF4CE_CTRL_UNPAIR_DEVICE_BY_INDEX");
CHECK(RF4CE_CTRL_GET_DIAGNOSTICS_CAPS == 0x80086212u, "RF4CE_CTRL_GET_DIAGNOSTICS_CAPS");
/* Size 0x48 is 72 bytes, with both direction bits set. Among the test requests below, 0x4084
   likewise means 132 bytes and 0x4018 means 24. */
CHECK(RF4CE_CTRL_GET_DIAGNOSTIC == 0xC0486213u, "RF4CE_CTRL_GET_DIAGNOSTIC");
CHECK(RF4CE_CTRL_SELECT_ANTENNA == 0x00046214u, "RF4CE_CTRL_SELECT_ANTENNA");
CHECK(RF4CE_CTRL_SET_RUN_MODE == 0x00046215u, "RF4CE_CTRL_SET_RUN_MODE");
CHECK(RF4CE_CTRL_TEST_GET_CAPS == 0x80046216u, "RF4CE_CTRL_TEST_GET_CAPS");
CHECK(RF4CE_CTRL_TEST_SET_CHANNEL == 0x00046217u, "RF4CE_CTRL_TEST_SET_CHANNEL");
CHECK(RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START == 0x00046218u, "RF4CE_CTRL_TEST_CONTINUOUS_WAVE_START");
CHECK(RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP == 0x00006219u, "RF4CE_CTRL_TEST_CONTINUOUS_WAVE_STOP");
CHECK(RF4CE_CTRL_TEST_TRANSMIT_START == 0x4084621Au, "RF4CE_CTRL_TEST_TRANSMIT_START");
CHECK(RF4CE_CTRL_TEST_TRANSMIT_STOP == 0x0000621Bu, "RF4CE_CTRL_TEST_TRANSMIT_STOP");
CHECK(RF4CE_CTRL_TEST_RECEIVE_START == 0x4018621Cu, "RF4CE_CTRL_TEST_RECEIVE_START");
CHECK(RF4CE_CTRL_TEST_RECEIVE_STOP == 0x0000621Du, "RF4CE_CTRL_TEST_RECEIVE_STOP");
CHECK(RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN == 0xC008621Eu, "RF4CE_CTRL_TEST_ENERGY_DETECT_SCAN");
CHECK(RF4CE_CTRL_TEST_GET_STATS == 0x8010621Fu, "RF4CE_CTRL_TEST_GET_STATS");
CHECK(RF4CE_CTRL_TEST_RESET_STATS == 0x00006220u, "RF4CE_CTRL_TEST_RESET_STATS");
CHECK(RF4CE_CTRL_TEST_ECHO_START == 0x00006221u, "RF4CE_CTRL_TEST_ECHO_START");
CHECK(RF4CE_CTRL_TEST_ECHO_STOP == 0x00006222u, "RF4CE_CTRL_TEST_ECHO_STOP");
CHECK(RF4CE_CTRL_TEST_SET_TX_POWER == 0x00046223u, "RF4CE_CTRL_TEST_SET_TX_POWER");
/* One byte with the write direction, unlike RF4CE_CTRL_TEST_SET_TX_POWER just above, which has
   size 4 and no direction. The two are encoded differently despite their similar names. */
CHECK(RF4CE_CTRL_SET_TX_POWER == 0x40016224u, "RF4CE_CTRL_SET_TX_POWER");
CHECK(RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE == 0x40016225u, "RF4CE_CTRL_SET_TX_POWER_KEY_EXCHANGE");
CHECK(RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS == 0x8004622Au, "RF4CE_ZRC_INPUT_GET_CAPS_EX_VERSIONS");
CHECK(RF4CE_ZRC_INPUT_GET_CAPS_EX == 0xC00C622Bu, "RF4CE_ZRC_INPUT_GET_CAPS_EX");
/* The same number as RF4CE_ZRC_CONFIGURE above: two names for one request. Changing the definition
   of either has to keep both equal to 0x4008622C. */
CHECK(RF4CE_ZRC_INPUT_CONFIGURE == 0x4008622Cu, "RF4CE_ZRC_INPUT_CONFIGURE");
CHECK(RF4CE_ZRC_INPUT_SET_ATTRIBUTES == 0x4004622Du, "RF4CE_ZRC_INPUT_SET_ATTRIBUTES");
CHECK(RF4CE_ZRC_INPUT_GET_ATTRIBUTES == 0x8004622Eu, "RF4CE_ZRC_INPUT_GET_ATTRIBUTES");
/* Six bytes is also the step between records in an array. Were kind widened to 32 bits it would
   still start at 4, and its AT line would pass, but the size would become 8 and fail here. */
SIZE(RF4CEKeyRecord_cdi, 6);
AT(RF4CEKeyRecord_cdi, keyCode, 2);
AT(RF4CEKeyRecord_cdi, kind, 4);
SIZE(RF4CEZrcConfigure_cdi, 8);
SIZE(RF4CECtrlCapsEx, 12);
SIZE(RF4CECtrlNetworkInfo, 12);
SIZE(RF4CECtrlPairDevice, 8);
AT(RF4CECtrlPairDevice, duration, 4);
SIZE(RF4CECtrlPairedDeviceInfo, 14);
/* Despite its name this record is smaller than the plain one, 12 bytes against 14, so it is not
   the old record with fields added and one cannot be read as the other. */
SIZE(RF4CECtrlPairedDeviceInfoEx, 12);
SIZE(RF4CECtrlRemoteInputDevice, 10);
/* Eight bytes follow from offset 2. A 64-bit integer in their place would normally be aligned to
   at least four bytes, which would move the field to 4 and change the size. */
AT(RF4CECtrlRemoteInputDevice, address, 2);
SIZE(RF4CECtrlReceivedVendorFrame, 12);
AT(RF4CECtrlReceivedVendorFrame, length, 4);
SIZE(RF4CECtrlSendVendorFrame, 16);
AT(RF4CECtrlSendVendorFrame, vendorId, 2);
AT(RF4CECtrlSendVendorFrame, length, 4);
AT(RF4CECtrlSendVendorFrame, txOptions, 8);
/* The last four bytes of the 16 are as wide as an address, so the request's size stays 16 whatever
   length says about the frame. */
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
/* An odd offset means a field with byte alignment, while elementaryFilterModes resumes on a
   multiple of four at 16. Byte fields added between them can disappear into padding without
   changing the size of 28, so the offsets on both sides are held. */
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
/* The QRT form is 20 bytes against 16 for the ordinary filter and has a request of its own. The
   size is part of the number, so one record cannot stand in for the other. */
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
/* Attaching a filter or channel takes one byte, while setting the TPID takes four. Choosing a
   wider integer for convenience would change the request number, not just the argument. */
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
/* GP-DMA shares group byte 0x4B with contiguous memory, so a new request in either must not repeat
   a whole number of the other. The same care applies to surfaces, blenders and the blitter, which
   share 0x49. */
CHECK(GPDMA_TRANSFER == 0x400C4B0Eu, "GPDMA_TRANSFER");
SIZE(GPDMAConfigure_cdi, 16);
AT(GPDMAConfigure_cdi, sink, 8);
SIZE(GPDMAChannelBlock_cdi, 16);
AT(GPDMAChannelBlock_cdi, flag, 12);
SIZE(GPDMATransfer_cdi, 12);
/* Four bytes are left for blocks, too few for even one 16-byte GPDMAChannelBlock_cdi. The layout
   of a block therefore needs its own checks above, as the transfer's size does not depend on it. */
AT(GPDMATransfer_cdi, blocks, 8);
REQUEST(CONTIG_MEM_ALLOCATE, uint32_t);
REQUEST(GPDMA_CONFIGURE, GPDMAConfigure_cdi);
REQUEST(GPDMA_TRANSFER, GPDMATransfer_cdi);
REQUEST(GPDMA_CLEAR, uint32_t);
REQUEST(GPDMA_START, uint32_t);

/* Surfaces, blenders, blitter */
CHECK(SURFACE_CONFIGURE == 0x40104902u, "SURFACE_CONFIGURE");
CHECK(SURFACE_BLANK_VIDEO == 0x00044909u, "SURFACE_BLANK_VIDEO");
/* The size field covers one uint8_t and is fixed in the number, so it cannot tell how many entries
   a caller's list has. */
CHECK(BLENDER_SET_ZLIST == 0x40014944u, "BLENDER_SET_ZLIST");
CHECK(BLENDER_SET_3D_GRAPHIC_MODE == 0x400449B2u, "BLENDER_SET_3D_GRAPHIC_MODE");
CHECK(BLITTER_RUN_OPERATIONS == 0x40084933u, "BLITTER_RUN_OPERATIONS");
SIZE(SurfaceCaps_cdi, 16);
AT(SurfaceCaps_cdi, flags, 8);
SIZE(SurfaceConfiguration_cdi, 16);
AT(SurfaceConfiguration_cdi, width, 8);
SIZE(SurfaceCLUT_cdi, 12);
AT(SurfaceCLUT_cdi, entries, 8);
SIZE(SurfaceWindows_cdi, 40);
/* The destination starts exactly halfway, with 20 bytes before it and 20 from it to the end. */
AT(SurfaceWindows_cdi, destination, 20);
REQUEST(SURFACE_GET_CAPS, SurfaceCaps_cdi);
REQUEST(SURFACE_ATTACH_DECODER, CDIAttachSource_cdi);
REQUEST(SURFACE_CONFIGURE, SurfaceConfiguration_cdi);
REQUEST(SURFACE_SET_CLUT, SurfaceCLUT_cdi);
REQUEST(SURFACE_SET_WINDOWS, SurfaceWindows_cdi);
SIZE(BlenderCaps_cdi, 20);
AT(BlenderCaps_cdi, maxHeight, 4);
AT(BlenderCaps_cdi, maxZListEntries, 8);
AT(BlenderCaps_cdi, backgroundSettable, 9);
AT(BlenderCaps_cdi, backgroundFormats, 12);
AT(BlenderCaps_cdi, placeableSurfaces, 16);
SIZE(BlenderSurfaceZListPositions_cdi, 8);
SIZE(BlenderCaps3D_cdi, 8);
REQUEST(BLENDER_GET_SURFACE_ZLIST_POSITIONS, BlenderSurfaceZListPositions_cdi);
REQUEST(BLENDER_GET_CAPS_3D, BlenderCaps3D_cdi);
CHECK(BLENDER_GET_CAPS_3D == 0x800849B0u, "BLENDER_GET_CAPS_3D");
/* BLITTER_GET_CAPS_EX carries this 12-byte record, not the 24-byte BlitterCapsEx2_cdi, which is
   why the latter has a SIZE line but no REQUEST. */
SIZE(BlitterCapsExRequest_cdi, 12);
AT(BlitterCapsExRequest_cdi, size, 8);
SIZE(BlitterCapsEx2_cdi, 24);
SIZE(BlitterFormatConstraints_cdi, 20);
SIZE(BlitterOperationCaps_cdi, 8);
REQUEST(BLITTER_GET_FORMAT_CONSTRAINTS, BlitterFormatConstraints_cdi);
REQUEST(BLITTER_GET_CAPS_EX_VERSIONS, uint32_t);
REQUEST(BLITTER_GET_CAPS_EX, BlitterCapsExRequest_cdi);
REQUEST(BLITTER_GET_OPERATION_CAPS, BlitterOperationCaps_cdi);
CHECK(BLITTER_GET_CAPS_EX == 0xC00C4931u, "BLITTER_GET_CAPS_EX");
SIZE(BlenderCanvas_cdi, 8);
SIZE(BlenderBackground_cdi, 8);
SIZE(Blender3DMode_cdi, 4);
REQUEST(BLENDER_GET_CAPS, BlenderCaps_cdi);
REQUEST(BLENDER_SET_CANVAS, BlenderCanvas_cdi);
REQUEST(BLENDER_SET_BACKGROUND, BlenderBackground_cdi);
REQUEST(BLENDER_SET_ZLIST, uint8_t);
REQUEST(BLENDER_SET_3D_VIDEO_MODE, Blender3DMode_cdi);
REQUEST(BLENDER_SET_3D_GRAPHIC_MODE, Blender3DMode_cdi);
SIZE(BlitterBuffer_cdi, 32);
/* The surface and memory forms overlap: u.surface.id and u.memory.format both start at 4. The
   memory form has seven four-byte steps, from 4 to 32, and so sets the size of the whole buffer. A
   buffer that names a surface still takes 32 bytes. */
AT(BlitterBuffer_cdi, u.surface.id, 4);
AT(BlitterBuffer_cdi, u.memory.format, 4);
AT(BlitterBuffer_cdi, u.memory.clutFormat, 8);
AT(BlitterBuffer_cdi, u.memory.clut, 12);
AT(BlitterBuffer_cdi, u.memory.address, 16);
AT(BlitterBuffer_cdi, u.memory.pitch, 20);
AT(BlitterBuffer_cdi, u.memory.width, 24);
AT(BlitterBuffer_cdi, u.memory.height, 28);
SIZE(BlitterRectangle_cdi, 16);
/* The offsets in the area records come from adding up their parts: a 32-byte buffer, then a
   16-byte rectangle at 32, then the next field at 32 + 16 = 48. Any change to BlitterBuffer_cdi or
   BlitterRectangle_cdi shifts all of the records below. */
AT(BlitterFillArea_cdi, rect, 32);
AT(BlitterFillArea_cdi, colour, 48);
AT(BlitterCopyArea_cdi, srcRect, 32);
AT(BlitterCopyArea_cdi, dst, 48);
/* With a second buffer at 48, the destination begins at 48 + 32 = 80. A copy has two coordinates
   there and puts globalBlending at 88, whereas a resize has a full rectangle and puts it at 96. */
AT(BlitterCopyArea_cdi, dstX, 80);
AT(BlitterCopyArea_cdi, dstY, 84);
AT(BlitterCopyArea_cdi, globalBlending, 88);
AT(BlitterResizeArea_cdi, dst, 48);
AT(BlitterResizeArea_cdi, dstRect, 80);
AT(BlitterResizeArea_cdi, globalBlending, 96);
AT(BlitterShadeArea_cdi, colour, 48);
AT(BlitterShadeArea_cdi, rule, 52);
AT(BlitterBlendArea_cdi, dstX, 80);
AT(BlitterBlendArea_cdi, dstY, 84);
/* The rule takes the place globalBlending has in a plain copy and pushes it from 88 to 92, so a
   copy record cannot be passed off as a blend. */
AT(BlitterBlendArea_cdi, rule, 88);
AT(BlitterBlendArea_cdi, globalBlending, 92);
AT(BlitterResizeAndBlendArea_cdi, dstRect, 80);
AT(BlitterResizeAndBlendArea_cdi, rule, 96);
AT(BlitterResizeAndBlendArea_cdi, globalBlending, 100);
AT(BlitterMultiSourceBlend_cdi, colour, 48);
AT(BlitterMultiSourceBlend_cdi, selection, 52);
/* From here the sums are 56 + 32 = 88 for rect2, 88 + 16 = 104 for dst and 104 + 32 = 136 for
   dstX. The four-byte steps after that put globalBlending at 148. */
AT(BlitterMultiSourceBlend_cdi, src2, 56);
AT(BlitterMultiSourceBlend_cdi, rect2, 88);
AT(BlitterMultiSourceBlend_cdi, dst, 104);
AT(BlitterMultiSourceBlend_cdi, dstX, 136);
AT(BlitterMultiSourceBlend_cdi, dstY, 140);
AT(BlitterMultiSourceBlend_cdi, rule, 144);
AT(BlitterMultiSourceBlend_cdi, globalBlending, 148);
AT(BlitterColorKey_cdi, colourKey, 48);
AT(BlitterColorKey_cdi, colour, 52);
AT(BlitterColorKey_cdi, action, 56);
AT(BlitterColorKey_cdi, dst, 60);
AT(BlitterColorKey_cdi, dstRect, 92);
AT(BlitterColorKey_cdi, globalBlending, 108);
/* The multi-source blend, with its last checked field at 148, reaches up to this size. Growing the
   parameters would alter neither the 8-byte operation nor the request number, so this line is what
   reports it. */
SIZE(BlitterParams_cdi, 152);
SIZE(BlitterOperation_cdi, 8);
AT(BlitterOperation_cdi, params, 4);
/* Two steps lead to the parameters: the request carries this 8-byte list, the list leads to 8-byte
   operations, and each operation has only four bytes for params, far short of 152. A run of any
   length uses the same request number. */
SIZE(BlitterOperationList_cdi, 8);
AT(BlitterOperationList_cdi, count, 4);
REQUEST(BLITTER_RUN_OPERATIONS, BlitterOperationList_cdi);

/* Analogue outputs, audio mixer, S/PDIF */
CHECK(DENC_SET_VBI_CONTROL == 0x400C4A08u, "DENC_SET_VBI_CONTROL");
CHECK(HDDAC_SET_RESOLUTION == 0x40104A21u, "HDDAC_SET_RESOLUTION");
CHECK(AUDIO_MIXER_SET_ATTENUATION == 0x40024603u, "AUDIO_MIXER_SET_ATTENUATION");
CHECK(SPDIF_ATTACH == 0x40025022u, "SPDIF_ATTACH");
SIZE(DENCCaps_cdi, 24);
SIZE(DENCConfiguration_cdi, 20);
SIZE(DENCSignal_cdi, 2);
SIZE(DENCStandard_cdi, 4);
SIZE(DENCVBIControl_cdi, 12);
SIZE(HDDACCaps_cdi, 16);
SIZE(HDDACResolution_cdi, 16);
REQUEST(DENC_GET_CAPS, DENCCaps_cdi);
REQUEST(DENC_GET_CONFIGURATION, DENCConfiguration_cdi);
REQUEST(DENC_SET_SIGNAL, DENCSignal_cdi);
REQUEST(DENC_SET_OUTPUT, uint8_t);
REQUEST(DENC_SET_CVBS_STANDARD, DENCStandard_cdi);
REQUEST(DENC_SET_VBI_CONTROL, DENCVBIControl_cdi);
REQUEST(HDDAC_GET_CAPS, HDDACCaps_cdi);
REQUEST(HDDAC_SET_RESOLUTION, HDDACResolution_cdi);
REQUEST(HDDAC_SET_OUTPUT, uint8_t);
REQUEST(AUDIO_OUTPUT_ATTACH, CDIAttachSource_cdi);
REQUEST(AV_MIXER_GET_STATE, uint8_t);
SIZE(DENCDACsConfiguration_cdi, 8);
SIZE(HDDACVBIControl_cdi, 8);
SIZE(AVOutletCaps_cdi, 8);
REQUEST(DENC_GET_DACS_CONFIGURATION, DENCDACsConfiguration_cdi);
REQUEST(HDDAC_VBI_CONTROL, HDDACVBIControl_cdi);
REQUEST(AVOUTLET_GET_CAPS, AVOutletCaps_cdi);
SIZE(AudioMixerCaps_cdi, 16);
SIZE(AudioMixerAttach_cdi, 2);
SIZE(AudioMixerAttenuation_cdi, 2);
REQUEST(AUDIO_MIXER_GET_CAPS, AudioMixerCaps_cdi);
SIZE(AudioOutputCaps_cdi, 32);
SIZE(AudioOutputConnectionName_cdi, 12);
AT(AudioOutputConnectionName_cdi, size, 8);
SIZE(AudioOutputAttenuation_cdi, 24);
/* Eight bytes come before right and 16 follow from it, so the record is more than a pair of equal
   halves. */
AT(AudioOutputAttenuation_cdi, right, 8);
REQUEST(AUDIO_OUTPUT_GET_CAPS, AudioOutputCaps_cdi);
REQUEST(AUDIO_OUTPUT_GET_CONNECTION_NAME, AudioOutputConnectionName_cdi);
REQUEST(AUDIO_OUTPUT_SET_ATTENUATION, AudioOutputAttenuation_cdi);
SIZE(SPDIFCaps_cdi, 2);
SIZE(SPDIFConnectionIds_cdi, 8);
REQUEST(SPDIF_FORMATTER_GET_CAPS, SPDIFCaps_cdi);
REQUEST(SPDIF_FORMATTER_GET_CONNECTION_IDS, SPDIFConnectionIds_cdi);
REQUEST(AUDIO_MIXER_ATTACH, AudioMixerAttach_cdi);
REQUEST(AUDIO_MIXER_SET_ATTENUATION, AudioMixerAttenuation_cdi);
SIZE(SPDIFAttachment_cdi, 2);
SIZE(SPDIFAudioConfiguration, 2);
SIZE(SPDIFSource_cdi, 1);
REQUEST(SPDIF_ATTACH, SPDIFAttachment_cdi);
REQUEST(SPDIF_SET_AUDIO_MODE, SPDIFAudioConfiguration);
REQUEST(SPDIF_USE_TRANSCODE_OUTPUT, SPDIFSource_cdi);

/* HDMI and CEC */
CHECK(DVIHDMI_GET_EEDID_BLOCK == 0xC0845006u, "DVIHDMI_GET_EEDID_BLOCK");
CHECK(DVIHDMI_START == 0x00005009u, "DVIHDMI_START");
CHECK(DVIHDMI_CEC_SEND == 0x4012501Eu, "DVIHDMI_CEC_SEND");
CHECK(DVIHDMI_SET_HDR_INFOFRAME == 0x400C5024u, "DVIHDMI_SET_HDR_INFOFRAME");
/* HDMI and S/PDIF share group byte 0x50, so their numbers could collide. The comparison covers the
   whole number: two requests may have the same low byte as long as their size or direction
   differs. */
CHECK(DVIHDMI_SET_COMPONENT_DEPTH != SPDIF_ATTACH, "HDMI and S/PDIF requests stay apart");
CHECK(DVIHDMI_SET_HDR_INFOFRAME != SPDIF_MUTE, "HDMI and S/PDIF requests stay apart");
/* The 132 bytes are four in front plus the 128 of one EDID block, and 132 is the 0x84 in the
   request number above. */
SIZE(EEDIDBlock_cdi, 132);
AT(EEDIDBlock_cdi, data, 4);
SIZE(DVIHDMIAttach_cdi, 3);
SIZE(DVIHDMIAudioConfiguration_cdi, 2);
SIZE(DVIHDMIExtendedCaps_cdi, 20);
AT(DVIHDMIExtendedCaps_cdi, componentDepths, 4);
AT(DVIHDMIExtendedCaps_cdi, hdmiSpec, 11);
/* The request holds the place and size of the answer, not the 20-byte answer itself, so
   DVIHDMIExtendedCaps_cdi can change without a change in the request number. Its own SIZE and AT
   lines guard it. */
SIZE(DVIHDMIExtendedCapsRequest_cdi, 12);
AT(DVIHDMIExtendedCapsRequest_cdi, answer, 4);
AT(DVIHDMIExtendedCapsRequest_cdi, answerSize, 8);
SIZE(DVIHDMIAspect_cdi, 14);
AT(DVIHDMIAspect_cdi, bars, 2);
AT(DVIHDMIAspect_cdi, scan, 11);
SIZE(DVIHDMIColorimetry_cdi, 2);
SIZE(DVIHDMIVendorInfoFrame_cdi, 12);
AT(DVIHDMIVendorInfoFrame_cdi, payload, 4);
AT(DVIHDMIVendorInfoFrame_cdi, length, 8);
SIZE(DVIHDMIHdrInfoFrame_cdi, 12);
AT(DVIHDMIHdrInfoFrame_cdi, payload, 4);
AT(DVIHDMIHdrInfoFrame_cdi, length, 8);
SIZE(DVIHDMIConnectionStatus_cdi, 2);
SIZE(DVIHDMICECMessage, 18);
SIZE(DVIHDMICECReadRequest_cdi, 8);
/* One byte is left for capacity, since count follows at 5. The first four bytes cannot hold an
   18-byte DVIHDMICECMessage, so the messages lie outside this record. */
AT(DVIHDMICECReadRequest_cdi, capacity, 4);
AT(DVIHDMICECReadRequest_cdi, count, 5);
SIZE(DVIHDMICaps_cdi, 8);
AT(DVIHDMICaps_cdi, connectionCounts, 5);
SIZE(DVIHDMIConnectionIds_cdi, 12);
SIZE(DVIHDMIVideoCaps_cdi, 32);
/* Three bytes lie between here and hdmiSpec at 11, the same three that DVIHDMICaps_cdi has from
   offset 5 to its end at 8. */
AT(DVIHDMIExtendedCaps_cdi, connectionCounts, 8);
AT(DVIHDMIExtendedCaps_cdi, videoCapsCounts, 14);
REQUEST(DVIHDMI_ATTACH, DVIHDMIAttach_cdi);
REQUEST(DVIHDMI_GET_EEDID_BLOCK, EEDIDBlock_cdi);
REQUEST(DVIHDMI_SET_VIDEO_STANDARD, uint32_t);
REQUEST(DVIHDMI_SET_AUDIO_MODE, DVIHDMIAudioConfiguration_cdi);
REQUEST(DVIHDMI_GET_CAPS, DVIHDMICaps_cdi);
REQUEST(DVIHDMI_GET_CONNECTION_IDS, DVIHDMIConnectionIds_cdi);
REQUEST(DVIHDMI_GET_CAPS_EX_VERSIONS, uint32_t);
REQUEST(DVIHDMI_GET_VIDEO_CAPS, DVIHDMIVideoCaps_cdi);
REQUEST(DVIHDMI_GET_EXTENDED_CAPS, DVIHDMIExtendedCapsRequest_cdi);
REQUEST(DVIHDMI_SET_VIDEO_CODE, uint8_t);
REQUEST(DVIHDMI_SET_PIXEL_FORMAT, uint8_t);
REQUEST(DVIHDMI_SET_ASPECT, DVIHDMIAspect_cdi);
REQUEST(DVIHDMI_SET_COLORIMETRY, DVIHDMIColorimetry_cdi);
REQUEST(DVIHDMI_SET_VENDOR_INFOFRAME, DVIHDMIVendorInfoFrame_cdi);
REQUEST(DVIHDMI_USE_TRANSCODE_OUTPUT, uint8_t);
REQUEST(DVIHDMI_GET_CONNECTION_STATUS, DVIHDMIConnectionStatus_cdi);
REQUEST(DVIHDMI_CEC_READ, DVIHDMICECReadRequest_cdi);
REQUEST(DVIHDMI_CEC_SEND, DVIHDMICECMessage);
REQUEST(DVIHDMI_CEC_SET_LOGICAL_ADDRESS, uint32_t);
REQUEST(DVIHDMI_GET_SINK_VERSION, uint8_t);
REQUEST(DVIHDMI_SET_COMPONENT_DEPTH, uint8_t);
REQUEST(DVIHDMI_SET_HDR_INFOFRAME, DVIHDMIHdrInfoFrame_cdi);
/* This total has to agree with the 56 written out for VIDEO_DECODER_GET_PARAMETERS_EX in the
   decoder sections. */
SIZE(VideoParametersEx_cdi, 56);
AT(VideoParametersEx_cdi, displayPrimariesX, 8);
AT(VideoParametersEx_cdi, maxMasteringLuminance, 24);
AT(VideoParametersEx_cdi, maxFrameAverageLightLevel, 30);

/* Decoders and the clock sync */
CHECK(VIDEO_DECODER_CONFIGURE == 0x40104525u, "VIDEO_DECODER_CONFIGURE");
/* The decoder and clock checks appear here a second time with the same values. Repeating a static
   assertion is legal, but a changed layout or number has to be entered in both groups, or the one
   left behind stops the build. */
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
/* This group holds fewer audio fields than the earlier one: toneStep, memoryInput and the extended
   capability and dynamic range records are checked only there. */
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
/* The record's own size and offset are checked once, near the top. This line ties it to the 0x0008
   in 0x40084704. */
REQUEST(CLOCK_SYNC_SET_SOURCE, CDIAttachSource_cdi);
