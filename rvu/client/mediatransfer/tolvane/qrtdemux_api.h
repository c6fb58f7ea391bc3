#pragma once

/* The QRT transport demultiplexer: cuts a QRT transport stream into its
 * 130-byte packets and hands every packet of a filtered PID to that filter's
 * callback. Plain C interface; up to 16 filters.
 *
 * Threads: none of its own and no locks; one caller at a time per handle. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QRT_PACKET_SIZE 130u
#define QRT_PAYLOAD_SIZE 127u
#define QRT_MAX_PIDFILTERS 16u
#define QRT_MAX_PID 0x0FFFu

/* Results of every call. */
enum {
    QRT_DEMUX_OK = 0,
    QRT_DEMUX_ERROR = 1,          /* demultiplexer error or duplicate filter */
    QRT_DEMUX_NO_MEMORY = 2,
    QRT_DEMUX_FULL = 3,           /* already set, or no free filter */
    QRT_DEMUX_INVALID_VALUE = 4,
    QRT_DEMUX_NO_SUCH_FILTER = 5,
    QRT_DEMUX_NULL_POINTER = 6
};

/* Receives one whole packet of its PID; length is always 130. */
typedef void (*qrt_demux_callback)(void* context, uint16_t pid, uint8_t* packet, uint32_t length);

typedef struct qrt_demux_filter {
    void* context;
    uint16_t pid;
    qrt_demux_callback callback;
} qrt_demux_filter;

typedef struct qrt_demux_s {
    qrt_demux_filter filters[QRT_MAX_PIDFILTERS];
    uint8_t filterCount;
    uint32_t callCount;   /* calls without filters, to log only now and then */
} *qrt_demux_h;

int qrt_demux_init(qrt_demux_h* handle);
int qrt_demux_add_pidfilter(qrt_demux_h handle, uint16_t pid, void* context, qrt_demux_callback callback);
/* The last filter moves into the freed slot. */
int qrt_demux_remove_pidfilter(qrt_demux_h handle, uint16_t pid);
/* Returns the bytes processed: every whole packet from the start of data
 * (and all bytes when no filter is set), or a result above when data is
 * null. */
int qrt_demux_handleData(qrt_demux_h handle, uint8_t* data, uint32_t length);
int qrt_demux_shutdown(qrt_demux_h* handle);

#ifdef __cplusplus
}
#endif
