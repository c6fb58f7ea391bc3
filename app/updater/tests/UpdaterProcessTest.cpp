// The updater as a process on a simulated box, in a network namespace of
// the test's own: the broker, the watchdog with its journal, a stand-in
// client application installed as "pavo", the test RVU server offering
// version 12.3 and the test media server holding the image. The update's
// times are divided (PAVO_UPDATER_TIME_DIVISOR) so that its minutes take
// seconds.

#include "BrokerHarness.h"
#include "BoxProcesses.h"
#include "FlashBox.h"
#include "PngFile.h"

#include "pavotest/BoxAssets.h"
#include "pavotest/Eventually.h"
#include "pavotest/Prerequisite.h"
#include "platform/SimulatedPlatformSettings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using broker_harness::Child;
using namespace boot_test;

namespace {

constexpr int kWaitMs = 60000;
constexpr char kUdn[] = "uuid:5c3e0f1a-0b7e-4d2c-9a61-7f0000007474";
constexpr char kPython[] = "/usr/bin/python3";
// brokerctl as the test runs it: on a loaded machine the broker may take
// longer than a user's second to take a connection.
const std::string kBrokerctl =
    std::string(BROKERCTL_PATH) + " --connect-wait " + std::to_string(kWaitMs / 1000);

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::function<bool(const std::string&)> has(const std::string& part)
{
    return [part](const std::string& line) { return contains(line, part); };
}

int countLines(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

// A command's standard output (and error), and whether it exited 0.
bool run(const std::string& command, std::string* out = nullptr)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[512];
    std::string text;
    while (fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (out)
        *out = text;
    return pclose(pipe) == 0;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    return readFile(path);
}

// Where each thread of the process is, as the kernel sees it (the kernel
// stack only to a privileged reader): a restart that does not come shows
// what holds it up.
std::string threadsOf(pid_t pid)
{
    std::string out;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::string name = broker_harness::readFile(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        out += task.path().filename().string() + " " + name + ", waiting in " +
               broker_harness::readFile(task.path() / "wchan") + "\n" + broker_harness::readFile(task.path() / "stack");
    }
    return out;
}

class UpdaterProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!broker_harness::enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
        if (system("ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo") != 0)
            PAVO_MISSING_PREREQUISITE("no multicast route on the loopback (iproute2)");
        if (system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0)
            PAVO_MISSING_PREREQUISITE("python3-gi for the RVU test server");
        mBox = mRoot.path();
        Tolvane::setBoxRoot(mBox);
        Tolvane::SimulatedPlatformSettings::reload();

        // A Q600 of Corrin's, booted from slot 0 with version 12.1, that
        // trusts the key this test makes.
        layOutFlash();
        bootedFrom(0);
        ASSERT_TRUE(pavo_test::installBoxAssets(mBox + "/opt/pavo/share"));
        std::filesystem::create_directories(mBox + "/etc/pavo/keys");
        std::filesystem::create_directories(mBox + "/served");
        std::filesystem::create_directories(mBox + "/media/storage");
        mPrivateKey = mBox + "/signing.der";
        ASSERT_TRUE(run(std::string(CIAIMAGE_PATH) + " genkey " + mPrivateKey + " " + mBox +
                        "/etc/pavo/keys/production.der"));
        std::filesystem::copy_file(mBox + "/etc/pavo/keys/production.der", mBox + "/etc/pavo/keys/development.der");
        placeImage(0, makeImage(12, 1, 1), true);
        putPartition("kz_boot_vars", blockBytes({1, 0, 0, 0, 0, 0}));

        mBroker.reset(new broker_harness::Broker(mBox));
        ASSERT_TRUE(mBroker->start());
        ASSERT_TRUE(mWatchdog.start({WATCHDOG_PATH}, mBox, mBox + "/watchdog.err", true));
        ASSERT_TRUE(mWatchdog.waitForLine("ready", kWaitMs));
    }

    void TearDown() override
    {
        if (HasFailure()) {
            mUpdater.waitFor([](const std::string&) { return false; }, nullptr, 1000);   // what it still has to say
            std::cerr << "the updater's standard error:\n" << broker_harness::readFile(mBox + "/updater.err");
            std::cerr << "the RVU server's log:\n" << rvuLog();
            std::cerr << "the stand-in's error output:\n" << broker_harness::readFile(mBox + "/standin.err");
            if (mWatchdog.running())
                std::cerr << "the watchdog's threads:\n" << threadsOf(mWatchdog.pid());
            std::cerr << "the watchdog's journal:\n" << journal();
            std::cerr << "the watchdog's error output:\n" << broker_harness::readFile(mBox + "/watchdog.err");
            std::cerr << "the restarted updater's output:\n" << broker_harness::readFile(mBox + "/restarted.log");
            const std::vector<std::string>& lines = mUpdater.lines();
            std::cerr << "the updater's last lines:\n";
            for (size_t i = lines.size() > 80 ? lines.size() - 80 : 0; i < lines.size(); ++i)
                std::cerr << lines[i] << "\n";
        }
        // Stopped with its output still read: an updater whose output went
        // would end on the broken pipe before it ends the client it started.
        if (mUpdater.running()) {
            ::kill(mUpdater.pid(), SIGTERM);
            pavo_test::eventually(
                [&] {
                    mUpdater.waitFor([](const std::string&) { return false; }, nullptr, 50);
                    return mUpdater.waitExit(0) != -1;
                },
                kWaitMs);
        }
        for (Child* child : {&mUpdater, &mStandIn, &mRvuServer, &mMediaServer, &mWatchdog})
            child->kill(SIGTERM);
        // What the box started by itself is no child of the test's: a client
        // left by an updater that ended on its own, an updater the watchdog
        // restarted. Orphans would run on under init for good.
        for (const char* name : {"pavo_updater", "pavo"})
            pavo_boot::BoxProcesses::kill(name);
        if (mBroker)
            mBroker->stop();
        // The stand-in's options are the test's own: a later test's client
        // starts without them.
        unsetenv("PAVO_STANDIN_OPTIONS");
        Tolvane::setBoxRoot("");
    }

