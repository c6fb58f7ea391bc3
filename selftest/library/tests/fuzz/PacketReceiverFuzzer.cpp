// Fuzz entry for the packet receiver over whatever a pipe may carry: every
// call ends having read something or the stream is used up, a failure leaves
// no packet behind, and a packet taken stays within what was read.

#include "library/comms_pkt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// The input in place of a pipe, read as the pipe read does.
struct Stream
{
    const uint8_t* data;
    size_t size;
    size_t at;
};

u32 readStream(OSAL_FIFO* channel, void* buffer, u32 length, u32* count, u32 timeoutMs)
{
    (void)timeoutMs;
    auto* in = reinterpret_cast<Stream*>(channel);
    const size_t left = in->size - in->at;
    const size_t n = left < length ? left : length;
    if (n)
        std::memcpy(buffer, in->data + in->at, n);
    static_cast<char*>(buffer)[n] = 0;
    in->at += n;
    *count = static_cast<u32>(n);
    return n == length ? 0 : 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Stream in{data, size, 0};
    COMMS_PKT* p = nullptr;
    check(COMMS_PKT_Create(&p) == 0);
    while (in.at < in.size) {
        const size_t before = in.at;
        const u32 status = COMMS_Receive(readStream, reinterpret_cast<OSAL_FIFO*>(&in), p, 0);
        const size_t read = in.at - before;
        check(read > 0);
        check(status == 0 || status == 2 || status == 3 || status == 4 || status == 13);
        if (status != 0) {
            check(p->text == nullptr);
            check(p->kind == COMMS_PKT_NONE);
            continue;
        }
        check(p->text != nullptr);
        check(p->kind <= COMMS_PKT_KEY);
        check(p->text[0] == 'E' || p->text[0] == 'F');
        if (p->kind == COMMS_PKT_KEY)
            continue;
        check(p->behaviour <= PACKET_BEHAVIOR_MAX);
        check(p->length <= COMMS_PKT_MAX_LENGTH);
        if (p->text[0] == 'E')
            check((p->command & 0xFF00u) != 0);
        else
            check(p->command <= 0xFFu && p->behaviour == 0);
        const size_t chars = p->kind == COMMS_PKT_LOG ? p->length : 2u * static_cast<size_t>(p->length);
        check(p->payloadOffset + chars <= read);
        if (p->kind == COMMS_PKT_FAIL)
            check(p->length == 0 && p->payloadOffset == 0);
    }
    COMMS_PKT_Destroy(&p);
    return 0;
}
