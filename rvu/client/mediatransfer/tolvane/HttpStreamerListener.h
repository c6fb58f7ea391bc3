#pragma once

#include <cstdint>

namespace pavo_mediatransfer {

class HttpStreamer;

// What an HTTP streamer tells the media player. Both calls come on the
// streamer's selector thread.
// The order of the operations is the table's layout; keep it.
class HttpStreamerListener
{
public:
    virtual ~HttpStreamerListener() {}

    // An answer other than 200, 206 or a redirect that is followed, or a
    // transport failure (status 0: no answer came). The request is over.
    // `request` numbers the request that failed (HttpStreamer::currentRequest
    // once it was asked for): a listener that acts later compares it, since
    // by then the streamer may be serving another request.
    virtual void notifyHttpError(HttpStreamer* streamer, int status, uint32_t request) = 0;
    // The start of the range a time-seek answer serves.
    virtual void notifyTimeSeekRange(HttpStreamer* streamer, uint32_t startMs) = 0;
};

} // namespace pavo_mediatransfer
