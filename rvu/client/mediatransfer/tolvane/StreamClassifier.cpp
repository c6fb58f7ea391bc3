#include "StreamClassifier.h"

#include "BufferFlags.h"
#include "DmaBufferSource.h"
#include "IDmaMemService.h"
#include "StreamParser.h"

#include "kz/Log.h"
#include "kz/SmartPtr.h"

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;
using pavo_streaming::StreamParser;

StreamClassifier::StreamClassifier(StreamClassifierListener* listener, Tolvane::Selector* selector)
    : mSource(nullptr), mListener(listener), mClassified(false), mEnded(false), mStreamToken(0),
      mSelector(selector, "StreamClassifier", this)
{
}

StreamClassifier::~StreamClassifier()
{
    shutdown();
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

void StreamClassifier::setMimeType(const std::string& mime)
{
    mSelector.post(this, &StreamClassifier::doSetMimeType, mime);
}

void StreamClassifier::updateStreamToken(uint8_t token)
{
    mSelector.call(this, &StreamClassifier::doUpdateStreamToken, token);
}

void StreamClassifier::shutdown()
{
    mSelector.call(this, &StreamClassifier::doShutdown);
}

void StreamClassifier::queueData(IDmaBuffer* buffer, int length, int offset)
{
    mSelector.post(this, &StreamClassifier::doQueueData, buffer, length, offset);
}

void StreamClassifier::queueFrameMap(const std::string&, int)
{
}

void StreamClassifier::flush()
{
    mSelector.call(this, &StreamClassifier::doFlush);
}

void StreamClassifier::setBufferSource(DmaBufferSource* source)
{
    mSelector.post(this, &StreamClassifier::doSetBufferSource, source);
}

// ---------------------------------------------------------------------------
// Operations, on the selector's thread

void StreamClassifier::doSetMimeType(const std::string& mime)
{
    mMime = mime;
}

void StreamClassifier::doUpdateStreamToken(uint8_t token)
{
    mStreamToken = token;
}

void StreamClassifier::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    if (!buffer)
        return;
    // Bytes of the stream before must not open the next one's parser.
    if (buffer->getStreamToken() != mStreamToken) {
        KZ_LOG(2, "Discarding stale stream data with token: %u.  BufAdr: %p. Current Stream Token: %u.  Length %d",
               buffer->getStreamToken(), static_cast<void*>(buffer), mStreamToken, length);
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        return;
    }
    if (mClassified) {
        KZ_LOG(6, "Already classified, returning buffer immediately");
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        else
            KZ_LOG(1, "Stream already classified, no listener to return buffer to");
        return;
    }
    // Bytes after the end of the body belong to another request: the body
    // that ended is what failed.
    if (mEnded) {
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        if (mListener)
            mListener->notifyClassificationFailed(this);
        return;
    }
    if (!mParser) {
        KZ_LOG(5, "Creating StreamParser, mMime=%s", mMime.c_str());
        mParser.reset(new StreamParser(StreamParser::mimeClassOf(mMime)));
    }
    uint32_t refused = 0;
    if (length > 0 && offset >= 0 && static_cast<size_t>(offset) + static_cast<size_t>(length) <= buffer->getSize())
        refused = mParser->addData(buffer->getBuffer() + offset, static_cast<uint32_t>(length));
    else if (length != 0)
        KZ_LOG(1, "buffer %p: %d bytes at %d lie outside its %zu bytes; not probed", static_cast<void*>(buffer),
               length, offset, buffer->getSize());
    // Read before the buffer goes back: its source clears the flags. Only
    // the closed body ends the data; the server's end-of-media mark comes
    // with the response header, ahead of the bytes.
    const bool ended = (buffer->getFlags() & kMediaSocketClosed) != 0;
    // The buffer's bytes are copied; it may go back before the result is known.
    if (mSource)
        mSource->notifyDataConsumed(this, buffer);
    else
        KZ_LOG(2, "No DmaBufferSource? Discarding buffer...");
    if (refused != 0) {
        KZ_LOG(1, "Was unable to classify the stream in %u bytes", refused);
        if (mListener)
            mListener->notifyClassificationFailed(this);
        return;
    }
    std::unique_ptr<StreamDefinition> definition(mParser->classify());
    if (!definition) {
        if (!ended) {
            KZ_LOG(6, "Need more bytes to classify");
            return;
        }
        // No more bytes will come: waiting would leave the stream
        // unclassified for ever.
        mEnded = true;
        KZ_LOG(1, "The stream ended after %u bytes, before it could be classified", mParser->getTotalReceived());
        if (mListener)
            mListener->notifyClassificationFailed(this);
        return;
    }
    mClassified = true;
    KZ_LOG(5, "classified: %s", definition->toString().c_str());
    if (mListener)
        mListener->notifyStreamClassified(this, *definition);
}

void StreamClassifier::doFlush()
{
    mParser.reset();
    mMime.clear();
    mClassified = false;
    mEnded = false;
}

void StreamClassifier::doShutdown()
{
    mParser.reset();
}

void StreamClassifier::doSetBufferSource(DmaBufferSource* source)
{
    mSource = source;
}

} // namespace pavo_mediatransfer
