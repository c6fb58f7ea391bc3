// scripts/run.sh as a newcomer meets it, with the programs of this build
// (PAVO_BIN) on a fresh box root: the first screen after the one-time notice,
// a second run on the same box, a stream played with boxplay.py, the logs of
// a healthy run, folders given relative to the checkout as the README gives
// them, the README's clip and its controls, a program folder that cannot run
// the box, a broker that does not start, a client that cannot start, an
// update offered with the README's command and the reboot it ends in, a box
// stopped in standby and started again (through a symbolic link too), one
// stopped while it hibernated, a broker that hangs and one killed while the
// box waits in standby, a run whose script was killed, a stop that finds
// what a reboot left, a box root reached through a symbolic link, ids a
// reboot freed, and Ctrl-C; a signal that comes while a process is started,
// a second signal at moments of the stop, what the watchdog starts at a
// reboot killed, the watchdog's reset of a silent updater, and a box root
// whose path has a space.

#include "PavoProcess.h"

#include "pavotest/Eventually.h"

#include <iterator>
#include <map>
#include <set>
#include <sstream>

using namespace pavo_process;

namespace {

const char kNotice[] = "The box shows its one-time RVU TV notice";
const char kDemo[] = "The box shows the demo server's screen. From another terminal:";
const char kStandby[] = "The box is in standby and shows nothing until you press Power: ";
const char kHibernating[] = "The box hibernates and shows nothing until you press Power: ";

// The processes that still hold the run's lock: those of a box that runs.
// They are known by the file they have open, whatever way the lock's path
// is named.
std::vector<std::string> lockHolders(const std::string& lock)
{
    // Processes come and go while we look: every step may fail.
    std::vector<std::string> holders;
    std::error_code error;
    for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        std::error_code fdError;
        for (std::filesystem::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end;
             fd.increment(fdError)) {
            std::error_code gone;
            if (std::filesystem::equivalent(fd->path(), lock, gone))
                holders.push_back(process->path().filename().string());
        }
    }
    return holders;
}

// Lines of a box log at the two most severe levels ("<0> ...", "<1> ...")
// other than those the box writes there on purpose: the daemons' start and
// stop, the software version at the client's start and the end of the
// client's session with its server.
std::vector<std::string> alarms(const std::string& log)
{
    const char* const onPurpose[] = {"Starting Brokerd", "Starting KDX Control", "/ClientInfoManager.cpp:",
                                     "for the Brokerd application, stopping Brokerd",
                                     "for the KDX applicaiton, stopping KDX",
                                     "the session is beginning to shut down"};
    std::vector<std::string> found;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos ||
            (line.compare(start, 4, "<0> ") != 0 && line.compare(start, 4, "<1> ") != 0))
            continue;
        if (std::none_of(std::begin(onPurpose), std::end(onPurpose), [&](const char* p) { return contains(line, p); }))
            found.push_back(line);
    }
    return found;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A command's output, and whether it exited 0.
bool runCommand(const std::string& command, std::string& out)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    return pclose(pipe) == 0;
}

// One field of `ciaimage print` ("sw_minor_version  = 1").
std::string headerField(const std::string& printed, const std::string& name)
{
    std::istringstream in(printed);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(name + " ");
        const size_t equals = line.find("= ");
        if (at != std::string::npos && equals != std::string::npos)
            return line.substr(equals + 2);
    }
    return std::string();
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The commands of the README's shell blocks, in order: continued lines
// joined, comments taken off.
std::vector<std::string> readmeCommands(const std::string& readme)
{
    std::vector<std::string> commands;
    std::istringstream in(fileText(readme));
    bool fenced = false;
    bool shell = false;
    std::string command;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            shell = !fenced && line == "```sh";
            fenced = !fenced;
            continue;
        }
        if (!shell)
            continue;
        const size_t comment = line.find("  #");
        if (comment != std::string::npos)
            line.erase(comment);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty() && line.back() == '\\') {
            command += line.substr(0, line.size() - 1);
            continue;
        }
        command += line;
        if (!command.empty())
            commands.push_back(command);
        command.clear();
    }
    return commands;
}

// Processes whose environment names the box root: the box's own, whether
// or not they still hold the run's lock.
std::vector<std::string> boxProcesses(const std::string& root)
{
    // The run gives its processes the root with every link resolved.
    std::error_code unresolved;
    const std::string key = "PAVO_BOX_ROOT=" + std::filesystem::weakly_canonical(root, unresolved).string();
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string pid = process->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid()))
            continue;
        const std::string environment = fileText(process->path().string() + "/environ");
        for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
            if (environment.compare(at, environment.find('\0', at) - at, key) == 0) {
                std::string name = fileText(process->path().string() + "/comm");
                found.push_back(pid + " " + name.substr(0, name.find('\n')));
                break;
            }
            if (environment.find('\0', at) == std::string::npos)
                break;
        }
    }
    return found;
}

bool emptyFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_empty(path, error) && !error;
}

// What a run has printed so far, for a failure's message.
std::string printed(const Child& run)
{
    std::string text;
    for (const std::string& line : run.lines())
        text += line + "\n";
    return text;
}

bool socketsUnder(const std::string& root)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/run/cdisim", error))
        if (entry.path().extension() == ".sock")
            return true;
    return false;
}

class RunScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0)
            PAVO_MISSING_PREREQUISITE("python3-gi for the RVU test server");
        mBox = mRoot.path();
        mShown = std::filesystem::canonical(mBox).string();
        mOwn = mOwnFiles.path();
    }

    // A run the test left running is stopped as a user would, so that
    // nothing of it outlives the test.
    void TearDown() override
    {
        if (mPlayer.running()) {
            ::kill(mPlayer.pid(), SIGINT);   // as Ctrl-C: it stops its file server too
            mPlayer.waitExit(kWaitMs);
        }
        for (Child* run : {&mSecond, &mRun})
            if (run->running()) {
                ::kill(run->pid(), SIGINT);
                run->waitExit(kWaitMs);
            }
        // A test that failed before its box was stopped (one whose script
        // it killed) leaves the box's processes behind: they go by id.
        for (const std::string& process : boxProcesses(mBox))
            ::kill(std::stoi(process), SIGKILL);
    }

    // The run's standard error goes to a file of the test's own: the run
    // clears its box root.
    void startRun(Child& run, const std::string& bin, const std::string& errors)
    {
        setenv("PAVO_BIN", bin.c_str(), 1);
        ASSERT_TRUE(run.start({"/bin/bash", RUN_SCRIPT}, mBox, mOwn + "/" + errors, true));
    }

    // A fresh box's run, its notice dismissed with the command it prints
    // (kept in `select` when asked), up to the demo.
    void startToTheDemo(Child& run, std::string* select = nullptr)
    {
        startRun(run, BIN_DIR, "run.err");
        std::string notice;
        ASSERT_TRUE(run.waitFor(has(kNotice), &notice, kWaitMs)) << run.log();
        const std::string command = notice.substr(notice.find(": ") + 2);
        ASSERT_EQ(0, system(command.c_str())) << command;
        if (select)
            *select = command;
        ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << run.log();
    }

    // A run whose box came up asleep, as its line (`asleep`, which begins
    // with `kind`) said: the command that line gives is the one that presses
    // Power, and it wakes the box to the demo, with no other line of that
    // kind, no notice and no giving up; the box's marker of its sleep goes.
    void wakeToTheDemo(Child& run, const std::string& asleep, const char* kind, const std::string& pressPower,
                       const std::string& marker)
    {
        const std::string wake = asleep.substr(std::string(kind).size());
        EXPECT_EQ(pressPower, wake);
        ASSERT_EQ(0, system(wake.c_str())) << wake;
        ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << printed(run) << run.log();
        EXPECT_EQ(1, countLines(run.lines(), kind)) << printed(run);
        EXPECT_EQ(0, countLines(run.lines(), kNotice)) << printed(run);
        EXPECT_FALSE(std::filesystem::exists(marker));
        EXPECT_FALSE(contains(run.log(), "Gave up")) << run.log();
    }

    // As Ctrl-C in its terminal: run.sh stops what it started and ends.
    void interrupt(Child& run)
    {
        ::kill(run.pid(), SIGINT);
        ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs));
        const int status = run.waitExit(kWaitMs);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
        EXPECT_FALSE(socketsUnder(mBox));
    }

    broker_harness::TempRoot mRoot;
    broker_harness::TempRoot mOwnFiles;
    std::string mBox;
    std::string mShown;   // the box root as the run names it: every link resolved
    std::string mOwn;
    Child mRun;
    Child mSecond;   // a second run on the same box
    Child mPlayer;   // boxplay.py playing a file
};

