// The display provider on the simulated box: the decode resolution it asks
// of the output service, 3D with and without an HDMI sink that reports it
// (plugged with cdictl), the video window as the video service then holds
// it, the remote-UI window's bounds, and what the local UI, the caption
// control and the status store hear.

#include "RuiScreenBox.h"

#include "RecordingCaptionControl.h"
#include "DisplayProvider.h"
#include "EdidTestSupport.h"
#include "IOutputService.h"
#include "IVideoService.h"
#include "LocalUI.h"

#include "cdisim/SurfaceNode.h"

#include <cstdio>
#include <fstream>
#include <vector>

using namespace pavo_rendering;
using namespace pavo_rui;

namespace {

using Attributes = std::map<std::string, std::string>;

// The provider hands out two fixed ids: 0x7FFFFFFE for the video plane and, one above it,
// 0x7FFFFFFF for the display. The refusal tests lean on that pair, since a command meant for one
// must not take the other.
const std::string kVideo = "2147483646";
const std::string kDisplay = "2147483647";

// Runs cdictl against this process's simulator; its output on failure.
bool cdictl(const std::string& root, const std::string& arguments, std::string& out)
{
    // The line goes through a shell, which splits the arguments at spaces, so one string can carry
    // a subcommand and its file. Folding the error stream into the output lets a failed EXPECT
    // print the tool's complaint.
    const std::string line = std::string(CDICTL_PATH) + " --root " + root + " " + arguments + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[256];
    // Reading to the end before pclose keeps the child from blocking on a full pipe. Longer lines
    // simply arrive in several pieces of at most 255 characters.
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    // pclose gives the child's wait status, so zero means it ran and exited with 0; a nonzero
    // exit, a signal or a failed wait all come back as false.
    return pclose(pipe) == 0;
}

// An HDMI sink with 720p and 1080p whose vendor block says whether it
// takes 3D (HDMI_Video_present, then 3D_present).
edidtest::Bytes sinkEdid(bool threeD)
{
    // The base block has to announce the one extension block joined behind it, or a reader may
    // stop before the vendor block that this sink exists to carry.
    edidtest::Base base;
    base.extensions = 1;
    // The flat sink's block is the same but ends three bytes earlier, so the two sinks differ in
    // their 3D report and in nothing else.
    edidtest::Bytes vendor = threeD ? edidtest::dataBlock(3, {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 33, 0x20, 0x80, 0x00})
                                    : edidtest::dataBlock(3, {0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 33});
    return edidtest::join({base.build(), edidtest::ceaBlock({edidtest::dataBlock(2, {0x84, 0x90}),
                                                             edidtest::dataBlock(1, {0x09, 0x07, 0x07}), vendor})});
}

// A place or length in pixels as the video surface takes it: in 1/32767 of
// the whole, rounded to the nearest.
uint32_t units(uint32_t pixels, uint32_t whole)
{
    // Adding half of the whole before the division turns truncation into rounding: 180 of 720 is
    // (5898060 + 360) / 720 = 8192, where the exact 8191.75 would otherwise drop to 8191. The
    // product is taken in 64 bits so that no 32-bit length overflows it. The whole must not be
    // zero.
    return uint32_t((uint64_t(pixels) * 32767 + whole / 2) / whole);
}

// Notes each change the video service reports to its listeners.
class SettingsJournal final : public IVideoSettings
{
public:
    // The two kinds of change get different notes so that a test can wait for the output change
    // alone; the flag that comes with it is not recorded.
    void handleVideoDisplaySettingsChanged() override { journal.note("display"); }
    void handleOutputSettingsChanged(bool) override { journal.note("output"); }
    Journal journal;
};

} // namespace

