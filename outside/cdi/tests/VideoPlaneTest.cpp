// The video plane: the picture the video decoder presents, decoded when a
// blender composes its picture and laid into the video surface's windows
// under the graphics above it.

#include "SimBox.h"
#include "StreamTools.h"

#include "cdi/cdi_blender.h"
#include "cdi/cdi_surface.h"
#include "cdi/cdi_sys.h"
#include "cdi/cdi_videodecoder.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/SurfaceNode.h"
#include "cdisim/VideoDecoderNode.h"

#include <cstring>
#include <cstdlib>

using cdisim::VideoDecoderNode;

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;
constexpr size_t kFrame = size_t(kWidth) * kHeight * 3;

int maxDifference(const std::vector<uint8_t>& a, const uint8_t* b, size_t length)
{
    if (a.size() != length)
        return 256;
    int most = 0;
    for (size_t i = 0; i < length; ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

} // namespace

class VideoPlaneTest : public SimBox
{
protected:
    void SetUp() override
    {
        SimBox::SetUp();
        mDecoder = openNode(CDI_NODE_VIDEO_DECODER "0");
        mVideo = openNode(CDI_NODE_SURFACE "0");
        mBlender = openNode(CDI_NODE_BLENDER "1");
        mNode = sim().model<VideoDecoderNode>("videodecoder0");
        ASSERT_NE(nullptr, mNode);

        const char* name = CDI_NODE_VIDEO_DECODER "0";
        CDIAttachSource_cdi attach{name, uint32_t(strlen(name) + 1)};
        ASSERT_EQ(0, cdi_ioctl(mVideo, SURFACE_ATTACH_DECODER, &attach));
        SurfaceConfiguration_cdi video{CDI_FORMAT_PICTURE_0x10, CDI_FORMAT_ARGB32, 720, 480};
        ASSERT_EQ(0, cdi_ioctl(mVideo, SURFACE_CONFIGURE, &video));
        BlenderCanvas_cdi canvas{kWidth, kHeight};
        ASSERT_EQ(0, cdi_ioctl(mBlender, BLENDER_SET_CANVAS, &canvas));
        zlist({0});
    }

    // A 1280x720 H.264 stream with B-pictures, an I-picture every 12, in a
    // transport stream; the pictures ffmpeg decodes from it, in the order
    // they are shown.
    void makeStream()
    {
        const std::string ts = root() + "/in.ts";
        ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 24 "
                                     "-c:v libx264 -b:v 2M -g 12 -bf 2 -pix_fmt yuv420p " + ts));
        ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -f rawvideo -pix_fmt rgb24 " + root() +
                                     "/ref.rgb"));
        mReference = streamtools::readFile(root() + "/ref.rgb");
        ASSERT_EQ(24 * kFrame, mReference.size());

        VideoDecoderConfiguration_cdi config{};
        config.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
        config.encodedFormat = VIDEO_ENCODED_FORMAT_H264;
        ASSERT_EQ(0, cdi_ioctl(mDecoder, VIDEO_DECODER_CONFIGURE, &config));
        std::lock_guard<std::mutex> guard(sim().mutex());
        for (const auto& payload : streamtools::tsPayloads(streamtools::readFile(ts), 0x100))
            mNode->takePesLocked(payload.data.data(), payload.data.size(), payload.start);
    }

    void zlist(std::vector<uint8_t> entries)
    {
        entries.resize(cdisim::BlenderNode::kDefaultMaxZList, BLENDER_ZLIST_UNUSED);
        ASSERT_EQ(0, cdi_ioctl(mBlender, BLENDER_SET_ZLIST, entries.data()));
    }

    void step(int pictures, uintptr_t kind = 0)
    {
        for (int i = 0; i < pictures; ++i)
            ASSERT_EQ(0, cdi_ioctl_value(mDecoder, VIDEO_DECODER_STEP, kind));
    }

    void windows(const SurfaceWindow_cdi& source, const SurfaceWindow_cdi& destination)
    {
        SurfaceWindows_cdi w{source, destination};
        ASSERT_EQ(0, cdi_ioctl(mVideo, SURFACE_SET_WINDOWS, &w));
    }

    std::vector<uint8_t> screen()
    {
        uint32_t width = 0, height = 0;
        std::vector<uint8_t> rgb = sim().model<cdisim::BlenderNode>("blender1")->compose(width, height);
        EXPECT_EQ(kWidth, width);
        EXPECT_EQ(kHeight, height);
        return rgb;
    }

    const uint8_t* reference(size_t frame) const { return mReference.data() + frame * kFrame; }

    // ffmpeg's picture of one frame through a filter, as RGB bytes.
    std::vector<uint8_t> filtered(size_t frame, const std::string& filter)
    {
        const std::string out = root() + "/filtered.rgb";
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1280x720 -i " + root() +
                                     "/ref.rgb -vf 'select=eq(n\\," + std::to_string(frame) + ")," + filter +
                                     "' -frames:v 1 -f rawvideo -pix_fmt rgb24 " + out));
        return streamtools::readFile(out);
    }

    // The part [x, x + w) x [y, y + h) of a screen.
    static std::vector<uint8_t> part(const std::vector<uint8_t>& rgb, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
    {
        std::vector<uint8_t> out;
        for (uint32_t row = y; row < y + h; ++row)
            out.insert(out.end(), rgb.begin() + (size_t(row) * kWidth + x) * 3,
                       rgb.begin() + (size_t(row) * kWidth + x + w) * 3);
        return out;
    }

    int mDecoder = -1;
    int mVideo = -1;
    int mBlender = -1;
    VideoDecoderNode* mNode = nullptr;
    std::vector<uint8_t> mReference;
};