// The box root as the run is given it: its real path, or a symbolic link
// to it, as a checkout or a PAVO_BOX_ROOT reached through a link gives it.
// The kernel names the files the box's processes hold with every link
// resolved.
enum class RootNamed { RealPath, ThroughALink };

class RunScriptRootTest : public RunScriptTest, public ::testing::WithParamInterface<RootNamed>
{
protected:
    void SetUp() override
    {
        RunScriptTest::SetUp();
        if (GetParam() == RootNamed::ThroughALink) {
            const std::string link = mOwn + "/box";
            std::filesystem::create_directory_symlink(mBox, link);
            mBox = link;
        }
    }
};

// The box's processes of that name (those whose environment names the box).
std::vector<pid_t> boxProcessesNamed(const std::string& root, const std::string& name)
{
    std::vector<pid_t> found;
    for (const std::string& process : boxProcesses(root))
        if (process.substr(process.find(' ') + 1) == name)
            found.push_back(std::stoi(process));
    return found;
}

// Posts an event to the broker of the run whose run.sh is `script`, inside
// the run's network.
bool postInBox(pid_t script, const std::string& event, std::string& out)
{
    return runCommand("nsenter --net=/proc/" + std::to_string(script) + "/ns/net " + kBrokerctl + " post '" + event +
                          "'",
                      out);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Roots, RunScriptRootTest,
                         ::testing::Values(RootNamed::RealPath, RootNamed::ThroughALink),
                         [](const ::testing::TestParamInfo<RootNamed>& info) {
                             return info.param == RootNamed::RealPath ? "RealPath" : "ThroughALink";
                         });

TEST_F(RunScriptTest, AFreshBoxWaitsAtTheNoticeForTheCommandItPrintsThenShowsTheDemo)
{
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitForPrefix("Simulated box under " + mBox, nullptr, kWaitMs)) << run.log();
    // The notice waits for its user, and the script with it.
    std::string notice;
    ASSERT_TRUE(run.waitFor(has(kNotice), &notice, kWaitMs)) << run.log();

    // A second run on the same box refuses at once, naming the first, and
    // leaves the first one's files as they are.
    Child& second = mSecond;
    startRun(second, BIN_DIR, "second.err");
    const int refused = second.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(refused)) << refused;
    EXPECT_EQ(1, WEXITSTATUS(refused));
    EXPECT_TRUE(contains(second.log(), "already running (run.sh, process " + std::to_string(run.pid()) + ")"))
        << second.log();
    EXPECT_TRUE(socketsUnder(mBox));
    EXPECT_TRUE(std::filesystem::exists(mBox + "/logs/updater.log"));

    // The command the notice line gives dismisses it.
    const std::string command = notice.substr(notice.find(": ") + 2);
    EXPECT_TRUE(contains(command, "key userinputremote0 0xE001")) << command;
    ASSERT_EQ(0, system(command.c_str())) << command;
    ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << run.log();
    EXPECT_EQ(1, countLines(run.lines(), kNotice));

    // The box's home network as its network manager reports it, read as the
    // printed status command reads one: its link up, the address and router
    // the run gave it, connected.
    std::string statusCommand;
    for (const std::string& line : run.lines())
        if (contains(line, "a status:"))
            statusCommand = line.substr(line.find("a status:") + 9);
    const size_t print = statusCommand.find(" print ");
    ASSERT_NE(std::string::npos, print) << statusCommand;
    statusCommand.erase(print + 7);
    statusCommand += "'MoCA Check Status' 'IP Address (DHCP):' 'IP Address (AutoIP):' 'Network Connectivity'";
    std::string network;
    ASSERT_TRUE(runCommand(statusCommand, network)) << statusCommand << "\n" << network;
    EXPECT_EQ("MoCA Check Status=linkUpHigh\nIP Address (DHCP):=192.168.50.20\nIP Address (AutoIP):=169.254.1.1\n"
              "Network Connectivity=Network Connected\n",
              network)
        << statusCommand;

    // The software version the client shows is the booted image's: its minor
    // version and its build date.
    std::string header;
    ASSERT_TRUE(runCommand(std::string(BIN_DIR) + "/ciaimage print " + mBox + "/dev/mtd1", header)) << header;
    const std::string minor = headerField(header, "sw_minor_version");
    const std::string date = headerField(header, "sw_build_date");   // 2026:12:14-08:43:31
    ASSERT_FALSE(minor.empty() || date.size() < 10) << header;
    char version[64];
    snprintf(version, sizeof version, "0x%x, ", std::stoi(minor));
    char day[32];
    snprintf(day, sizeof day, "%d/%d/%s", std::stoi(date.substr(5, 2)), std::stoi(date.substr(8, 2)),
             date.substr(0, 4).c_str());
    std::string shown;
    ASSERT_TRUE(pavo_test::eventually([&] {
        std::istringstream in(fileText(mBox + "/logs/updater.log"));
        for (std::string line; std::getline(in, line);)
            if (contains(line, "/ClientInfoManager.cpp:") && contains(line, "<0> "))
                shown = line.substr(line.find(": ", line.find("/ClientInfoManager.cpp:")) + 2);
        return !shown.empty();
    }, kWaitMs));
    EXPECT_EQ(0u, shown.find(version)) << shown;
    EXPECT_TRUE(contains(shown, day)) << shown << " " << day;

    // A stream played as the README plays one: the captures hold it whole
    // once it has ended.
    const std::string clip = mOwn + "/clip.ts";
    std::string out;
    ASSERT_TRUE(runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
                           "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -f mpegts " + clip + " && ffmpeg -v error -y -i " +
                           clip + " -map 0:v -c copy -f h264 " + clip + ".h264 && ffmpeg -v error -y -i " + clip +
                           " -map 0:a -c copy -f adts " + clip + ".aac", out))
        << out;
    out.clear();
    ASSERT_TRUE(runCommand("timeout 120 /usr/bin/python3 " + std::string(BOXPLAY) + " --root " + mBox + " play " + clip,
                           out))
        << out;
    EXPECT_TRUE(contains(out, "state PLAYING")) << out;
    // The demo server follows the renderer's events, as boxplay does.
    EXPECT_TRUE(contains(fileText(mBox + "/logs/rvu_test_server.log"), "\"event\": \"renderer\"")) << out;
    EXPECT_EQ(fileText(clip + ".aac"), fileText(mBox + "/capture/audiodecoder0.es"));
    const std::string video = fileText(clip + ".h264");
    const std::string captured = fileText(mBox + "/capture/videodecoder0.es");
    ASSERT_GE(captured.size(), video.size());
    EXPECT_TRUE(captured.compare(0, video.size(), video) == 0);
    // What follows the stream is the payload of the end-of-stream packets
    // the box adds after its last byte: zeros and an end-of-sequence code.
    const std::string endOfStream = std::string(182, '\0') + "\x01\x0A";
    const std::string tail = captured.substr(video.size());
    EXPECT_EQ(0u, tail.size() % endOfStream.size()) << tail.size();
    for (size_t at = 0; at + endOfStream.size() <= tail.size(); at += endOfStream.size())
        EXPECT_EQ(endOfStream, tail.substr(at, endOfStream.size())) << at;

    interrupt(run);

    // Nothing of the run, from its start to its end, raised an alarm.
    for (const auto& entry : std::filesystem::directory_iterator(mBox + "/logs"))
        EXPECT_EQ(std::vector<std::string>(), alarms(fileText(entry.path().string()))) << entry.path();
}