// Calls the provider's handlers directly with built commands, with no server or channel between,
// and then compares the response's errCode with what the rendering services hold. A handler that
// answers well but changes nothing is caught that way.
class DisplayProviderTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        RuiScreenBox::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the provider would be built on services that may not be there.
        if (HasFatalFailure())
            return;
        mProvider.reset(new DisplayProvider(mRendering.get(), &mLocalUI));
        ASSERT_TRUE(mProvider->Init(mClient.get(), mWindow.get()));
        // Read once here and used as the bound by the window tests. A test that changes the
        // resolution must not go on using this value.
        mOutputSize = mRendering->getOutputService()->getOutputSize();
    }

    void TearDown() override
    {
        // The provider was given plain pointers into the box's objects, so it goes before the base
        // class takes the box down.
        mProvider.reset();
        RuiScreenBox::TearDown();
    }

    Tolvane::SmartPtr<Command> run(const std::string& name, const Attributes& attributes)
    {
        // Maps command names to member functions so that the tests can name commands as the server
        // does. The table is built once. An unknown name makes at() throw, which fails the test
        // instead of passing quietly.
        typedef bool (DisplayProvider::*Handler)(Command*, Command*);
        static const std::map<std::string, Handler> handlers = {
            {"GetVideoBuffer", &DisplayProvider::handleGetVideoBuffer},
            {"ReleaseVideoBuffer", &DisplayProvider::handleReleaseVideoBuffer},
            {"SetBackgroundColor", &DisplayProvider::handleSetBackgroundColor},
            {"ReconfigureDisplayBuffer", &DisplayProvider::handleReconfigureDisplayBuffer},
            {"ConfigureDisplayBuffer", &DisplayProvider::handleConfigureDisplayBuffer},
            {"ConfigureVideoFullscreen", &DisplayProvider::handleConfigureVideoFullscreen},
            {"ConfigureVideoWindow", &DisplayProvider::handleConfigureVideoWindow},
            {"ConfigureWindowedVideoWindow", &DisplayProvider::handleConfigureWindowedVideoWindow},
            {"ConfigureVideoDecodeResolution", &DisplayProvider::handleConfigureVideoDecodeResolution},
            {"BlindVideo", &DisplayProvider::handleBlindVideo},
            {"GetOutputSettings", &DisplayProvider::handleGetOutputSettings},
            {"GetVideoDisplaySettings", &DisplayProvider::handleGetVideoDisplaySettings},
            {"AllowClosedCaptioning", &DisplayProvider::handleAllowClosedCaptioning},
            {"ReconfigureDisplayBuffer3DTV", &DisplayProvider::handleReconfigureDisplayBuffer3DTV},
            {"Set3DTVFlattenStructure", &DisplayProvider::handleSet3DTVFlattenStructure},
        };
        Tolvane::SmartPtr<Command> request = command(name, attributes);
        Tolvane::SmartPtr<Command> response(new Command("Response"));
        // The handler must return true even for a command it refuses: the refusal travels in
        // errCode, and the tests check it there.
        EXPECT_TRUE((mProvider.get()->*handlers.at(name))(request.get(), response.get())) << name;
        return response;
    }

    std::string errCode(const std::string& name, const Attributes& attributes)
    {
        return run(name, attributes)->getAttribute("errCode");
    }

    Rect videoWindow(Rect* source = nullptr)
    {
        // Everything starts at zero, because a failed EXPECT does not stop the function and the
        // window is returned either way.
        Rect window{}, input{};
        RectSize stream{}, display{};
        bool progressive = false, blind = false;
        EXPECT_TRUE(mRendering->getVideoService()->getDisplaySettings(window, stream, progressive, display, input, blind));
        if (source)
            *source = input;
        return window;
    }

    // Declared before the provider, which keeps its address, so that members destroyed in reverse
    // order leave the local UI until last.
    pavo_localui::LocalUI mLocalUI;
    std::unique_ptr<DisplayProvider> mProvider;
    RectSize mOutputSize{};
};

