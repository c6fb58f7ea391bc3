/* The QRT demultiplexer, in plain C style behind its C interface. */

#include "qrtdemux_api.h"

#include "kz/Log.h"

#include <stdlib.h>
#include <string.h>

KZ_LOG_MODULE()

extern "C" {

int qrt_demux_init(qrt_demux_h* handle)
{
    if (handle == NULL) {
        KZ_LOG(1, "Can not init the demux.  Received a null pointer.");
        return QRT_DEMUX_NULL_POINTER;
    }
    *handle = (qrt_demux_h)calloc(1, sizeof(struct qrt_demux_s));
    if (*handle == NULL) {
        KZ_LOG(1, "Failed to allocate memory for qrt_demux_h");
        return QRT_DEMUX_NO_MEMORY;
    }
    return QRT_DEMUX_OK;
}

int qrt_demux_add_pidfilter(qrt_demux_h handle, uint16_t pid, void* context, qrt_demux_callback callback)
{
    uint8_t i;
    if (handle == NULL || callback == NULL) {
        KZ_LOG(1, "Can not add pid filter.  Received null pointer.");
        return QRT_DEMUX_NULL_POINTER;
    }
    if (handle->filterCount >= QRT_MAX_PIDFILTERS) {
        KZ_LOG(1, "Can not add pid filter.  Maximum number of pid filters has been reached.");
        return QRT_DEMUX_FULL;
    }
    if (pid > QRT_MAX_PID) {
        KZ_LOG(1, "Can not add pid filter.  Invalid pid value %u.", pid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    for (i = 0; i < handle->filterCount; ++i) {
        if (handle->filters[i].pid == pid) {
            KZ_LOG(1, "The pid value is already has a pid filter");
            return QRT_DEMUX_ERROR;
        }
    }
    handle->filters[handle->filterCount].context = context;
    handle->filters[handle->filterCount].pid = pid;
    handle->filters[handle->filterCount].callback = callback;
    ++handle->filterCount;
    return QRT_DEMUX_OK;
}

int qrt_demux_remove_pidfilter(qrt_demux_h handle, uint16_t pid)
{
    uint8_t i;
    if (handle == NULL) {
        KZ_LOG(1, "Can not remove pid filter.  Received null pointer.");
        return QRT_DEMUX_NULL_POINTER;
    }
    if (handle->filterCount == 0) {
        KZ_LOG(1, "No pid filters present.  Can not remove pid filter.");
        return QRT_DEMUX_NO_SUCH_FILTER;
    }
    if (pid > QRT_MAX_PID) {
        KZ_LOG(1, "Can not remove pid filter.  Invalid pid value %u.", pid);
        return QRT_DEMUX_INVALID_VALUE;
    }
    for (i = 0; i < handle->filterCount; ++i) {
        if (handle->filters[i].pid == pid) {
            --handle->filterCount;
            handle->filters[i] = handle->filters[handle->filterCount];
            memset(&handle->filters[handle->filterCount], 0, sizeof(qrt_demux_filter));
            return QRT_DEMUX_OK;
        }
    }
    KZ_LOG(1, "pidfilter can not be removed because specified pid does not have a pid filter.");
    return QRT_DEMUX_NO_SUCH_FILTER;
}

int qrt_demux_handleData(qrt_demux_h handle, uint8_t* data, uint32_t length)
{
    uint32_t offset;
    uint8_t i;
    if (handle == NULL || data == NULL) {
        KZ_LOG(1, "Can not handle data.  Received a null pointer.");
        return QRT_DEMUX_NULL_POINTER;
    }
    if (handle->filterCount == 0) {
        if (handle->callCount++ % 1000 == 0)
            KZ_LOG(5, "No pid filters are present, so any data that comes in should be discarded.");
        return (int)length;
    }
    for (offset = 0; length - offset >= QRT_PACKET_SIZE; offset += QRT_PACKET_SIZE) {
        uint8_t* packet = data + offset;
        const uint16_t pid = (uint16_t)(((packet[0] & 0x0F) << 8) | packet[1]);
        /* A callback may not change the filters; the count is read once a packet. */
        const uint8_t count = handle->filterCount;
        for (i = 0; i < count; ++i) {
            if (handle->filters[i].pid == pid)
                handle->filters[i].callback(handle->filters[i].context, pid, packet, QRT_PACKET_SIZE);
        }
    }
    return (int)offset;
}

int qrt_demux_shutdown(qrt_demux_h* handle)
{
    if (handle == NULL) {
        KZ_LOG(1, "Can not shutdown demux.  (demuxHandle == NULL)");
        return QRT_DEMUX_NULL_POINTER;
    }
    if (*handle == NULL) {
        KZ_LOG(2, "qrt demux is never allocated");
        return QRT_DEMUX_OK;
    }
    free(*handle);
    *handle = NULL;
    return QRT_DEMUX_OK;
}

} /* extern "C" */
