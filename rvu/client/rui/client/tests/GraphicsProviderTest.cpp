// The graphics provider on the simulated box: buffer allocation and the
// memory it counts, remote buffer control and requested ids, plane order,
// capabilities, the blits with their checks, drawn into the remote-UI
// window's buffer and the window updates they cause, and read-backs: of an
// empty rectangle, to a data channel whose peer reads nothing and to one
// closed because its peer took nothing for too long.

#include "RuiScreenBox.h"

#include "ComposeProbe.h"
#include "DataChannel.h"
#include "GraphicsProvider.h"
#include "HeldMemory.h"
#include "IDisplayService.h"
#include "Parser.h"
#include "RuiTestPeers.h"
#include "Session.h"
#include "kz/Clock.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

// The address sanitizer's hook on every allocation; none without it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

using namespace pavo_rendering;
using namespace pavo_rui;

namespace {

using rui_test::heldBytes;
using rui_test::residentKiB;

// Blocks of a MiB or more allocated while counting, on any thread.
std::atomic<bool> gCountLarge{false};
std::atomic<int> gLargeBlocks{0};

void countLarge(const volatile void*, size_t size)
{
    if (gCountLarge && size >= (1u << 20))
        ++gLargeBlocks;
}

void ignoreFree(const volatile void*) {}

// Installs the count once in the process, whichever test comes first.
bool largeBlocksCounted()
{
    if (!__sanitizer_install_malloc_and_free_hooks)
        return false;
    static const int installed = __sanitizer_install_malloc_and_free_hooks(countLarge, ignoreFree);
    return installed != 0;
}

const std::string kDisplay = "2147483647";

using Attributes = std::map<std::string, std::string>;

struct Case {
    const char* what;
    const char* name;
    Attributes attributes;
    const char* errCode;
};

} // namespace

class GraphicsProviderTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        RuiScreenBox::SetUp();
        if (HasFatalFailure())
            return;
        mProvider.reset(new GraphicsProvider(mRendering.get(), &mThread));
        ASSERT_TRUE(mProvider->Init(mClient.get(), mWindow.get()));
    }

    void TearDown() override
    {
        mProvider.reset();
        RuiScreenBox::TearDown();
    }

    // The response to one command, run as the informer runs it.
    Tolvane::SmartPtr<Command> run(const std::string& name, const Attributes& attributes)
    {
        Tolvane::SmartPtr<Command> request = command(name, attributes);
        Tolvane::SmartPtr<Command> response(new Command("Response"));
        typedef bool (GraphicsProvider::*Plain)(Command*, Command*);
        typedef bool (GraphicsProvider::*Queueable)(Channel*, Command*, Command*, bool);
        static const std::map<std::string, Plain> plain = {
            {"AllocateBuffer", &GraphicsProvider::handleAllocateBuffer},
            {"DeallocateBuffer", &GraphicsProvider::handleDeallocateBuffer},
            {"RemoteBufferControl", &GraphicsProvider::handleRemoteBufferControl},
            {"GetMemInfo", &GraphicsProvider::handleGetMemInfo},
            {"GetGraphicsCaps", &GraphicsProvider::handleGetGraphicsCaps},
            {"GetZList", &GraphicsProvider::handleGetZList},
            {"SetZList", &GraphicsProvider::handleSetZList},
        };
        static const std::map<std::string, Queueable> queueable = {
            {"WaitVSync", &GraphicsProvider::handleWaitVSync},
            {"CopyBlit", &GraphicsProvider::handleCopyBlit},
            {"FillBlit", &GraphicsProvider::handleFillBlit},
            {"ResizeBlit", &GraphicsProvider::handleResizeBlit},
            {"ShadeBlit", &GraphicsProvider::handleShadeBlit},
            {"BlendBlit", &GraphicsProvider::handleBlendBlit},
            {"MultiSourceBlendBlit", &GraphicsProvider::handleMultiSourceBlendBlit},
            {"ResizeAndBlendBlit", &GraphicsProvider::handleResizeAndBlendBlit},
            {"ColorKeyResizeBlit", &GraphicsProvider::handleColorKeyResizeBlit},
        };
        bool complete = false;
        if (plain.count(name))
            complete = (mProvider.get()->*plain.at(name))(request.get(), response.get());
        else
            complete = (mProvider.get()->*queueable.at(name))(nullptr, request.get(), response.get(), false);
        EXPECT_TRUE(complete) << name;
        return response;
    }

    std::string errCode(const std::string& name, const Attributes& attributes)
    {
        return run(name, attributes)->getAttribute("errCode");
    }

    // Allocates and answers the new id, or "" with a failure.
    std::string allocate(uint32_t width, uint32_t height, const char* format = "ARGB-32", const char* color = "0")
    {
        Tolvane::SmartPtr<Command> response = run("AllocateBuffer", {{"width", std::to_string(width)},
                                                                     {"height", std::to_string(height)},
                                                                     {"pixelFormat", format},
                                                                     {"color", color}});
        EXPECT_EQ("ERR_SUCCESS", response->getAttribute("errCode"));
        return response->getAttribute("bufId");
    }

    std::string memory(const char* figure) { return run("GetMemInfo", {})->getAttribute(figure); }

    // Data channel `id` of the client's session, opened from `peer` as the
    // server opens one (`narrow` as RawPeer::connectTo); null when it does
    // not open.
    Tolvane::SmartPtr<Channel> openDataChannel(rui_test::RawPeer& peer, uint32_t id, bool narrow)
    {
        Session* session = mClient->getSession();
        session->setLocalAddress(Tolvane::Socket::Address("127.0.0.1", 0));
        if (!session->listen() || !peer.connectTo(session->getLocalAddress().getPort(), "127.0.0.1", narrow))
            return nullptr;
        const std::string name = std::to_string(id);
        DataFrame hello;
        hello.name = "Hello";
        hello.length = uint32_t(name.size());
        if (!peer.send(Parser::createDataFrame(&hello) + name + "\r\n"))
            return nullptr;
        return session->waitForChannel(id, rui_test::kWaitMs / 1000);
    }

    // The answer to a Read of `width` x `height` at (0, 0) of a buffer to a
    // data channel, run as the informer runs it.
    std::string readBack(const std::string& bufId, uint32_t width, uint32_t height, const char* dataType, int token,
                         Channel* channel)
    {
        Tolvane::SmartPtr<Command> request =
            command("Read", {{"bufId", bufId}, {"x", "0"}, {"y", "0"}, {"width", std::to_string(width)},
                             {"height", std::to_string(height)}, {"channelId", std::to_string(channel->getId())},
                             {"dataType", dataType}, {"commandToken", std::to_string(token)}});
        Tolvane::SmartPtr<Command> response(new Command("Response"));
        EXPECT_TRUE(mProvider->handleRead(request.get(), response.get(), nullptr, static_cast<DataChannel*>(channel)));
        return response->getAttribute("errCode");
    }

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
            EXPECT_EQ(c.errCode, errCode(c.name, c.attributes)) << c.what;
    }

    // The display buffer's pixel as 0xAARRGGBB.
    uint32_t displayPixel(uint32_t x, uint32_t y)
    {
        IGraphicsBuffer* display = mWindow->getGraphicsBuffer("");
        uint8_t* memory = nullptr;
        uint32_t pitch = 0;
        EXPECT_TRUE(display->lockBuffer(memory, pitch));
        const uint8_t* p = memory + y * pitch + x * 4;
        const uint32_t argb = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        display->unlockBuffer();
        return argb;
    }

    // Command channel `id` of the client's session, opened from `peer` as
    // the server opens one; the session listens already (openDataChannel).
    bool openCommandChannel(rui_test::RawPeer& peer, uint32_t id)
    {
        const std::string hello = "<Hello commandToken=\"" + std::to_string(id) + "\" channelId=\"" +
                                  std::to_string(id) + "\" version=\"1.0\" />";
        return peer.connectTo(mClient->getSession()->getLocalAddress().getPort()) && peer.send(hello) &&
               peer.readFrame() == answer("ERR_SUCCESS", int(id));
    }

    static std::string answer(const char* errCode, int token)
    {
        return std::string("<Response errCode=\"") + errCode + "\" commandToken=\"" + std::to_string(token) +
               "\" />";
    }

    static std::string dataFrame(const std::string& name, uint32_t token, const std::string& payload)
    {
        DataFrame frame;
        frame.name = name;
        frame.token = token;
        frame.length = uint32_t(payload.size());
        return Parser::createDataFrame(&frame) + payload + "\r\n";
    }

    // Waits, within the tests' bound, for the condition to hold.
    static bool within(const std::function<bool()>& condition)
    {
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        while (!condition() && rui_test::msSince(start) < rui_test::kWaitMs)
            usleep(2000);
        return condition();
    }

    // Writes and colour tables the provider still keeps, looked at on the
    // informer's thread.
    size_t unfinished()
    {
        struct Look {
            GraphicsProvider* provider;
            size_t count;
            void run() { count = provider->unfinishedCommands(); }
        } look{mProvider.get(), 0};
        (new Tolvane::SyncEventAgent0<Look>(&look, &Look::run))->send(&mThread);
        return look.count;
    }

    std::unique_ptr<GraphicsProvider> mProvider;
};