TEST_F(RunScriptTest, FoldersGivenRelativeToTheCheckoutAsTheReadmeDoesShowTheBoxAndPlayItsClipUnderItsControls)
{
    // As "PAVO_BIN=build/test/bin scripts/run.sh" from the top of the
    // checkout, with the box given the same way.
    const std::filesystem::path top = std::filesystem::path(RUN_SCRIPT).parent_path().parent_path();
    const std::string bin = std::filesystem::relative(BIN_DIR, top).string();
    const std::string box = std::filesystem::relative(mBox, top).string();
    ASSERT_FALSE(bin.empty() || bin[0] == '/' || box.empty() || box[0] == '/') << bin << " " << box;
    Child& run = mRun;
    ASSERT_TRUE(run.start({"/usr/bin/env", "-C", top.string(), "PAVO_BIN=" + bin, "PAVO_BOX_ROOT=" + box, "/bin/bash",
                           "scripts/run.sh"},
                          mBox, mOwn + "/run.err", true));
    ASSERT_TRUE(run.waitForPrefix("Simulated box under " + mBox + ";", nullptr, kWaitMs))
        << printed(run) << run.log();
    std::string notice;
    ASSERT_TRUE(run.waitFor(has(kNotice), &notice, kWaitMs)) << printed(run) << run.log();

    // The command it prints names the folders whole, so it works from
    // another folder than the checkout's top: this test's own.
    const std::string command = notice.substr(notice.find(": ") + 2);
    EXPECT_EQ(0u, command.find(std::string(BIN_DIR) + "/cdictl --root " + mBox + " key ")) << command;
    ASSERT_EQ(0, system(command.c_str())) << command;
    ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << run.log();

    // The README's clip, played from the top of the checkout as it says,
    // with its controls run meanwhile as from another terminal, in its
    // order. The clip keeps its length; its picture is made small, which
    // its encoding would otherwise spend most of the test on.
    std::string make, play;
    std::vector<std::string> controls;
    for (const std::string& line : readmeCommands((top / "README.md").string())) {
        if (line.rfind("ffmpeg ", 0) == 0 && contains(line, " clip.ts") && play.empty())
            make = line;
        else if (line == "tools/boxplay/boxplay.py --root box play clip.ts")
            play = line;
        else if (!play.empty() && line.rfind("tools/boxplay/boxplay.py --root box ", 0) == 0 &&
                 (controls.empty() || !contains(controls.back(), " stop")))
            controls.push_back(line);
    }
    ASSERT_FALSE(make.empty() || play.empty()) << "the README makes and plays no clip.ts";
    ASSERT_EQ(1, std::count(controls.begin(), controls.end(), "tools/boxplay/boxplay.py --root box pause"))
        << "the README gives no pause to run while the clip plays";
    ASSERT_TRUE(contains(controls.back(), " stop")) << "the README's controls end with no stop";
    const std::string clip = mOwn + "/clip.ts";
    const auto ours = [&](const std::string& line) {
        return replaced(replaced(line, "--root box ", "--root " + box + " "), "clip.ts", clip);
    };
    const auto fromTop = [&](const std::string& line) { return "cd " + top.string() + " && " + ours(line); };
    std::string out;
    ASSERT_TRUE(runCommand(replaced(fromTop(make), "size=1280x720", "size=160x120"), out)) << make << "\n" << out;

    // The play's temporary files go where TMPDIR says, in a folder of the
    // test's own.
    const std::string tmp = mOwn + "/tmp";
    std::filesystem::create_directories(tmp);
    Child& player = mPlayer;
    ASSERT_TRUE(player.start({"/usr/bin/env", "-C", top.string(), "TMPDIR=" + tmp, "/bin/sh", "-c",
                              "exec " + ours(play)},
                             mBox, mOwn + "/play.err", true));
    ASSERT_TRUE(player.waitForLine("state PLAYING", kWaitMs)) << player.log();
    for (const std::string& control : controls) {
        out.clear();
        EXPECT_TRUE(runCommand(fromTop(control), out)) << control << "\n" << out;
        EXPECT_FALSE(contains(out, "nothing is playing")) << control << "\n" << out;
        if (contains(control, " pause")) {
            EXPECT_TRUE(player.waitForLine("state PAUSED_PLAYBACK", kWaitMs)) << control << "\n" << out;
        }
    }
    // The stop has ended the play, and with it everything it kept: none in
    // the temporary folder, nor in the system's one, whatever TMPDIR says,
    // under the name of the play's process.
    const pid_t played = player.pid();
    const int status = player.waitExit(kWaitMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << player.log();
    EXPECT_TRUE(emptyFolder(tmp)) << tmp;
    EXPECT_FALSE(std::filesystem::exists("/tmp/boxplay-" + std::to_string(played) + ".log"));

    // A control too late for the stream says what it found.
    for (const char* late : {"pause", "state"}) {
        out.clear();
        runCommand(fromTop(std::string("tools/boxplay/boxplay.py --root box ") + late), out);
        EXPECT_TRUE(contains(out, "nothing is playing: state ")) << late << "\n" << out;
    }
    interrupt(run);
}

TEST_F(RunScriptTest, AClientThatCannotStartEndsTheRunAtOnceWithThePathItTriedAndTheUpdatersLine)
{
    // This build's programs, but a client application that is no program
    // (the run refuses a folder without one before it starts).
    const std::string bin = mOwn + "/bin";
    std::filesystem::create_directories(bin);
    for (const auto& entry : std::filesystem::directory_iterator(BIN_DIR))
        if (entry.path().filename() != "pavo")
            std::filesystem::create_symlink(entry.path(), bin + "/" + entry.path().filename().string());
    std::ofstream(bin + "/pavo") << "not a program\n";
    std::filesystem::permissions(bin + "/pavo", std::filesystem::perms::owner_all);

    Child& run = mRun;
    startRun(run, bin, "run.err");
    // Within the bound the script's own wait for the first screen would
    // still run: it ends on the updater's first report, not on giving up.
    const int status = run.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.log();
    EXPECT_NE(0, WEXITSTATUS(status));
    const std::string errors = run.log();
    EXPECT_TRUE(contains(errors, "the box's client application could not be started: the updater's start of " +
                                     mBox + "/opt/pavo/bin/pavo (a link to " + bin + "/pavo) ended with status 127"))
        << errors;
    // The updater's own line, as it names the client it started.
    EXPECT_TRUE(contains(errors, "/bin/pavo -l -e lo] ended with status 0x7f00\n")) << errors;
    EXPECT_FALSE(contains(errors, "Gave up")) << errors;
    // It stopped what it had started, as Ctrl-C does.
    EXPECT_TRUE(run.waitForLine("Stopped.", kWaitMs));
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
    EXPECT_FALSE(socketsUnder(mBox));
}

TEST_F(RunScriptTest, ABrokerThatDoesNotStartStopsTheRunWithItsReason)
{
    // This build's programs, but a broker that gives up as a broker does.
    const std::string bin = mOwn + "/bin";
    std::filesystem::create_directories(bin);
    for (const auto& entry : std::filesystem::directory_iterator(BIN_DIR))
        std::filesystem::create_symlink(entry.path(), bin + "/" + entry.path().filename().string());
    std::filesystem::remove(bin + "/brokerd");
    std::ofstream(bin + "/brokerd") << "#!/bin/sh\necho 'Settings folder is missing, exiting' >&2\nexit 1\n";
    std::filesystem::permissions(bin + "/brokerd", std::filesystem::perms::owner_all);

    Child& run = mRun;
    startRun(run, bin, "run.err");
    const int status = run.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(0, WEXITSTATUS(status));
    const std::string errors = run.log();
    EXPECT_TRUE(contains(errors, "brokerd did not start")) << errors;
    EXPECT_TRUE(contains(errors, "Settings folder is missing, exiting")) << errors;
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
}

TEST_F(RunScriptTest, AProgramFolderWithoutTheRunsProgramsEndsItAtOnceWithTheFolderAndLeavesNoFolderBehind)
{
    const struct {
        const char* name;
        bool made;                          // the folder is there, with this build's programs
        std::vector<std::string> without;   // but these
        const char* instead;                // a program in the place of the first one
        const char* said;                   // after "run.sh: PAVO_BIN=FOLDER "; none: the run started
    } cases[] = {
        {"mistyped", false, {}, nullptr, "does not exist; "},
        {"no_ciaimage", true, {"ciaimage"}, nullptr, "lacks ciaimage; "},
        {"no_kdx_nor_cdictl", true, {"kdx", "cdictl"}, nullptr, "lacks kdx cdictl; "},
        // The run starts and a step of it fails: what it made goes all the same.
        {"failing_ciaimage", true, {"ciaimage"}, "#!/bin/sh\necho 'ciaimage: cannot write the key' >&2\nexit 1\n",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string own = mOwn + "/" + c.name;
        const std::string bin = own + "/bin";
        const std::string box = own + "/box";
        const std::string tmp = own + "/tmp";
        std::filesystem::create_directories(tmp);
        if (c.made) {
            std::filesystem::create_directories(bin);
            for (const auto& entry : std::filesystem::directory_iterator(BIN_DIR)) {
                const std::string name = entry.path().filename().string();
                if (std::find(c.without.begin(), c.without.end(), name) == c.without.end())
                    std::filesystem::create_symlink(entry.path(), bin + "/" + name);
            }
        }
        if (c.instead) {
            std::ofstream(bin + "/" + c.without[0]) << c.instead;
            std::filesystem::permissions(bin + "/" + c.without[0], std::filesystem::perms::owner_all);
        }
        Child run;
        ASSERT_TRUE(run.start({"/usr/bin/env", "TMPDIR=" + tmp, "PAVO_BIN=" + bin, "/bin/bash", RUN_SCRIPT}, box,
                              own + "/run.err", true));
        // A folder that cannot run the box is told before anything starts,
        // so within seconds.
        const int status = run.waitExit(c.said ? 10000 : kWaitMs);
        if (status == -1) {
            ::kill(run.pid(), SIGINT);
            run.waitExit(kWaitMs);
        }
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << run.log();
        EXPECT_NE(0, WEXITSTATUS(status));
        const std::string errors = run.log();
        if (c.said) {
            // One line, which names the folder as it was given and what it lacks.
            EXPECT_EQ(0u, errors.find("run.sh: PAVO_BIN=" + bin + " " + c.said)) << errors;
            EXPECT_EQ(1, std::count(errors.begin(), errors.end(), '\n')) << errors;
            EXPECT_FALSE(std::filesystem::exists(box));
        }
        EXPECT_TRUE(emptyFolder(tmp)) << errors;
    }
}

TEST_F(RunScriptTest, AnUpdateOfferedWithTheReadmesCommandRebootsTheWholeBoxAndItsStopLeavesNothingOfIt)
{
    Child& run = mRun;
    std::string select;
    ASSERT_NO_FATAL_FAILURE(startToTheDemo(run, &select));
    std::string logCommand;
    for (const std::string& line : run.lines())
        if (contains(line, "a diagnostics log:"))
            logCommand = line.substr(line.find("a diagnostics log:") + 18);
    ASSERT_TRUE(contains(logCommand, "processList.log")) << printed(run);

    // The next version, offered as the README offers it; the box shows the
    // offer and Select takes it (one lost before the offer can take keys
    // only makes the box wait a minute for an answer).
    const std::string offer = (std::filesystem::path(RUN_SCRIPT).parent_path() / "offer-update.sh").string();
    std::string out;
    ASSERT_TRUE(runCommand(offer + " --root " + mBox, out)) << out;
    EXPECT_TRUE(contains(out, "Offered image 12.2 ")) << out;
    const std::string updaterLog = mBox + "/logs/updater.log";
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(fileText(updaterLog), "Displaying UpdateAvailable OSD"); },
                                      kWaitMs));
    // Pressed only: the update may end the client before a release reaches it.
    const std::string press = select.substr(0, select.find(" && "));
    ASSERT_EQ(0, system(press.c_str())) << press;

    // The update ends the client and the diagnostics daemon, flashes the
    // image and has the watchdog reboot the box, which starts them again.
    const std::string journal = mBox + "/var/lib/watchdog/journal";
    const int updateMs = 4 * kWaitMs;   // a download, a flash and the update's own pauses
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(fileText(journal), "Restart: updater started "); },
                                      updateMs))
        << fileText(journal) << fileText(updaterLog);
    EXPECT_TRUE(contains(fileText(journal), "Restart: kdx started ")) << fileText(journal);
    EXPECT_TRUE(contains(fileText(updaterLog), "UPDATE SUCCESSFUL!"));
    const std::string published = "published uuid:ManageableDevice";
    const auto timesPublished = [&] {
        const std::string said = fileText(mBox + "/logs/kdx.log");
        int count = 0;
        for (size_t at = said.find(published); at != std::string::npos; at = said.find(published, at + 1))
            ++count;
        return count;
    };
    ASSERT_TRUE(pavo_test::eventually([&] { return timesPublished() == 2; }, kWaitMs)) << fileText(mBox + "/logs/kdx.log");
    // It serves its logs again: the processes as they run now, once its
    // script has written them.
    EXPECT_TRUE(pavo_test::eventually(
        [&] {
            out.clear();
            return runCommand(logCommand, out) && contains(out, "watchdog --updater-log " + mBox + "/logs/updater.log");
        },
        kWaitMs))
        << logCommand << "\n" << out;
    // The box came up on the image offered.
    EXPECT_TRUE(pavo_test::eventually(
        [&] {
            std::istringstream in(fileText(updaterLog));
            for (std::string line; std::getline(in, line);)
                if (contains(line, "/ClientInfoManager.cpp:") && contains(line, ": 0x2, "))
                    return true;
            return false;
        },
        kWaitMs))
        << fileText(updaterLog);

    // The stop ends what the reboot started as well: the watchdog ends it,
    // and nothing is left for the run to find afterwards. (The update killed
    // the first client, whose device socket stays behind: no process
    // answers on it.)
    ::kill(run.pid(), SIGINT);
    ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs));
    const int status = run.waitExit(kWaitMs);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mBox + "/run/cdisim", error))
        EXPECT_FALSE(std::filesystem::exists("/proc/" + entry.path().stem().string())) << entry.path();
    EXPECT_FALSE(contains(run.log(), "left running")) << run.log();
    // The update ended the first kdx and updater by design: no word of it.
    EXPECT_FALSE(contains(run.log(), "Killed")) << run.log();
    EXPECT_FALSE(contains(run.log(), "was killed by")) << run.log();
    const std::string stops = fileText(journal);
    EXPECT_TRUE(contains(stops, "Stop: ended pavo_updater ") && contains(stops, "Stop: ended kdx ")) << stops;
    EXPECT_EQ(std::vector<std::string>(), boxProcesses(mBox));
}

