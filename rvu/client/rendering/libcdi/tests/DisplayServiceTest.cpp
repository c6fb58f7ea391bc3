// The display service on the simulated box: what its planes show through
// the simulated blenders (read back as the PNG the HD blender writes), the
// swaps of double buffering on the "displayservice" thread, z-lists,
// background, vertical sync and the figures it reports.

#include "RenderingBox.h"

#include "DisplayFakes.h"
#include "DisplayService.h"
#include "PngFile.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/BlitterNode.h"
#include "directcdi/presentation/Blender.h"
#include "kz/SmartPtr.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

// start() gives both the output and the HD canvas this size, so a plane coordinate in a test is
// also the coordinate in the composed picture.
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;

// The service takes its own vector type; this keeps the entries in the order written, which
// matters because order is what a z-list expresses.
Tolvane::vector<uint32_t> zlist(std::initializer_list<uint32_t> entries)
{
    Tolvane::vector<uint32_t> list;
    for (uint32_t e : entries)
        list.push_back(e);
    return list;
}

// The way back from zlist(): a std::vector can be compared with EXPECT_EQ and printed when it
// differs.
std::vector<uint32_t> entries(const Tolvane::vector<uint32_t>& list)
{
    std::vector<uint32_t> out;
    for (unsigned i = 0; i < list.size(); ++i)
        out.push_back(list[i]);
    return out;
}

// Whether a thread of this process carries the name.
bool threadRunning(const std::string& name)
{
    // Linux lists each thread of the process as a directory whose comm file holds the name. The
    // kernel keeps at most 15 characters of it; "displayservice" has 14, while a longer name would
    // be cut and never match.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name)
            return true;
    }
    return false;
}

// 0xRRGGBB of one pixel of a composed picture.
uint32_t rgbAt(const PngImage& png, uint32_t x, uint32_t y)
{
    // The bytes lie red, green, blue, so 200, 0, 0 gives 0xC80000. Alpha plays no part in the
    // comparisons.
    const uint8_t* p = png.at(x, y);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

} // namespace

// SetUp prepares only the box. Each test calls start() itself, because the platform values differ
// and have to be in place before the services are made.
class DisplayServiceTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        // The double-buffering test looks for a swap line logged at level 7, which needs this
        // level.
        logging_set_level("rvu/client/rendering/libcdi/DisplayService", 7);
    }

    void TearDown() override
    {
        // The display service was given a raw pointer to the rendering service, so it goes first,
        // and both go before the simulated box they run on. A test that has already cleared them
        // loses nothing here.
        mDisplay = nullptr;
        mService = nullptr;
        RenderingBox::TearDown();
    }

    // The box with the platform values given, and a display service over
    // it whose output is kWidth x kHeight; the HD blender's canvas is set
    // to that size, as a resolution change would.
    void start(const std::string& platform = "")
    {
        // The text is a run of JSON members without the outer braces, such as
        // "supportsDoubleBuffering": true; empty adds none.
        setPlatform(platform);
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
        // Set before Init, so the display service never sees the default size of 1280 x 720.
        mOutput.size = RectSize{kWidth, kHeight};
        mDisplay = new DisplayService();
        ASSERT_TRUE(mDisplay->Init(mService.get(), &mOutput));
        ASSERT_TRUE(mService->getPresentation()->getBlender(DirectCDI::kBlender1)->setCanvasDimensions(kWidth, kHeight));
    }

    // Index 0 is the SD blender and 1 the HD one; blender(1) looks up the model named "blender1".
    cdisim::BlenderNode* blender(int index)
    {
        return sim().model<cdisim::BlenderNode>("blender" + std::to_string(index));
    }

    // Each call writes over the same hd.png. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value; after a failure the picture may be empty.
    PngImage composedHd()
    {
        const std::string file = root() + "/hd.png";
        std::string why;
        PngImage png;
        EXPECT_TRUE(blender(1)->dumpPng(file, why)) << why;
        EXPECT_TRUE(readPng(file, png, why)) << why;
        return png;
    }

    // Init is given its address, so it is declared ahead of mDisplay: members are destroyed in
    // reverse order, which makes this one go last.
    OutputSizeOnly mOutput;
    Tolvane::SmartPtr<RenderingService> mService;
    Tolvane::SmartPtr<DisplayService> mDisplay;
};

