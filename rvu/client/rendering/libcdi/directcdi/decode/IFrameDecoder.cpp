/*
 * Drives the I-frame decoder device through ioctl requests, a blocking write and a poll. A still
 * picture takes a fixed course: subscribe and configure once, then write the data, start, poll for
 * POLLPRI and read the events, with abort() to drop a picture that went wrong. Failures are logged
 * here and returned, and the caller decides whether to abort.
 */
#include "directcdi/decode/IFrameDecoder.h"

#include "cdi/cdi_sys.h"
#include "kz/Log.h"

#include <poll.h>

#include <cerrno>

KZ_LOG_MODULE()

namespace DirectCDI {

IFrameDecoder::IFrameDecoder() : Device(CDI_NODE_IFRAME_DECODER, -1), mMask(0), mSubscribed(false) {}

// Unsubscribes while the Device base still exists, and only if the driver has accepted a
// subscription.
IFrameDecoder::~IFrameDecoder()
{
    if (mSubscribed)
        subscribeEvents(0);
}

void IFrameDecoder::onOpen()
{
    KZ_LOG(7, "IFrame decoder [%s] opened", getDeviceName());
}

void IFrameDecoder::onClose()
{
    KZ_LOG(7, "IFrame decoder [%s] closed", getDeviceName());
}

// mMask holds the last mask asked for, even a refused one. mSubscribed changes only on success, so
// after a failed unsubscribe the destructor tries again.
bool IFrameDecoder::subscribeEvents(int mask)
{
    mMask = mask;
    if (requestValue(IFRAME_DECODER_SUBSCRIBE_EVENTS, static_cast<uint32_t>(mask)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    mSubscribed = mask != 0;
    return true;
}

bool IFrameDecoder::getEvents(int& events)
{
    uint32_t word = 0;
    if (request(IFRAME_DECODER_GET_EVENTS, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    events = static_cast<int>(word);
    return true;
}

bool IFrameDecoder::getCaps(IframeDecoderCaps_cdi& caps)
{
    if (request(IFRAME_DECODER_GET_CAPS, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool IFrameDecoder::configure(uint32_t format)
{
    if (request(IFRAME_DECODER_CONFIGURE, &format) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool IFrameDecoder::start()
{
    if (requestValue(IFRAME_DECODER_START, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool IFrameDecoder::abort()
{
    if (requestValue(IFRAME_DECODER_ABORT, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool IFrameDecoder::getParameters(IframeParameters_cdi& params)
{
    if (request(IFRAME_DECODER_GET_PARAMETERS, &params) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool IFrameDecoder::write(const void* data, size_t length)
{
    // The rest of a short write goes after it: a still cut short would be
    // decoded as a broken picture, or run into the next one.
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // If 4096 of 7232 bytes are taken, the next round offers the remaining 3136 from offset 4096.
    // A length of 0 writes nothing and succeeds.
    while (done < length) {
        const ssize_t n = cdi_write(mFd, bytes + done, length - done);
        // Interrupted by a signal before any byte was taken, so the same piece is offered again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            KZ_LOG(3, "iframe decoder write failed");
            return false;
        }
        // Treated as a failure, because retrying a write that takes nothing could loop forever.
        if (n == 0) {
            KZ_LOG(2, "iframe decoder write was not complete. Tried to write %zd bytes but wrote %zd bytes.",
                   static_cast<ssize_t>(length), static_cast<ssize_t>(done));
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

short IFrameDecoder::poll(short events, int timeoutMs)
{
    // Unsuitable events are only logged; the poll still goes ahead with them.
    if (events & ~(POLLPRI | POLLOUT))
        KZ_LOG(2, "illegal events requested (events = 0x%X), only POLLPRI and POLLOUT are legal.", events);
    if (!(events & (POLLPRI | POLLOUT)))
        KZ_LOG(2, "no legal events requested (events = 0x%X), POLLPRI and/or POLLOUT should be requested.",
               events);
    pollfd p{mFd, events, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0) {
        KZ_LOG(3, "iframe decoder poll failed");
        return 0;
    }
    // The result can hold bits nobody asked for, such as POLLERR, so callers must test for the bit
    // they need rather than for non-zero.
    return ready == 0 ? 0 : p.revents;
}

} // namespace DirectCDI
