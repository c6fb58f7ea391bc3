/*
 * Compiled with -m32 only, and never linked: holds every driver record to
 * its byte layout on the box, where addresses are 32 bits wide, and every
 * request's size field to its record. Built as C and as C++.
 */

#include "cdi/cdi_fpindicator.h"
#include "cdi/cdi_ioctl.h"
#include "cdi/cdi_irblaster.h"
#include "cdi/cdi_power.h"
#include "cdi/cdi_temperature.h"
#include "cdi/cdi_userinput.h"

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