TEST_F(DisplayServiceTest, DrawingReachesTheComposedPicture)
{
    start();
    ASSERT_TRUE(mDisplay->setBackgroundColor(Color{255, 0, 0, 96}));
    ASSERT_TRUE(mDisplay->setZList(zlist({kZListCurrentDisplay})));
    IGraphicsBuffer* plane = mDisplay->getDisplay();
    ASSERT_NE(nullptr, plane);
    EXPECT_EQ(kWidth, plane->getSize().width);
    EXPECT_EQ(kHeight, plane->getSize().height);
    IBlitter* blitter = mService->getBlitter();

    // A picture in an off-screen buffer, copied onto the plane.
    Tolvane::SmartPtr<IGraphicsBuffer> picture(
        mDisplay->allocateGfxBuffer(RectSize{64, 32}, PixelFormatEnum::kPixelFormatARGB32));
    ASSERT_NE(nullptr, picture.get());
    uint8_t* memory = nullptr;
    uint32_t pitch = 0;
    ASSERT_TRUE(picture->lockBuffer(memory, pitch));
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            // ARGB32 lies in memory as alpha, red, green, blue. Red reaches 63 * 4 = 252 and green
            // 31 * 8 = 248, so both fit a byte and no two pixels are alike: a shifted or flipped
            // copy would show. Rows are stepped by pitch, which need not be 64 * 4.
            uint8_t* p = memory + y * pitch + x * 4;
            p[0] = 255, p[1] = uint8_t(x * 4), p[2] = uint8_t(y * 8), p[3] = 200;
        }
    picture->unlockBuffer();

    // Only blits done in hardware raise this count. The 10 x 10 fill is done in software, so the
    // three blits add two requests; other sizes may take the other path and upset the sum.
    const unsigned hardwareBefore = sim().model<cdisim::BlitterNode>("blitter")->requests();
    ASSERT_TRUE(blitter->fillBlit(plane, Rect{10, 10, 100, 50}, Color{255, 200, 0, 0}));     // hardware
    ASSERT_TRUE(blitter->fillBlit(plane, Rect{150, 20, 10, 10}, Color{255, 0, 180, 0}));     // software
    ASSERT_TRUE(blitter->copyBlit(plane, Point{200, 100}, picture.get(), Rect{0, 0, 64, 32})); // hardware
    EXPECT_EQ(hardwareBefore + 2, sim().model<cdisim::BlitterNode>("blitter")->requests());
    ASSERT_TRUE(mDisplay->update(nullptr));

    const PngImage png = composedHd();
    ASSERT_EQ(kWidth, png.width);
    ASSERT_EQ(kHeight, png.height);
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Blue 96 is 0x60. The rectangles include their first pixel and exclude the end, so
            // the fill at 10 with width 100 covers x 10 to 109. In the copied picture, pixel
            // 201,102 has red 1 * 4, green 2 * 8 and blue 200, which is 0x0410C8.
            uint32_t expected = 0x000060;   // the background
            if (x >= 10 && x < 110 && y >= 10 && y < 60)
                expected = 0xC80000;
            else if (x >= 150 && x < 160 && y >= 20 && y < 30)
                expected = 0x00B400;
            else if (x >= 200 && x < 264 && y >= 100 && y < 132)
                expected = uint32_t((x - 200) * 4) << 16 | uint32_t((y - 100) * 8) << 8 | 200;
            // Each mismatch is counted, but only the first five are printed, so a wholly wrong
            // picture does not flood the log.
            if (rgbAt(png, x, y) != expected && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << rgbAt(png, x, y) << " instead of "
                              << expected;
        }
    }
    EXPECT_EQ(0, wrong);
}

// Without double buffering there is no swap thread, and getDisplay gives the same plane after each
// update.
TEST_F(DisplayServiceTest, SingleBufferingDrawsIntoTheShownPlane)
{
    start();
    EXPECT_FALSE(threadRunning("displayservice"));
    IGraphicsBuffer* plane = mDisplay->getDisplay();
    ASSERT_NE(nullptr, plane);
    mDisplay->startFrameTracking();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(mDisplay->update(nullptr));
        EXPECT_EQ(plane, mDisplay->getDisplay());
    }
    EXPECT_EQ(3u, mDisplay->stopFrameTracking());
    // An update outside tracking is not counted, and starting again begins from zero.
    EXPECT_TRUE(mDisplay->update(nullptr));
    mDisplay->startFrameTracking();
    EXPECT_EQ(0u, mDisplay->stopFrameTracking());

    IGraphicsBuffer* sd = mDisplay->getSdDisplay();
    ASSERT_NE(nullptr, sd);
    // The SD plane keeps its own 720 x 480 and does not follow the 320 x 180 output.
    EXPECT_EQ(720u, sd->getSize().width);
    EXPECT_EQ(480u, sd->getSize().height);
}