// ctest runs each case in a process of its own, so this allocation is the
// process's first.
TEST_F(GraphicsProviderTest, AllocationCountsMemoryAndRefusesWhatCannotFit)
{
    EXPECT_EQ("1", allocate(100, 50));
    EXPECT_EQ("67108864", memory("maxGraphicsMemory"));
    EXPECT_EQ(std::to_string(67108864 - 20000), memory("curGraphicsMemory"));
    EXPECT_EQ("1", memory("curGraphicsAllocations"));

    const auto buffer = [](const char* width, const char* height, const char* format, const char* color) {
        return Attributes{{"width", width}, {"height", height}, {"pixelFormat", format}, {"color", color}};
    };
    runCases({
        {"format name", "AllocateBuffer", buffer("8", "8", "ARGB32", "0"), "ERR_BAD_CONFIG"},
        {"red over alpha", "AllocateBuffer", buffer("8", "8", "ARGB-32", "80FF0000"), "ERR_INVALID_PARAM"},
        {"any colour in a table", "AllocateBuffer", buffer("8", "8", "CLUT-8", "80FF0000"), "ERR_SUCCESS"},
        {"no width", "AllocateBuffer", buffer("0", "8", "ARGB-32", "0"), "ERR_INVALID_PARAMETER"},
        {"no height", "AllocateBuffer", {{"width", "8"}, {"pixelFormat", "ARGB-32"}}, "ERR_MISSING_PARAM"},
        // 2^34 bytes, 0 in 32 bits.
        {"size wraps", "AllocateBuffer", buffer("65536", "65536", "ARGB-32", "0"), "ERR_FAIL"},
        // The whole memory, while some is in use.
        {"more than is left", "AllocateBuffer", buffer("4096", "4096", "ARGB-32", "0"), "ERR_FAIL"},
        {"unknown id", "DeallocateBuffer", {{"bufId", "77"}}, "ERR_BAD_ID"},
        {"display", "DeallocateBuffer", {{"bufId", "1"}}, "ERR_SUCCESS"},
    });
    // Only the table buffer is left: 64 bytes.
    EXPECT_EQ(std::to_string(67108864 - 64), memory("curGraphicsMemory"));
    EXPECT_EQ("1", memory("curGraphicsAllocations"));
}

