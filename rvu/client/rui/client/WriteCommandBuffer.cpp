/*
 * Takes the payload of one write off a DataReader and brings it into the target buffer. One of the
 * two setup calls picks the path: raw rows are scattered straight into locked pixels, compressed
 * bytes pass through the ring to a decoding job. The caller then repeats readData as bytes arrive,
 * and calls endRead so that a job learns where its input ends. completeWrite closes both paths: it
 * releases the pixels, waits for a job if there is one, and blits the result unless it is already
 * in the target.
 */
#include "WriteCommandBuffer.h"

#include "DataReader.h"

#include "kz/Log.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <vector>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

constexpr unsigned kFreeSpaceWaitMs = 100;
constexpr int kFreeSpaceWanted = 16384;
// Caps one scattered read. A payload row wider than the rectangle takes at least two pieces, so
// one call covers about 128 such rows and the next goes on from mPayloadRead.
constexpr size_t kMaxPieces = 256;

// Where the columns and rows the rectangle leaves out are read to; each
// session's dispatch thread has its own.
thread_local uint8_t tDiscard[4096];

} // namespace

WriteCommandBuffer::WriteCommandBuffer(IGraphicsBuffer* target, const Rect& rect, const RectSize& payloadSize)
    : mTarget(target), mRect(rect), mPayloadSize(payloadSize)
{
}

WriteCommandBuffer::~WriteCommandBuffer()
{
    unlock();
    mJob.reset();   // cancels the job and waits for it while the ring still exists
    mRing.reset();
}

void WriteCommandBuffer::unlock()
{
    // A non-null mPixels stands for a held lock, so completeWrite and the destructor can both come
    // here and the buffer is unlocked once.
    if (mPixels && mStaging) {
        mStaging->setDirty(true);
        mStaging->unlockBuffer();
    }
    mPixels = nullptr;
}

bool WriteCommandBuffer::setupUncompressedRead(IDisplayService* display, PixelFormatEnum::PixelFormat format)
{
    // An ARGB32 target is locked itself and filled at the rectangle's own position, which leaves
    // completeWrite nothing to copy. Other targets get a staging buffer of the rectangle's size,
    // filled from its corner and blitted later.
    if (mTarget->getPixelFormat() == PixelFormatEnum::kPixelFormatARGB32) {
        mStaging = mTarget;
        mStagingRect = mRect;
    } else {
        mStaging = display->allocateGfxBuffer(RectSize{mRect.width, mRect.height}, format);
        mStagingRect = Rect{0, 0, mRect.width, mRect.height};
    }
    if (!mStaging || !mStaging->lockBuffer(mPixels, mPitch)) {
        KZ_LOG(2, "no staging buffer of %ux%u in format %d for the write", mRect.width, mRect.height, int(format));
        // unlock() would take a leftover pointer for a lock that was never obtained.
        mPixels = nullptr;
        return false;
    }
    mBytesPerPixel = bytesPerPixel(mStaging->getPixelFormat());
    KZ_LOG(6, "Write to (%d, %d, %u, %u), pitch %u", mStagingRect.x, mStagingRect.y, mStagingRect.width,
           mStagingRect.height, mPitch);
    return true;
}

bool WriteCommandBuffer::setupCompressedRead(Decompress* job)
{
    mJob.reset(job);
    mStart = std::chrono::steady_clock::now();
    mRing.reset(new Tolvane::CircularBuffer(kRingSize));
    // The job works on a bare pointer to the ring, so the ring must exist before init. When either
    // call fails, job and ring stay here until the destructor drops them in its order.
    return mJob->init(mRing.get()) && mJob->start();
}

int WriteCommandBuffer::readData(DataReader* reader)
{
    return mJob ? readCompressedData(reader) : readUncompressedData(reader);
}

bool WriteCommandBuffer::readComplete() const
{
    // Widened before multiplying: 65536 by 65536 at 4 bytes is 2^34, past 32 bits. A job's payload
    // has no length known here, so such a write never reports itself complete.
    return !mJob && mPayloadRead >= uint64_t(mPayloadSize.width) * mPayloadSize.height * mBytesPerPixel;
}