    // A signed image of that version, built by the developers' tool; its
    // parts made from the seed.
    std::vector<uint8_t> makeImage(int major, int minor, uint8_t seed)
    {
        const std::string dir = mBox + "/build" + std::to_string(seed);
        std::filesystem::create_directories(dir);
        const Parts parts = validParts(seed);
        for (const auto& part : {std::make_pair("kernel", &parts.kernel), std::make_pair("rootfs", &parts.rootfs),
                                 std::make_pair("bss", &parts.bss)})
            std::ofstream(dir + "/" + part.first, std::ios::binary)
                .write(reinterpret_cast<const char*>(part.second->data()),
                       static_cast<std::streamsize>(part.second->size()));
        const std::string image = dir + "/image";
        EXPECT_TRUE(run(std::string(CIAIMAGE_PATH) + " build4 -o " + image + " --key " + mPrivateKey + " --kernel " +
                        dir + "/kernel --rootfs " + dir + "/rootfs --bss " + dir +
                        "/bss --make Corrin --model Q600 --major " + std::to_string(major) + " --minor " +
                        std::to_string(minor)));
        return fileBytes(image);
    }

    void serve(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(mBox + "/served/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    void startMediaServer()
    {
        mControl = mBox + "/media.fifo";
        ASSERT_EQ(0, mkfifo(mControl.c_str(), 0600));
        ASSERT_TRUE(mMediaServer.start({kPython, DLNA_TEST_SERVER, "--host", "127.0.0.1", "--root", mBox + "/served",
                                        "--log", mBox + "/requests.json", "--control", mControl},
                                       mBox, mBox + "/media.err", true));
        std::string ready;
        ASSERT_TRUE(mMediaServer.waitFor(has("\"event\": \"ready\""), &ready, kWaitMs));
        mMediaPort = std::atoi(ready.c_str() + ready.find("\"port\": ") + 8);
    }

    // The RVU server offering 12.3 at `path` of the media server; `name`
    // (its friendly name) also names its files in the box.
    void startRvuServer(const std::string& path, Child& server, const char* udn = kUdn, const std::string& name = "rvu")
    {
        const std::string image = "image={\"location\": \"http://{host}:" + std::to_string(mMediaPort) + "/" + path +
                                  "\", \"major\": 12, \"minor\": 3}";
        ASSERT_TRUE(server.start({kPython, RVU_TEST_SERVER, "-i", "lo", "-n", name, "-u", udn, "-s", image, "--control",
                                  mBox + "/" + name + ".fifo", "-l", mBox + "/" + name + ".log"},
                                 mBox, mBox + "/" + name + ".err", false));
        ASSERT_TRUE(pavo_test::eventually([&] { return contains(rvuLog(name), "\"event\": \"ready\""); }, kWaitMs));
    }
    void startRvuServer(const std::string& path) { startRvuServer(path, mRvuServer); }

    std::string rvuLog(const std::string& name = "rvu") { return broker_harness::readFile(mBox + "/" + name + ".log"); }
    std::string requests() { return broker_harness::readFile(mBox + "/requests.json"); }
    std::string journal() { return broker_harness::readFile(mBox + "/var/lib/watchdog/journal"); }

    void rvuCommand(const std::string& line)
    {
        std::ofstream(mBox + "/rvu.fifo") << line << "\n";
    }

    // The stand-in client application, where the box keeps "pavo".
    void startStandIn(const std::vector<std::string>& options)
    {
        const std::string pavo = mBox + "/opt/pavo/bin/pavo";
        std::error_code ignored;
        std::filesystem::create_directories(mBox + "/opt/pavo/bin");
        std::filesystem::remove(pavo, ignored);
        std::filesystem::create_symlink(PAVO_STANDIN_PATH, pavo);
        std::vector<std::string> argv = {pavo};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(mStandIn.start(argv, mBox, mBox + "/standin.err", true));
        ASSERT_TRUE(mStandIn.waitForLine("ready", kWaitMs));
    }

    // The stand-in where the box keeps "pavo", for the updater's supervisor
    // to start, with its own options (PAVO_STANDIN_OPTIONS).
    void installStandIn(const std::string& options)
    {
        const std::string pavo = mBox + "/opt/pavo/bin/pavo";
        std::error_code ignored;
        std::filesystem::create_directories(mBox + "/opt/pavo/bin");
        std::filesystem::remove(pavo, ignored);
        std::filesystem::create_symlink(PAVO_STANDIN_PATH, pavo);
        setenv("PAVO_STANDIN_OPTIONS", options.c_str(), 1);
    }

    // The stand-in hears the commands posted to it only once it has said
    // "ready" on the updater's output; a command posted earlier is lost.
    bool standInReady()
    {
        const std::vector<std::string>& seen = mUpdater.lines();
        return std::find(seen.begin(), seen.end(), "ready") != seen.end() || mUpdater.waitForLine("ready", kWaitMs);
    }

    struct Start {
        pid_t pid;
        std::string args;
    };
    // Every start of the stand-in: its process id and arguments.
    std::vector<Start> starts()
    {
        std::vector<Start> out;
        std::ifstream in(mBox + "/var/lib/pavo_standin/starts");
        for (std::string line; std::getline(in, line);) {
            const size_t space = line.find(' ');
            out.push_back({static_cast<pid_t>(std::atoi(line.c_str())),
                           space == std::string::npos ? "" : line.substr(space + 1)});
        }
        return out;
    }
    bool startsReach(size_t n)
    {
        return pavo_test::eventually([&] { return starts().size() >= n; }, kWaitMs);
    }
    int linesSoFar(const std::string& text)
    {
        mUpdater.waitFor([](const std::string&) { return false; }, nullptr, 200);
        return static_cast<int>(std::count(mUpdater.lines().begin(), mUpdater.lines().end(), text));
    }

    void startUpdater(unsigned divisor, const std::vector<std::string>& options = {"-l", "-e", "lo"})
    {
        setenv("PAVO_UPDATER_TIME_DIVISOR", std::to_string(divisor).c_str(), 1);
        std::vector<std::string> argv = {PAVO_UPDATER_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(mUpdater.start(argv, mBox, mBox + "/updater.err", true));
    }

    void selectServer(const std::string& udn)
    {
        ASSERT_TRUE(run(kBrokerctl + " set 'Selected Server' '" + udn + "'"));
    }

    std::string status(const std::string& name)
    {
        std::string out;
        run(kBrokerctl + " print '" + name + "'", &out);
        return out;
    }

    // Lets the media server send the next piece of a dripping answer; false
    // when it is not waiting for one.
    bool releasePiece()
    {
        const int fd = open(mControl.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool sent = write(fd, "go\n", 3) == 3;
        close(fd);
        return sent;
    }

    // The updater's exit status once it ended by itself, releasing every
    // piece the media server holds back meanwhile.
    int updaterExit()
    {
        int status = -1;
        pavo_test::eventually(
            [&] {
                releasePiece();
                status = mUpdater.waitExit(50);
                return status != -1;
            },
            kWaitMs);
        return status;
    }

    std::string updaterErrors() { return broker_harness::readFile(mBox + "/updater.err"); }

    // The download record: major, minor, count.
    std::vector<uint32_t> downloadRecord()
    {
        const std::vector<uint8_t> block = storedBlock();
        std::vector<uint32_t> fields;
        for (size_t at = 20; at < 32; at += 4)
            fields.push_back(uint32_t(block[at]) | uint32_t(block[at + 1]) << 8 | uint32_t(block[at + 2]) << 16 |
                             uint32_t(block[at + 3]) << 24);
        return fields;
    }

    broker_harness::TempRoot mRoot;
    std::string mBox;
    std::string mPrivateKey;
    std::string mControl;
    int mMediaPort = 0;
    std::unique_ptr<broker_harness::Broker> mBroker;
    Child mWatchdog;
    Child mStandIn;
    Child mMediaServer;
    Child mRvuServer;
    Child mUpdater;
};

// Where the white text lies in a picture of the progress screen, and
// whether everything else is the background.
struct TextBox {
    int white = 0, other = 0;
    uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
};

TextBox textBox(const PngImage& picture)
{
    TextBox box;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.at(x, y);
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
                ++box.white;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            } else if (!(p[0] == 18 && p[1] == 40 && p[2] == 131)) {
                ++box.other;   // the text's smoothed edges
            }
        }
    return box;
}

} // namespace

TEST_F(UpdaterProcessTest, AnAcceptedUpdateStopsTheClientFillsTheOtherSlotAndReboots)
{
    const std::vector<uint8_t> image = makeImage(12, 3, 7);
    serve("pavo_12.3.img", image);
    startMediaServer();
    // The answer comes a megabyte at a time, as the test lets it: the screen
    // and the LED are looked at while the download runs.
    startRvuServer("drip/1048576/pavo_12.3.img");
    startStandIn({"--answer", "accept", "--language", "Common.English"});
    // The download may not stall for 30 s / 2 while the test looks.
    startUpdater(2);
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));

    selectServer(kUdn);
    ASSERT_TRUE(mStandIn.waitForLine("offer IPC Update Avaliable Event", kWaitMs));
    ASSERT_TRUE(mUpdater.waitFor(has("Downloading image from [http://127.0.0.1:"), nullptr, kWaitMs));
    // Killed as the update began: by SIGKILL, by its process id.
    const int standIn = mStandIn.waitExit(kWaitMs);
    EXPECT_TRUE(WIFSIGNALED(standIn) && WTERMSIG(standIn) == SIGKILL) << standIn;

    const std::string cdictl = std::string(CDICTL_PATH) + " --root " + mBox + " --pid " +
                               std::to_string(mUpdater.pid()) + " ";
    const std::string picture = mBox + "/progress.png";
    std::string out;
    ASSERT_TRUE(run(cdictl + "blenderdump 1 " + picture, &out)) << out;
    PngImage png;
    std::string why;
    ASSERT_TRUE(readPng(picture, png, why)) << why;
    const TextBox text = textBox(png);
    ASSERT_GT(text.white, 200);
    EXPECT_LT(text.other, text.white * 3);
    // One line on the middle line, centred.
    EXPECT_LE(text.top, png.height / 2);
    EXPECT_GE(text.bottom + 30, png.height / 2);
    EXPECT_LT(text.bottom - text.top, png.height / 10);
    EXPECT_NEAR(static_cast<int>(text.left + text.right) / 2, static_cast<int>(png.width / 2), 8);
    EXPECT_TRUE(std::equal(png.at(0, 0), png.at(0, 0) + 3, std::vector<uint8_t>{18, 40, 131}.begin()));

    bool seenOn = false, seenOff = false;
    EXPECT_TRUE(pavo_test::eventually(
        [&] {
            std::string leds;
            run(cdictl + "leds", &leds);
            seenOn = seenOn || contains(leds, "18 on");
            seenOff = seenOff || contains(leds, "18 off");
            return seenOn && seenOff;
        },
        kWaitMs));

    const int status = updaterExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(contains(updaterErrors(), "UPDATE SUCCESSFUL!"));
    const std::string stops = journal();
    ASSERT_TRUE(contains(stops, " Stop\n") && contains(stops, " Reboot\n")) << stops;
    EXPECT_LT(stops.find(" Stop\n"), stops.find(" Reboot\n"));

    const Split split = splitOf(image);
    const std::vector<uint8_t> image1 = partition("image1");
    const std::vector<uint8_t> squashfs1 = partition("squashfs1");
    EXPECT_TRUE(sameBytes(image.data(), image1.data(), split.firstLength));
    EXPECT_TRUE(sameBytes(image.data() + split.rootfsOffset, squashfs1.data(), split.rootfsLength));
    int code = 0;
    const std::string said = checkBlockWithPython("booted=0 flash_cleared_word=0 booted_image_newer=0 "
                                                  "last_download_major=12 last_download_minor=3 last_download_count=1",
                                                  code);
    EXPECT_EQ(0, code) << said;
    // No file of the download is left where the box keeps temporary files.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(mBox + "/tmp", ignored))
        ADD_FAILURE() << "left behind: " << entry.path();
}