TEST_F(GraphicsProviderTest, RemoteBufferControlTakesTheServersIds)
{
    const auto requested = [](const char* id) {
        return Attributes{{"width", "4"}, {"height", "4"}, {"pixelFormat", "ARGB-32"}, {"requestedBufId", id}};
    };
    runCases({
        {"switch on while empty", "RemoteBufferControl", {{"enable", "1"}}, "ERR_SUCCESS"},
        {"no id", "AllocateBuffer", {{"width", "4"}, {"height", "4"}, {"pixelFormat", "ARGB-32"}}, "ERR_MISSING_PARAM"},
        {"id 0", "AllocateBuffer", requested("0"), "ERR_INVALID_PARAM"},
        {"the display's id", "AllocateBuffer", requested(kDisplay.c_str()), "ERR_INVALID_PARAMETER"},
        {"hex id", "AllocateBuffer", requested("0x10"), "ERR_SUCCESS"},
        {"taken id", "AllocateBuffer", requested("16"), "ERR_INVALID_PARAMETER"},
        {"switch while in use", "RemoteBufferControl", {{"enable", "0"}}, "ERR_FAIL"},
        {"free it", "DeallocateBuffer", {{"bufId", "16"}}, "ERR_SUCCESS"},
        {"switch when empty again", "RemoteBufferControl", {{"enable", "0"}}, "ERR_SUCCESS"},
    });
}

TEST_F(GraphicsProviderTest, PlaneOrderCapabilitiesAndVerticalSync)
{
    Tolvane::vector<uint32_t> both;
    both.push_back(kZListVideo);
    both.push_back(kZListCurrentDisplay);
    ASSERT_TRUE(mRendering->getDisplayService()->setZList(both));
    const std::string bothText = "2147483646," + kDisplay;
    EXPECT_EQ(bothText, run("GetZList", {})->getAttribute("zlist"));
    runCases({
        {"same ids", "SetZList", {{"zlist", kDisplay + ",2147483646"}}, "ERR_SUCCESS"},
        {"one removed", "SetZList", {{"zlist", kDisplay}}, "ERR_BAD_CONFIG"},
        {"unreadable removal flag", "SetZList", {{"zlist", kDisplay}, {"allowRemovals", "yes"}}, "ERR_INVALID_PARAM"},
        {"unreadable id", "SetZList", {{"zlist", kDisplay + ",zz"}, {"allowRemovals", "1"}}, "ERR_INVALID_PARAM"},
        {"no sync", "WaitVSync", {{"syncs", "0"}}, "ERR_SUCCESS"},
    });
    EXPECT_EQ(kDisplay + ",2147483646", run("GetZList", {})->getAttribute("zlist"));
    EXPECT_EQ("ERR_SUCCESS", errCode("SetZList", {{"zlist", kDisplay}, {"allowRemovals", "1"}}));
    EXPECT_EQ(kDisplay, run("GetZList", {})->getAttribute("zlist"));

    uint32_t blitOps = 0, clutClut = 0, in = 0, out = 0, streams = 0, clutDest = 0;
    std::string structures;
    bool setZList = false;
    ASSERT_TRUE(mRendering->getDisplayService()->getGraphicsCapabilities(blitOps, clutClut, in, out, streams, clutDest,
                                                                         structures, setZList));
    Tolvane::SmartPtr<Command> caps = run("GetGraphicsCaps", {});
    char hex[16];
    snprintf(hex, sizeof hex, "%X", blitOps);
    EXPECT_EQ(hex, caps->getAttribute("supportedBlitOps"));
    EXPECT_EQ(std::to_string(streams), caps->getAttribute("videoStreamCount"));
    EXPECT_EQ(setZList ? "1" : "0", caps->getAttribute("setZListSupported"));
    EXPECT_EQ("ERR_SUCCESS", caps->getAttribute("errCode"));
}

