#pragma once

#include "DmaBufferSink.h"
#include "StageSelector.h"
#include "StreamClassifierListener.h"

#include "kz/Selector.h"

#include <memory>
#include <string>

namespace pavo_streaming { class StreamParser; }

namespace pavo_mediatransfer {

class DmaBufferSource;

// The stage behind the streamer while a DLNA stream's content is not known:
// it feeds the first bytes to a stream parser, gives every buffer straight
// back and tells its listener once what the stream is, or that probing gave
// up (past the probing bound, or at the end of a body too short to tell).
// It passes nothing on; the player then rebuilds the pipeline for the
// definition it reported.
//
// Threads: everything runs on the classifier's selector; calls from other
// threads are posted there. flush and shutdown wait until they have run.
class StreamClassifier : public DmaBufferSink
{
public:
    // A null selector: the classifier makes its own and owns it.
    StreamClassifier(StreamClassifierListener* listener, Tolvane::Selector* selector);
    ~StreamClassifier() override;

    // The MIME type the parser of the next stream is made with.
    void setMimeType(const std::string& mime);
    // (sync) Buffers stamped with another token belong to a stream left
    // behind: they go back unread.
    void updateStreamToken(uint8_t token);
    void shutdown();   // (sync) forgets the parser

    // DmaBufferSink
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override;
    void queueFrameMap(const std::string& frameMap, int frameCount) override;
    void flush() override;   // (sync) forgets parser, MIME type and result
    void setBufferSource(DmaBufferSource* source) override;

private:
    void doSetMimeType(const std::string& mime);
    void doUpdateStreamToken(uint8_t token);
    void doQueueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset);
    void doFlush();
    void doShutdown();
    void doSetBufferSource(DmaBufferSource* source);

    DmaBufferSource* mSource;       // borrowed
    StreamClassifierListener* mListener;   // borrowed
    std::unique_ptr<pavo_streaming::StreamParser> mParser;   // made on the first buffer
    std::string mMime;
    bool mClassified;
    bool mEnded;                    // the body ended unclassified: failed until the flush
    uint8_t mStreamToken;
    StageSelector mSelector;        // declared last: closed first
};

} // namespace pavo_mediatransfer
