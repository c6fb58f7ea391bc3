#include "StreamClassifier.h"

#include "DmaBufferSource.h"
#include "IDmaMemService.h"
#include "StreamParser.h"

#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;
using pavo_streaming::StreamParser;

StreamClassifier::StreamClassifier(StreamClassifierListener* listener, Tolvane::Selector* selector)
    : mSelector(selector), mOwnsSelector(false), mSource(nullptr), mListener(listener), mClassified(false)
{
    if (!mSelector) {
        mSelector = new Tolvane::Selector("StreamClassifier", 0);
        mOwnsSelector = true;
    }
}

StreamClassifier::~StreamClassifier()
{
    shutdown();
    if (mOwnsSelector) {
        mSelector->shutdown();
        delete mSelector;
    } else {
        mSelector->removeAgentsByReceiver(this);
    }
}

// ---------------------------------------------------------------------------
// Entrances: on the selector's thread at once, from elsewhere posted there.

void StreamClassifier::setMimeType(const std::string& mime)
{
    if (mSelector->isThreadCurrent())
        doSetMimeType(mime);
    else
        (new Tolvane::AsyncCastableEventAgent1<StreamClassifier, const std::string&, std::string>(
             this, &StreamClassifier::doSetMimeType, mime))
            ->send(mSelector);
}

void StreamClassifier::shutdown()
{
    (new Tolvane::SyncEventAgent0<StreamClassifier>(this, &StreamClassifier::doShutdown))->send(mSelector);
}

void StreamClassifier::queueData(IDmaBuffer* buffer, int length, int offset)
{
    if (mSelector->isThreadCurrent())
        doQueueData(buffer, length, offset);
    else
        (new Tolvane::AsyncCastableEventAgent3<StreamClassifier, IDmaBuffer*, int, int, Tolvane::SmartPtr<IDmaBuffer>,
                                               int, int>(this, &StreamClassifier::doQueueData, buffer, length,
                                                         offset))
            ->send(mSelector);
}

void StreamClassifier::queueFrameMap(const std::string&, int)
{
}

void StreamClassifier::flush()
{
    (new Tolvane::SyncEventAgent0<StreamClassifier>(this, &StreamClassifier::doFlush))->send(mSelector);
}

void StreamClassifier::setBufferSource(DmaBufferSource* source)
{
    if (mSelector->isThreadCurrent())
        doSetBufferSource(source);
    else
        (new Tolvane::AsyncEventAgent1<StreamClassifier, DmaBufferSource*>(this, &StreamClassifier::doSetBufferSource,
                                                                          source))
            ->send(mSelector);
}

// ---------------------------------------------------------------------------
// Operations, on the selector's thread

void StreamClassifier::doSetMimeType(const std::string& mime)
{
    mMime = mime;
}

void StreamClassifier::doQueueData(IDmaBuffer* buffer, int length, int offset)
{
    if (!buffer)
        return;
    if (mClassified) {
        KZ_LOG(6, "Already classified, returning buffer immediately");
        if (mSource)
            mSource->notifyDataConsumed(this, buffer);
        else
            KZ_LOG(1, "Stream already classified, no listener to return buffer to");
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
        KZ_LOG(6, "Need more bytes to classify");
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