// An update the user declined is found again at the first image check of
// the standby the box goes to next, while that standby still sets up its
// devices: the set-up is held at its first LED until the update has either
// tried to open the devices for its screen or waits for the standby to let
// them go. The progress screen is drawn before the image is asked for, and
// the update goes on to its end. (An earlier standby, with nothing offered
// yet, opens the updater's devices, so that the test can hold them.)
TEST_F(UpdaterProcessTest, AnUpdateFoundAtAStandbysFirstCheckShowsItsScreenBeforeTheDownload)
{
    const std::vector<uint8_t> image = makeImage(12, 3, 7);
    serve("pavo_12.3.img", image);
    startMediaServer();
    startRvuServer("drip/1048576/pavo_12.3.img");
    rvuCommand("set image {\"available\": false}");
    rvuCommand("ping");
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(rvuLog(), "\"line\": \"ping\""); }, kWaitMs));
    installStandIn("--answer decline");
    // The download may not stall for 30 s / 2 while the test looks.
    startUpdater(2);
    ASSERT_TRUE(startsReach(1));
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    ASSERT_TRUE(standInReady());
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'low-power'"));
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'exit 0'"));
    // Its check has run, whether it knew the server by then or not.
    ASSERT_TRUE(mUpdater.waitFor(
        [](const std::string& line) {
            return contains(line, "No update necessary") || contains(line, "No servers found during autonomous");
        },
        nullptr, kWaitMs));
    const std::string cdictl = std::string(CDICTL_PATH) + " --root " + mBox + " --pid " +
                               std::to_string(mUpdater.pid()) + " ";
    std::string out;
    ASSERT_TRUE(pavo_test::eventually([&] { return run(cdictl + "leds", &out) && contains(out, "18 off"); },
                                      kWaitMs))
        << out;
    ASSERT_TRUE(run(cdictl + "key userinputremote0 0xE000 press", &out)) << out;
    ASSERT_TRUE(startsReach(2));
    ASSERT_TRUE(mUpdater.waitFor(has("Leaving low power - starting Pavo app"), nullptr, kWaitMs));
    ASSERT_TRUE(mUpdater.waitFor([](const std::string& line) { return line == "ready"; }, nullptr, kWaitMs));

    // Offered to the client, which declines.
    rvuCommand("set image {\"available\": null}");
    selectServer(kUdn);
    ASSERT_TRUE(mUpdater.waitFor(has("Retrying update in [3600] seconds"), nullptr, kWaitMs));

    // The next LED the updater sets is the standby's first, after its devices are open.
    ASSERT_TRUE(run(cdictl + "delay fpindicator ioctl FP_INDICATOR_CONTROL 3600000 1", &out)) << out;
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'low-power'"));
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'exit 0'"));
    ASSERT_TRUE(mUpdater.waitFor(has("In autonomous mode - performing update"), nullptr, kWaitMs));
    const std::string asked = "/drip/1048576/pavo_12.3.img";
    // Held until the update has tried to open the devices for its screen, or
    // waits for the standby to let them go, or (found before the standby
    // opened anything) has asked for the image.
    std::string reached;
    ASSERT_TRUE(pavo_test::eventually(
        [&] {
            mUpdater.waitFor([](const std::string&) { return false; }, nullptr, 50);
            for (const std::string& line : mUpdater.lines())
                if (contains(line, "init refused") || contains(line, "waits for the standby to let the devices go"))
                    reached = line;
            return !reached.empty() || contains(requests(), asked);
        },
        kWaitMs));
    ASSERT_TRUE(run(cdictl + "clearfaults", &out)) << out;
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(requests(), asked); }, kWaitMs));

    // Nothing draws while the download runs: what shows is what was drawn
    // before the image was asked for.
    const std::string picture = mBox + "/progress.png";
    ASSERT_TRUE(run(cdictl + "blenderdump 1 " + picture, &out)) << out;
    PngImage png;
    std::string why;
    ASSERT_TRUE(readPng(picture, png, why)) << why;
    EXPECT_GT(textBox(png).white, 200) << reached;
    EXPECT_TRUE(std::equal(png.at(0, 0), png.at(0, 0) + 3, std::vector<uint8_t>{18, 40, 131}.begin()));

    const int status = updaterExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(contains(updaterErrors(), "UPDATE SUCCESSFUL!"));
    EXPECT_EQ(2u, starts().size());   // the client stayed down
}

