// The decoding jobs of compressed and image writes on their own thread, fed
// through the ring as the informer feeds them, with the display service of
// the simulated box making their pictures.

#include "RuiScreenBox.h"

#include "Decompress.h"

#include <zlib.h>

#include <memory>
#include <vector>

using namespace pavo_rendering;
using namespace pavo_rui;

namespace {

// Room is made for the worst case first, then the vector is cut to the length that compress
// reports, so that halving it in a test halves real stream bytes.
std::vector<uint8_t> deflated(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> stream(compressBound(uLong(bytes.size())));
    uLongf length = uLongf(stream.size());
    EXPECT_EQ(Z_OK, compress(stream.data(), &length, bytes.data(), uLong(bytes.size())));
    stream.resize(length);
    return stream;
}

} // namespace

class DecompressTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        RuiScreenBox::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzimage.so"));
        mRing.reset(new Tolvane::CircularBuffer(32768));
    }

    // Feeds the bytes, marks the end when asked, waits for the final state.
    int feed(Decompress& job, const std::vector<uint8_t>& bytes, bool end = true)
    {
        EXPECT_TRUE(job.init(mRing.get()));
        EXPECT_TRUE(job.start());
        // The streams used here are far smaller than the ring's 32768 bytes, so a single write
        // must take them whole.
        EXPECT_EQ(int(bytes.size()), mRing->write(bytes.data(), int(bytes.size())));
        if (end)
            mRing->endOfDataReached();
        // Says which states to wait for and is overwritten with the one reached, which is what
        // feed returns.
        int state = kDecompressComplete | kDecompressFailed;
        EXPECT_TRUE(job.waitForStates(state, 30000));
        return state;
    }

    // Belongs to the fixture so that it outlives the jobs, which are locals of the tests.
    Tolvane::EventThread mDecompressThread{"pavo_rui::Decompress"};
    std::unique_ptr<Tolvane::CircularBuffer> mRing;
};

TEST_F(DecompressTest, AZlibStreamBecomesAPictureOfTheWritesSize)
{
    std::vector<uint8_t> pixels;
    // Sixteen different pixels of 4 bytes make the 64 bytes of a 4x4 picture, so a row in the
    // wrong place shows. Pixel 5 is FF, 45, 15, 195.
    for (unsigned i = 0; i < 16; ++i)
        for (uint8_t byte : {uint8_t(0xFF), uint8_t(i * 9), uint8_t(i * 3), uint8_t(200 - i)})
            pixels.push_back(byte);
    const std::vector<uint8_t> stream = deflated(pixels);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int state;
    };
    // The half stream fails because the end of data comes before the end of the zlib stream. Bytes
    // of 0x55 fail at the header, whose low four bits must be 8 for deflate and are 5 here.
    const std::vector<Case> cases = {
        {"whole stream", stream, kDecompressComplete},
        {"half of it", std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2), kDecompressFailed},
        {"not zlib", std::vector<uint8_t>(40, 0x55), kDecompressFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old ring carries the previous case's end mark. It can be replaced because that
        // case's job was destroyed at the end of its turn.
        mRing.reset(new Tolvane::CircularBuffer(32768));
        ZDecompress job(&mDecompressThread, mRendering->getDisplayService(), RectSize{4, 4},
                        PixelFormatEnum::kPixelFormatARGB32);
        EXPECT_EQ(c.state, feed(job, c.bytes));
        if (c.state != kDecompressComplete) {
            EXPECT_EQ(nullptr, job.getImage());
            continue;
        }
        ASSERT_NE(nullptr, job.getImage());
        EXPECT_EQ(4u, job.getImage()->getSize().width);
        uint8_t* memory = nullptr;
        uint32_t pitch = 0;
        ASSERT_TRUE(job.getImage()->lockBuffer(memory, pitch));
        // Compared row by row because the pitch may be larger than the 16 bytes a row has.
        for (unsigned row = 0; row < 4; ++row)
            EXPECT_EQ(0, memcmp(memory + row * pitch, &pixels[row * 16], 16)) << row;
        job.getImage()->unlockBuffer();
    }
}

TEST_F(DecompressTest, AJobWaitingForInputEndsFailedWhenCancelledOrDeleted)
{
    // On the heap, so that the test can delete the job while it still waits for input.
    std::unique_ptr<ZDecompress> job(new ZDecompress(&mDecompressThread, mRendering->getDisplayService(),
                                                     RectSize{4, 4}, PixelFormatEnum::kPixelFormatARGB32));
    ASSERT_TRUE(job->init(mRing.get()));
    ASSERT_TRUE(job->start());
    int state = kDecompressComplete | kDecompressFailed;
    EXPECT_FALSE(job->waitForStates(state, 50));   // nothing came: still waiting
    EXPECT_EQ(kDecompressInProgress, job->getState());
    job.reset();   // cancels and returns once the job has ended

    std::unique_ptr<ImageDecompress> image(
        new ImageDecompress(&mDecompressThread, mRendering->getDisplayService(), IImageDecoder::kImageTypePNG));
    // Allowed only because the first job, which read from the old ring, is gone by now.
    mRing.reset(new Tolvane::CircularBuffer(32768));
    ASSERT_TRUE(image->init(mRing.get()));
    ASSERT_TRUE(image->start());
    EXPECT_TRUE(image->cancel());
    // Set again because the earlier wait used the same variable for its answer.
    state = kDecompressComplete | kDecompressFailed;
    EXPECT_TRUE(image->waitForStates(state, 30000));
    // There is no separate state for a cancelled job: it ends as failed.
    EXPECT_EQ(kDecompressFailed, state);
}

TEST_F(DecompressTest, APictureTheDecoderCannotReadFails)
{
    // The eight signature bytes are those of a real PNG, so the data is only found bad after them.
    const char text[] = "\x89PNG\r\n\x1a\n but nothing a PNG reader could use";
    ImageDecompress job(&mDecompressThread, mRendering->getDisplayService(), IImageDecoder::kImageTypePNG);
    EXPECT_EQ(kDecompressFailed, feed(job, std::vector<uint8_t>(text, text + sizeof text)));
    EXPECT_EQ(nullptr, job.getImage());
}