TEST_P(RunScriptRootTest, ABoxStoppedInStandbyStartsInStandbyAndItsRunWaitsForThePowerItsLineGivesThenShowsTheDemo)
{
    Child& run = mRun;
    ASSERT_NO_FATAL_FAILURE(startToTheDemo(run));

    // Power: the box is in standby once the updater keeps its marker and
    // has made the period's first image check, after which it looks again
    // only minutes later.
    const std::string power = std::string(BIN_DIR) + "/cdictl --root " + mShown + " key userinputremote0 0xE000";
    const std::string pressPower = power + " press && " + power + " release";
    ASSERT_EQ(0, system(pressPower.c_str())) << pressPower;
    const std::string marker = mBox + "/media/storage/standby";
    const std::string updaterLog = mBox + "/logs/updater.log";
    ASSERT_TRUE(pavo_test::eventually(
        [&] {
            const std::string said = fileText(updaterLog);
            const size_t down = said.find("Going into low power");
            return std::filesystem::exists(marker) && down != std::string::npos &&
                   said.find(" in 300 seconds...", down) != std::string::npos;
        },
        kWaitMs))
        << fileText(updaterLog);
    // An image offered now waits for that next check, which takes it
    // without asking: nothing shows an offer.
    const std::string offer = (std::filesystem::path(RUN_SCRIPT).parent_path() / "offer-update.sh").string();
    std::string out;
    ASSERT_TRUE(runCommand(offer + " --root " + mBox, out)) << out;
    EXPECT_TRUE(contains(out, "\nThe box is in standby: it takes the image at its next check, within 5 minutes, "
                              "updates without asking and comes back in standby.\n"))
        << out;
    EXPECT_FALSE(contains(out, "shows the offer")) << out;

    // Stopped in standby. (The updater ends at once from standby, and its
    // device socket stays behind: no process answers on it.)
    ::kill(run.pid(), SIGINT);
    ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs));
    const int status = run.waitExit(kWaitMs);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mBox + "/run/cdisim", error))
        EXPECT_FALSE(std::filesystem::exists("/proc/" + entry.path().stem().string())) << entry.path();
    ASSERT_TRUE(std::filesystem::exists(marker));

    // The next start comes up in standby, and its run says so in one line
    // with the command that wakes it, instead of giving up on a screen that
    // only Power brings. It reads only what this run wrote: the last run's
    // logs went at the start, however the root was reached, and what they
    // held (the demo drawn) does not pass for this run's screen.
    ASSERT_TRUE(contains(fileText(mBox + "/logs/rui_test_server.log"), "\"drawn\""));
    Child& again = mSecond;
    startRun(again, BIN_DIR, "again.err");
    std::string asleep;
    ASSERT_TRUE(again.waitFor(has(kStandby), &asleep, 2 * kWaitMs)) << printed(again) << again.log();
    EXPECT_EQ(0, countLines(again.lines(), kDemo)) << printed(again);
    EXPECT_FALSE(contains(fileText(mBox + "/logs/rui_test_server.log"), "\"drawn\""));
    EXPECT_FALSE(contains(fileText(updaterLog), "element=[com.vexacom.rvu.Detect]"));   // the last run's notice
    EXPECT_TRUE(contains(fileText(updaterLog), "Starting in standby"));
    ASSERT_NO_FATAL_FAILURE(wakeToTheDemo(again, asleep, kStandby, pressPower, marker));
    interrupt(again);
}

