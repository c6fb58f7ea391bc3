#include "SimBox.h"

#include "pavotest/CommandOutput.h"

#include "cdi/cdi_sys.h"
#include "cdi/cdi_hdmi.h"
#include "cdi/cdi_power.h"
#include "cdisim/FpIndicatorNode.h"
#include "cdisim/RequestInfo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs cdictl against this process's simulator, as a developer would, from
// the folder given (the test's own when empty).
class CdiControlToolTest : public SimBox
{
protected:
    int run(const std::string& arguments, std::string& output, const std::string& folder = "")
    {
        // The tool is served on the simulator's own thread while this one waits.
        int code = -1;
        output = pavo_test::commandOutput((folder.empty() ? "" : "cd " + folder + " && ") + CDICTL_PATH +
                                              " --root " + root() + " " + arguments + " 2>&1",
                                          code);
        return code;
    }
};

TEST_F(CdiControlToolTest, InjectsAKeyFailsARequestAndShowsTheTrace)
{
    const int fd = cdi_open(path("/dev/vaz/userinputremote0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::string out;
    ASSERT_EQ(0, run("key userinputremote0 0xE001 press", out)) << out;
    EXPECT_EQ(POLLIN, events(fd));
    uint32_t word = 0;
    EXPECT_EQ(4, cdi_read(fd, &word, sizeof word));
    EXPECT_EQ(0x1E001u, word);

    ASSERT_EQ(0, run("fail userinputremote0 read any EIO", out)) << out;
    ASSERT_EQ(0, run("key userinputremote0 0xE001 release", out)) << out;
    errno = 0;
    EXPECT_EQ(-1, cdi_read(fd, &word, sizeof word));
    EXPECT_EQ(EIO, errno);

    ASSERT_EQ(0, run("trace userinputremote0", out)) << out;
    EXPECT_EQ("open /dev/vaz/userinputremote0 O_RDWR = fd\n"
              "read /dev/vaz/userinputremote0 4 = 4 -> 01 e0 01 00\n"
              "read /dev/vaz/userinputremote0 4 = -1 EIO\n",
              out);
    EXPECT_EQ(0, cdi_close(fd));

    EXPECT_EQ(1, run("fail userinputremote0 read any EWHAT", out));
    EXPECT_NE(std::string::npos, out.find("usage: fail")) << out;
    // A rule for a node the box lacks (here the formatter without its
    // number) would never apply: refused, so that nobody counts on it.
    for (const char* rule : {"fail digitaloutput0/spdifformatter close any EIO",
                             "delay digitaloutput0/spdifformatter close any 10 1"}) {
        SCOPED_TRACE(rule);
        EXPECT_EQ(1, run(rule, out));
        EXPECT_NE(std::string::npos, out.find("no node digitaloutput0/spdifformatter")) << out;
    }
    EXPECT_EQ(0, run("delay digitaloutput0/spdifformatter0 close any 10 1", out)) << out;
    EXPECT_EQ(0, run("fail '*' lseek any EIO 1", out)) << out;
    EXPECT_EQ(1, run("frobnicate", out));
    EXPECT_NE(std::string::npos, out.find("unknown command frobnicate")) << out;
}

// A request the device interface knows by two names answers to both: in the
// tool's fail and delay, and each second name stands for a request the
// trace knows under its other name.
TEST_F(CdiControlToolTest, EitherNameOfARequestReachesIt)
{
    const auto aliases = cdisim::requestAliases();
    EXPECT_GE(aliases.size(), 40u);
    for (const auto& [name, request] : aliases) {
        const cdisim::RequestInfo* info = cdisim::findRequestByName(name);
        ASSERT_NE(nullptr, info) << name;
        EXPECT_EQ(request, info->request) << name;
        EXPECT_NE(name, info->name);
    }

    const int fd = cdi_open(path("/dev/vaz/digitaloutput0/hdmi0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::string out;
    ASSERT_EQ(0, run("fail digitaloutput0/hdmi0 ioctl DVIHDMI_START_AV EIO", out)) << out;
    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl(fd, DVIHDMI_START, nullptr));
    EXPECT_EQ(EIO, errno);
    ASSERT_EQ(0, run("fail digitaloutput0/hdmi0 ioctl DVIHDMI_START EPERM", out)) << out;
    EXPECT_EQ(-1, cdi_ioctl(fd, DVIHDMI_START_AV, nullptr));
    EXPECT_EQ(EPERM, errno);
    ASSERT_EQ(0, run("delay digitaloutput0/hdmi0 ioctl DENC_SET_STANDARD 10 1", out)) << out;
    ASSERT_EQ(0, run("delay digitaloutput0/hdmi0 ioctl DENC_SET_CVBS_STANDARD 10 1", out)) << out;
    EXPECT_EQ(1, run("fail digitaloutput0/hdmi0 ioctl DVIHDMI_NO_SUCH_THING EIO", out));
    EXPECT_EQ(0, cdi_close(fd));
}

TEST_F(CdiControlToolTest, ShowsLedsAndAdvancesTheStepClock)
{
    std::string out;
    ASSERT_EQ(0, run("leds", out)) << out;
    EXPECT_EQ("18 on 40\nbrightness 40\n", out);
    EXPECT_EQ(1, run("advance 10", out));
    ASSERT_EQ(0, run("step on", out)) << out;
    ASSERT_EQ(0, run("now", out)) << out;
    const unsigned long long before = std::stoull(out);
    ASSERT_EQ(0, run("advance 1500", out)) << out;
    ASSERT_EQ(0, run("now", out)) << out;
    EXPECT_EQ(before + 1500, std::stoull(out));
}

TEST_F(CdiControlToolTest, SetsAPowerPropertyText)
{
    std::string out;
    ASSERT_EQ(0, run("powerproperty CoreVoltage off", out)) << out;
    const int fd = cdi_open(path("/dev/vaz/power").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    PowerProperty_cdi property = {"CoreVoltage", nullptr, 5};
    ASSERT_EQ(0, cdi_ioctl(fd, POWER_GET_PROPERTY, &property));
    ASSERT_NE(nullptr, property.value);
    EXPECT_STREQ("off", property.value);
    EXPECT_EQ(0, cdi_close(fd));
    EXPECT_EQ(1, run("powerproperty CoreVoltage", out));
    EXPECT_NE(std::string::npos, out.find("usage: powerproperty")) << out;
}

namespace {

// A process of the box (cdi_box_process with its arguments) on a fresh box
// root, or on one it shares, read until it says "ready".
struct BoxProcessRun {
    std::string root;
    bool ownRoot = true;
    pid_t pid = -1;
    int input = -1;      // closing it ends the process
    FILE* said = nullptr;

    explicit BoxProcessRun(const std::vector<std::string>& arguments = {}, const std::string& sharedRoot = "")
    {
        ownRoot = sharedRoot.empty();
        root = ownRoot ? (std::filesystem::temp_directory_path() / "cdibox.XXXXXX").string() : sharedRoot;
        if (ownRoot && !mkdtemp(root.data()))
            return;
        const std::string environment = "PAVO_BOX_ROOT=" + root;
        std::vector<char*> argv{const_cast<char*>(BOX_PROCESS_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        char* const envp[] = {const_cast<char*>(environment.c_str()), nullptr};
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            execve(argv[0], argv.data(), envp);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = in[1];
        said = fdopen(out[0], "r");
    }
    ~BoxProcessRun()
    {
        if (input >= 0)
            close(input);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (said)
            fclose(said);
        std::error_code ignored;
        if (ownRoot)
            std::filesystem::remove_all(root, ignored);
    }

    bool ready()
    {
        char line[64] = "";
        return pid > 0 && said && fgets(line, sizeof line, said) && std::string(line) == "ready\n";
    }
    // Ends it (with the signal, or by closing its input): its wait status.
    int end(int signal)
    {
        if (signal)
            kill(pid, signal);
        close(input);
        input = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

} // namespace

// A key is the box's, not one process's, as on the board with its one
// driver: the tool sends it to the process that reads the remote, and one
// that arrives while a process has the remote closed waits for whichever
// process opens it next.
TEST_F(CdiControlToolTest, AKeyReachesTheProcessThatReadsTheRemoteOrWaitsForTheNext)
{
    BoxProcessRun other({}, root());
    ASSERT_TRUE(other.ready());
    const int fd = cdi_open(path("/dev/vaz/userinputremote0").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::string out;
    ASSERT_EQ(0, run("key userinputremote0 0xE001 press", out)) << out;   // two processes, one reads
    EXPECT_EQ(POLLIN, events(fd));
    uint32_t word = 0;
    EXPECT_EQ(4, cdi_read(fd, &word, sizeof word));
    EXPECT_EQ(0x1E001u, word);
    EXPECT_EQ(0, cdi_close(fd));

    // Pressed in the other process while it does not read the remote, and
    // one left unread here as this process lets it go: the next open has
    // both, in order.
    ASSERT_EQ(0, run("--pid " + std::to_string(other.pid) + " key userinputremote0 0xE000 press", out)) << out;
    const int again = cdi_open(path("/dev/vaz/userinputremote0").c_str(), O_RDWR);
    ASSERT_GE(again, 0);
    ASSERT_EQ(0, run("key userinputremote0 0xE000 release", out)) << out;
    EXPECT_EQ(0, cdi_close(again));
    EXPECT_EQ(0, other.end(0));
    const int last = cdi_open(path("/dev/vaz/userinputremote0").c_str(), O_RDWR);
    ASSERT_GE(last, 0);
    uint32_t words[2] = {};
    EXPECT_EQ(8, cdi_read(last, words, sizeof words));
    EXPECT_EQ(0x1E000u, words[0]);
    EXPECT_EQ(0xE000u, words[1]);
    EXPECT_EQ(0, cdi_close(last));
}

// A command that names no process goes to the one process of the box that
// has devices open: the updater keeps its control socket after its standby
// has let its devices go, and the screen is the client's.
TEST_F(CdiControlToolTest, ACommandWithoutAProcessGoesToTheOneThatHasDevicesOpen)
{
    BoxProcessRun idle({}, root());
    ASSERT_TRUE(idle.ready());
    std::string out;
    EXPECT_NE(0, run("nodes", out));   // neither has anything open
    EXPECT_NE(std::string::npos, out.find("more than one")) << out;

    const int fd = cdi_open(path("/dev/vaz/blender1").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    out.clear();
    ASSERT_EQ(0, run("nodes", out)) << out;
    EXPECT_NE(std::string::npos, out.find("/dev/vaz/blender1 ")) << out;
    EXPECT_NE(std::string::npos, out.find(" opens=1")) << out;
    EXPECT_EQ(0, cdi_close(fd));
    EXPECT_EQ(0, idle.end(0));
}

// Whatever ends a process of the box, its control socket goes with it: one
// left behind would stand for a box that is no longer there.
TEST(CdiControlSocket, GoesWithItsProcess)
{
    struct Case { const char* end; int signal; };
    const Case cases[] = {{"standard input closed", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        BoxProcessRun box;
        ASSERT_TRUE(box.ready());
        const std::filesystem::path socket = box.root + "/run/cdisim/" + std::to_string(box.pid) + ".sock";
        EXPECT_TRUE(std::filesystem::exists(socket));

        const int status = box.end(c.signal);
        if (c.signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_FALSE(std::filesystem::exists(socket));
    }
}

// A decoder that still runs when its process ends has its capture written
// out whole all the same.
TEST(CdiCapture, IsWholeWhenTheProcessEnds)
{
    const std::string stream = (std::filesystem::temp_directory_path() / ("cdicapture-" + std::to_string(getpid()) +
                                                                         ".m2v")).string();
    ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=25 -frames:v 30 "
                         "-c:v mpeg2video " + stream).c_str()));
    std::ifstream in(stream, std::ios::binary);
    const std::string es{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(es.size(), 70000u);   // more than one block of the capture

    BoxProcessRun box({stream});
    const bool ready = box.ready();
    const int status = box.end(0);
    std::filesystem::remove(stream);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream written(box.root + "/capture/videodecoder0.es", std::ios::binary);
    const std::string capture{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
    EXPECT_EQ(es.size(), capture.size());
    EXPECT_TRUE(es == capture);
}

// What the tool tells its user: each command with a line on what it does,
// and a picture written where the caller named it, relative to the caller's
// own folder, not the box process's.
TEST_F(CdiControlToolTest, HelpDescribesEachCommandAndFilesAreTheCallers)
{
    const std::string caller = root() + "/caller";
    std::filesystem::create_directories(caller);
    struct Case { std::string arguments; int code; std::string says; std::string written; };
    const Case cases[] = {
        {"help", 0, "blenderdump <blender> <png file>\n    write a blender's composed picture to a PNG file\n", ""},
        {"blenderdump 1 shot.png", 0, "wrote " + caller + "/shot.png\n", caller + "/shot.png"},
        {"blenderdump 1 " + root() + "/whole.png", 0, "wrote " + root() + "/whole.png\n", root() + "/whole.png"},
        {"blenderdump 1", 1, "usage: blenderdump <blender> <png file>", ""},
        {"hdmiplug missing.bin", 1, caller + "/missing.bin: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        EXPECT_EQ(c.code, run(c.arguments, out, caller)) << out;
        EXPECT_NE(std::string::npos, out.find(c.says)) << out;
        if (!c.written.empty()) {
            EXPECT_TRUE(std::filesystem::exists(c.written)) << out;
        }
    }

    // Every command's usage line is followed by its description.
    std::string out;
    ASSERT_EQ(0, run("help", out)) << out;
    std::istringstream lines(out);
    std::string usage, description;
    int commands = 0;
    while (std::getline(lines, usage)) {
        ++commands;
        ASSERT_TRUE(std::getline(lines, description)) << usage;
        EXPECT_EQ(0u, description.rfind("    ", 0)) << usage;
        EXPECT_GT(description.size(), 8u) << usage;
        EXPECT_NE(' ', usage[0]) << usage;
    }
    EXPECT_GT(commands, 1);
}