// A root file system that is not the one the server signed: the update
// fails and reboots, the slots stay as they were and the attempt is
// counted; the second failure makes the box skip that version.
TEST_F(UpdaterProcessTest, AFlippedRootFileSystemByteFailsAndTheSecondFailureSkipsTheVersion)
{
    std::vector<uint8_t> image = makeImage(12, 3, 7);
    const Split split = splitOf(image);
    image[split.rootfsOffset + 1000] ^= 0x01;
    serve("pavo_12.3.img", image);
    startMediaServer();
    startRvuServer("pavo_12.3.img");
    const std::vector<uint8_t> image1 = partition("image1");
    const std::vector<uint8_t> squashfs1 = partition("squashfs1");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        startStandIn({"--answer", "accept"});
        startUpdater(10);
        // The second updater learns the selection from the broker at once.
        if (attempt == 1) {
            ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
            selectServer(kUdn);
        }
        const int status = updaterExit();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_EQ(attempt, countLines(updaterErrors(), "UPDATE FAILED\n"));
        EXPECT_EQ(attempt, countLines(journal(), " Reboot\n"));
        EXPECT_TRUE(image1 == partition("image1"));
        EXPECT_TRUE(squashfs1 == partition("squashfs1"));
        EXPECT_EQ((std::vector<uint32_t>{12, 3, static_cast<uint32_t>(attempt)}), downloadRecord());
        mStandIn.kill(SIGKILL);
    }

    startStandIn({"--answer", "accept"});
    startUpdater(10);
    ASSERT_TRUE(mUpdater.waitFor(has("Skipping the Download of version 12.3, that version has failed twice"), nullptr,
                                 kWaitMs));
    EXPECT_TRUE(pavo_test::eventually([&] { return contains(status("Software Download Ignored"), "=Yes"); }));
    EXPECT_EQ(2, countLines(requests(), "\"request\": \"GET /pavo_12.3.img"));
    // Neither asked nor stopped.
    EXPECT_FALSE(mStandIn.waitFor(has("offer"), nullptr, 2000));
    EXPECT_EQ(-1, mStandIn.waitExit(0));
}