// The width alone decides, with each limit belonging to the smaller mode: 720 gives 480p and 721
// gives 720p, 1920 gives 1080p and 1921 gives 2160p.
TEST_F(DisplayProviderTest, DecodeResolutionFollowsThePicturesWidth)
{
    struct Case {
        const char* xRes;
        const char* yRes;
        VideoResolution chosen;
    };
    // The last two rows show that height plays no part: 1920 by 0 still gives 1080p, and a width
    // of 0 falls back to 1080p even with a height of 2160.
    const Case cases[] = {
        {"1920", "1080", kVideoResolution_1080p}, {"1921", "1080", kVideoResolution_2160p},
        {"1280", "720", kVideoResolution_720p},   {"721", "480", kVideoResolution_720p},
        {"720", "480", kVideoResolution_480p},    {"1920", "0", kVideoResolution_1080p},
        {"0", "2160", kVideoResolution_1080p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.xRes) + "x" + c.yRes);
        EXPECT_EQ("ERR_SUCCESS",
                  errCode("ConfigureVideoDecodeResolution", {{"xRes", c.xRes}, {"yRes", c.yRes}, {"bufId", kVideo}}));
        // The expected text stops just before the current resolution, which depends on the box and
        // not on the request. Both requested sizes are in it, so a line logged for an earlier case
        // cannot satisfy a later one.
        const std::string asked = std::string("xRes [") + c.xRes + "] yRes [" + c.yRes + "] max resolution [" +
                                  std::to_string(int(c.chosen)) + "] current resolution [";
        bool found = false;
        // Compares only the start of each line, since whatever follows the prefix is free to vary.
        for (const std::string& line : loggedAt(2))
            found = found || line.compare(0, asked.size(), asked) == 0;
        EXPECT_TRUE(found) << asked;
    }
    // The sizes are ones accepted above, so the display's id is the only reason left for the
    // refusal.
    EXPECT_EQ("ERR_BAD_ID",
              errCode("ConfigureVideoDecodeResolution", {{"xRes", "1920"}, {"yRes", "1080"}, {"bufId", kDisplay}}));
}

TEST_F(DisplayProviderTest, ThreeDNeedsASinkThatReportsIt)
{
    // A request that is good as it stands: two halves of 640 side by side fill the 1280 of xRes.
    // The cases below spoil one thing at a time, and with no sink even this one must fail.
    const Attributes sideBySide = {{"rvu3DTVStructure", "1"}, {"width", "640"}, {"height", "720"},
                                   {"xRes", "1280"},          {"yRes", "720"},  {"pixelFormat", "ARGB-32"}};
    // No sink at all: nothing to show 3D on.
    EXPECT_EQ("ERR_FAIL", errCode("ReconfigureDisplayBuffer3DTV", sideBySide));
    EXPECT_EQ("ERR_FAIL", errCode("Set3DTVFlattenStructure", {{"flattenStructure", "1"}}));

    // The flat sink comes first and the 3D one replaces it, so the second pass also shows that the
    // provider follows a change of sink and does not keep its first answer.
    for (bool threeD : {false, true}) {
        SCOPED_TRACE(threeD ? "3D sink" : "flat sink");
        // A new journal for each pass, so the note left by the first plug cannot end the wait for
        // the second.
        SettingsJournal heard;
        // Listening starts before the plug, because a change reported in between would be missed
        // and the wait would run out.
        mRendering->getVideoService()->addVideoSettings(&heard);
        const std::string file = root() + (threeD ? "/tv3d.bin" : "/tv.bin");
        const edidtest::Bytes edid = sinkEdid(threeD);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before cdictl opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(edid.data()), edid.size());
        std::string out;
        EXPECT_TRUE(cdictl(root(), "hdmiplug " + file, out)) << out;
        // The output service has read the new sink once it tells its listeners.
        EXPECT_TRUE(heard.journal.waitForNote("output"));
        // The journal lives on this pass's stack, so the service has to forget it before the pass
        // ends.
        mRendering->getVideoService()->removeVideoSettings(&heard);
        // A sink without the 3D report is refused exactly as no sink was, and the pass ends before
        // the platform and resolution are changed.
        if (!threeD) {
            EXPECT_EQ("ERR_FAIL", errCode("ReconfigureDisplayBuffer3DTV", sideBySide));
            continue;
        }
        // 3D is shown from 720p up, which this box's platform must offer.
        setPlatform("\"getSupportedResolutions\": 63");
        mRendering->getOutputService()->setSupportedResolutions(kVideoResolution_ALL);
        // Fatal on failure, since at a lower resolution the cases below would be refused for a
        // reason other than the one they name.
        ASSERT_TRUE(mRendering->getOutputService()->setResolution(kVideoResolution_720p, true));
        struct Case {
            const char* what;
            Attributes changes;
            const char* errCode;
        };
        // In the first half a window 640 wide covers columns 0 to 639, so a right half at 639
        // shares one column with it. With structure 2 the halves are stacked, and a height of 720
        // already fills the yRes of 720. An x of 4294967295 plus 640 would come out as 639 in 32
        // bits, which is why the sums must be checked for wrapping.
        const Case cases[] = {
            {"pixel format", {{"pixelFormat", "ARGB32"}}, "ERR_BAD_CONFIG"},
            {"rows differ", {{"leftY", "1"}, {"rightY", "0"}}, "ERR_MISMATCH"},
            {"right half starts inside the left", {{"rightX", "639"}}, "ERR_OVERLAP"},
            {"top and bottom overlap", {{"rvu3DTVStructure", "2"}}, "ERR_OVERLAP"},
            {"top and bottom in different columns", {{"rvu3DTVStructure", "2"}, {"rightY", "720"}, {"rightX", "1"}},
             "ERR_MISMATCH"},
            {"left edge wraps", {{"leftX", "4294967295"}}, "ERR_BOUNDING"},
            {"window wraps", {{"x", "4294967295"}}, "ERR_BOUNDING"},
            {"halves from the resolution touch", {}, "ERR_SUCCESS"},
        };
        for (const Case& c : cases) {
            // Each case starts from a fresh copy, so no change leaks into the next. The accepted
            // case stands last because the checks after the loop need 3D to be on.
            Attributes attributes = sideBySide;
            for (const auto& change : c.changes)
                attributes[change.first] = change.second;
            EXPECT_EQ(c.errCode, errCode("ReconfigureDisplayBuffer3DTV", attributes)) << c.what;
        }
        EXPECT_TRUE(mRendering->getOutputService()->is3DTVEnabled());
        // The same request failed at the top of the test with no sink, so its success here comes
        // from the sink and the 3D window.
        EXPECT_EQ("ERR_SUCCESS", errCode("Set3DTVFlattenStructure", {{"flattenStructure", "1"}}));
        // Back to a flat window: 3D ends.
        EXPECT_EQ("ERR_SUCCESS", errCode("ReconfigureDisplayBuffer", {{"width", "640"},
                                                                       {"height", "360"},
                                                                       {"xRes", "1280"},
                                                                       {"yRes", "720"},
                                                                       {"pixelFormat", "ARGB-32"}}));
        EXPECT_FALSE(mRendering->getOutputService()->is3DTVEnabled());
    }
}