TEST_F(GraphicsProviderTest, BlitsAreCheckedThenDrawnAndOnlyDisplayBlitsUpdateTheWindow)
{
    const std::string green = allocate(100, 100, "ARGB-32", "FF00FF00");
    const std::string table = allocate(8, 8, "CLUT-8");
    const auto copy = [&](const char* dstX, const char* width) {
        return Attributes{{"dstBufId", kDisplay}, {"dstX", dstX}, {"dstY", "10"}, {"srcBufId", green}, {"srcX", "0"},
                          {"srcY", "0"}, {"width", width}, {"height", "100"}};
    };
    const auto fill = [&](const std::string& id, const char* color) {
        return Attributes{{"dstBufId", id}, {"dstX", "0"}, {"dstY", "0"}, {"width", "4"}, {"height", "4"}, {"color", color}};
    };
    Attributes noHeight = fill(green, "0");
    noHeight.erase("height");
    Attributes multi{{"dstBufId", green}, {"dstX", "90"}, {"dstY", "90"}, {"srcBufId1", green}, {"srcX1", "0"},
                     {"srcY1", "0"}, {"width1", "20"}, {"height1", "20"}, {"srcBufId2", green}, {"srcX2", "0"},
                     {"srcY2", "0"}, {"width2", "10"}, {"height2", "10"}, {"color", "FF000000"}, {"colorSelect", "0"},
                     {"alphaSelect", "0"}, {"shadeRule", "1"}, {"src1NPM", "0"}};

    runCases({
        {"one too wide and cut", "CopyBlit", copy("10", "101"), "ERR_SUCCESS"},
        {"two too wide", "CopyBlit", copy("10", "102"), "ERR_BOUNDING"},
        {"x wraps round", "CopyBlit", copy("4294967295", "2"), "ERR_BOUNDING"},
        {"unknown buffer", "FillBlit", fill("99", "0"), "ERR_BAD_ID"},
        {"missing height", "FillBlit", noHeight, "ERR_MISSING_PARAM"},
        {"blue over alpha", "FillBlit", fill(green, "800000FF"), "ERR_INVALID_PARAM"},
        {"any colour in a table", "FillBlit", fill(table, "800000FF"), "ERR_SUCCESS"},
        {"second source decides the destination", "MultiSourceBlendBlit", multi, "ERR_SUCCESS"},
    });
    // Only the copy into the display updated the window, once.
    EXPECT_EQ(1u, mWindow->getUpdateCount());
    // Drawn 100 wide and 99 high at (10, 10).
    EXPECT_EQ(0xFF00FF00u, displayPixel(10, 10));
    EXPECT_EQ(0xFF00FF00u, displayPixel(109, 108));
    EXPECT_EQ(0u, displayPixel(110, 10));
    EXPECT_EQ(0u, displayPixel(10, 109));

    EXPECT_EQ("ERR_SUCCESS", errCode("FillBlit", fill(kDisplay, "FFFF0000")));
    EXPECT_EQ(2u, mWindow->getUpdateCount());
    EXPECT_EQ(0xFFFF0000u, displayPixel(3, 3));
}

// A tile copied into the display under a scaled local-UI window composes a
// few times the tile's area, not the screen, and the screen shows what a
// whole compose shows; what was drawn into the display before the
// provider's first update shows with it.
TEST_F(GraphicsProviderTest, ADisplayBlitComposesAboutItsOwnArea)
{
    IBlitter* blitter = mRendering->getBlitter();
    IGraphicsBuffer* plane = mRendering->getDisplayService()->getDisplay();
    const RectSize screen = plane->getSize();
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> cc(mManager->createWindow(nullptr, RectSize{1920, 1080}, "CCWindow"));
    ASSERT_TRUE(cc);
    ASSERT_TRUE(blitter->fillBlit(cc->getGraphicsBuffer("LuiForeground"), Rect{400, 300, 1100, 500}, Color{0x80, 0, 0, 0x60}));
    ASSERT_TRUE(cc->update("LuiForeground", nullptr));
    IGraphicsBuffer* display = mWindow->getGraphicsBuffer("");
    ASSERT_TRUE(blitter->fillBlit(display, Rect{0, 0, screen.width, screen.height}, Color{255, 0xC8, 0, 0}));

    const std::string tile = allocate(90, 80, "ARGB-32", "FF2080C0");
    PixelCounter composed;
    blitter->addBlitStatListener(&composed);
    const std::pair<uint32_t, uint32_t> places[] = {
        {0, 0}, {37, 41}, {screen.width - 90, screen.height - 80}, {301, 157}, {0, 0}};
    for (size_t i = 0; i < sizeof places / sizeof places[0]; ++i) {
        const auto at = places[i];
        SCOPED_TRACE("tile at " + std::to_string(at.first) + "," + std::to_string(at.second));
        composed.count = 0;
        ASSERT_EQ("ERR_SUCCESS", errCode("CopyBlit", {{"dstBufId", kDisplay}, {"dstX", std::to_string(at.first)},
                                                      {"dstY", std::to_string(at.second)}, {"srcBufId", tile},
                                                      {"srcX", "0"}, {"srcY", "0"}, {"width", "90"}, {"height", "80"}}));
        const uint64_t forTile = composed.count - 90 * 80;
        // The first update shows the whole display: the provider cannot know
        // what was drawn into it before.
        if (i > 0) {
            EXPECT_GE(4u * 90 * 80, forTile);
        }
        const std::vector<uint8_t> shown = planeBytes(plane);
        ASSERT_TRUE(mWindow->update("", nullptr));   // whole: the plane was read
        EXPECT_TRUE(shown == planeBytes(plane));
        plane->setDirty(false);
    }
    blitter->removeBlitStatListener(&composed);
}