// After a decline nothing is fetched until the retry, and the server's new
// image events do not ask it anything meanwhile.
TEST_F(UpdaterProcessTest, AfterADeclineNewImageEventsRunNoCheckWithinTheRetryPeriod)
{
    serve("pavo_12.3.img", makeImage(12, 3, 7));
    startMediaServer();
    startRvuServer("pavo_12.3.img");
    startStandIn({"--answer", "decline"});
    startUpdater(10);
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    selectServer(kUdn);
    ASSERT_TRUE(mStandIn.waitForLine("offer IPC Update Avaliable Event", kWaitMs));
    ASSERT_TRUE(mUpdater.waitFor(has("Retrying update in [3600] seconds"), nullptr, kWaitMs));
    const int checks = countLines(rvuLog(), "\"action\": \"CheckImage\"");
    EXPECT_EQ(1, checks);

    rvuCommand("event NewImageID 12.4");
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(rvuLog(), "\"variable\": \"NewImageID\", \"value\": \"12.4\""); }, kWaitMs));
    ASSERT_TRUE(mUpdater.waitFor(has("NewImageID received from server - invoke CheckImage"), nullptr, kWaitMs));
    // Whatever the event would have started has had its time.
    rvuCommand("ping");
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(rvuLog(), "\"line\": \"ping\""); }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(checks, countLines(rvuLog(), "\"action\": \"CheckImage\""));
    EXPECT_EQ("", requests());
    EXPECT_EQ(-1, mStandIn.waitExit(0));
    EXPECT_FALSE(contains(journal(), "Stop"));
    // The updater selects the server for its image service only: it has no
    // media renderer and none is missed.
    for (const std::string& line : mUpdater.lines())
        EXPECT_FALSE(contains(line, "MediaRenderer is NULL")) << line;
}

// A server chosen in place of another is followed alone: the subscription
// to the first one's image events ends, or its events would go on coming to
// a control the updater may already have let go.
TEST_F(UpdaterProcessTest, SelectingAnotherServerEndsTheSubscriptionToTheFirst)
{
    constexpr char kOtherUdn[] = "uuid:5c3e0f1a-0b7e-4d2c-9a61-7f0000007575";
    startMediaServer();
    startRvuServer("pavo_12.3.img");
    Child other;
    startRvuServer("pavo_12.3.img", other, kOtherUdn, "attic");
    startStandIn({"--answer", "decline"});
    startUpdater(10);
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    const auto subscribed = [&](const std::string& log) { return contains(log, "\"method\": \"SUBSCRIBE\""); };
    selectServer(kUdn);
    ASSERT_TRUE(pavo_test::eventually([&] { return subscribed(rvuLog()); }, kWaitMs));
    selectServer(kOtherUdn);
    ASSERT_TRUE(pavo_test::eventually([&] { return subscribed(rvuLog("attic")); }, kWaitMs));
    EXPECT_TRUE(pavo_test::eventually([&] { return contains(rvuLog(), "\"method\": \"UNSUBSCRIBE\""); }, kWaitMs))
        << rvuLog();
    EXPECT_FALSE(contains(rvuLog("attic"), "\"method\": \"UNSUBSCRIBE\""));
    other.kill(SIGTERM);
}

