/*
 * Runs one decompression job on another thread: start posts an event, run calls the kind's
 * decompress, and the result is published as a state that other threads wait for. The ring is the
 * input and also the way to stop a job, since aborting it makes the reads fail. A finished picture
 * is put in mImage before the complete state is set, so whoever sees that state can take the
 * image. Each kind's destructor calls end before its own members go.
 */
#include "Decompress.h"

#include "kz/CircularBufferReaderWriter.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"

#include <chrono>
#include <vector>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_rui {

namespace {

// The zlib version the client sets its streams up with.
const char kZlibVersion[] = "1.2.8";
// Bounds one wait for input in the zlib loop; running out only starts another round, so a slow
// payload does not fail the job.
constexpr unsigned kInputWaitMs = 100;

} // namespace

Decompress::Decompress(Tolvane::EventThread* thread) : mThread(thread) {}

Decompress::~Decompress() {}

bool Decompress::init(Tolvane::CircularBuffer* ring)
{
    mRing = ring;
    return true;
}

// The ring pointer is bound into the event here, so init must come first. It returns at once, and
// the outcome is told only through the state.
bool Decompress::start()
{
    (new Tolvane::AsyncEventAgent1<Decompress, Tolvane::CircularBuffer*>(this, &Decompress::run, mRing))
        ->send(mThread);
    return true;
}

void Decompress::run(Tolvane::CircularBuffer* ring)
{
    decompress(ring);
}

// Leaves the state alone: the job itself sets the final one once it notices the abort.
bool Decompress::cancel()
{
    if (mRing)
        mRing->abort();
    return true;
}

int Decompress::getState()
{
    Tolvane::AutoLock lock(mMutex);
    return mState;
}

// Wakes all waiters, as each may wait for different bits and rechecks its own mask.
bool Decompress::setState(int state)
{
    Tolvane::AutoLock lock(mMutex);
    mState = state;
    mCondition.Broadcast();
    return true;
}

// With mask 5 (complete or failed) and a job that fails, it returns true and mask becomes 4. After
// a timeout mask keeps the caller's value.
bool Decompress::waitForStates(int& mask, unsigned ms)
{
    Tolvane::AutoLock lock(mMutex);
    if (ms == 0) {
        while (!(mState & mask))
            mCondition.Wait(mMutex);
    } else {
        // A fixed end time keeps wakeups for other states from stretching the wait: with ms 500
        // and a wakeup after 200, the next wait is for 300.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!(mState & mask)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            mCondition.Wait(mMutex, unsigned(left.count()));
        }
    }
    mask = mState;
    return true;
}

void Decompress::end()
{
    // A job whose event has not run yet runs, finds the ring aborted and
    // fails; one that is running stops at its next read.
    if (!(getState() & (kDecompressComplete | kDecompressFailed))) {
        cancel();
        int mask = kDecompressComplete | kDecompressFailed;
        waitForStates(mask);
    }
}

// ---- zlib -----------------------------------------------------------------

ZDecompress::ZDecompress(Tolvane::EventThread* thread, IDisplayService* display, const RectSize& size,
                         PixelFormatEnum::PixelFormat format)
    : Decompress(thread), mDisplay(display), mSize(size), mFormat(format), mStream()
{
}

// end has to run here, because the job uses mStream, mDisplay and the virtual decompress, which
// are gone by the time the base destructor runs.
ZDecompress::~ZDecompress()
{
    end();
}