TEST_F(RunScriptTest, ABoxStoppedWhileItHibernatesStartsHibernatingAndItsRunWaitsForThePowerItsLineGivesThenShowsTheDemo)
{
    // Power saving off, as the README switches it: Power makes the client
    // hibernate.
    std::filesystem::create_directories(mBox + "/media/storage");
    std::ofstream(mBox + "/media/storage/settings3.txt") << "PowerSaving.Enabled=PowerSaving.Enabled.Off\n";
    const std::string power = std::string(BIN_DIR) + "/cdictl --root " + mShown + " key userinputremote0 0xE000";
    const std::string pressPower = power + " press && " + power + " release";
    const std::string marker = mBox + "/media/storage/hibernate";

    // Power while the one-time notice waits: the line the run shows is the
    // hibernation's (the notice went with the session), and Power wakes the
    // box to its server's screen.
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitFor(has(kNotice), nullptr, kWaitMs)) << printed(run) << run.log();
    ASSERT_EQ(0, system(pressPower.c_str())) << pressPower;
    std::string asleep;
    ASSERT_TRUE(run.waitFor(has(kHibernating), &asleep, kWaitMs)) << printed(run) << run.log();
    EXPECT_EQ(pressPower, asleep.substr(std::string(kHibernating).size()));
    ASSERT_EQ(0, system(pressPower.c_str())) << pressPower;
    ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << printed(run) << run.log();

    // Hibernating, the box keeps its marker through a stop.
    ASSERT_EQ(0, system(pressPower.c_str())) << pressPower;
    ASSERT_TRUE(pavo_test::eventually(
        [&] {
            return std::filesystem::exists(marker) &&
                   contains(fileText(mBox + "/logs/updater.log"), "Entering hibernation mode\n");
        },
        kWaitMs));
    std::string out;
    const std::string offer = (std::filesystem::path(RUN_SCRIPT).parent_path() / "offer-update.sh").string();
    ASSERT_TRUE(runCommand(offer + " --root " + mBox, out)) << out;
    EXPECT_TRUE(contains(out, "\nThe box hibernates: it shows no offer, takes the image unasked within 5 minutes, "
                              "updates and comes back hibernating.\n"))
        << out;
    ASSERT_NO_FATAL_FAILURE(interrupt(run));
    ASSERT_TRUE(std::filesystem::exists(marker));

    // The next start hibernates at once, and its run says so with the
    // command that wakes it, and waits for it.
    Child& again = mSecond;
    startRun(again, BIN_DIR, "again.err");
    ASSERT_TRUE(again.waitFor(has(kHibernating), &asleep, 2 * kWaitMs)) << printed(again) << again.log();
    ASSERT_NO_FATAL_FAILURE(wakeToTheDemo(again, asleep, kHibernating, pressPower, marker));
    interrupt(again);
}

TEST_F(RunScriptTest, ABrokerThatHangsInTheStandbyWaitIsNamedAndOneKilledThereStopsTheRunWithNothingLeft)
{
    // A box that comes up in standby, as one stopped in standby does.
    std::filesystem::create_directories(mBox + "/media/storage");
    std::ofstream(mBox + "/media/storage/standby");
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitFor(has(kStandby), nullptr, 2 * kWaitMs)) << printed(run) << run.log();
    const std::vector<pid_t> broker = boxProcessesNamed(mBox, "brokerd");
    ASSERT_EQ(1u, broker.size());

    // Hung: named within half a minute and a few asks, and told again once
    // it answers.
    const std::string silent = "run.sh: the broker (brokerd, process " + std::to_string(broker[0]) +
                               ") has not answered for 30 s; the box waits on it, and so does this script; its log "
                               "is " + mShown + "/logs/brokerd.log\n";
    ASSERT_EQ(0, ::kill(broker[0], SIGSTOP));
    const bool named = pavo_test::eventually([&] { return contains(run.log(), silent); }, 2 * kWaitMs);
    ::kill(broker[0], SIGCONT);
    ASSERT_TRUE(named) << run.log();
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(run.log(), "run.sh: the broker answers again.\n"); },
                                      kWaitMs))
        << run.log();

    // Killed: the box cannot go on, and the run says so and stops at once,
    // in its own words only, and leaves nothing.
    ASSERT_EQ(0, ::kill(broker[0], SIGKILL));
    ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs)) << run.log();
    const int status = run.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
    const std::string said = run.log();
    EXPECT_TRUE(contains(said, "run.sh: brokerd (process " + std::to_string(broker[0]) +
                                   ") was killed by SIGKILL; its log is " + mShown +
                                   "/logs/brokerd.log; the box cannot go on without it.\n"))
        << said;
    EXPECT_TRUE(contains(said, "\nrun.sh: stopping the run.\n")) << said;
    EXPECT_FALSE(contains(said, "Killed")) << said;
    EXPECT_FALSE(contains(said, "Gave up")) << said;
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
    EXPECT_EQ(std::vector<std::string>(), boxProcesses(mBox));
}

