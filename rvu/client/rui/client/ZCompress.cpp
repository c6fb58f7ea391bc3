/*
 * Runs one zlib deflate stream whose output lands directly in a Data payload. init makes the
 * payload the output window, add feeds it rows, and finish flushes the stream and sets the
 * payload's length. The window is not extended on the way, so the payload must be large enough
 * from the start. A failure in add or finish ends the stream, and both then return false until the
 * next init.
 */
#include "ZCompress.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_rui {

namespace {

const char kZlibVersion[] = "1.2.8";

void logError(int result)
{
    if (result == Z_BUF_ERROR)
        KZ_LOG(2, "deflate BUF error");
    else if (result == Z_STREAM_ERROR)
        KZ_LOG(2, "deflate STREAM error");
    else
        KZ_LOG(2, "deflate error %d", result);
}

} // namespace

uint32_t ZCompress::bound(uint32_t length)
{
    z_stream stream = z_stream();
    // If no stream can be made, an estimate stands in: 10000 bytes give 10000 + 10 + 64 = 10074.
    if (deflateInit_(&stream, Z_DEFAULT_COMPRESSION, kZlibVersion, int(sizeof(z_stream))) != Z_OK)
        return length + length / 1000 + 64;
    const uLong room = deflateBound(&stream, length);
    deflateEnd(&stream);
    return uint32_t(room);
}

ZCompress::~ZCompress()
{
    endStream();
}

void ZCompress::endStream()
{
    // Keeps deflateEnd to once per stream, since finish, a failure and the destructor all come
    // here.
    if (mActive)
        deflateEnd(&mStream);
    mActive = false;
}

bool ZCompress::init(Data* data)
{
    if (!data) {
        KZ_LOG(2, "data is NULL");
        return false;
    }
    mStream = z_stream();
    if (deflateInit_(&mStream, Z_DEFAULT_COMPRESSION, kZlibVersion, int(sizeof(z_stream))) != Z_OK) {
        KZ_LOG(2, "Couldn't create Z stream");
        return false;
    }
    mActive = true;
    mData = data;
    mStream.next_out = data->getPayload();
    mStream.avail_out = data->getLength();
    return true;
}

bool ZCompress::add(const uint8_t* bytes, uint32_t length)
{
    if (!mActive)
        return false;
    mStream.next_in = const_cast<Bytef*>(bytes);
    mStream.avail_in = length;
    while (mStream.avail_in > 0) {
        // With the payload full, deflate stops making progress and returns Z_BUF_ERROR, which ends
        // the loop.
        const int result = deflate(&mStream, Z_NO_FLUSH);
        if (result != Z_OK) {
            logError(result);
            endStream();
            return false;
        }
    }
    return true;
}

bool ZCompress::finish()
{
    if (!mActive)
        return false;
    int result;
    while ((result = deflate(&mStream, Z_FINISH)) == Z_OK) {
    }
    if (result != Z_STREAM_END) {
        logError(result);
        endStream();
        return false;
    }
    mData->setLength(uint32_t(mStream.total_out));
    endStream();
    return true;
}

} // namespace pavo_rui
