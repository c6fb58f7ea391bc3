// The stress test over the stand-in server: the presets and their maps, the
// two stress pages, the configuration report, and runs that the operator
// stops (or that end by themselves) with what they started and read.

#include "MenuScreen.h"

#include "menus/gui_hdl_stress.h"

#include "library/osal_path.h"
#include "library/osal_time.h"
#include "library/usb.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace menu_test;
using selftest_test::sim;

namespace {

constexpr u32 kHasPip = 0x8C21;
constexpr u32 kCapVic = 0x3401;
constexpr u32 kCpuUsage = 0x820;
constexpr u32 kScreenColour = 0x2C31;
constexpr u32 kNoPip = 0x8C01;

AVMAP_ENTRY entry(const char* name, u32 tuningType, const char* resource, u32 videoType = 1)
{
    AVMAP_ENTRY e{};
    snprintf(e.name, sizeof e.name, "%s", name);
    e.tuningType = tuningType;
    e.sourceKind = AVMAP_SOURCE_RESOURCE;
    snprintf(e.resource, sizeof e.resource, "%s", resource);
    e.videoType = videoType;
    e.audioType = 1;
    e.videoPid = 0x100;
    e.audioPid = 0x101;
    e.pcrPid = 0x100;
    return e;
}

// Maps 0 and 2 hold files the run plays; map 1 holds two live presets.
const AVMAP_ENTRY kFile = entry("Bars", 0, "/tmp/bars.ts");
const AVMAP_ENTRY kFile2 = entry("Tone", 0, "/tmp/tone.ts", 0);
const AVMAP_ENTRY kLive = entry("News", 1, "tuner:1");
const AVMAP_ENTRY kLive2 = entry("Sport", 1, "tuner:2");
const AVMAP kFiles{"Lab files", 0, 2, {&kFile, &kFile2}};
const AVMAP kLiveMap{"Live", 0, 2, {&kLive, &kLive2}};
const AVMAP kEmpty{"Empty", 0, 0, {}};

const AVMAP* gMaps[3] = {nullptr, nullptr, nullptr};
const AVMAP* maps(u32 index)
{
    return index < 3 ? gMaps[index] : nullptr;
}

class StressConfig : public MenuScreen
{
protected:
    void SetUp() override
    {
        MenuScreen::SetUp();
        AVMAP_Init();
        STRESS_ResetProgram();
        setMaps(nullptr, nullptr, nullptr);
        STRESS_SetMapSource(maps);
    }

    void TearDown() override
    {
        STRESS_SetMapSource(nullptr);
        STRESS_ResetProgram();
        MenuScreen::TearDown();
    }

    static void setMaps(const AVMAP* a, const AVMAP* b, const AVMAP* c)
    {
        gMaps[0] = a;
        gMaps[1] = b;
        gMaps[2] = c;
    }

    void key(const char* id, u32 block)
    {
        MENU_Menu* menu = GUI_RT_Menu();
        const u32 i = MENU_FindEntry(menu, id);
        ASSERT_STREQ(id, menu->entries[i].id);
        GUI_RT_PerformEvent(&menu->entries[i], block, 0);
    }

    std::string report()
    {
        char text[STRESS_REPORT_MAX];
        STRESS_ReportText(STRESS_Current(), text, sizeof text);
        return text;
    }

    static std::string name()
    {
        char text[64];
        STRESS_Name(STRESS_Current(), text, sizeof text);
        return text;
    }
};

} // namespace