// The local-file update for developers: the progress once from 0 to 100,
// and a badly signed file refused with the flash as it was. It needs no
// broker and waits for none: here none runs.
TEST_F(UpdaterProcessTest, FlashLocalPrintsItsProgressOnceAndRefusesABadlySignedImage)
{
    mBroker->stop();
    mBroker.reset();
    // Nor the application's assets: a developer's box folder may lack them.
    std::filesystem::remove_all(mBox + "/opt/pavo/share");
    const std::vector<uint8_t> good = makeImage(12, 3, 7);
    const std::string goodPath = mBox + "/good.img";
    std::ofstream(goodPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    // Signed with a key the box does not trust.
    const std::string strangerKey = mBox + "/stranger.der";
    ASSERT_TRUE(run(std::string(CIAIMAGE_PATH) + " genkey " + strangerKey + " " + mBox + "/stranger.pub.der"));
    const std::string badPath = mBox + "/bad.img";
    ASSERT_TRUE(run(std::string(CIAIMAGE_PATH) + " sign " + goodPath + " " + strangerKey + " -o " + badPath));

    const std::vector<uint8_t> image1 = partition("image1");
    const std::vector<uint8_t> squashfs1 = partition("squashfs1");
    startUpdater(1, {"--flash-local", badPath});
    int status = mUpdater.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(3, WEXITSTATUS(status));
    EXPECT_TRUE(image1 == partition("image1"));
    EXPECT_TRUE(squashfs1 == partition("squashfs1"));

    startUpdater(1, {"--flash-local", goodPath});
    mUpdater.waitFor([](const std::string&) { return false; }, nullptr, kWaitMs);   // to its end
    status = mUpdater.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::vector<int> steps;
    for (const std::string& line : mUpdater.lines()) {
        int percent = -1;
        if (sscanf(line.c_str(), "%d%% complete", &percent) == 1 && contains(line, "% complete"))
            steps.push_back(percent);
    }
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(0, steps.front());
    EXPECT_EQ(100, steps.back());
    EXPECT_TRUE(std::adjacent_find(steps.begin(), steps.end(), [](int a, int b) { return a >= b; }) == steps.end());
    const Split split = splitOf(good);
    EXPECT_TRUE(sameBytes(good.data(), partition("image1").data(), split.firstLength));
    EXPECT_TRUE(sameBytes(good.data() + split.rootfsOffset, partition("squashfs1").data(), split.rootfsLength));
    const std::string said = broker_harness::readFile(mBox + "/updater.err");
    EXPECT_FALSE(contains(said, "brokerd") || contains(said, "Brokerd")) << said;
    // A local update shows nothing: it does not go looking for texts.
    EXPECT_FALSE(contains(said, "Failed to find asset")) << said;
    EXPECT_FALSE(contains(said, "No texts")) << said;
}

// The self test's spellings: -i writes like --flash-local, the header dumps
// come as tag lines with the header's length and a closing result line, and
// --set_booted_flag stores the flag that the write cleared.
TEST_F(UpdaterProcessTest, SelfTestOptionsWriteDumpAndSetTheBootedFlag)
{
    const std::vector<uint8_t> image = makeImage(12, 5, 9);
    const std::string path = mBox + "/new image.img";   // one argument, blank and all
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    const auto runToEnd = [&](const std::vector<std::string>& options) {
        startUpdater(1, options);
        mUpdater.waitFor([](const std::string&) { return false; }, nullptr, kWaitMs);   // to its end
        const int status = mUpdater.waitExit(kWaitMs);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto has = [&](const std::string& line) {
        const std::vector<std::string>& lines = mUpdater.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    ASSERT_EQ(0, runToEnd({"-i", path}));
    EXPECT_TRUE(has("100% complete"));
    int code = -1;
    std::string said = checkBlockWithPython("booted=0", code);
    EXPECT_EQ(0, code) << said;

    EXPECT_EQ(0, runToEnd({"--dump_writable_header"}));
    for (const char* line : {"image_num:1", "header_version:4", "header_length:412", "hw_make:Corrin",
                             "sw_minor_version:5", "result=0"})
        EXPECT_TRUE(has(line)) << line;
    EXPECT_EQ("result=0", mUpdater.lines().back());
    EXPECT_EQ(0, runToEnd({"--dump_booted_header"}));
    EXPECT_TRUE(has("image_num:0"));
    EXPECT_TRUE(has("sw_minor_version:1"));

    EXPECT_EQ(0, runToEnd({"--set_booted_flag"}));
    said = checkBlockWithPython("booted=1", code);
    EXPECT_EQ(0, code) << said;
}

// The supervisor starts the client with the updater's -l and -e, leaves a
// client that answers running, answers the watchdog's pings and its stop
// notice, and ends soon after SIGTERM.
TEST_F(UpdaterProcessTest, TheSupervisorStartsTheClientKeepsAHealthyOneAndAnswersTheWatchdog)
{
    installStandIn("");
    // A ping each 12 s once the client runs. The times that bound the
    // client's answers shrink with the pings: divided by 5 they still give a
    // client starting on a loaded machine 8 s to say it is alive, and 4 s to
    // answer a ping.
    startUpdater(5);
    ASSERT_TRUE(startsReach(1));
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    // A watchdog that pings often, once the updater listens; each ping
    // waits for its answer until the next.
    mWatchdog.kill(SIGTERM);
    ASSERT_TRUE(mWatchdog.start({WATCHDOG_PATH, "--ping-ms", "2000"}, mBox, mBox + "/watchdog.err", true));
    ASSERT_TRUE(mWatchdog.waitForLine("ready", kWaitMs));
    EXPECT_EQ("-l -e lo", starts()[0].args);
    for (int ping = 0; ping < 2; ++ping)
        ASSERT_TRUE(mUpdater.waitForLine("ping", kWaitMs));
    EXPECT_EQ(1u, starts().size());

    // An answer, whoever asks.
    Child waiter;
    ASSERT_TRUE(waiter.start({BROKERCTL_PATH, "--connect-wait", std::to_string(kWaitMs / 1000), "wait",
                              "IPC Updater Alive Event", std::to_string(kWaitMs / 1000)},
                             mBox, mBox + "/wait.err", true));
    ASSERT_TRUE(waiter.waitForLine("ready", kWaitMs)) << waiter.log();
    ASSERT_TRUE(run(kBrokerctl + " post 'IPC Ping Updater Event'"));
    EXPECT_EQ(0, waiter.waitExit(kWaitMs));
    EXPECT_FALSE(contains(journal(), "Missed"));

    // The answer to the stop notice, heard at the broker: the watchdog
    // itself waits only a second for it.
    Child stopAnswer;
    ASSERT_TRUE(stopAnswer.start({BROKERCTL_PATH, "--connect-wait", std::to_string(kWaitMs / 1000), "wait",
                                  "IPC Watchdog Stopping Response Event", std::to_string(kWaitMs / 1000)},
                                 mBox, mBox + "/wait.err", true));
    ASSERT_TRUE(stopAnswer.waitForLine("ready", kWaitMs)) << stopAnswer.log();
    mWatchdog.kill(SIGTERM);
    EXPECT_EQ(0, stopAnswer.waitExit(kWaitMs));
    ::kill(mUpdater.pid(), SIGTERM);
    const int status = mUpdater.waitExit(kWaitMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The stop notice is in, so it was not waited for.
    EXPECT_EQ(0, linesSoFar("Signal Raise timeout from IPC_WATCHDOG_STOPPING"));
    EXPECT_TRUE(pavo_test::eventually([&] { return ::kill(starts()[0].pid, 0) != 0; }, kWaitMs));
}

// A bad -e name in the boot script costs only the name: the updater goes on
// with its default interfaces and starts the client without it.
TEST_F(UpdaterProcessTest, ABadInterfaceNameIsDroppedAndTheClientStillStarts)
{
    // The box's own times: a client slow to start on a loaded machine is
    // not taken for a hung one.
    installStandIn("");
    startUpdater(1, {"-l", "-e", "lo; reboot"});
    ASSERT_TRUE(startsReach(1));
    EXPECT_EQ("-l", starts()[0].args);
    EXPECT_TRUE(contains(broker_harness::readFile(mBox + "/updater.err"), "Invalid network interface name"));
}

// A client hung from its start is pinged eleven times, killed and started
// again with a new process id and the same arguments; the third hang in a
// row has the watchdog reboot the box, and the updater ends after its pause.
// The starts are counted as the supervisor makes them: with its times
// divided, a stand-in slow to start on a loaded machine may be killed before
// it could note its own start.
TEST_F(UpdaterProcessTest, AHungClientIsRestartedAndThreeHangsInARowReboot)
{
    installStandIn("--hang");
    startUpdater(20);
    EXPECT_TRUE(pavo_test::eventually([&] { return contains(journal(), "Reboot"); }, kWaitMs));
    const int status = mUpdater.waitExit(kWaitMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    mUpdater.waitFor([](const std::string&) { return false; }, nullptr, 1000);   // to the end of its output
    const std::vector<std::string>& lines = mUpdater.lines();
    const auto clientStart = [](const std::string& line) {
        return contains(line, "Starting [") && contains(line, "/bin/pavo -l -e lo]");
    };
    EXPECT_EQ(3, std::count_if(lines.begin(), lines.end(), clientStart));
    std::vector<pid_t> killed;
    const std::string kill = "signal 9 to pavo (process ";
    for (const std::string& line : lines) {
        const size_t at = line.find(kill);
        if (at != std::string::npos && contains(line, ") sent"))
            killed.push_back(std::atoi(line.c_str() + at + kill.size()));
    }
    ASSERT_EQ(2u, killed.size());
    EXPECT_NE(killed[0], killed[1]);
    for (pid_t pid : killed)
        EXPECT_TRUE(pavo_test::eventually([&] { return ::kill(pid, 0) != 0; }, kWaitMs)) << pid;
    // The stand-ins that got as far as noting their start had the arguments.
    EXPECT_LE(starts().size(), 3u);
    for (const Start& start : starts())
        EXPECT_EQ("-l -e lo", start.args);
    // Eleven for each hang, as the supervisor counts them; a stand-in that
    // subscribes late on a loaded machine hears only the last of a series.
    EXPECT_EQ(33, std::count_if(lines.begin(), lines.end(), has("Failed to get alive from pavo, retry count = ")));
    EXPECT_LE(linesSoFar("ping unanswered"), 33);
    // The box would reboot now; here the last client is left to the test.
    for (pid_t pid : pavo_boot::BoxProcesses::find("pavo"))
        ::kill(pid, SIGKILL);
}

// A reboot the watchdog can carry out restarts the box: the updater and the
// client are killed, the bootloader runs, and the new updater starts the
// client again.
TEST_F(UpdaterProcessTest, TheWatchdogRestartsTheBoxOnAReboot)
{
    // The box's own times: nothing here waits for them, and a client slow to
    // start on a loaded machine is not taken for a hung one.
    installStandIn("");
    setenv("PAVO_UPDATER_TIME_DIVISOR", "1", 1);
    mWatchdog.kill(SIGTERM);
    ASSERT_TRUE(mWatchdog.start({WATCHDOG_PATH, "--updater-log", mBox + "/restarted.log", "--restart", BOOTSIM_PATH,
                                 PAVO_UPDATER_PATH, "-e", "lo"},
                                mBox, mBox + "/watchdog.err", true));
    ASSERT_TRUE(mWatchdog.waitForLine("ready", kWaitMs));
    startUpdater(1);
    ASSERT_TRUE(startsReach(1));
    ASSERT_TRUE(run(kBrokerctl + " post 'IPC Watchdog Reboot Event'"));

    const int killed = mUpdater.waitExit(kWaitMs);
    EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
    ASSERT_TRUE(startsReach(2));
    EXPECT_EQ("-e", starts()[1].args.substr(0, 2));   // the restarted updater's command line
    EXPECT_TRUE(pavo_test::eventually([&] { return ::kill(starts()[0].pid, 0) != 0; }, kWaitMs));
    // The watchdog notes the restart once the updater is on its way, which
    // may be after that updater already started the client.
    const auto restarted = [&] {
        const std::string said = journal();
        return contains(said, "Reboot\n") && contains(said, "Restart: bootsim 0\n") &&
               contains(said, "Restart: updater started ");
    };
    EXPECT_TRUE(pavo_test::eventually(restarted, kWaitMs)) << journal();

    // The restarted box is no child of the test's: its processes go by id.
    mWatchdog.kill(SIGTERM);
    for (const char* name : {"pavo_updater", "pavo"})
        for (pid_t pid : pavo_boot::BoxProcesses::find(name))
            ::kill(pid, SIGKILL);
}


// The client asks for low power and ends: the updater holds the box in
// standby with the LEDs off and the remote filtered on the receiver code the
// client recorded, and a wake key brings the client back.
TEST_F(UpdaterProcessTest, LowPowerStandbyFiltersTheRemoteAndAWakeKeyRestartsTheClient)
{
    // The box's own times: a client slow to start is not taken for a hung
    // one.
    installStandIn("");
    startUpdater(1);
    ASSERT_TRUE(startsReach(1));
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    ASSERT_TRUE(standInReady());
    ASSERT_TRUE(run(kBrokerctl + " set 'RCS.IRRFSetup.Option' 'IR'"));
    ASSERT_TRUE(run(kBrokerctl + " set 'RCS.MultiBox.ReceiverCode' '0x1C'"));
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'low-power'"));
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'exit 0'"));
    // Low power begins once the client has ended.
    ASSERT_TRUE(mUpdater.waitFor(has("Going into low power"), nullptr, kWaitMs));
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(status("In Standby"), "True"); }, kWaitMs));

    std::string standbyFile;
    ASSERT_TRUE(pavo_test::eventually(
        [&] {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(mBox, ignored))
                if (entry.path().filename() == "standby" && entry.is_regular_file())
                    standbyFile = entry.path().string();
            return !standbyFile.empty();
        },
        kWaitMs));
    const std::string recorded = broker_harness::readFile(standbyFile);
    EXPECT_TRUE(contains(recorded, "remoteTypeKey=IR")) << recorded;
    EXPECT_TRUE(contains(recorded, "receiverCodeKey=0x1C")) << recorded;

    const std::string cdictl = std::string(CDICTL_PATH) + " --root " + mBox + " --pid " +
                               std::to_string(mUpdater.pid()) + " ";
    std::string leds;
    EXPECT_TRUE(pavo_test::eventually(
        [&] {
            run(cdictl + "leds", &leds);
            return contains(leds, "18 off") && contains(leds, "22 off") && contains(leds, "23 off");
        },
        kWaitMs))
        << leds;
    std::string out;
    EXPECT_FALSE(run(cdictl + "key userinputremote0 0xE103 press 0x0C", &out)) << out;   // another box's remote
    EXPECT_TRUE(run(cdictl + "key userinputremote0 0xE103 press 0x1C", &out)) << out;   // no wake key
    EXPECT_EQ(1u, starts().size());

    ASSERT_TRUE(run(cdictl + "key userinputremote0 0xE000 press 0x1C", &out)) << out;
    ASSERT_TRUE(startsReach(2));
    EXPECT_TRUE(pavo_test::eventually([&] { return contains(status("In Standby"), "False"); }, kWaitMs));
    EXPECT_TRUE(pavo_test::eventually([&] { return access(standbyFile.c_str(), F_OK) != 0; }, kWaitMs));
}

// Power pressed on the way down, when no process of the box reads the
// remote: the client has asked for low power and stopped taking keys, and
// the updater's wake-key listener does not stand yet. The box holds the
// key, and the standby it belongs to ends with the client started again,
// once. The first standby after a start (the updater has never opened the
// standby devices) and a later one alike. The held key is taken as soon as
// the period has begun: the wake is timed from the period's first line to
// its last, as the test reads them, so the test's own commands and the
// client's end are not counted, and a test that reads the first line late
// only shortens the time.
TEST_F(UpdaterProcessTest, PowerPressedWhileNothingReadsTheRemoteWakesTheBoxOnceItIsDown)
{
    // Well above what opening the standby devices takes on a loaded
    // machine, and well below a pause the period would make for the client
    // to let its devices go (5 s).
    constexpr long kWakeBoundMs = 2500;
    installStandIn("");
    startUpdater(1);
    ASSERT_TRUE(startsReach(1));
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    ASSERT_TRUE(standInReady());
    const std::string cdictl = std::string(CDICTL_PATH) + " --root " + mBox + " ";
    for (size_t standby = 1; standby <= 2; ++standby) {
        SCOPED_TRACE(standby);
        ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'low-power'"));
        std::string out;
        ASSERT_TRUE(run(cdictl + "key userinputremote0 0xE000 press", &out)) << out;
        ASSERT_TRUE(run(cdictl + "key userinputremote0 0xE000 release", &out)) << out;
        ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'exit 0'"));

        ASSERT_TRUE(mUpdater.waitFor(has("Going into low power - closing Pavo app"), nullptr, kWaitMs));
        const auto down = std::chrono::steady_clock::now();
        ASSERT_TRUE(mUpdater.waitFor(has("Leaving low power - starting Pavo app"), nullptr, kWaitMs));
        const long wakeMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - down).count());
        EXPECT_LT(wakeMs, kWakeBoundMs) << "the held key woke the box " << wakeMs << " ms after the period began";
        ASSERT_TRUE(startsReach(standby + 1));
        EXPECT_TRUE(pavo_test::eventually([&] { return contains(status("In Standby"), "False"); }, kWaitMs));
        // The new stand-in takes commands once it has said so.
        ASSERT_TRUE(mUpdater.waitFor(
            [&](const std::string& line) { return line == "ready"; }, nullptr, kWaitMs));
    }
    // One period and one start for each standby: no press was lost, and
    // none woke the box twice.
    const std::vector<std::string>& lines = mUpdater.lines();
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), has("Going into low power - closing Pavo app")));
    EXPECT_EQ(2, std::count_if(lines.begin(), lines.end(), has("Leaving low power - starting Pavo app")));
    EXPECT_EQ(3u, starts().size());
}

