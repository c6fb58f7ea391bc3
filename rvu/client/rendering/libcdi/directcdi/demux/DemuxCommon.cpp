/*
 * Carries out the requests that demux nodes share, from starting and events to buffer limits and
 * attaching. Most methods pick a request code and pass it to ask, which sends it under mLock and
 * reduces the answer to a bool. Sizes go through writeWord and device names through attachByName,
 * which first bring them into the form the driver reads.
 */
#include "directcdi/demux/DemuxCommon.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// Room for 64 characters and the closing null; snprintf cuts longer text from the end, so the
// index is lost first.
constexpr size_t kNameText = 65;

const char* formatName(char* text, const ConnectionName_cdi& name)
{
    snprintf(text, kNameText, "%s:%d", name.name, name.index);
    return text;
}

} // namespace

DemuxCommon::DemuxCommon(const std::string& name, int index) : Device(name, index), mSubscribedEvents(0) {}

DemuxCommon::~DemuxCommon() = default;

bool DemuxCommon::ask(unsigned long code, void* argument)
{
    Tolvane::AutoLock lock(mLock);
    if (request(code, argument) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DemuxCommon::subscribeEvents(int mask)
{
    Tolvane::AutoLock lock(mLock);
    // Stored before the request, so the field keeps the last mask asked for even when the ioctl
    // fails.
    mSubscribedEvents = mask;
    if (requestValue(DEMUX_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DemuxCommon::getEvents(int* events)
{
    return ask(DEMUX_GET_EVENTS, events);
}

bool DemuxCommon::takeEvents(short pollEvents, int& pending)
{
    if (!(pollEvents & POLLPRI)) {
        KZ_LOG(2, "Got wrong poll event");
        return false;
    }
    pending = 0;
    if (!getEvents(&pending)) {
        KZ_LOG(2, "Couldn't get Demux events");
        return false;
    }
    return true;
}

bool DemuxCommon::getConnectionIds(int* ids)
{
    return ask(DEMUX_GET_CONNECTION_IDS, ids);
}

bool DemuxCommon::getSourceConnectionName(ConnectionName_cdi* name)
{
    return ask(DEMUX_GET_SOURCE_CONNECTION_NAME, name);
}

bool DemuxCommon::getSinkConnectionName(ConnectionName_cdi* name)
{
    return ask(DEMUX_GET_SINK_CONNECTION_NAME, name);
}

ssize_t DemuxCommon::readBuffer(void* buffer, size_t length)
{
    // Held for the whole read, so other requests on this object wait until it returns.
    Tolvane::AutoLock lock(mLock);
    return cdi_read(mFd, buffer, length);
}

bool DemuxCommon::start()
{
    return ask(DEMUX_START, nullptr);
}

bool DemuxCommon::stop()
{
    return ask(DEMUX_STOP, nullptr);
}

bool DemuxCommon::writeWord(unsigned long code, size_t value)
{
    // The driver reads a 32-bit word.
    if (value > UINT32_MAX) {
        KZ_LOG(1, "%zu does not fit the driver's 32-bit word", value);
        return false;
    }
    // A size_t can be 8 bytes wide, hence the 4-byte copy. 4294967295 still fits; 4294967296 was
    // refused above, as the cast would make it 0.
    uint32_t word = static_cast<uint32_t>(value);
    return ask(code, &word);
}

bool DemuxCommon::setBufferSize(size_t* size)
{
    return size && writeWord(DEMUX_SET_BUFFER_SIZE, *size);
}

bool DemuxCommon::setLowThreshold(size_t* bytes)
{
    return bytes && writeWord(DEMUX_SET_LOW_THRESHOLD, *bytes);
}

bool DemuxCommon::setHighThreshold(size_t* bytes)
{
    return bytes && writeWord(DEMUX_SET_HIGH_THRESHOLD, *bytes);
}

bool DemuxCommon::attachTPidFilter(uint8_t index)
{
    return ask(DEMUX_ATTACH_TPID_FILTER, &index);
}

bool DemuxCommon::attachTsChannel(uint8_t index)
{
    return ask(DEMUX_ATTACH_TS_CHANNEL, &index);
}

bool DemuxCommon::attachByName(unsigned long code, const char* name)
{
    if (!name) {
        KZ_LOG(1, "no device name to attach");
        return false;
    }
    CDIDeviceName_cdi record;
    record.path = name;
    // Counts the closing null, so "abc" gives 4. The record only points at the caller's text,
    // which must stay valid until ask returns.
    record.length = static_cast<uint32_t>(strlen(name) + 1);
    return ask(code, &record);
}

bool DemuxCommon::attachSource(const char* name)
{
    return attachByName(DEMUX_ATTACH_SOURCE, name);
}

bool DemuxCommon::attachSink(const char* name)
{
    return attachByName(DEMUX_ATTACH_SINK, name);
}

bool DemuxCommon::setTsMode(uint32_t mode)
{
    KZ_LOG(6, "Setting TS MODE to %u", mode);
    return ask(DEMUX_TS_CHANNEL_SET_TS_MODE, &mode);
}

const char* DemuxCommon::getSourceName()
{
    // One text per thread: a caller on another thread cannot overwrite it
    // while it is read.
    static thread_local char text[kNameText];
    ConnectionName_cdi name;
    memset(&name, 0, sizeof name);
    if (!getSourceConnectionName(&name) || !name.name)
        return nullptr;
    // The next call on this thread overwrites the text, even one for another object. getSinkName
    // has its own buffer, so a source and a sink name can be used together.
    return formatName(text, name);
}

const char* DemuxCommon::getSinkName()
{
    static thread_local char text[kNameText];
    ConnectionName_cdi name;
    memset(&name, 0, sizeof name);
    if (!getSinkConnectionName(&name) || !name.name)
        return nullptr;
    return formatName(text, name);
}

} // namespace DirectCDI