// Full screen on an output of the picture's size, the screen is the
// picture as ffmpeg decodes it. Nothing is decoded before somebody looks; a
// second look at the same picture decodes nothing, and a look further on
// goes on from where the last one stopped.
TEST_F(VideoPlaneTest, ThePresentedPictureIsDecodedWhenLookedAt)
{
    ASSERT_NO_FATAL_FAILURE(makeStream());
    EXPECT_EQ(std::vector<uint8_t>(kFrame, 0), screen());   // no picture yet: black

    step(7);
    EXPECT_EQ(0u, mNode->status().decoded);
    EXPECT_LE(maxDifference(screen(), reference(6), kFrame), 3);
    const uint64_t first = mNode->status().decoded;
    EXPECT_GT(first, 0u);
    screen();
    EXPECT_EQ(first, mNode->status().decoded);

    step(4);
    EXPECT_LE(maxDifference(screen(), reference(10), kFrame), 3);
    // From the start of the group again would take 11 pictures or more.
    EXPECT_LE(mNode->status().decoded - first, 8u);

    // I-frame stepping (trick play) shows the next I-picture alone; normal
    // play goes on after it.
    ASSERT_EQ(0, cdi_ioctl_value(mDecoder, VIDEO_DECODER_SET_DECODING_MODE, VIDEO_DECODING_MODE_I_ONLY));
    step(1, 1);
    EXPECT_LE(maxDifference(screen(), reference(12), kFrame), 3);
    ASSERT_EQ(0, cdi_ioctl_value(mDecoder, VIDEO_DECODER_SET_DECODING_MODE, VIDEO_DECODING_MODE_ALL));
    step(3);
    EXPECT_LE(maxDifference(screen(), reference(15), kFrame), 3);
}

// The windows place the picture, the graphics planes lie over it in the
// z-list's order, and a blanked video shows black in its window.
TEST_F(VideoPlaneTest, WindowsZOrderAndBlanking)
{
    ASSERT_NO_FATAL_FAILURE(makeStream());
    step(1);
    const SurfaceWindow_cdi whole{1, 0, 0, 32767, 32767};

    // Pillar-boxed into the right half: the left half is the background.
    windows(whole, SurfaceWindow_cdi{1, 16384, 0, 16383, 32767});
    std::vector<uint8_t> rgb = screen();
    EXPECT_EQ(std::vector<uint8_t>(size_t(640) * kHeight * 3, 0), part(rgb, 0, 0, 640, kHeight));
    EXPECT_GT(streamtools::psnr(filtered(0, "scale=640:720:flags=bilinear"), part(rgb, 640, 0, 640, kHeight)), 30);

    // The top-left quarter of the picture, stretched over the screen.
    windows(SurfaceWindow_cdi{1, 0, 0, 16384, 16384}, whole);
    EXPECT_GT(streamtools::psnr(filtered(0, "crop=640:360:0:0,scale=1280:720:flags=bilinear"), screen()), 30);

    // A graphics plane with one opaque red pixel: over the video, or under it.
    windows(whole, whole);
    auto* graphics = sim().model<cdisim::SurfaceNode>("surface1");
    const int plane = openNode(CDI_NODE_SURFACE "1");
    SurfaceConfiguration_cdi config{CDI_FORMAT_ARGB32, CDI_FORMAT_ARGB32, kWidth, kHeight};
    ASSERT_EQ(0, cdi_ioctl(plane, SURFACE_CONFIGURE, &config));
    ASSERT_TRUE(graphics->setPixel(10, 10, cdisim::Argb{255, 255, 0, 0}));
    const size_t red = (size_t(10) * kWidth + 10) * 3;
    const size_t clear = (size_t(20) * kWidth + 20) * 3;
    zlist({1, 0});
    rgb = screen();
    EXPECT_EQ(255, rgb[red]);
    EXPECT_EQ(0, rgb[red + 1]);
    EXPECT_LE(maxDifference(std::vector<uint8_t>(rgb.begin() + clear, rgb.begin() + clear + 3), reference(0) + clear, 3),
              3);
    zlist({0, 1});
    rgb = screen();
    EXPECT_LE(maxDifference(std::vector<uint8_t>(rgb.begin() + red, rgb.begin() + red + 3), reference(0) + red, 3), 3);

    // Blanked: black in the window, and nothing decoded for it.
    zlist({0});
    windows(whole, SurfaceWindow_cdi{1, 0, 0, 16384, 32767});
    ASSERT_EQ(0, cdi_ioctl_value(mVideo, SURFACE_BLANK_VIDEO, 1));
    step(1);
    const uint64_t decoded = mNode->status().decoded;
    EXPECT_EQ(std::vector<uint8_t>(kFrame, 0), screen());
    EXPECT_EQ(decoded, mNode->status().decoded);
}