TEST_F(DisplayProviderTest, VideoWindowsMoveTheVideoServicesWindow)
{
    // The count is taken as a starting point, so updates made while the provider was set up do not
    // matter.
    const unsigned toldBefore = mLocalUI.videoWindowUpdates();
    EXPECT_EQ("ERR_SUCCESS", errCode("ConfigureWindowedVideoWindow", {{"srcX", "0"},
                                                                      {"srcY", "0"},
                                                                      {"srcWidth", "0"},
                                                                      {"srcHeight", "0"},
                                                                      {"x", "100"},
                                                                      {"y", "50"},
                                                                      {"width", "360"},
                                                                      {"height", "240"},
                                                                      {"bufId", kVideo}}));
    Rect window = videoWindow();
    EXPECT_EQ(100, window.x);
    EXPECT_EQ(50, window.y);
    EXPECT_EQ(360u, window.width);
    EXPECT_EQ(240u, window.height);
    EXPECT_EQ(toldBefore + 1, mLocalUI.videoWindowUpdates());

    // The server reads back what the video service holds.
    Tolvane::SmartPtr<Command> settings = run("GetVideoDisplaySettings", {{"bufId", kVideo}});
    EXPECT_EQ("ERR_SUCCESS", settings->getAttribute("errCode"));
    EXPECT_EQ("100", settings->getAttribute("x"));
    EXPECT_EQ("240", settings->getAttribute("height"));
    // The attribute is 1 when any origin has asked for blinding, not only the remote UI, so it is
    // compared with the whole set of requests.
    EXPECT_EQ(mRendering->getVideoService()->getBlindRequests() ? "1" : "0", settings->getAttribute("blind"));

    EXPECT_EQ("ERR_SUCCESS", errCode("ConfigureVideoWindow", {{"width", "180"},
                                                              {"height", "120"},
                                                              {"bufId", kVideo},
                                                              {"x", "8"},
                                                              {"y", "16"}}));
    window = videoWindow();
    EXPECT_EQ(8, window.x);
    EXPECT_EQ(16, window.y);
    EXPECT_EQ(180u, window.width);
    EXPECT_EQ(120u, window.height);

    // Cropped: a quarter of the picture from its middle, shown in the same
    // window. With no stream yet the picture is taken at the output's size.
    EXPECT_EQ("ERR_SUCCESS", errCode("ConfigureWindowedVideoWindow", {{"srcX", "180"},
                                                                      {"srcY", "120"},
                                                                      {"srcWidth", "360"},
                                                                      {"srcHeight", "240"},
                                                                      {"x", "8"},
                                                                      {"y", "16"},
                                                                      {"width", "180"},
                                                                      {"height", "120"},
                                                                      {"bufId", kVideo}}));
    // The surface is read from the simulator itself, so this checks the crop after the video
    // service has converted it and not the provider's own idea of it.
    const SurfaceWindows_cdi shown = sim().model<cdisim::SurfaceNode>("surface0")->windows();
    const uint32_t w = mOutputSize.width, h = mOutputSize.height;
    EXPECT_EQ(units(180, w), shown.source.x);
    EXPECT_EQ(units(120, h), shown.source.y);
    EXPECT_EQ(units(360, w), shown.source.width);
    EXPECT_EQ(units(240, h), shown.source.height);
    EXPECT_EQ(units(8, w), shown.destination.x);
    EXPECT_EQ(units(120, h), shown.destination.height);

    // Edges that would wrap past the drawing types leave the window alone.
    EXPECT_EQ("ERR_BOUNDING", errCode("ConfigureVideoWindow", {{"width", "2"},
                                                               {"height", "120"},
                                                               {"bufId", kVideo},
                                                               {"x", "4294967295"},
                                                               {"y", "16"}}));
    // Here it is the source edge: 2147483647 plus 1 is one more than a signed 32-bit number can
    // hold. The destination is harmless, so the source must be checked on its own.
    EXPECT_EQ("ERR_BOUNDING", errCode("ConfigureWindowedVideoWindow", {{"srcX", "2147483647"},
                                                                       {"srcY", "0"},
                                                                       {"srcWidth", "1"},
                                                                       {"srcHeight", "0"},
                                                                       {"x", "0"},
                                                                       {"y", "0"},
                                                                       {"width", "10"},
                                                                       {"height", "10"},
                                                                       {"bufId", kVideo}}));
    // Both refusals must come before anything is applied; the window is still the one from the
    // cropped request.
    EXPECT_EQ(8, videoWindow().x);
    EXPECT_EQ(180u, videoWindow().width);

    // Full screen again through the video plane's request.
    Tolvane::SmartPtr<Command> plane = run("GetVideoBuffer", {{"avtId", "1"}});
    EXPECT_EQ("2147483646", plane->getAttribute("bufId"));
    EXPECT_EQ("ERR_SUCCESS", plane->getAttribute("errCode"));
    EXPECT_TRUE(logged(2, "not adding video plane to zlist!"));
    window = videoWindow();
    EXPECT_EQ(0, window.x);
    EXPECT_EQ(mOutputSize.width, window.width);
    EXPECT_EQ(mOutputSize.height, window.height);
    // Two plain windows, the cropped one and the full screen make four; the two refused requests
    // must not tell the local UI anything.
    EXPECT_EQ(toldBefore + 4, mLocalUI.videoWindowUpdates());   // each window that took effect
}

