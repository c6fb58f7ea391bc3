#include "uapi/UapiRecorder.h"
#include "uapi/uapi.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

// The remote-control library is not on a development machine: this stand-in
// takes the frames the device layer delivers and keeps a copy of each, so
// that tests can see what arrived.

namespace uapisim {

namespace {

struct Store {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<ReceivedPacket> packets;
    size_t total = 0;   // since the last clear, also those no longer kept
};

Store& store()
{
    static Store* const s = new Store();   // callers may outlive static objects
    return *s;
}

} // namespace

std::vector<ReceivedPacket> UapiRecorder::received()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return std::vector<ReceivedPacket>(s.packets.begin(), s.packets.end());
}

void UapiRecorder::clear()
{
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.packets.clear();
    s.total = 0;
}

bool UapiRecorder::waitForCount(size_t count, unsigned timeoutMs)
{
    Store& s = store();
    std::unique_lock<std::mutex> lock(s.lock);
    return s.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.total >= count; });
}

} // namespace uapisim

extern "C" uint16_t UAPIDeMultiplexer(UAPIDataPkt* packet)
{
    if (!packet)
        return 1;
    uapisim::ReceivedPacket copy;
    copy.remoteIndex = packet->remoteIndex;
    copy.length = packet->length;
    for (int i = 0; i < 4; ++i)
        copy.header[i] = packet->header[i];
    copy.reservedClear = packet->reserved[0] == 0 && packet->reserved[1] == 0 && packet->reserved2 == 0 &&
                         packet->reserved3[0] == 0 && packet->reserved3[1] == 0;
    if (packet->payload)
        copy.payload.assign(packet->payload, packet->payload + packet->length);

    uapisim::Store& s = uapisim::store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.packets.push_back(std::move(copy));
    if (s.packets.size() > uapisim::UapiRecorder::kLimit)
        s.packets.pop_front();
    ++s.total;
    s.arrived.notify_all();
    return 0;
}