TEST_P(RunScriptRootTest, ARunWhoseScriptWasKilledIsNamedByTheNextOneByItsProcessesAndTheirEndAsItSays)
{
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitForPrefix("Simulated box under " + mShown, nullptr, kWaitMs)) << run.log();
    // The script alone goes, as when its terminal is killed: the box and its
    // servers run on.
    ::kill(run.pid(), SIGKILL);
    run.waitExit(kWaitMs);

    Child& second = mSecond;
    startRun(second, BIN_DIR, "second.err");
    const int refused = second.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(refused)) << refused;
    EXPECT_EQ(1, WEXITSTATUS(refused));
    const std::string said = second.log();
    const std::string intro = "run.sh: processes of an earlier run still run the box under " + mShown + ": ";
    ASSERT_EQ(0u, said.find(intro)) << said;
    // "PID NAME, PID NAME; end them (kill PID PID), then start again."
    const size_t listEnd = said.find("; end them (kill ");
    ASSERT_NE(std::string::npos, listEnd) << said;
    const std::string named = said.substr(intro.size(), listEnd - intro.size());
    const size_t killAt = listEnd + 12;
    const std::string kill = said.substr(killAt, said.find(')', killAt) - killAt);
    EXPECT_TRUE(contains(said, "), then start again.\n")) << said;
    // Each one named is what that process is, and the box's own are there.
    std::istringstream pairs(replaced(named, ",", ""));
    std::string pid, name, pids;
    std::vector<std::string> names;
    while (pairs >> pid >> name) {
        std::string comm = fileText("/proc/" + pid + "/comm");
        EXPECT_EQ(name + "\n", comm) << pid;
        names.push_back(name);
        pids += (pids.empty() ? "" : " ") + pid;
    }
    EXPECT_EQ("kill " + pids, kill) << said;
    for (const char* program : {"brokerd", "watchdog", "pavo_updater", "kdx"})
        EXPECT_EQ(1, std::count(names.begin(), names.end(), program)) << program << "\n" << said;

    // What it says to do ends them all.
    EXPECT_EQ(0, system(kill.c_str())) << kill;
    const bool ended = pavo_test::eventually([&] { return lockHolders(mBox + "/run.lock").empty(); }, kWaitMs);
    EXPECT_TRUE(ended);
    if (!ended)
        for (const std::string& holder : lockHolders(mBox + "/run.lock"))
            ::kill(std::stoi(holder), SIGKILL);
    // The killed run's shells that kept its processes end with them, and
    // say nothing on the dead run's terminal.
    EXPECT_TRUE(pavo_test::eventually([&] { return boxProcesses(mBox).empty(); }, kWaitMs));
    EXPECT_FALSE(contains(run.log(), "run.sh: ")) << run.log();
}

TEST_P(RunScriptRootTest, WhatARebootStartedIsSweptAtTheStopOnceTheWatchdogIsGoneAndAProgramKilledOutsideTheBoxIsTold)
{
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitForPrefix("Simulated box under " + mShown + ";", nullptr, kWaitMs)) << run.log();

    // The run's own kdx killed by someone other than the box is a fault,
    // and the run says so in a line of its own, with what it does without
    // it: the box says of each kill of its own before it makes it.
    const std::vector<pid_t> kdx = boxProcessesNamed(mBox, "kdx");
    ASSERT_EQ(1u, kdx.size());
    ASSERT_EQ(0, ::kill(kdx[0], SIGKILL));
    const std::string told =
        "run.sh: kdx (process " + std::to_string(kdx[0]) + ") was killed by SIGKILL; its log is " + mShown + "/logs/kdx.log";
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(run.log(), told); }, kWaitMs)) << run.log();
    EXPECT_TRUE(contains(run.log(), told + "; the box goes on without its diagnostics until its next reboot starts "
                                           "kdx again.\n"))
        << run.log();

    // A reboot kills the run's updater by design: no word of it. What the
    // reboot starts is the watchdog's, and the watchdog is then killed: what
    // it started holds the box with nothing left to end it but the stop's
    // sweep.
    std::string out;
    ASSERT_TRUE(postInBox(run.pid(), "IPC Watchdog Reboot Event", out)) << out;
    const std::string journal = mBox + "/var/lib/watchdog/journal";
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(fileText(journal), "Restart: updater started "); },
                                      kWaitMs))
        << fileText(journal);
    const std::vector<pid_t> watchdog = boxProcessesNamed(mBox, "watchdog");
    ASSERT_EQ(1u, watchdog.size());
    ASSERT_EQ(0, ::kill(watchdog[0], SIGKILL));

    // Without its watchdog the box cannot go on: the run says so and stops
    // on its own. (The reboot killed the first client, whose device socket
    // stays behind: no process answers on it.)
    ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs)) << run.log();
    const int status = run.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(mBox + "/run/cdisim", error))
        EXPECT_FALSE(std::filesystem::exists("/proc/" + entry.path().stem().string())) << entry.path();
    const std::string said = run.log();
    const size_t swept = said.find("run.sh: ending what was left running of the box: ");
    ASSERT_NE(std::string::npos, swept) << said;
    const std::string sweptLine = said.substr(swept, said.find('\n', swept) - swept);
    for (const char* program : {" kdx", " pavo_updater"})
        EXPECT_TRUE(contains(sweptLine, program)) << program << "\n" << said;
    EXPECT_EQ(std::vector<std::string>(), boxProcesses(mBox));
    EXPECT_FALSE(contains(said, "run.sh: pavo_updater (process")) << said;
    EXPECT_EQ(said.find(told), said.rfind(told)) << said;
    EXPECT_TRUE(contains(said, "run.sh: watchdog (process " + std::to_string(watchdog[0]) +
                                   ") was killed by SIGKILL; its log is " + mShown +
                                   "/logs/watchdog.log; the box cannot go on without it.\nrun.sh: stopping the run.\n"))
        << said;
    EXPECT_FALSE(contains(said, "Killed")) << said;
}

namespace {

// The processes whose parent is `parent`.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string name = process->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = fileText(process->path().string() + "/stat");
        const size_t afterName = stat.rfind(") ");
        if (afterName == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(afterName + 2));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            children.push_back(std::stoi(name));
    }
    return children;
}

struct NsProcess {
    int parent;
    std::string name;
    std::string state;
};

// The processes of a PID namespace as its own members see them, by their
// ids there; `member` is the id here of a process in it.
std::map<int, NsProcess> namespaceProcesses(pid_t member)
{
    std::map<int, NsProcess> found;
    std::string out;
    EXPECT_TRUE(runCommand("nsenter -t " + std::to_string(member) + " -p -m -- ps -e -o pid=,ppid=,stat=,comm=", out))
        << out;
    std::istringstream lines(out);
    int pid;
    NsProcess process;
    while (lines >> pid >> process.parent >> process.state >> process.name)
        found[pid] = process;
    return found;
}

} // namespace