TEST_F(StressConfig, PresetsTakeTheirMapAndFailWithoutAFirstContent)
{
    setMaps(&kFiles, &kLiveMap, &kFiles);
    struct Case {
        u32 number;
        u32 answer;
        const AVMAP* map;
        const AVMAP_ENTRY* pipContent;
        u8 disableSdram;
        u8 mainPlaybackOff;
    };
    const Case cases[] = {
        {1, 0, nullptr, nullptr, 0, 0},
        {2, 0, &kFiles, &kFile, 0, 0},
        {3, 0, &kLiveMap, &kLive, 0, 0},   // a live preset keeps the memory test
        {4, 1, nullptr, nullptr, 0, 0},    // this box has no platform map
        {5, 0, &kFiles, nullptr, 1, 0},
        {6, 0, &kFiles, nullptr, 1, 0},
        {8, 1, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        STRESS_Config config;
        memset(&config, 0xAB, sizeof config);
        const STRESS_Config before = config;
        ASSERT_EQ(c.answer, STRESS_Configure(c.number, &config));
        if (c.answer != 0) {
            EXPECT_EQ(0, memcmp(&before, &config, sizeof config));   // left as it was
            continue;
        }
        EXPECT_EQ(c.number, config.number);
        EXPECT_EQ(c.map, config.main.map);
        EXPECT_EQ(c.map ? c.map->entries[0] : nullptr, config.main.content);
        EXPECT_EQ(c.pipContent, config.pip.content);
        EXPECT_EQ(c.map, config.pip.map);
        EXPECT_EQ(c.disableSdram, config.disableSdram);
        EXPECT_EQ(100u, config.refreshMs);
        EXPECT_EQ(3u, config.vic);
        EXPECT_EQ(1, config.disableCard);
        EXPECT_EQ(1, config.main.disableTuning);
        EXPECT_EQ(0, config.commandLine);
        if (c.number >= 5) {
            EXPECT_EQ(2u, config.pip.contentIndex);   // the map's count: no content
        }
    }

    // A file preset in map 1 also spares the memory.
    setMaps(nullptr, &kFiles, nullptr);
    STRESS_Config config;
    ASSERT_EQ(0u, STRESS_Configure(3, &config));
    EXPECT_EQ(1, config.disableSdram);
    // Automatic: map 0 is gone, map 1 is taken; with neither, nothing plays.
    ASSERT_EQ(0u, STRESS_Configure(0, &config));
    EXPECT_EQ(3u, config.number);
    setMaps(&kEmpty, nullptr, nullptr);
    ASSERT_EQ(0u, STRESS_Configure(0, &config));
    EXPECT_EQ(1u, config.number);
}

// The option -stress runs preset 0, marked as started from the command line.
TEST_F(StressConfig, TheCommandLineRunIsPresetZeroMarked)
{
    setMaps(nullptr, &kLiveMap, nullptr);
    STRESS_Config config;
    memset(&config, 0xAB, sizeof config);
    STRESS_CommandLine(&config);
    EXPECT_EQ(1, config.commandLine);
    EXPECT_EQ(3u, config.number);
    EXPECT_EQ(&kLiveMap, config.main.map);
    EXPECT_EQ(&kLive, config.main.content);
    EXPECT_EQ(0, config.reserved62[0]);   // the rest of the record as the preset left it
    // Without maps it still runs: no playback.
    setMaps(nullptr, nullptr, nullptr);
    STRESS_CommandLine(&config);
    EXPECT_EQ(1u, config.number);
    EXPECT_EQ(1, config.commandLine);
}

TEST_F(StressConfig, WithoutMapsZeroAndOneThePageOpensOnNoTunerPlayback)
{
    open("GUI_MNU_Stress.xml");
    EXPECT_TRUE(drew("No tuner/playback"));
    EXPECT_EQ(1u, STRESS_Current()->number);
    // Nothing to choose from: the content line is greyed.
    MENU_Menu* menu = GUI_RT_Menu();
    EXPECT_EQ(0, menu->entries[MENU_FindEntry(menu, "content")].selectable);
}

TEST_F(StressConfig, ASettingMakesItCustomUntilTheConfigurationKey)
{
    setMaps(&kFiles, nullptr, nullptr);
    open("GUI_MNU_Stress.xml");
    EXPECT_EQ("Lab files", name());
    selectAndRun("Settings");
    ASSERT_STREQ("GUI_MNU_StressSettings.xml", GUI_RT_Menu()->fileName);
    EXPECT_TRUE(drew("ENABLED"));
    clearCommands();
    key("sdram", MENU_ON_INCREASE);
    EXPECT_TRUE(drew("DISABLED"));
    EXPECT_EQ(1, STRESS_Current()->disableSdram);
    EXPECT_EQ("Custom", name());

    // Back on the stress page the change stays ...
    GUI_RT_Load("LAST", 1);
    ASSERT_STREQ("GUI_MNU_Stress.xml", GUI_RT_Menu()->fileName);
    EXPECT_EQ(1, STRESS_Current()->disableSdram);
    EXPECT_TRUE(drew("Custom"));
    // ... until a preset is chosen again: 7 up wraps to the empty preset.
    key("config", MENU_ON_INCREASE);
    EXPECT_EQ(1u, STRESS_Current()->number);
    key("config", MENU_ON_INCREASE);   // 2: map 0
    EXPECT_EQ(2u, STRESS_Current()->number);
    EXPECT_EQ(0, STRESS_Current()->disableSdram);
    key("config", MENU_ON_DECREASE);
    key("config", MENU_ON_DECREASE);   // 1, then 6 fails (no map 2) ... down to 2
    EXPECT_EQ(2u, STRESS_Current()->number);

    // Opening the page afresh starts over.
    STRESS_Current()->disableFlash = 1;
    open("GUI_MNU_Stress.xml");
    EXPECT_EQ(0, STRESS_Current()->disableFlash);
}

TEST_F(StressConfig, TheReportSaysWhatTheBoxWillDo)
{
    script(kHasPip, {{kNoPip}});
    setMaps(&kFiles, &kLiveMap, nullptr);
    STRESS_Config* config = STRESS_Current();
    ASSERT_EQ(0u, STRESS_Configure(2, config));
    STRESS_Finish(config);
    std::string text = report();
    EXPECT_EQ(0u, text.find("Stress test configuration:\n\tName:                       Lab files\n"));
    EXPECT_NE(std::string::npos, text.find("\tDisable playback Secondary: TRUE\n"));
    EXPECT_NE(std::string::npos, text.find("\tFilename MAIN:              /tmp/bars.ts\n"));
    EXPECT_EQ(std::string::npos, text.find("Content Secondary"));
    EXPECT_EQ(std::string::npos, text.find("\tVIC:"));

    ASSERT_EQ(0u, STRESS_Configure(3, config));
    config->changeVic = 1;
    config->vic = 4;
    STRESS_Finish(config);
    text = report();
    EXPECT_NE(std::string::npos, text.find("\tContent MAIN:               News\n"));
    EXPECT_EQ(std::string::npos, text.find("Filename MAIN"));
    EXPECT_NE(std::string::npos, text.find(std::string("\tVIC:                        ") + STRING_HDVIC(4) + "\n"));
    EXPECT_NE(std::string::npos, text.find("\tDisable CPU usage info:     FALSE\n"));
}

TEST_F(StressConfig, TheVicStepsOverMissingTimingsAndStopsAfterARound)
{
    open("GUI_MNU_Stress.xml");
    selectAndRun("Settings");
    // Only VICs 4 and 16.
    std::string flags(50, '0');
    flags[2 * 4 + 1] = '1';
    flags[2 * 16 + 1] = '1';
    script(kCapVic, {{0, flags}});
    key("vic", MENU_ON_INCREASE);
    EXPECT_EQ(4u, STRESS_Current()->vic);
    EXPECT_EQ(1, STRESS_Current()->changeVic);
    EXPECT_EQ(7u, STRESS_Current()->number);
    key("vic", MENU_ON_INCREASE);
    EXPECT_EQ(16u, STRESS_Current()->vic);
    key("vic", MENU_ON_INCREASE);   // round the end
    EXPECT_EQ(4u, STRESS_Current()->vic);
    key("vic", MENU_ON_DECREASE);
    EXPECT_EQ(16u, STRESS_Current()->vic);
    EXPECT_TRUE(drew(STRING_HDVIC(16)));

    // A box that reports no timing, or cannot say, keeps the one it has.
    script(kCapVic, {{0, std::string(50, '0')}, {0x3402}});
    key("vic", MENU_ON_INCREASE);
    EXPECT_EQ(16u, STRESS_Current()->vic);
    key("vic", MENU_ON_DECREASE);
    EXPECT_EQ(16u, STRESS_Current()->vic);
}

TEST_F(StressConfig, TheMainContentMayGiveWayToTheSecondary)
{
    setMaps(&kLiveMap, nullptr, nullptr);
    open("GUI_MNU_Stress.xml");
    STRESS_Config* c = STRESS_Current();
    ASSERT_EQ(2u, c->number);
    key("content", MENU_ON_INCREASE);
    EXPECT_EQ(&kLive2, c->main.content);
    EXPECT_EQ(&kLive2, c->pip.content);   // a live main is copied
    key("content", MENU_ON_INCREASE);     // the place without a main content
    EXPECT_EQ(nullptr, c->main.content);
    EXPECT_EQ(1, c->main.disablePlayback);
    EXPECT_EQ(1, c->main.disableVerify);
    EXPECT_EQ(&kLive2, c->pip.content);
    key("content", MENU_ON_INCREASE);
    EXPECT_EQ(&kLive, c->main.content);
    EXPECT_EQ(0, c->main.disablePlayback);
    key("content", MENU_ON_DECREASE);
    EXPECT_EQ(nullptr, c->main.content);

    // A file on the main decoder leaves the second one without content.
    setMaps(&kFiles, nullptr, nullptr);
    open("GUI_MNU_Stress.xml");
    key("content", MENU_ON_INCREASE);
    EXPECT_EQ(&kFile2, c->main.content);
    EXPECT_EQ(nullptr, c->pip.content);
    EXPECT_EQ(2u, c->pip.contentIndex);
    key("content", MENU_ON_INCREASE);   // no secondary: no empty place
    EXPECT_EQ(&kFile, c->main.content);
}

namespace {

constexpr u32 kPlayFile = STRESS_CMD_PLAY_FILE;

class StressRun : public StressConfig
{
protected:
    void SetUp() override
    {
        StressConfig::SetUp();
        sim().useStepClock(true);
    }

    void TearDown() override
    {
        stopTicking();
        sim().useStepClock(false);
        StressConfig::TearDown();
    }

    void startTicking(unsigned stepMs = 10)
    {
        mTicking = true;
        mTicker = std::thread([this, stepMs] {
            while (mTicking) {
                sim().advance(stepMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

    void stopTicking()
    {
        mTicking = false;
        if (mTicker.joinable())
            mTicker.join();
    }

    u32 outcome()
    {
        const MENU_HandlerRow* r = row("GUI_MNU_Stress.xml", "onRun");
        return r && r->executions >= 1 ? r->results[r->executions - 1] : 0xFFFF;
    }

    // Every reading off.
    static STRESS_Config* quiet()
    {
        STRESS_Config* c = STRESS_Current();
        c->disableMoca = c->disableFlash = c->disableSdram = c->disableCard = c->disableTemperature = 1;
        c->disableFan = c->disableAvs = c->disableWifi = c->disableCpu = 1;
        return c;
    }

    // From the error log, which is written whole under the table's lock:
    // a run's stop waits on this from a thread of its own while the run
    // records errors in the table.
    static bool logged(u32 command, u32 code)
    {
        char pair[32];
        snprintf(pair, sizeof pair, ",(%04X),(%04X) ", command, code);
        return selftest_test::readBoxFile(GUI_ERROR_LOG).find(pair) != std::string::npos;
    }

    std::string payloadOf(u32 id)
    {
        for (const Command& c : commands())
            if (c.id == id)
                return upper(c.payload);
        return "";
    }

    std::atomic<bool> mTicking{false};
    std::thread mTicker;
};

} // namespace

TEST_F(StressRun, WithEverythingOffItWaitsForTheStopPressAndAnswersZero)
{
    open("GUI_MNU_Stress.xml");
    ASSERT_EQ(1u, STRESS_Current()->number);
    quiet();
    clearCommands();
    // The clock stands still: only the stop press ends the wait.
    runUntil([this] { return countOf(kScreenColour) >= 1; });
    EXPECT_EQ(0u, outcome());
    for (u32 id : {kPlayFile, STRESS_CMD_SDRAM, STRESS_CMD_FLASH, STRESS_CMD_MOCA_LINK, kCpuUsage, 0x5C30u})
        EXPECT_EQ(0u, countOf(id)) << std::hex << id;
}

TEST_F(StressRun, ARefreshOf100MsGivesAbout200MsBetweenPasses)
{
    open("GUI_MNU_Stress.xml");
    quiet()->disableCpu = 0;
    std::mutex mutex;
    std::vector<u32> times;
    script(kCpuUsage, {{0, "14", 0, [&] {
                            std::lock_guard<std::mutex> lock(mutex);
                            times.push_back(OSAL_TIME_CurrentMs());
                        }}});
    startTicking(2);
    runUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size() >= 10;
    });
    stopTicking();
    EXPECT_EQ(0u, outcome());
    EXPECT_TRUE(drew("20%"));
    // Each pass asks twice: to start the measurement and to read it. The
    // stop press cuts the wait short, and the pass it starts ends at once.
    std::vector<u32> gaps;
    for (size_t i = 2; i + 3 < times.size(); i += 2)
        gaps.push_back(times[i] - times[i - 2]);
    ASSERT_GE(gaps.size(), 3u);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps.front(), 200u);
    EXPECT_LT(gaps[gaps.size() / 2], 300u);
}

TEST_F(StressRun, AVicAbove24AnswersOneWithoutStartingButStillWindsDown)
{
    setMaps(&kFiles, nullptr, nullptr);
    open("GUI_MNU_Stress.xml");
    STRESS_Config* c = STRESS_Current();
    c->changeVic = 1;
    c->vic = 25;
    clearCommands();
    selectAndRun("Run Test");
    EXPECT_EQ(1u, outcome());
    EXPECT_EQ(0u, countOf(kPlayFile));
    EXPECT_EQ(1u, countOf(0x5C30));   // the end step stops playback
    ASSERT_EQ(1u, countOf(STRESS_CMD_SET_VIC));
    EXPECT_EQ("03", payloadOf(STRESS_CMD_SET_VIC));
    EXPECT_TRUE(drew("Press INFO for error details"));
}

TEST_F(StressRun, ReadingsShowTheirValuesAndAFailureMarksTheRun)
{
    open("GUI_MNU_Stress.xml");
    STRESS_Config* c = quiet();
    c->disableTemperature = c->disableAvs = c->disableFlash = 0;
    sensors("0001000000010000");   // CASE (1) and CARD (5)
    script(STRESS_CMD_TEMPERATURE, {{0, "2A"}, {0, "FB"}, {0x7C05}});   // CARD, CASE, then errors
    script(STRESS_CMD_AVS, {{0, "00000482"}});
    script(STRESS_CMD_FLASH, {{180, "05"}});   // running, with its round
    startTicking();
    runUntil([this] { return drew("PASSED") && logged(STRESS_CMD_TEMPERATURE, 0x7C05); });
    stopTicking();
    EXPECT_EQ(0x7C05u, outcome());
    for (const char* shown : {"Temperature", "CARD", "CASE", "42C", "-5C", "7C05", "1154 mV", "Started", "FAIL"})
        EXPECT_TRUE(drew(shown)) << shown;
    // The flash test ran non-destructively from the first pass to the end.
    const std::string started = payloadOf(STRESS_CMD_FLASH);
    EXPECT_EQ("00000000000AFFFFFFFF", started);
    EXPECT_EQ(0u, countOf(0x5C30));   // nothing played, nothing to stop

    // Stopping on the first error: the run ends by itself with its code.
    c->stopOnError = 1;
    c->disableTemperature = 1;
    script(STRESS_CMD_AVS, {{0x0823}});
    clearCommands();
    startTicking();
    selectAndRun("Run Test");
    EXPECT_EQ(0x0823u, outcome());
    EXPECT_TRUE(drew("(0823)"));
    EXPECT_TRUE(logged(STRESS_CMD_AVS, 0x0823));
}

TEST_F(StressRun, ALinkDownInALaterRunIsAnErrorFromItsFirstReading)
{
    open("GUI_MNU_Stress.xml");
    quiet()->disableMoca = 0;
    script(STRESS_CMD_MOCA_LINK, {{0}});
    script(STRESS_CMD_DHCP_SERVER, {{0, "C0A80101"}});
    startTicking();
    runUntil([this] { return drew("192.168.1.1"); });
    EXPECT_EQ(0u, outcome());

    script(STRESS_CMD_MOCA_LINK, {{0x4C03}});
    script(STRESS_CMD_MOCA_START, {{0}});
    runUntil([this] { return logged(STRESS_CMD_MOCA_LINK, 0x4C03); });
    EXPECT_EQ(0x4C03u, outcome());
    EXPECT_TRUE(drew("(4C03)"));
}

TEST_F(StressRun, TheFirstRunOfTheProgramWaitsForTheLink)
{
    open("GUI_MNU_Stress.xml");
    quiet()->disableMoca = 0;
    script(STRESS_CMD_MOCA_LINK, {{0x4C03}});
    script(STRESS_CMD_MOCA_START, {{0}});
    startTicking();
    runUntil([this] { return drew("LINK DOWN"); });
    EXPECT_EQ(0u, outcome());
    EXPECT_FALSE(logged(STRESS_CMD_MOCA_LINK, 0x4C03));
}

namespace {

int spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace

TEST_F(StressRun, ACompressedStreamOnTheStickIsUnpackedOnceAndPlayed)
{
    const std::string stick = selftest_test::boxFile(OSAL_PATH_USB_MOUNT);
    selftest_test::writeBoxFile(USB_MOUNTED_MARKER, "");
    selftest_test::writeBoxFile(std::string(OSAL_PATH_USB_MOUNT) + "/bist_old.ts", "earlier copy");
    const std::string ts = stick + "/made.ts";
    ASSERT_EQ(0, spawn({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "1",
                        "-c:v", "mpeg2video", "-f", "mpegts", ts}));
    const std::string stream = fileText(ts);
    ASSERT_FALSE(stream.empty());
    // A name a shell would act on is only ever a name here.
    const std::string name = "clip$(touch pwned).btz";
    ASSERT_EQ(0, spawn({"sh", "-c", "gzip -c < \"$1\" > \"$2\"", "sh", ts, stick + "/" + name}));
    unlink(ts.c_str());

    const AVMAP_ENTRY clip = entry("Clip", 0, ("usb://" + name).c_str());
    const AVMAP map{"Stick", 0, 1, {&clip}};
    setMaps(&map, nullptr, nullptr);
    open("GUI_MNU_Stress.xml");
    quiet();
    clearCommands();
    runUntil([this] { return countOf(kPlayFile) >= 1; });
    EXPECT_EQ(0u, outcome());
    const std::string unpacked = stick + "/bist_" + name + ".ts";
    EXPECT_EQ(stream, fileText(unpacked));
    EXPECT_NE(std::string::npos, payloadOf(kPlayFile).find(hex("usb://bist_" + name + ".ts")));
    EXPECT_TRUE(drew("Uncompressing..."));
    struct stat st;
    EXPECT_NE(0, stat((stick + "/bist_old.ts").c_str(), &st));   // one copy at a time
    EXPECT_NE(0, stat("pwned", &st));
    EXPECT_NE(0, stat((stick + "/pwned").c_str(), &st));

    // The copy is played again as it is: the packed file is not read.
    selftest_test::writeBoxFile(std::string(OSAL_PATH_USB_MOUNT) + "/" + name, "not gzip");
    clearCommands();
    runUntil([this] { return countOf(kPlayFile) >= 1; });
    EXPECT_EQ(0u, outcome());
    EXPECT_FALSE(drew("Uncompressing..."));
    EXPECT_EQ(stream, fileText(unpacked));

    // A damaged file gives no copy and the run's answer 6.
    unlink(unpacked.c_str());
    clearCommands();
    runUntil([this] { return countOf(kPlayFile) >= 1; });
    EXPECT_EQ(6u, outcome());
    EXPECT_EQ(0u, countOf(kPlayFile));
    EXPECT_NE(0, stat(unpacked.c_str(), &st));
}