// Read-backs of a whole 2048x2048 buffer to a data channel whose peer reads
// nothing: a deflated one holds what it sends, not the room it was made in,
// so those that wait hold no more than the channel's share; a raw one the
// channel has no room for is refused before its payload is made.
TEST_F(GraphicsProviderTest, ReadBacksToAnUnreadChannelHoldWhatTheySendAndARefusedOneIsNotMade)
{
    Tolvane::TestClock clock;   // never stepped: the unread channel keeps its frames however long the test takes
    Session* session = mClient->getSession();
    rui_test::RawPeer unread;
    Tolvane::SmartPtr<Channel> channel = openDataChannel(unread, 7, true);
    ASSERT_NE(nullptr, channel);

    constexpr uint32_t kSide = 2048;
    constexpr long long kWhole = 4LL * kSide * kSide;
    const std::string buffer = allocate(kSide, kSide, "ARGB-32", "FF336699");
    const auto readWhole = [&](int token, const char* dataType) {
        return readBack(buffer, kSide, kSide, dataType, token, channel.get());
    };

    // The bound, one whole frame past a share and some slack for the rest
    // of the process.
    const long long limit = static_cast<long long>(Session::kMaxQueuedDataBytes) + kWhole + (16 << 20);
    const long long heldBefore = heldBytes();
    const long residentBefore = residentKiB();
    constexpr int kReads = 64;
    int taken = 0;
    int asked = 0;
    while (asked < kReads && heldBytes() - heldBefore < limit) {
        taken += readWhole(100 + asked, "CompressedPixelData") == "ERR_SUCCESS" ? 1 : 0;
        ++asked;
    }
    const long long held = heldBytes() - heldBefore;
    printf("%d deflated read-backs of %lld bytes asked of an unread channel: %d taken, %zu bytes of data frames "
           "wait; the process holds %+lld KiB, resident memory %+ld KiB\n",
           asked, kWhole, taken, session->getQueuedDataBytes(), held / 1024, residentKiB() - residentBefore);
    EXPECT_LT(held, limit);
    EXPECT_LE(session->getQueuedDataBytes(), Session::kMaxQueuedDataBytes + kWhole);
    // A few KiB each: all fit the channel's share.
    EXPECT_EQ(kReads, taken);
    EXPECT_EQ(kReads, asked);

    // The channel has frames waiting and no room for a raw buffer: refused,
    // no payload made.
    ASSERT_TRUE(largeBlocksCounted()) << "the test build has the address sanitizer";
    gLargeBlocks = 0;
    gCountLarge = true;
    const std::string refused = readWhole(1000, "PixelData");
    gCountLarge = false;
    EXPECT_EQ("ERR_INTERNAL", refused);
    EXPECT_EQ(0, gLargeBlocks.load());
}

