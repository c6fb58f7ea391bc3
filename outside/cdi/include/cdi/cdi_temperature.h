#ifndef CDI_TEMPERATURE_H
#define CDI_TEMPERATURE_H

/* The temperature sensors "/dev/vaz/temperaturesensors". A sensor is named
 * by its capability bit. */

#include "cdi/cdi_ioctl.h"

#define CDI_NODE_TEMPERATURE CDI_NODE_ROOT "/temperaturesensors"

#define TEMPERATURE_SENSORS_SUBSCRIBE_EVENTS CDI_IO('N', 0, 4)   /* mask by value */
#define TEMPERATURE_SENSORS_GET_EVENTS CDI_IO('N', 1, 4)         /* address of a word to fill */
#define TEMPERATURE_SENSORS_GET_CAPS CDI_IOR('N', 2, 4)
#define TEMPERATURE_SENSORS_GET_RANGE CDI_IOWR('N', 3, 12)
#define TEMPERATURE_SENSORS_GET_TEMPERATURE CDI_IOWR('N', 4, 8)
#define TEMPERATURE_SENSORS_SET_ALARM CDI_IOW('N', 5, 8)
#define TEMPERATURE_SENSORS_GET_LIMITS CDI_IOWR('N', 8, 16)

typedef struct TemperatureSensorRange_cdi {
    uint32_t sensor;
    uint32_t low;
    uint32_t high;
} TemperatureSensorRange_cdi;

typedef struct TemperatureSensorReading_cdi {
    uint32_t sensor;        /* in */
    uint32_t temperature;   /* out */
} TemperatureSensorReading_cdi;

typedef struct TemperatureSensorAlarm_cdi {
    uint32_t sensor;
    uint32_t temperature;
} TemperatureSensorAlarm_cdi;

typedef struct TemperatureSensorLimits_cdi {
    uint32_t sensor;      /* in */
    uint32_t limits[3];   /* out: safe, warning, shutdown */
} TemperatureSensorLimits_cdi;

#endif
