#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_demux.h"

#include <sys/types.h>

#include <cstddef>

namespace DirectCDI {

// What every demux channel and filter (and the input) does with its node:
// events, attachments, buffer settings, start and stop. Each call takes the
// device lock and issues one request; a failed one logs "ioctl failed" and
// answers false.
class DemuxCommon : public Device
{
public:
    DemuxCommon(const std::string& name, int index);
    ~DemuxCommon() override;

    // The mask is remembered before the request, also when it fails.
    bool subscribeEvents(int mask);
    int getSubscribedEvents() const { return mSubscribedEvents; }
    bool getEvents(int* events);   // pending events, cleared by the read
    // The pending events behind a wakeup of the node's descriptor; false,
    // logged, for a wakeup that is not an event or events that cannot be read.
    bool takeEvents(short pollEvents, int& pending);
    bool getConnectionIds(int* ids);
    bool getSourceConnectionName(ConnectionName_cdi* name);
    bool getSinkConnectionName(ConnectionName_cdi* name);
    ssize_t readBuffer(void* buffer, size_t length);   // read(2) on the node
    virtual bool start();
    virtual bool stop();
    bool setBufferSize(size_t* size);
    bool setLowThreshold(size_t* bytes);
    bool setHighThreshold(size_t* bytes);
    bool attachTPidFilter(uint8_t index);
    bool attachTsChannel(uint8_t index);
    // name as the device's getDeviceName gives it.
    bool attachSource(const char* name);
    bool attachSink(const char* name);
    bool setTsMode(uint32_t mode);
    // "name:index" of what is attached upstream / downstream, or null when
    // the driver cannot say. The text lives until this thread's next call
    // of the same operation.
    const char* getSourceName();
    const char* getSinkName();

protected:
    // One request under the device lock; a failure logs "ioctl failed".
    bool ask(unsigned long code, void* argument);
    // A request whose argument is a 32-bit word the driver reads.
    bool writeWord(unsigned long code, size_t value);
    bool attachByName(unsigned long code, const char* name);

    int mSubscribedEvents;
};

} // namespace DirectCDI
