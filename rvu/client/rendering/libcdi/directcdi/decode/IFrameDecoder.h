#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_iframedecoder.h"

#include <cstddef>
#include <cstdint>

namespace DirectCDI {

// The I-frame decoder ("/dev/vaz/iframedecoder0"): decodes one still
// picture written to it into the I-frame surface the decoder is attached
// to. The decode manager writes a picture, starts it and polls for the
// decoded event.
//
// Threads: one user at a time (the decode manager's still-image caller);
// it has no lock of its own.
class IFrameDecoder : public Device
{
public:
    IFrameDecoder();
    ~IFrameDecoder() override;   // unsubscribes when it had subscribed

    bool subscribeEvents(int mask);
    int getSubscribedEvents() const { return mMask; }
    bool getEvents(int& events);
    bool getCaps(IframeDecoderCaps_cdi& caps);
    bool configure(uint32_t format);   // 1: MPEG-2
    bool start();
    bool abort();
    bool getParameters(IframeParameters_cdi& params);
    // Writes all of it; false when the driver failed or took no more.
    bool write(const void* data, size_t length);
    // POLLPRI and POLLOUT only; the events that occurred, 0 on a time-out.
    short poll(short events, int timeoutMs);

    void onOpen() override;
    void onClose() override;

private:
    int mMask;
    bool mSubscribed;
};

} // namespace DirectCDI