TEST_F(DisplayServiceTest, DoubleBufferingShowsThePlaneJustDrawn)
{
    start("\"supportsDoubleBuffering\": true");
    EXPECT_TRUE(threadRunning("displayservice"));
    ASSERT_TRUE(mDisplay->setZList(zlist({kZListCurrentDisplay})));
    // Surface 1 is on show at first, so the first frame is drawn into surface 2; that is why shown
    // begins with 2.
    EXPECT_EQ(1, blender(1)->zlist().at(0));
    ASSERT_TRUE(mDisplay->setBackgroundColor(Color{255, 0, 0, 0}));

    IBlitter* blitter = mService->getBlitter();
    const Color colours[3] = {{255, 255, 0, 0}, {255, 0, 255, 0}, {255, 0, 0, 255}};
    const uint8_t shown[3] = {2, 1, 2};
    IGraphicsBuffer* drawnInto[3] = {};
    mDisplay->startFrameTracking();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Waits for the last swap, so the plane on show is never handed out.
        IGraphicsBuffer* plane = mDisplay->getDisplay();
        ASSERT_NE(nullptr, plane);
        drawnInto[i] = plane;
        ASSERT_TRUE(blitter->fillBlit(plane, Rect{0, 0, kWidth, kHeight}, colours[i]));
        ASSERT_TRUE(mDisplay->update(nullptr));
        char line[80];
        // The surfaces are numbered 1 and 2, so the other one is 3 less the one shown: with 2 on
        // show, the back buffer is 1.
        snprintf(line, sizeof line, "DisplaySurface[%d] BackBufferSurface[%d] RUIZlist.size[1]", shown[i],
                 3 - shown[i]);
        EXPECT_TRUE(logged(7, line));
        // The next getDisplay returns once the swap is on show.
        ASSERT_NE(nullptr, mDisplay->getDisplay());
        EXPECT_EQ(shown[i], blender(1)->zlist().at(0));
        const PngImage png = composedHd();
        const uint32_t expected = uint32_t(colours[i].red) << 16 | uint32_t(colours[i].green) << 8 | colours[i].blue;
        EXPECT_EQ(expected, rgbAt(png, 0, 0));
        // The fill covers the whole plane, so two opposite corners are enough to tell this frame's
        // colour from the last.
        EXPECT_EQ(expected, rgbAt(png, kWidth - 1, kHeight - 1));
    }
    // There are just two planes in turn, so the third frame is drawn into the first one again.
    EXPECT_NE(drawnInto[0], drawnInto[1]);
    EXPECT_EQ(drawnInto[0], drawnInto[2]);
    EXPECT_EQ(3u, mDisplay->stopFrameTracking());

    // The role entries name the plane on show (now surface 2) and the video.
    ASSERT_TRUE(mDisplay->setZList(zlist({kZListVideo, kZListCurrentDisplay})));
    // The blender holds the entries in the reverse of the order given: surface 2 for the display,
    // then 0 for the video, with 255 in the unused places. The SD blender has its own surface 3
    // where the HD one has the plane on show.
    EXPECT_EQ((std::vector<uint8_t>{2, 0, 255, 255}), blender(1)->zlist());
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 255, 255}), blender(0)->zlist());
    Tolvane::vector<uint32_t> read;
    ASSERT_TRUE(mDisplay->getZList(read));
    // Reading back gives the role entries as they were set, not the surface numbers they stand for
    // at the moment.
    EXPECT_EQ((std::vector<uint32_t>{kZListVideo, kZListCurrentDisplay}), entries(read));
    // Later swaps keep that order with the other plane.
    ASSERT_TRUE(mDisplay->update(nullptr));
    // The swap happens on the other thread; this call waits for it, and without it the z-list
    // below could still name surface 2.
    ASSERT_NE(nullptr, mDisplay->getDisplay());
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 255, 255}), blender(1)->zlist());

    mDisplay = nullptr;
    mService = nullptr;
    // Letting go of the services has to end the thread as well, before the test goes on.
    EXPECT_FALSE(threadRunning("displayservice"));
}