int WriteCommandBuffer::readUncompressedData(DataReader* reader)
{
    if (!mPixels)
        return -1;
    const uint64_t rowBytes = uint64_t(mPayloadSize.width) * mBytesPerPixel;
    const uint64_t total = rowBytes * mPayloadSize.height;
    const int available = reader->bytesAvailable();
    if (available < 0)
        return -1;
    // Only what is there now: a server that stalls mid-payload must not hold
    // this thread in the socket.
    uint64_t wanted = std::min<uint64_t>(total - mPayloadRead, uint64_t(available));
    // Besides a quiet socket this catches a finished payload, and one of zero width, whose
    // rowBytes of 0 would otherwise be a divisor below.
    if (wanted == 0)
        return 0;
    const uint64_t visibleBytes = uint64_t(mStagingRect.width) * mBytesPerPixel;
    std::vector<struct iovec> pieces;
    uint64_t at = mPayloadRead;
    while (wanted > 0 && pieces.size() < kMaxPieces) {
        // With a payload 5 pixels wide, a rectangle 4 wide and 4 bytes a pixel, rowBytes is 20 and
        // visibleBytes 16. Byte 36 is then row 1, column 16: 4 bytes are dropped, and byte 40
        // starts row 2 in the pixels again.
        const uint64_t row = at / rowBytes;
        const uint64_t column = at % rowBytes;
        uint8_t* base = nullptr;
        uint64_t length;
        if (row < mStagingRect.height && column < visibleBytes) {
            base = mPixels + (uint64_t(mStagingRect.y) + row) * mPitch + uint64_t(mStagingRect.x) * mBytesPerPixel +
                   column;
            length = visibleBytes - column;
        } else {
            // Outside the rectangle: read and dropped, so the rows stay in step.
            base = tDiscard;
            length = std::min<uint64_t>(sizeof tDiscard, rowBytes - column);
        }
        length = std::min(length, wanted);
        pieces.push_back(iovec{base, size_t(length)});
        at += length;
        wanted -= length;
    }
    // The pieces add up to no more than bytesAvailable() reported, so MSG_WAITALL asks only for
    // bytes that have already arrived. Progress still counts what was really read.
    const int n = reader->readVector(pieces.data(), int(pieces.size()), MSG_WAITALL);
    KZ_LOG(6, "recvmsg result %d", n);
    if (n < 0)
        return -1;
    mPayloadRead += uint64_t(n);
    return n;
}

int WriteCommandBuffer::readCompressedData(DataReader* reader)
{
    int available = reader->bytesAvailable();
    const int start = available;
    KZ_LOG(6, "Available %d, free %d", available, mRing->getFreeSpace());
    for (;;) {
        // Looked at on each turn and before waiting for space, because a job that has ended takes
        // nothing more out of the ring.
        const int state = mJob->getState();
        if (state & kDecompressFailed) {
            KZ_LOG(2, "Decompressor was in unexpected state(%d)", state);
            return -1;
        }
        if (state & kDecompressComplete) {
            KZ_LOG(2, "Decompressor completed. Discard unnecessary data");
            // Only what is there now: the rest comes back here as it arrives,
            // and a server that stops sending it runs into the time allowed
            // for data instead of holding this thread in the socket.
            char scratch[4096];
            while (available > 0) {
                if (reader->read(scratch, std::min<int>(available, int(sizeof scratch))) < 0)
                    return -1;
                available = reader->bytesAvailable();
            }
            return available < 0 ? -1 : 0;
        }
        if (available <= 0)
            break;
        const int free = mRing->waitForFreeSpace(kFreeSpaceWanted, kFreeSpaceWaitMs);
        if (free < 0)
            return -1;
        if (free == 0)
            break;   // the job is behind: the caller comes back, and the state is looked at again
        // Bounded by both sides: with 20000 bytes there and 16384 free, at most 16384 go in and
        // the next turn handles the rest.
        const int n = mRing->fillFromFile(reader, std::min(available, free));
        if (n < 0) {
            KZ_LOG(2, "Couldn't fill buffer from file");
            return -1;
        }
        KZ_LOG(6, "Read %d bytes", n);
        available = reader->bytesAvailable();
    }
    return start < 0 ? -1 : start;
}

void WriteCommandBuffer::endRead()
{
    // Raw writes have no ring, so for them this does nothing.
    if (mRing)
        mRing->endOfDataReached();
}

bool WriteCommandBuffer::completeWrite(IBlitter* blitter, unsigned jobWaitMs)
{
    // The pixels must be released and marked dirty before copyBlit reads them.
    unlock();
    Rect source = Rect{0, 0, mRect.width, mRect.height};
    if (mJob) {
        // Goes in as the states to wait for and comes back as the state reached.
        int mask = kDecompressComplete | kDecompressFailed;
        if (!mJob->waitForStates(mask, jobWaitMs)) {
            KZ_LOG(2, "Decompressor still busy after %u ms: write of %ux%u at (%d, %d) failed", jobWaitMs,
                   mRect.width, mRect.height, mRect.x, mRect.y);
            mJob->cancel();
            return false;
        }
        if (mask & kDecompressFailed) {
            KZ_LOG(2, "Decompressor entered Failed State");
            return false;
        }
        mStaging = mJob->getImage();
        if (!mStaging) {
            KZ_LOG(2, "Failed to get decompressors image buffer");
            return false;
        }
        // A picture larger than the rectangle is cut to it.
        const RectSize size = mStaging->getSize();
        // A rectangle of 100x50 and a picture of 120x40 give 100x40: the picture is cut, not
        // stretched, and the rows below it are left as they were.
        source.width = std::min(source.width, size.width);
        source.height = std::min(source.height, size.height);
        KZ_LOG(5, "decoded %ux%u in %lld ms, drawn %ux%u", size.width, size.height,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - mStart)
                                          .count()),
               source.width, source.height);
    }
    if (mStaging && mStaging != mTarget) {
        KZ_LOG(6, "Copy image data to RUI buffer (%d, %d)", mRect.x, mRect.y);
        // An empty source skips the blit and still counts as a successful write.
        if (source.width > 0 && source.height > 0 &&
            !blitter->copyBlit(mTarget, Point{mRect.x, mRect.y}, mStaging, source, false, false)) {
            KZ_LOG(2, "Failed to copy image to buffer");
            return false;
        }
    }
    mStaging = nullptr;
    return true;
}

} // namespace pavo_rui
