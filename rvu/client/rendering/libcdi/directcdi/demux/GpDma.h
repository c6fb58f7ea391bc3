#pragma once

#include "directcdi/Device.h"

#include "cdi/cdi_gpdma.h"

namespace DirectCDI {

// A general-purpose DMA channel ("/dev/vaz/gpdma0/channel<n>"): copies
// stream data from the contiguous memory into the demux input ring, whole
// packets at a time, and waits for the copy to end.
//
// Threads: performTransfers and clear run without the device lock: their
// one caller, the demux input, serialises them under its own.
class GpDma : public Device
{
public:
    static constexpr int kCompletionWaitMs = 2000;

    GpDma();
    ~GpDma() override;   // unsubscribes

    bool subscribeEvents(int mask);
    bool getEvents(int* events);
    // source and sink as the devices' getDeviceName give them.
    bool configure(const char* source, const char* sink);
    // Copies the blocks and waits up to kCompletionWaitMs for the copy to
    // end; false when it fails or does not end in time, for then the bytes
    // cannot be counted as written.
    bool performTransfers(GPDMAChannelBlock_cdi* blocks, uint32_t count);
    // Waits for the completion event; true when the transfer ended.
    bool waitForEvent();
    bool clear();
};

} // namespace DirectCDI