TEST_F(DisplayServiceTest, BackgroundVSyncAndFigures)
{
    start("\"supportsWaitVSync\": true, \"getSupportedResolutions\": 31");
    // Background: both blenders, or the old colour stays.
    ASSERT_TRUE(mDisplay->setBackgroundColor(Color{255, 1, 2, 3}));
    // Packed with alpha in the top byte, then red, green and blue.
    EXPECT_EQ(0xFF010203u, blender(0)->background().colour);
    EXPECT_EQ(0xFF010203u, blender(1)->background().colour);
    // Only the HD blender is made to fail, which is enough for the whole call to return false and
    // the service to keep reporting the earlier colour.
    sim().failRequest("blender1", Op::Ioctl, BLENDER_SET_BACKGROUND, EIO);
    EXPECT_FALSE(mDisplay->setBackgroundColor(Color{255, 9, 9, 9}));
    EXPECT_EQ((Color{255, 1, 2, 3}), mDisplay->getBackgroundColor());

    // Vertical sync on the SD blender of this model; none asked, none waited.
    const unsigned vsyncs = blender(0)->vsyncs();
    EXPECT_TRUE(mDisplay->waitVSync(0));
    EXPECT_EQ(vsyncs, blender(0)->vsyncs());
    EXPECT_TRUE(mDisplay->waitVSync(1));
    EXPECT_EQ(vsyncs + 1, blender(0)->vsyncs());
    sim().failRequest("blender0", Op::Ioctl, BLENDER_WAIT_VSYNC, EIO);
    EXPECT_FALSE(mDisplay->waitVSync(1));
    EXPECT_TRUE(logged(2, "Could not wait for vertical sync"));

    uint32_t numbers[6] = {};
    std::string structures;
    bool setZList = false;
    // Changed after Init on purpose: the capabilities must carry what the output says at the time
    // of the call.
    mOutput.structures = "01,00,00,00,00";
    ASSERT_TRUE(mDisplay->getGraphicsCapabilities(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                                  numbers[5], structures, setZList));
    const uint32_t resolutions = 31;
    // The third and fourth figures both repeat the 31 given to start() as getSupportedResolutions.
    EXPECT_EQ((std::vector<uint32_t>{127, 10, resolutions, resolutions, 1, 14}), std::vector<uint32_t>(numbers, numbers + 6));
    EXPECT_EQ("01,00,00,00,00", structures);
    EXPECT_TRUE(setZList);

    // Graphics memory: the presentation manager's block, less what is taken.
    uint32_t total = 0, free = 0;
    ASSERT_TRUE(mDisplay->getGraphicsMemoryInfo(total, free));
    // That is 90 MiB, since 0x5A is 90 and 0x100000 is one MiB.
    EXPECT_EQ(0x5A00000u, total);
    Tolvane::SmartPtr<IGraphicsBuffer> buffer(
        mDisplay->allocateGfxBuffer(RectSize{100, 100}, PixelFormatEnum::kPixelFormatARGB32));
    ASSERT_NE(nullptr, buffer.get());
    uint32_t less = 0;
    ASSERT_TRUE(mDisplay->getGraphicsMemoryInfo(total, less));
    // 100 x 100 pixels of 4 bytes take 40000 bytes; the check is for at least that, as an
    // allocation may be rounded up. The buffer has to be held until the second reading.
    EXPECT_GE(free - less, 40000u);

    // A format without a graphics code gets no buffer.
    EXPECT_EQ(nullptr, mDisplay->allocateGfxBuffer(RectSize{4, 4}, PixelFormatEnum::kPixelFormatRGBA32));
    EXPECT_TRUE(logged(2, "Could not initialize graphics buffer"));

    // Without an output Init refuses, and the service must still answer getNativeDisplay with null
    // and be destroyed without trouble.
    Tolvane::SmartPtr<DisplayService> lone(new DisplayService());
    EXPECT_FALSE(lone->Init(mService.get(), nullptr));
    EXPECT_TRUE(logged(0, "Rendering or Output Service is NULL"));
    EXPECT_EQ(nullptr, lone->getNativeDisplay());
}