TEST_F(RunScriptTest, AProcessGivenAnIdTheBoxsRebootFreedOutlivesTheStop)
{
    // The box in a PID namespace of its own, where the test can give the ids
    // a reboot frees to stand-ins of its own. The namespace's first process
    // runs run.sh and outlives it until the test lets it go: the stand-ins
    // are then its.
    setenv("PAVO_BIN", BIN_DIR, 1);
    Child box;
    ASSERT_TRUE(box.start({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "/bin/bash", "-c",
                           "/bin/bash \"$0\"; echo \"run.sh ended $?\"; read -r _", RUN_SCRIPT},
                          mBox, mOwn + "/run.err", true));
    // The box up to its notice, its client too, before the reboot.
    ASSERT_TRUE(box.waitFor(has(kNotice), nullptr, kWaitMs)) << box.log();
    const std::vector<pid_t> first = childrenOf(box.pid());
    ASSERT_EQ(1u, first.size());
    const std::vector<pid_t> script = childrenOf(first[0]);
    ASSERT_EQ(1u, script.size());

    // The processes of the box the reboot will end, and what started them,
    // but for the run's script (the namespace's first process's child),
    // which goes on.
    const std::map<int, NsProcess> before = namespaceProcesses(first[0]);
    std::set<int> ended;
    for (const auto& [pid, process] : before)
        if (process.name == "kdx" || process.name == "pavo_updater" || process.name == "pavo") {
            ended.insert(pid);
            const auto parent = before.find(process.parent);
            if (process.parent > 1 && parent != before.end() && parent->second.parent != 1)
                ended.insert(process.parent);
        }
    ASSERT_GE(ended.size(), 2u);
    std::string ids;
    for (int pid : ended)
        ids += " " + std::to_string(pid);

    std::string out;
    ASSERT_TRUE(postInBox(script[0], "IPC Watchdog Reboot Event", out)) << out;
    const std::string journal = mBox + "/var/lib/watchdog/journal";
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(fileText(journal), "Restart: updater started "); },
                                      kWaitMs))
        << fileText(journal);
    ASSERT_TRUE(pavo_test::eventually(
        [&] {
            const std::map<int, NsProcess> now = namespaceProcesses(first[0]);
            const bool gone = std::none_of(ended.begin(), ended.end(), [&](int pid) { return now.count(pid) > 0; });
            if (!gone)
                usleep(100000);   // each look starts a process
            return gone;
        },
        kWaitMs))
        << ids;

    // Each freed id given to a stand-in: the id counter set just below it,
    // then a fork. Meanwhile the namespace's other processes are stopped
    // (all but its first, which signals cannot stop), so that no process or
    // thread of the box takes the id first.
    out.clear();
    ASSERT_TRUE(runCommand("nsenter -t " + std::to_string(first[0]) + " -p -m -- /bin/bash -c 'kill -STOP -1;"
                               " for id in" + ids + "; do for ((try = 0; try < 10; try++)); do"
                               " echo $((id - 1)) >/proc/sys/kernel/ns_last_pid;"
                               " sleep 600 </dev/null >/dev/null 2>&1 & [ $! -eq $id ] && break; kill $!; done;"
                               " [ $! -eq $id ] && echo took $id; done; kill -CONT -1'",
                           out))
        << out;
    for (int pid : ended)
        ASSERT_TRUE(contains(out, "took " + std::to_string(pid) + "\n")) << pid << " of" << ids << "\n" << out;

    ASSERT_EQ(0, ::kill(script[0], SIGTERM));
    ASSERT_TRUE(box.waitForLine("Stopped.", kWaitMs)) << box.log();
    ASSERT_TRUE(box.waitForPrefix("run.sh ended ", nullptr, kWaitMs)) << box.log();
    const std::map<int, NsProcess> after = namespaceProcesses(first[0]);
    for (int pid : ended) {
        const auto standIn = after.find(pid);
        EXPECT_TRUE(standIn != after.end() && standIn->second.name == "sleep" && standIn->second.state[0] != 'Z')
            << pid << " is no longer the stand-in\n" << box.log();
    }
    // The reboot ended the run's kdx and updater by design: no word of it.
    EXPECT_FALSE(contains(box.log(), "Killed")) << box.log();
    EXPECT_FALSE(contains(box.log(), "was killed by")) << box.log();
    EXPECT_EQ(std::vector<std::string>(), lockHolders(mBox + "/run.lock"));

    // The namespace goes with its first process, the stand-ins with it.
    ASSERT_TRUE(box.send("done"));
    const int status = box.waitExit(kWaitMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The run's way of ending, as the stop rows look at it: "Stopped." said,
// the script ended with `status`, and nothing of the box left.
void expectStoppedWhole(Child& run, const std::string& box, int status)
{
    ASSERT_TRUE(run.waitForLine("Stopped.", kWaitMs)) << printed(run) << run.log();
    const int ended = run.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(ended)) << ended << "\n" << run.log();
    EXPECT_EQ(status, WEXITSTATUS(ended)) << run.log();
    EXPECT_EQ(std::vector<std::string>(), lockHolders(box + "/run.lock"));
    EXPECT_EQ(std::vector<std::string>(), boxProcesses(box)) << run.log();
    EXPECT_FALSE(contains(run.log(), "Killed")) << run.log();
}

} // namespace

// A signal that comes just after a process is started, before the run
// holds it (the run's own hook sends it then): the stop must still end it.
class RunScriptStartSignalTest : public RunScriptTest, public ::testing::WithParamInterface<const char*>
{
};

INSTANTIATE_TEST_SUITE_P(Processes, RunScriptStartSignalTest,
                         ::testing::Values("brokerd", "homenetd", "rvu_test_server", "kdx", "watchdog",
                                           "pavo_updater"));

TEST_P(RunScriptStartSignalTest, ASignalThatComesWhileAProcessIsStartedStopsTheRunWithThatProcessEnded)
{
    const std::string name = GetParam();
    Child& run = mRun;
    setenv("PAVO_RUN_TEST_SIGNAL", ("spawned:" + name).c_str(), 1);
    startRun(run, BIN_DIR, "run.err");
    unsetenv("PAVO_RUN_TEST_SIGNAL");
    ASSERT_NO_FATAL_FAILURE(expectStoppedWhole(run, mBox, 0));
    // Ended as one of the run's own, not found afterwards.
    EXPECT_FALSE(contains(run.log(), "left running")) << run.log();
    EXPECT_EQ(name == "pavo_updater", contains(printed(run), "Waiting for the first screen")) << printed(run);
}

// A second signal at a moment of the stop: from the run's own hook as the
// stop begins, or from the test some time after it; the stop begun by a
// signal, or by the end of a process the box cannot go on without.
struct SecondSignal {
    const char* name;
    int first;            // the signal that begins the stop; 0: a killed broker does
    const char* hook;     // the second comes from the run's own hook, at the stop's start
    int secondSignal;     // or from the test,
    int gapMs;            // this long after the stop began
    int status;
};

void PrintTo(const SecondSignal& moment, std::ostream* out)
{
    *out << moment.name;
}

class RunScriptSecondSignalTest : public RunScriptTest, public ::testing::WithParamInterface<SecondSignal>
{
};

INSTANTIATE_TEST_SUITE_P(Moments, RunScriptSecondSignalTest,
                         ::testing::Values(SecondSignal{"AtTheStopsStart", SIGINT, "stopping", 0, 0, 0},
                                           SecondSignal{"ThreeTenthsLater", SIGINT, nullptr, SIGINT, 300, 0},
                                           SecondSignal{"ASecondLater", SIGINT, nullptr, SIGINT, 1000, 0},
                                           SecondSignal{"TermThenHupTwoSecondsLater", SIGTERM, nullptr, SIGHUP, 2000,
                                                        0},
                                           SecondSignal{"WhileItStopsItself", 0, nullptr, SIGTERM, 0, 1},
                                           SecondSignal{"WhileItStopsItselfHooked", 0, "stopping", 0, 0, 1}),
                         [](const ::testing::TestParamInfo<SecondSignal>& info) { return info.param.name; });

