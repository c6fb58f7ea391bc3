#pragma once

namespace pavo_mediatransfer {

class BufferDescriptor;

// What the TS multiplexer needs from the stage that owns it: empty output
// buffers on demand, and somewhere to send the filled ones.
//
// Threads: called on whatever thread drives the multiplexer (the stage's
// transcode worker; its selector during a flush), with the multiplexer's lock
// held.
// The order of the operations is the table's layout; keep it.
class TsMultiplexerListener
{
public:
    virtual ~TsMultiplexerListener() {}

    // Takes over a filled output buffer and sends it downstream with these
    // buffer flags.
    virtual void queueOutputData(BufferDescriptor* descriptor, int flags) = 0;
    // Gives the multiplexer a new output buffer (its setOutputBuffer) before
    // returning true, waiting as long as needed; false when none will come
    // any more because the stage is stopping.
    virtual bool updateOutputBuffer() = 0;
};

} // namespace pavo_mediatransfer