// A 512 x 512 Write into one buffer (or a colour table) reads part of its
// frame; then its command channel is reset and the rest of the frame comes.
// The provider keeps nothing of it, and a Write on another channel into
// another buffer lands there, read back as written.
TEST_F(GraphicsProviderTest, ACommandWhoseChannelGoesWhileItReadsLeavesNothingForALaterOne)
{
    Tolvane::TestClock clock;   // never stepped: no time runs out however long the test takes
    Session* session = mClient->getSession();
    rui_test::RawPeer pixels;
    ASSERT_NE(nullptr, openDataChannel(pixels, 30, false));
    struct Case {
        const char* what;
        std::string command;   // with the buffer's id for %s
        const char* format;
        uint32_t bytes;
    };
    const Case cases[] = {
        {"a Write", "<Write commandToken=\"100\" channelId=\"30\" bufId=\"%s\" x=\"0\" y=\"0\" width=\"512\" "
                    "height=\"512\" dataType=\"PixelData\" />",
         "ARGB-32", 512 * 512 * 4},
        {"a colour table", "<SetCLUT commandToken=\"100\" channelId=\"30\" bufId=\"%s\" firstIndex=\"0\" />", "CLUT-8",
         256 * 4},
    };
    int channelId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = allocate(c.format == std::string("CLUT-8") ? 16 : 512, 512, c.format);
        const std::string second = allocate(64, 64, "ARGB-32", "FF000000");
        rui_test::RawPeer ended, next;
        ASSERT_TRUE(openCommandChannel(ended, uint32_t(channelId)));
        ASSERT_TRUE(openCommandChannel(next, uint32_t(channelId + 1)));
        std::string command = c.command;
        command.replace(command.find("%s"), 2, first);
        const std::string frame = dataFrame(c.format == std::string("CLUT-8") ? "SetCLUT" : "PixelData", 100,
                                            std::string(c.bytes, '\x5A'));
        const size_t part = frame.size() - c.bytes / 2;
        ASSERT_TRUE(ended.send(command));
        ASSERT_TRUE(pixels.send(frame.substr(0, part)));
        ASSERT_TRUE(within([&] { return unfinished() == 1; }));
        ended.abort();
        ASSERT_TRUE(within([&] { return session->getChannel(uint32_t(channelId)) == nullptr; }));
        rui_test::passThrough(session->getSocketSelector());   // its removal, the informer told, is through
        EXPECT_EQ(0u, unfinished());
        ASSERT_TRUE(pixels.send(frame.substr(part)));

        std::string written(64 * 64 * 4, '\0');
        for (size_t i = 0; i < written.size(); ++i)
            written[i] = char(i % 4 == 0 ? 0xFF : (i * 7) & 0xFF);
        ASSERT_TRUE(next.send("<Write commandToken=\"200\" channelId=\"30\" bufId=\"" + second +
                              "\" x=\"0\" y=\"0\" width=\"64\" height=\"64\" dataType=\"PixelData\" />"));
        ASSERT_TRUE(pixels.send(dataFrame("PixelData", 200, written)));
        EXPECT_EQ(answer("ERR_SUCCESS", 200), next.readFrame());
        EXPECT_EQ(0u, unfinished());
        EXPECT_EQ("ERR_SUCCESS", readBack(second, 64, 64, "PixelData", 300, session->getChannel(30)));
        const rui_test::ReadFrame back = rui_test::readDataFrame(pixels, rui_test::kWaitMs);
        EXPECT_TRUE(back.whole);
        EXPECT_TRUE(back.payload == written) << "the Write's pixels are not where it wrote them";
        channelId += 2;
    }
}