TEST_P(RunScriptSecondSignalTest, ASecondSignalAtAnyMomentOfTheStopMakesItFasterNeverShorter)
{
    const SecondSignal& c = GetParam();
    Child& run = mRun;
    if (c.hook)
        setenv("PAVO_RUN_TEST_SIGNAL", c.hook, 1);
    startRun(run, BIN_DIR, "run.err");
    unsetenv("PAVO_RUN_TEST_SIGNAL");
    // The whole box runs at its notice: the broker, the servers, kdx, the
    // watchdog, the updater and its client.
    ASSERT_TRUE(run.waitFor(has(kNotice), nullptr, kWaitMs)) << printed(run) << run.log();
    if (c.first) {
        ::kill(run.pid(), c.first);
    } else {
        const std::vector<pid_t> broker = boxProcessesNamed(mBox, "brokerd");
        ASSERT_EQ(1u, broker.size());
        ::kill(broker[0], SIGKILL);
        ASSERT_TRUE(pavo_test::eventually([&] { return contains(run.log(), "run.sh: stopping the run.\n"); }, kWaitMs))
            << run.log();
    }
    if (c.secondSignal) {
        usleep(c.gapMs * 1000);
        ::kill(run.pid(), c.secondSignal);
    }
    ASSERT_NO_FATAL_FAILURE(expectStoppedWhole(run, mBox, c.status));
    // The client the killed updater left is the run's at once, not found
    // by the last look for what holds the box.
    EXPECT_FALSE(contains(run.log(), "left running")) << run.log();
}

TEST_F(RunScriptTest, WhatTheWatchdogStartsAtARebootIsTheRunsAndItsEndIsToldAsTheFirstOnes)
{
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    ASSERT_TRUE(run.waitFor(has(kNotice), nullptr, kWaitMs)) << printed(run) << run.log();
    std::string out;
    ASSERT_TRUE(postInBox(run.pid(), "IPC Watchdog Reboot Event", out)) << out;
    const std::string journal = mBox + "/var/lib/watchdog/journal";
    const auto startedAtTheReboot = [&](const std::string& name) {
        const std::string text = fileText(journal);
        const std::string word = "Restart: " + name + " started ";
        const size_t at = text.find(word);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + word.size());
    };
    ASSERT_TRUE(pavo_test::eventually([&] { return startedAtTheReboot("updater") > 0; }, kWaitMs)) << fileText(journal);
    const pid_t kdx = startedAtTheReboot("kdx");
    const pid_t updater = startedAtTheReboot("updater");
    ASSERT_GT(kdx, 0) << fileText(journal);

    // The box goes on without kdx, and the run says so.
    ASSERT_EQ(0, ::kill(kdx, SIGKILL));
    const std::string kdxLine = "run.sh: kdx (process " + std::to_string(kdx) +
                                ") was killed by SIGKILL (the watchdog had started it at the box's reboot); its log "
                                "is " + mShown + "/logs/kdx.log; the box goes on without its diagnostics until its "
                                "next reboot starts kdx again.\n";
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(run.log(), kdxLine); }, kWaitMs)) << run.log();
    // Not without its updater: the run stops.
    ASSERT_EQ(0, ::kill(updater, SIGKILL));
    ASSERT_NO_FATAL_FAILURE(expectStoppedWhole(run, mBox, 1));
    EXPECT_TRUE(contains(run.log(), "run.sh: pavo_updater (process " + std::to_string(updater) +
                                        ") was killed by SIGKILL (the watchdog had started it at the box's reboot); "
                                        "its log is " + mShown + "/logs/updater.log; the box cannot go on without "
                                        "it.\nrun.sh: stopping the run.\n"))
        << run.log();
    // The reboot's own ends of the first kdx and updater are not told.
    EXPECT_EQ(2, countLines(linesOf(run.log()), " was killed by ")) << run.log();
}

TEST_F(RunScriptTest, AnUpdaterThatStopsAnsweringIsResetByTheBoxsWatchdogAndTheRunSaysSo)
{
    // A short watchdog: pings every half second, a reset after 5 s unanswered.
    setenv("PAVO_WATCHDOG_PING_MS", "500", 1);
    setenv("PAVO_WATCHDOG_TIMEOUT_MS", "5000", 1);
    Child& run = mRun;
    startRun(run, BIN_DIR, "run.err");
    unsetenv("PAVO_WATCHDOG_PING_MS");
    unsetenv("PAVO_WATCHDOG_TIMEOUT_MS");
    ASSERT_TRUE(run.waitFor(has(kNotice), nullptr, kWaitMs)) << printed(run) << run.log();
    const std::vector<pid_t> updater = boxProcessesNamed(mBox, "pavo_updater");
    ASSERT_EQ(1u, updater.size());
    ASSERT_EQ(0, ::kill(updater[0], SIGSTOP));
    const std::string journal = mBox + "/var/lib/watchdog/journal";
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(run.log(), "run.sh: the box's watchdog reset it: "); },
                                      kWaitMs))
        << run.log() << fileText(journal);
    EXPECT_TRUE(contains(run.log(), "run.sh: the box's watchdog reset it: the updater had not answered its pings "
                                    "for "))
        << run.log();
    // The box starts again as after a reboot, with a new updater, whose
    // client shows the notice again; the stopped one was the reset's to end.
    ASSERT_TRUE(pavo_test::eventually([&] { return contains(fileText(journal), "Restart: updater started "); },
                                      kWaitMs))
        << fileText(journal);
    EXPECT_TRUE(pavo_test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(updater[0])); },
                                      kWaitMs));
    EXPECT_FALSE(contains(run.log(), "run.sh: pavo_updater (process")) << run.log();
    // (The reset killed the first client, whose device socket stays behind.)
    ::kill(run.pid(), SIGINT);
    ASSERT_NO_FATAL_FAILURE(expectStoppedWhole(run, mBox, 0));
}

TEST_F(RunScriptTest, ABoxRootWithASpaceRunsAndEveryCommandItPrintsRunsAsPrinted)
{
    // A link to nowhere is refused in the run's words.
    const std::string nowhere = mOwn + "/nowhere box";
    std::filesystem::create_directory_symlink(mOwn + "/not there", nowhere);
    Child refused;
    setenv("PAVO_BIN", BIN_DIR, 1);
    ASSERT_TRUE(refused.start({"/bin/bash", RUN_SCRIPT}, nowhere, mOwn + "/refused.err", true));
    const int status = refused.waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_EQ("run.sh: the box root '" + nowhere + "' is a link to '" + mOwn +
                  "/not there', which does not exist; make that folder or give another PAVO_BOX_ROOT\n",
              refused.log());

    const std::string box = mOwn + "/my box";
    Child& run = mRun;
    ASSERT_TRUE(run.start({"/bin/bash", RUN_SCRIPT}, box, mOwn + "/run.err", true));
    std::string notice;
    ASSERT_TRUE(run.waitFor(has(kNotice), &notice, kWaitMs)) << printed(run) << run.log();
    const std::string select = notice.substr(notice.find(": ") + 2);
    EXPECT_TRUE(contains(select, "--root '" + box + "' key")) << select;
    ASSERT_EQ(0, system(select.c_str())) << select;
    ASSERT_TRUE(run.waitForLine(kDemo, kWaitMs)) << printed(run) << run.log();
    // The demo keeps the pictures it expects in the box, whole path and all.
    EXPECT_TRUE(pavo_test::eventually([&] { return std::filesystem::exists(box + "/expected-0.png"); }, kWaitMs))
        << fileText(box + "/logs/rui_test_server.log");
    EXPECT_FALSE(std::filesystem::exists(mOwn + "/my-0.png"));
    // The commands it prints run as printed, from the test's own folder.
    const auto printedCommand = [&](const std::string& label) {
        for (const std::string& line : run.lines())
            if (contains(line, label))
                return line.substr(line.find(label) + label.size());
        return std::string();
    };
    std::string out;
    const std::string screen = printedCommand("take the screen:");
    ASSERT_TRUE(runCommand("cd " + mOwn + " && " + screen, out)) << screen << "\n" << out;
    EXPECT_TRUE(std::filesystem::exists(mOwn + "/screen.png")) << screen;
    out.clear();
    const std::string log = printedCommand("a diagnostics log:");
    EXPECT_TRUE(pavo_test::eventually([&] { out.clear(); return runCommand(log, out) && contains(out, "brokerd"); },
                                      kWaitMs))
        << log << "\n" << out;
    ASSERT_NO_FATAL_FAILURE(interrupt(run));
    EXPECT_EQ(std::vector<std::string>(), boxProcesses(box));
}