TEST_F(DisplayProviderTest, WindowBoundsIdsColourAndCaptions)
{
    const std::string width = std::to_string(mOutputSize.width);
    const std::string below = std::to_string(mOutputSize.width - 1);
    // The requests vary only in x, width and format. The height stays at 100 and no y is given, so
    // a refusal can only concern the horizontal edge or the format.
    const auto reconfigure = [](const std::string& x, const std::string& w, const char* format) {
        return Attributes{{"width", w}, {"height", "100"}, {"xRes", "1280"}, {"yRes", "720"},
                          {"x", x},     {"pixelFormat", format}};
    };
    struct Case {
        const char* what;
        const char* name;
        Attributes attributes;
        const char* errCode;
    };
    // With an output W wide, x may be at most W - 1, while a right edge may equal W: 1 + (W - 1)
    // is accepted and 2 + (W - 1) is refused. 4294967295 + 2 would wrap to 1 and must be refused
    // too. The caption case depends on running before a control is set further down.
    const Case cases[] = {
        {"x at the width", "ConfigureDisplayBuffer", {{"x", width}, {"y", "0"}}, "ERR_BOUNDING"},
        {"x one less", "ConfigureDisplayBuffer", {{"x", below}, {"y", "0"}}, "ERR_SUCCESS"},
        {"right edge at the width", "ReconfigureDisplayBuffer", reconfigure("1", below, "CLUT-8"), "ERR_SUCCESS"},
        {"one more", "ReconfigureDisplayBuffer", reconfigure("2", below, "ARGB-32"), "ERR_BOUNDING"},
        {"sum that wraps", "ReconfigureDisplayBuffer", reconfigure("4294967295", "2", "ARGB-32"), "ERR_BOUNDING"},
        {"format name", "ReconfigureDisplayBuffer", reconfigure("0", "10", "ARGB32"), "ERR_BAD_CONFIG"},
        {"display id: fullscreen", "ConfigureVideoFullscreen", {{"bufId", kDisplay}}, "ERR_BAD_ID"},
        {"display id: window", "ConfigureVideoWindow",
         {{"width", "1"}, {"height", "1"}, {"bufId", kDisplay}, {"x", "0"}, {"y", "0"}}, "ERR_BAD_ID"},
        {"display id: blind", "BlindVideo", {{"blind", "1"}, {"bufId", kDisplay}}, "ERR_BAD_ID"},
        {"display id: release", "ReleaseVideoBuffer", {{"bufId", kDisplay}}, "ERR_BAD_ID"},
        {"display id: settings", "GetVideoDisplaySettings", {{"bufId", kDisplay}}, "ERR_BAD_ID"},
        {"no caption control yet", "AllowClosedCaptioning", {{"allow", "1"}}, "ERR_INTERNAL"},
        {"release the video plane", "ReleaseVideoBuffer", {{"bufId", kVideo}}, "ERR_SUCCESS"},
        {"missing y", "ConfigureDisplayBuffer", {{"x", "0"}}, "ERR_MISSING_PARAM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.errCode, errCode(c.name, c.attributes)) << c.what;
    // Each refused id is logged with the words its command has always used.
    EXPECT_TRUE(logged(2, "bufId is != video display (0x7FFFFFFE): 2147483647"));
    EXPECT_TRUE(logged(2, "Invalid buffer id 2147483647"));
    EXPECT_TRUE(logged(2, "bufId is != Video Display (0x7FFFFFFE): 2147483647"));

    // The text is read two digits at a time into Color's fields in order, so the final 80 becomes
    // 128.
    EXPECT_EQ("ERR_SUCCESS", errCode("SetBackgroundColor", {{"color", "FF000080"}}));
    EXPECT_EQ((Color{255, 0, 0, 128}), mRendering->getDisplayService()->getBackgroundColor());

    EXPECT_EQ("ERR_SUCCESS", errCode("BlindVideo", {{"blind", "1"}, {"bufId", kVideo}}));
    // Blinding is kept as one bit for each origin, so only the remote UI's bit is tested and
    // another origin's request cannot upset the check.
    EXPECT_TRUE(mRendering->getVideoService()->getBlindRequests() & kBlindOriginRUI);
    EXPECT_EQ("ERR_SUCCESS", errCode("BlindVideo", {{"blind", "0"}, {"bufId", kVideo}}));
    EXPECT_FALSE(mRendering->getVideoService()->getBlindRequests() & kBlindOriginRUI);

    Tolvane::SmartPtr<Command> output = run("GetOutputSettings", {});
    EXPECT_EQ(std::to_string(mOutputSize.width), output->getAttribute("xRes"));
    EXPECT_EQ("59.94", output->getAttribute("fps"));

    rui_test::RecordingCaptionControl captions;
    mProvider->setRvuCaptionControl(&captions);
    // A value of 2 is accepted but counts as off: of the two values tried, only 1 turns captions
    // on. The recorded calls also prove the order.
    EXPECT_EQ("ERR_SUCCESS", errCode("AllowClosedCaptioning", {{"allow", "2"}}));
    EXPECT_EQ("ERR_SUCCESS", errCode("AllowClosedCaptioning", {{"allow", "1"}}));
    EXPECT_EQ((std::vector<std::string>{"show 0", "show 1"}), captions.calls);
}