// A Read of an empty rectangle sends an empty frame with the command's token
// and succeeds: no pixel bytes raw, a deflate stream of nothing deflated.
TEST_F(GraphicsProviderTest, AReadOfAnEmptyRectangleSendsAnEmptyFrame)
{
    rui_test::RawPeer peer;
    Tolvane::SmartPtr<Channel> channel = openDataChannel(peer, 7, false);
    ASSERT_NE(nullptr, channel);
    const std::string buffer = allocate(4, 4, "ARGB-32", "FF336699");
    // zlib's header at the default level, an empty final block, and the
    // check value of no bytes.
    const std::string emptyStream("\x78\x9C\x03\x00\x00\x00\x00\x01", 8);
    struct Case {
        const char* what;
        uint32_t width, height;
        const char* dataType;
        std::string payload;
    };
    const Case cases[] = {
        {"raw, 0 wide", 0, 4, "PixelData", ""},
        {"raw, 0 high", 4, 0, "PixelData", ""},
        {"deflated, 0 wide", 0, 4, "CompressedPixelData", emptyStream},
        {"deflated, 0 high", 4, 0, "CompressedPixelData", emptyStream},
    };
    int token = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++token;
        const std::string answer = readBack(buffer, c.width, c.height, c.dataType, token, channel.get());
        EXPECT_EQ("ERR_SUCCESS", answer);
        if (answer != "ERR_SUCCESS")
            continue;   // no frame to wait for
        const rui_test::ReadFrame frame = rui_test::readDataFrame(peer, rui_test::kWaitMs);
        EXPECT_TRUE(frame.whole);
        EXPECT_EQ(c.dataType, frame.name);
        EXPECT_EQ(uint32_t(token), frame.token);
        EXPECT_EQ(c.payload, frame.payload);
    }
}

// A Read to a data channel the client closed because its peer took nothing
// for too long is answered as one to a channel that is not there, while the
// channel waits to be removed and once it is: no payload made, nothing
// queued.
TEST_F(GraphicsProviderTest, AReadToADataChannelClosedAsStalledIsRefusedAndMakesNothing)
{
    Tolvane::TestClock clock;
    Session* session = mClient->getSession();
    rui_test::RawPeer unread;
    Tolvane::SmartPtr<Channel> channel = openDataChannel(unread, 7, true);
    ASSERT_NE(nullptr, channel);
    constexpr uint32_t kSide = 1024;   // 4 MiB raw
    const std::string buffer = allocate(kSide, kSide, "ARGB-32", "FF336699");
    // More than the kernel holds for a peer that reads nothing: they wait.
    ASSERT_EQ("ERR_SUCCESS", readBack(buffer, kSide, kSide, "PixelData", 1, channel.get()));
    ASSERT_EQ("ERR_SUCCESS", readBack(buffer, kSide, kSide, "PixelData", 2, channel.get()));
    session->flush();
    ASSERT_GT(session->getUnsentBytes(channel), 0u);

    ASSERT_TRUE(largeBlocksCounted()) << "the test build has the address sanitizer";
    const auto refusedUnmade = [&](int token) {
        for (const char* dataType : {"PixelData", "CompressedPixelData"}) {
            SCOPED_TRACE(dataType);
            gLargeBlocks = 0;
            gCountLarge = true;
            const std::string answer = readBack(buffer, kSide, kSide, dataType, token, channel.get());
            gCountLarge = false;
            EXPECT_EQ("ERR_INVALID_STATE", answer);
            EXPECT_EQ(0, gLargeBlocks.load());
            EXPECT_EQ(0u, session->getQueuedDataBytes());
            EXPECT_EQ(0u, session->getUnsentBytes(channel));
        }
        // Any other frame sent there fails as well.
        Tolvane::SmartPtr<Data> frame = new Data("PixelData", 16, uint32_t(token));
        EXPECT_GT(0, static_cast<DataChannel*>(channel.get())->send(frame));
        EXPECT_EQ(0u, session->getQueuedDataBytes());
    };

    {
        // The channel's removal waits behind the gate.
        rui_test::DispatchGate gate(session->getSocketSelector());
        const rui_test::Clock::time_point start = rui_test::Clock::now();
        while (session->getUnsentBytes(channel) > 0 && rui_test::msSince(start) < rui_test::kWaitMs) {
            clock.advance(100);
            usleep(2000);
        }
        ASSERT_EQ(0u, session->getUnsentBytes(channel));
        ASSERT_EQ(channel.get(), session->getChannel(7));   // closed, not yet removed
        SCOPED_TRACE("closed");
        refusedUnmade(10);
    }
    rui_test::passThrough(session->getSocketSelector());
    ASSERT_EQ(nullptr, session->getChannel(7));
    SCOPED_TRACE("removed");
    refusedUnmade(20);
}