void ZDecompress::decompress(Tolvane::CircularBuffer* ring)
{
    mStream = z_stream();
    if (inflateInit_(&mStream, kZlibVersion, int(sizeof(z_stream))) != Z_OK) {
        KZ_LOG(2, "Couldn't create Z stream - zlib init failed");
        setState(kDecompressFailed);
        return;
    }
    Tolvane::SmartPtr<IGraphicsBuffer> image(mDisplay->allocateGfxBuffer(mSize, mFormat));
    uint8_t* pixels = nullptr;
    uint32_t pitch = 0;
    if (!image || !image->lockBuffer(pixels, pitch)) {
        KZ_LOG(2, "Failed to allocate GfxBuffer %ux%u", mSize.width, mSize.height);
        inflateEnd(&mStream);
        setState(kDecompressFailed);
        return;
    }
    // Output is handed to inflate one row at a time, since the buffer's pitch may exceed the row:
    // 100 pixels of 4 bytes fill 400 bytes, yet with a pitch of 512 row 1 starts at byte 512.
    const uint32_t rowBytes = mSize.width * bytesPerPixel(mFormat);
    std::vector<uint8_t> input(size_t(ring->getSize()));
    uint32_t row = 0;
    mStream.next_out = pixels;
    mStream.avail_out = rowBytes;
    // Failure is the default, so leaving the loop early on an aborted ring needs no further
    // handling.
    int state = kDecompressFailed;
    bool ended = false;
    while (!ended && row < mSize.height && rowBytes > 0) {
        if (mStream.avail_in == 0) {
            int ready = ring->waitForData(1, kInputWaitMs);
            if (ready == 0)
                continue;   // nothing yet: the payload is still coming
            const int n = ready > 0 ? ring->read(input.data(), int(input.size())) : ready;
            if (n < 0) {
                KZ_LOG(2, "input of %ux%u image ended after %lu bytes, %u of %u rows: failed", mSize.width,
                       mSize.height, mStream.total_in, row, mSize.height);
                break;
            }
            mStream.next_in = input.data();
            mStream.avail_in = uInt(n);
        }
        KZ_LOG(6, "avail_in (space to read) [%u], avail_out (space to write) [%u]", mStream.avail_in,
               mStream.avail_out);
        // Z_BUF_ERROR only means that no progress was possible with the present input or space, so
        // the loop goes on and refills whichever ran out.
        const int result = inflate(&mStream, Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            state = kDecompressComplete;
            ended = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            if (result == Z_DATA_ERROR)
                KZ_LOG(2, "inflate DATA error");
            else if (result == Z_NEED_DICT)
                KZ_LOG(2, "inflate DICT error");
            else if (result == Z_MEM_ERROR)
                KZ_LOG(2, "inflate MEM error");
            ended = true;
        }
        if (mStream.avail_out == 0) {
            ++row;
            mStream.next_out = pixels + size_t(row) * pitch;
            mStream.avail_out = rowBytes;
        }
    }
    if (!ended && row >= mSize.height)
        state = kDecompressComplete;   // the image is full: what follows is not read
    KZ_LOG(6, "avail_in (space to read) [%u], avail_out (space to write) [%u]", mStream.avail_in, mStream.avail_out);
    inflateEnd(&mStream);
    image->setDirty(true);
    image->unlockBuffer();
    // On failure the local pointer is the sole holder here, and mImage stays empty.
    if (state == kDecompressComplete)
        mImage = image;
    setState(state);
}

// ---- images ---------------------------------------------------------------

ImageDecompress::ImageDecompress(Tolvane::EventThread* thread, IDisplayService* display,
                                 IImageDecoder::ImageType type)
    : Decompress(thread), mDisplay(display), mType(type)
{
}

ImageDecompress::~ImageDecompress()
{
    end();
    // A job still inside its decoder has left it once we hold this.
    Tolvane::AutoLock lock(mRunning);
}

void ImageDecompress::decompress(Tolvane::CircularBuffer* ring)
{
    Tolvane::AutoLock lock(mRunning);
    Tolvane::CircularBufferReaderWriter reader(ring);
    Tolvane::SmartPtr<IImageDecoder> decoder = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
    if (!decoder) {
        setState(kDecompressFailed);
        return;
    }
    Tolvane::SmartPtr<IGraphicsBuffer> image;
    if (decoder->loadImage(&reader))
        image = decoder->decode(mDisplay.get(), mType);
    // Dropped before a final state is set, so nobody woken by that state overlaps with the
    // decoder's release.
    decoder = nullptr;
    if (!image) {
        KZ_LOG(2, "Failed to decode image of type %d", int(mType));
        setState(kDecompressFailed);
        return;
    }
    mImage = image;
    // A failure set meanwhile through the public setState is kept and not overwritten by complete.
    if (getState() != kDecompressFailed) {
        KZ_LOG(6, "setting decompression to complete");
        setState(kDecompressComplete);
    }
}

} // namespace pavo_rui