// With hardware low power the chip sleeps in passive standby: a wake by the
// timer runs one image check (no server offers anything) and sleeps again
// without the client; a key wakes the box and starts the client. The
// hardware watchdog is stopped before each sleep and runs again once the
// box has left low power.
TEST_F(UpdaterProcessTest, PassiveStandbyWakesForAnImageCheckAndSleepsAgainUntilAKey)
{
    setModel("Q610");
    Child kernel;
    ASSERT_TRUE(kernel.start({SUSPEND_SIM_PATH, "--root", mBox, "--divisor", "1000"}, mBox, mBox + "/kernel.err", true));
    ASSERT_TRUE(kernel.waitForLine("ready", kWaitMs));
    installStandIn("");
    // Divided by 5: the pauses around each sleep stay short, and a client
    // starting on a loaded machine still has 8 s to say it is alive.
    startUpdater(5, {"-l", "-e", "lo", "--hw-low-power"});
    ASSERT_TRUE(startsReach(1));
    ASSERT_TRUE(mUpdater.waitFor(has("Update client started"), nullptr, kWaitMs));
    ASSERT_TRUE(standInReady());
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'low-power'"));
    ASSERT_TRUE(run(kBrokerctl + " post 'Stand-in Command' 'exit 0'"));

    auto count = [](const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    const std::string sleeps = mBox + "/suspend.log";
    // The timer (about two seconds here) wakes it, the check runs, and it sleeps again.
    ASSERT_TRUE(pavo_test::eventually([&] { return count(journal(), " Stop\n") >= 2; }, kWaitMs)) << journal();
    EXPECT_TRUE(contains(broker_harness::readFile(sleeps), "standby timer\n"));
    EXPECT_EQ(1u, starts().size());
    EXPECT_GE(count(journal(), " Start\n"), 1u);

    // A key wakes only a sleep under way: on a loaded machine the box may be
    // between a timer wake and its next sleep, so press again until it wakes.
    const std::string cdictl = std::string(CDICTL_PATH) + " --root " + mBox + " --pid " +
                               std::to_string(mUpdater.pid()) + " ";
    std::string out;
    bool woke = false;
    for (int attempt = 0; attempt < 20 && !woke; ++attempt) {
        ::kill(kernel.pid(), SIGUSR1);
        ASSERT_TRUE(run(cdictl + "key userinputremote0 0xE000 press", &out)) << out;
        woke = pavo_test::eventually([&] { return starts().size() >= 2; }, 3000);
    }
    ASSERT_TRUE(woke);
    EXPECT_TRUE(pavo_test::eventually([&] { return count(journal(), " Stop\n") == count(journal(), " Start\n"); },
                                      kWaitMs))
        << journal();
    EXPECT_TRUE(pavo_test::eventually([&] { return contains(status("In Standby"), "False"); }, kWaitMs));
}
