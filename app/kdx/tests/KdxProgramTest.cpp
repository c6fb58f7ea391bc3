// The daemon as the box runs it: the kdx program with brokerd, the report
// sink and the log scripts in a box namespace whose eth0 carries the
// "eth0:avahi" link-local label and whose eth1 joins a second network. The
// other host watches from there: GSSDP browses, a GUPnP control point calls
// and subscribes, curl fetches the logs, python3 and jq read the report.

#include <gtest/gtest.h>

#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoxNetwork.h"
#include "BrokerHarness.h"
#include "pavotest/Prerequisite.h"

namespace {

using broker_harness::Child;
using publish_test::runCapture;
using publish_test::runQuiet;

// A steady clock, so a change of the machine's time neither shortens nor stretches a deadline.
typedef std::chrono::steady_clock Clock;

const char* const kIp = "/usr/sbin/ip";
const char* const kBoxLinkLocal = "169.254.10.10";
const int kWaitMs = 40000;   // generous: sanitized processes on a loaded machine
const std::regex kTimestamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

// Checks at once and then about every 100 ms. The condition is tried before the deadline is looked
// at, so it gets a last try after the final sleep, and time spent inside it can carry the wait
// past `ms`. It records no failure itself; the caller has to assert the result.
bool eventually(const std::function<bool()>& condition, int ms = kWaitMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Parse errors are dropped here. Text that is no JSON, such as the empty line left by a timeout,
// is expected to show in the caller's checks of the members.
Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// A plain text search for the first such element, whose opening tag must have no attributes. The
// "<absent>" it returns tells a missing element from an empty one, which gives an empty string.
std::string element(const std::string& xml, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t at = xml.find(open);
    if (at == std::string::npos)
        return "<absent>";
    const size_t from = at + open.size();
    return xml.substr(from, xml.find("</" + name + ">", from) - from);
}

// Lays out a box root under /tmp and the two network namespaces, then leaves it to each test to
// start the programs, mostly through startBox(). The children write their logs into the root, and
// the tests follow the daemon by searching kdx.log. A script that is to be gated can be gated
// before the daemon starts, since SetUp has already copied it.
class KdxProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        if (!mNetwork.create(why) || !mNetwork.addSecondNetwork(why))
            PAVO_MISSING_PREREQUISITE(why);
        ASSERT_EQ(0, runQuiet(std::string(kIp) + " -n " + mNetwork.box() + " addr add " + kBoxLinkLocal +
                              "/16 dev eth0 label eth0:avahi"));
        if (runQuiet("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
            PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
        if (runQuiet("/usr/bin/jq --version") != 0)
            PAVO_MISSING_PREREQUISITE("jq is not installed");
        char root[] = "/tmp/kdx-prog-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(root));
        mRoot = root;
        mLogs = mRoot + "/var/log";
        // What the box is installed with: its maker on the kernel command
        // line and the log scripts of its image.
        ASSERT_EQ(0, runQuiet("mkdir -p " + mRoot + "/media/storage " + mRoot + "/proc " + mRoot + "/etc/utils " +
                              mLogs + " && cp " KDX_UTILS "/*.sh " + mRoot + "/etc/utils/"));
        std::ofstream(mRoot + "/proc/cmdline") << "console=ttyS0,115200 kz_man_id=700 image=0 quiet\n";
    }

    void TearDown() override
    {
        // The tails of the logs are printed first, because the root that holds them is removed at
        // the end.
        if (HasFailure()) {
            for (const char* log : {"kdx.log", "broker.log", "sink.log", "control.log"})
                std::cerr << "---- " << log << "\n" << runCapture("tail -n 60 " + mRoot + "/" + log);
        }
        // The daemon has to be gone before the gated runs are looked up, or it could start another
        // one after the search. The lookup in turn needs the started- files, so the root is
        // removed last.
        mControl.reset();
        mKdx.reset();
        // A gated script that the daemon left behind (a failed check, or the
        // SIGKILL just now) would wait at its gate for ever.
        for (const std::string& name : mGated) {
            for (const std::string& run : runsOf(name)) {
                // Each line reads "pid child", and atoi stops at the space, which leaves the
                // script's pid and so its process group.
                for (pid_t pid : livingInGroup(atoi(run.c_str())))
                    ::kill(pid, SIGKILL);
            }
        }
        mSink.reset();
        mBroker.reset();
        // mRoot is still empty when SetUp ended before it made the directory.
        if (!mRoot.empty())
            runQuiet("rm -rf " + mRoot);
    }

    // The program is reached through "ip netns exec", which replaces itself with it. The pid of
    // the Child is therefore that of the program, and signals go straight to it.
    std::vector<std::string> inBox(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> all = {kIp, "netns", "exec", mNetwork.box()};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
    std::vector<std::string> inPeer(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> all = {kIp, "netns", "exec", mNetwork.peer()};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

    // brokerd, the report sink and kdx (with these arguments) on a platform
    // with these values; the device is published.
    void startBox(const std::string& platform = "", const std::vector<std::string>& kdxArguments = {})
    {
        // Closed at the end of the statement, so the values are on disk before any of the programs
        // starts.
        std::ofstream(mRoot + "/platform.json") << "{" << platform << "}";
        mBroker.reset(new Child());
        ASSERT_TRUE(mBroker->start(inBox({BROKERD_PATH}), mRoot, mRoot + "/broker.log", false));
        // brokerd prints nothing the test could wait for here, so brokerctl asks for a status
        // until an answer comes. The double backslash reaches the shell as one and keeps the name
        // a single argument.
        ASSERT_TRUE(eventually([&] { return brokerctl("print In\\ Standby").find("In Standby=") == 0; }));
        mSink.reset(new Child());
        ASSERT_TRUE(mSink->start(inBox({KDX_REPORT_SINK}), mRoot, mRoot + "/sink.log", true));
        // The sink must be listening before kdx starts, so that no report can be sent while nobody
        // takes it.
        ASSERT_TRUE(mSink->waitForLine("ready", kWaitMs)) << "the sink never heard the broker";
        startKdx(kdxArguments);
        ASSERT_TRUE(eventually([&] { return kdxLog().find("published uuid:ManageableDevice") != std::string::npos; }))
            << "the device was not published";
        // The device is published before the log watch is set: until then
        // every log is refused.
        ASSERT_TRUE(eventually([&] { return kdxLog().find("KDX Control started") != std::string::npos; }));
        const std::string log = kdxLog();
        // "published " is 10 characters long, so the position lands on "uuid:", and the name runs
        // from there to the next space. The uuid: part stays in mUdn.
        const size_t at = log.find("published uuid:") + 10;
        mUdn = log.substr(at, log.find(' ', at) - at);
    }

    // Returns once the process is started, not once the device is published; startBox() adds those
    // waits. A test that expects the daemon to end early calls this directly.
    void startKdx(const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> argv = {KDX_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        mKdx.reset(new Child());
        ASSERT_TRUE(mKdx->start(inBox(argv), mRoot, mRoot + "/kdx.log", false));
    }

    // Reads the whole log from its start each time, so a line stays found once it was there. Tests
    // that care about order or number compare positions instead.
    std::string kdxLog() const { return broker_harness::readFile(mRoot + "/kdx.log"); }

    // The GUPnP control point on the second network, subscribed to the
    // service and following the variable.
    void startControl(const std::string& service, const std::string& variable)
    {
        mControl.reset(new Child());
        ASSERT_TRUE(mControl->start(
            inPeer({"/usr/bin/python3", CONTROL_POINT_SCRIPT, "peer1", mUdn, service, variable}), mRoot,
            mRoot + "/control.log", true));
        ASSERT_TRUE(mControl->waitFor([](const std::string& l) { return l.find("\"ready\"") != std::string::npos; },
                                      nullptr, kWaitMs))
            << "the control point did not find the device";
    }

    // Sends one request as a single line of JSON and waits for the line that answers it. The
    // variable names in `out` tell the script which results to return. When no answer comes the
    // result is null, whose "ok" reads as false.
    Json::Value call(const std::string& action, const std::vector<std::string>& out)
    {
        Json::Value request(Json::objectValue);
        request["id"] = ++mCalls;
        request["action"] = action;
        request["in"] = Json::Value(Json::objectValue);
        request["out"] = Json::Value(Json::arrayValue);
        for (const std::string& name : out)
            request["out"].append(name);
        Json::StreamWriterBuilder writer;
        // An empty indentation keeps the request on one line, as the script is talked to line by
        // line.
        writer["indentation"] = "";
        EXPECT_TRUE(mControl->send(Json::writeString(writer, request)));
        // The comma belongs to the prefix: without it the answer to call 12 would also match call
        // 1.
        const std::string id = "{\"id\": " + std::to_string(mCalls) + ",";
        std::string line;
        EXPECT_TRUE(mControl->waitFor([&](const std::string& l) { return l.rfind(id, 0) == 0; }, &line, kWaitMs))
            << action << " was not answered";
        return parseJson(line);
    }

    // The values of the variable's notifications heard so far.
    std::vector<std::string> notified()
    {
        // The predicate accepts nothing, so this takes the full 50 ms and gathers lines on the
        // way. The loop below then goes through every line since the control point started, so
        // each call returns the whole sequence and not just what is new.
        mControl->waitFor([](const std::string&) { return false; }, nullptr, 50);   // takes in what has come
        std::vector<std::string> values;
        for (const std::string& line : mControl->lines()) {
            if (line.find("\"notify\"") != std::string::npos)
                values.push_back(parseJson(line)["value"].asString());
        }
        return values;
    }

    // The arguments pass through a shell, so names with spaces need their own quotes. What
    // brokerctl says on its error output is dropped.
    std::string brokerctl(const std::string& arguments)
    {
        return runCapture(mNetwork.inBox(std::string(BROKERCTL) + " " + arguments + " 2>/dev/null"));
    }

    // The next report the sink keeps, as text.
    std::string nextReport()
    {
        // Reports are stored under one file name, so the text read below is the latest one. A test
        // takes each report before it causes the next; otherwise a "stored" line would be paired
        // with a later text.
        if (!mSink->waitForPrefix("stored ", nullptr, kWaitMs)) {
            ADD_FAILURE() << "no report reached the sink";
            return std::string();
        }
        return broker_harness::readFile(mLogs + "/kdxBlob.json");
    }

    // The one section object of a report, checked for its form.
    static Json::Value sections(const std::string& report)
    {
        // After a failure the caller gets a null value and its checks on the members fail in turn.
        const Json::Value document = parseJson(report);
        if (!document.isObject() || document.size() != 1) {
            ADD_FAILURE() << "not one member: " << report;
            return Json::Value();
        }
        const std::string stamp = document.getMemberNames()[0];
        EXPECT_TRUE(std::regex_match(stamp, kTimestamp)) << stamp;
        return document[stamp];
    }

    // A GET on port 80 from the other host: the answer's header and body.
    std::string fetch(const std::string& path)
    {
        // --path-as-is keeps curl from resolving ".." itself, which the requests for paths outside
        // the log directory need. "-D -" puts the header in front of the body, so an answer starts
        // at position 0 with its status line. With no answer the text is empty and that check
        // fails.
        return runCapture(mNetwork.inPeer("curl -s --path-as-is --max-time 30 -D - 'http://" +
                                          std::string(publish_test::BoxNetwork::kBoxAddress) + ":80" + path + "'"));
    }

    // Puts a gate in front of one of the box's log scripts (named without
    // ".sh"): each run notes "pid child" in started-NAME, where the pid is
    // also its process group, and blocks, with a child of its own, until
    // the test lets it go; then the real script writes the file.
    void gateScript(const std::string& name)
    {
        mGated.push_back(name);
        const std::string script = mRoot + "/etc/utils/" + name + ".sh";
        ASSERT_EQ(0, rename(script.c_str(), (script + ".real").c_str()));
        // Opening a pipe for reading blocks until somebody opens it for writing, and this is what
        // holds the script at its "read".
        ASSERT_EQ(0, mkfifo((mRoot + "/gate-" + name).c_str(), 0600));
        // The "tail" is there as a child that would outlive a shell killed on its own, so the
        // tests can tell whether the whole group was ended. "exec" keeps the pid, so the real
        // script runs under the number already noted.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "tail -f /dev/null &\n"
                                 "echo \"$$ $!\" >> \"$PAVO_BOX_ROOT/started-" << name << "\"\n"
                                 "read go < \"$PAVO_BOX_ROOT/gate-" << name << "\"\n"
                                 "kill $!\n"
                                 "exec \"$0.real\"\n";
        // A file made by ofstream has no execute permission; the renamed script keeps its own.
        ASSERT_EQ(0, chmod(script.c_str(), 0755));
    }

    // The runs of a gated script so far: "pid child" each.
    std::vector<std::string> runsOf(const std::string& name) const
    {
        // Before the first run there is no started- file, and the list is empty. Tests use this to
        // show that a script was not run at all.
        std::vector<std::string> runs;
        std::istringstream text(broker_harness::readFile(mRoot + "/started-" + name));
        std::string line;
        while (std::getline(text, line))
            runs.push_back(line);
        return runs;
    }

    // Lets every run of the gated script waiting now go on.
    void openGate(const std::string& name)
    {
        // The run notes itself before it opens the gate: wait for its end
        // of the pipe.
        int fd = -1;
        ASSERT_TRUE(eventually([&] {
            // With O_NONBLOCK, opening a pipe that has no reader fails at once instead of hanging,
            // so the attempt can be repeated until the script has its end open or the time is up.
            fd = open((mRoot + "/gate-" + name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        })) << "nothing reads the gate of " << name << ": " << strerror(errno);
        const std::string go = "go\n";
        EXPECT_EQ(static_cast<ssize_t>(go.size()), write(fd, go.data(), go.size()));
        close(fd);
    }

    // The processes of a process group that still run (not zombies).
    static std::vector<pid_t> livingInGroup(pid_t group)
    {
        std::vector<pid_t> living;
        DIR* proc = opendir("/proc");
        if (!proc)
            return living;
        while (dirent* entry = readdir(proc)) {
            // Entries that are not processes, such as "self", give 0.
            const pid_t pid = atoi(entry->d_name);
            if (pid <= 0)
                continue;
            // A process can end between the listing and this read; its text is then without a
            // bracket and it is skipped.
            const std::string stat = broker_harness::readFile("/proc/" + std::string(entry->d_name) + "/stat");
            // The command name stands in brackets and may itself hold spaces or brackets, so the
            // fields are counted from the last one: state, parent, process group.
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int parent = 0;
            int pgrp = 0;
            if (sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && pgrp == group &&
                state != 'Z')
                living.push_back(pid);
        }
        closedir(proc);
        return living;
    }

    // A GET on port 80 from the other host, on a thread of its own: the
    // answer's header and body once done.
    class Fetch
    {
    public:
        // The request starts in the constructor. The lambda uses the test object from its own
        // thread, so the Fetch must not outlive the test body; being a local variable there, it
        // does not.
        Fetch(KdxProgram& test, const std::string& path)
            : mThread([this, &test, path] {
                  mAnswer = test.fetch(path);
                  mDone = true;
              })
        {
        }
        // Joins even when an ASSERT leaves the test early. With the gate still shut this can last
        // until curl gives up after its 30 seconds.
        ~Fetch() { wait(); }
        bool done() const { return mDone; }
        // Can be called again: once the thread is joined it just returns the stored answer. The
        // join also makes reading mAnswer here free of a race with the thread.
        const std::string& wait()
        {
            if (mThread.joinable())
                mThread.join();
            return mAnswer;
        }

    private:
        std::atomic<bool> mDone{false};
        std::string mAnswer;
        // Declared last, because the thread starts as soon as this member is built and writes to
        // the two above.
        std::thread mThread;
    };

    publish_test::BoxNetwork mNetwork;
    std::string mRoot;
    std::string mLogs;
    std::unique_ptr<Child> mBroker;
    std::unique_ptr<Child> mSink;
    std::unique_ptr<Child> mKdx;
    std::unique_ptr<Child> mControl;
    // Names of the scripts that gateScript() replaced, for TearDown to find runs still waiting.
    std::vector<std::string> mGated;
    std::string mUdn;
    // The id of the last request to the control point; it grows by one with each call.
    int mCalls = 0;
};

TEST_F(KdxProgram, APlatformWithoutDaemonSupportEndsItAtOnce)
{
    std::ofstream(mRoot + "/platform.json") << "{\"hasKdxSupport\": false}";
    // Not startBox(), which would wait for a publication that must not happen here. Neither
    // brokerd nor the sink is running.
    startKdx();
    const int status = mKdx->waitExit(kWaitMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string log = kdxLog();
    EXPECT_NE(std::string::npos, log.find("This platform does not support KDX"));
    EXPECT_EQ(std::string::npos, log.find("Starting KDX Control")) << log;
}

TEST_F(KdxProgram, ItRunsNicerAndSigtermEndsItWithOneAfterTheTeardown)
{
    ASSERT_NO_FATAL_FAILURE(startBox());
    // A child inherits the niceness of the test, so the daemon is compared with that and not with
    // a fixed number: started from 0 it must show 5, started from 3 it must show 8.
    const int ownNice = atoi(runCapture("ps -o ni= -p " + std::to_string(getpid())).c_str());
    EXPECT_EQ(ownNice + 5, atoi(runCapture("ps -o ni= -p " + std::to_string(mKdx->pid())).c_str()));

    // The browser hears the device go once it is taken down.
    Child browser;
    ASSERT_TRUE(browser.start(inPeer({"/usr/bin/python3", SSDP_BROWSE_SCRIPT, "peer1", "60",
                                      "urn:schemas-upnp-org:device:ManageableDevice:1"}),
                              mRoot, mRoot + "/browse.log", true));
    // The browser has to know the device before the signal is sent, or there would be nothing for
    // it to report as gone.
    ASSERT_TRUE(browser.waitForPrefix("available " + mUdn, nullptr, kWaitMs));

    // SIGTERM is handled: the daemon takes its device down and then exits by itself, with status
    // 1, so WIFEXITED holds and not WIFSIGNALED.
    const int status = mKdx->kill(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_TRUE(browser.waitForPrefix("unavailable " + mUdn, nullptr, kWaitMs)) << "no byebye";
    const std::string log = kdxLog();
    const size_t received = log.find("Received signal [15] for the KDX applicaiton, stopping KDX");
    ASSERT_NE(std::string::npos, received);
    // Searched from the signal's line onwards, so a stop logged any earlier would not count.
    EXPECT_NE(std::string::npos, log.find("network manager stopped", received)) << "the monitor was left running";
}

TEST_F(KdxProgram, SigsegvEndsItByThatSignal)
{
    ASSERT_NO_FATAL_FAILURE(startBox());
    const int status = mKdx->kill(SIGSEGV);
    // The daemon logs the signal and must still die of it, not turn it into an exit status, so
    // that whoever waits for it sees the real cause.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));
    EXPECT_NE(std::string::npos, kdxLog().find("KDX exiting on SIGSEGV"));
}

TEST_F(KdxProgram, AnSsdpBrowserFindsTheManageableDeviceAndItsIdentity)
{
    ASSERT_NO_FATAL_FAILURE(startBox());
    Child browser;
    ASSERT_TRUE(browser.start(inPeer({"/usr/bin/python3", SSDP_BROWSE_SCRIPT, "peer1", "60",
                                      "urn:schemas-upnp-org:device:ManageableDevice:1"}),
                              mRoot, mRoot + "/browse.log", true));
    std::string line;
    ASSERT_TRUE(browser.waitForPrefix("available " + mUdn, &line, kWaitMs));
    // The location is the last word of the browser's line.
    const std::string location = line.substr(line.rfind(' ') + 1);
    EXPECT_NE(std::string::npos, location.find("198.51.100.10")) << location;

    const std::string description = runCapture(mNetwork.inPeer("curl -s --max-time 30 '" + location + "'"));
    EXPECT_EQ("Corrin RVU Client ManageableDevice", element(description, "friendlyName"));
    EXPECT_EQ("Corrin", element(description, "manufacturer"));
    EXPECT_EQ("Q600", element(description, "modelName"));
    EXPECT_EQ("700", element(description, "modelNumber"));
    EXPECT_EQ("VEXACOM Q600-700", element(description, "modelDescription"));
    // Present but empty; a missing element would give "<absent>" and fail.
    EXPECT_EQ("", element(description, "serialNumber"));
    const size_t configuration = description.find("urn:schemas-upnp-org:service:ConfigurationManagement:1");
    const size_t basic = description.find("urn:schemas-upnp-org:service:BasicManagement:1");
    ASSERT_NE(std::string::npos, configuration);
    ASSERT_NE(std::string::npos, basic);
    EXPECT_LT(configuration, basic) << "ConfigurationManagement must be listed first";
}

TEST_F(KdxProgram, TheReportIsCompactSortedJsonWithTheHistoriesSinceTheLastOne)
{
    ASSERT_NO_FATAL_FAILURE(startBox());
    ASSERT_NO_FATAL_FAILURE(startControl("ConfigurationManagement", "SupportedParametersUpdate"));
    brokerctl("post 'KDX Tracked Parameter Event' 'Dropped Key'");
    brokerctl("post 'KDX Tracked Parameter Event' 'Dropped Key'");
    // Both have reached the writer once its history status holds both.
    ASSERT_TRUE(eventually([&] { return brokerctl("print 'Dropped Key History'").find("[2,\"") != std::string::npos; }))
        << brokerctl("print 'Dropped Key History'");

    EXPECT_TRUE(call("GenKDXData", {})["ok"].asBool());
    std::string report = nextReport();
    const std::string file = mLogs + "/kdxBlob.json";
    EXPECT_EQ(0, runQuiet("/usr/bin/python3 -m json.tool " + file)) << report;
    // jq prints the document again without spaces and with its keys sorted, ending in a newline.
    // Equality with the report's own text shows that it already had that form.
    EXPECT_EQ(report + "\n", runCapture("/usr/bin/jq -cS . " + file));
    Json::Value parts = sections(report);
    EXPECT_EQ((std::vector<std::string>{"C-ClientParameters", "Display", "Info", "Network", "Other", "Remote"}),
              parts.getMemberNames());
    const Json::Value dropped = parts["C-ClientParameters"]["DroppedKeys"];
    ASSERT_EQ(2u, dropped.size()) << report;
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(i + 1, dropped[i][0].asUInt());
        EXPECT_TRUE(std::regex_match(dropped[i][1].asString(), kTimestamp));
    }
    EXPECT_EQ(900u, parts["C-ClientParameters"]["Reporting_Interval"].asUInt());

    EXPECT_TRUE(call("GenKDXData", {})["ok"].asBool());
    parts = sections(nextReport());
    EXPECT_EQ(0u, parts["C-ClientParameters"]["DroppedKeys"].size());

    // A new interval is clamped and reported at once.
    struct Case {
        const char* interval;
        unsigned reported;
    };
    // The order matters. The interval starts at 900, so "60", which is clamped to 900, would
    // change nothing if it came first, and nextReport() would wait in vain. After 43200 it is a
    // change.
    for (const Case& c : {Case{"100000", 43200}, Case{"60", 900}}) {
        SCOPED_TRACE(c.interval);
        brokerctl(std::string("set 'KDX Reporting Interval' ") + c.interval);
        parts = sections(nextReport());
        EXPECT_EQ(c.reported, parts["C-ClientParameters"]["Reporting_Interval"].asUInt());
    }
}

TEST_F(KdxProgram, LogsAreServedOnPort80OnceTheirScriptRan)
{
    ASSERT_NO_FATAL_FAILURE(startBox("\"hasWifi\": true"));
    std::string answer = fetch(mLogs + "/netstat.log");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("Netid")) << "not what ss wrote: " << answer;
    const std::string log = kdxLog();
    const size_t ran = log.find("getNetstat.sh: wrote");
    EXPECT_NE(std::string::npos, ran);
    // One request, one run: the search goes on just behind the first match and must find nothing
    // more.
    EXPECT_EQ(std::string::npos, log.find("getNetstat.sh: wrote", ran + 1)) << "the script ran more than once";

    answer = fetch(mLogs + "/wifichip.tar");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);

    // Three ways out of the log directory: a path elsewhere, one that climbs out with "..", and a
    // neighbour whose name merely begins with the directory's name. The last fails if only the
    // leading characters are compared.
    for (const std::string& path : {std::string("/etc/passwd"), mLogs + "/../../etc/passwd", mLogs + "x/netstat.log"}) {
        SCOPED_TRACE(path);
        answer = fetch(path);
        EXPECT_EQ(0u, answer.find("HTTP/1.1 404")) << answer;
        EXPECT_EQ(std::string::npos, answer.find("root:")) << answer;
    }
}

TEST_F(KdxProgram, ASlowScriptHoldsUpNeitherAnotherLogNorTheUPnPActions)
{
    ASSERT_NO_FATAL_FAILURE(gateScript("fdStatus"));
    ASSERT_NO_FATAL_FAILURE(startBox());
    ASSERT_NO_FATAL_FAILURE(startControl("BasicManagement", "KdxBlobUpdated"));

    Fetch slow(*this, mLogs + "/fdStatus.log");
    // Only once the run is noted is it certain that the script is waiting at its gate while the
    // other requests are made.
    ASSERT_TRUE(eventually([&] { return runsOf("fdStatus").size() == 1; })) << "the script did not start";

    // While that script waits at its gate: another log, and an action.
    Fetch other(*this, mLogs + "/processList.log");
    const Json::Value status = call("GetDeviceStatus", {"DeviceStatus"});
    EXPECT_TRUE(status["ok"].asBool());
    EXPECT_EQ(0u, status["out"]["DeviceStatus"].asString().find("OK,")) << status;
    std::string answer = other.wait();
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("PID")) << "not what ps wrote: " << answer;
    // Shows that the two answers above really came while the first script was still held. The
    // message calls wait() only if the check fails.
    EXPECT_FALSE(slow.done()) << slow.wait();

    // A second request for the same log while its script runs shares that run.
    Fetch again(*this, mLogs + "/fdStatus.log");
    // The gate may be opened only after the second request has joined. Otherwise the first run
    // could end before it, and a second run would be started.
    ASSERT_TRUE(eventually([&] { return kdxLog().find("joins the run under way") != std::string::npos; }));
    openGate("fdStatus");
    for (Fetch* request : {&slow, &again}) {
        answer = request->wait();
        EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
        EXPECT_NE(std::string::npos, answer.find("file-nr: ")) << "not what fdStatus.sh wrote: " << answer;
    }
    EXPECT_EQ(1u, runsOf("fdStatus").size());
}

TEST_F(KdxProgram, SigtermDuringSlowScriptsEndsThemAndTheDaemonAndAnswersEveryRequest)
{
    // getNetstat is gated as well, not to hold it but because the gate notes each run, which lets
    // the test see that it had none.
    for (const char* name : {"fdStatus", "processList", "getNetstat"})
        ASSERT_NO_FATAL_FAILURE(gateScript(name));
    ASSERT_NO_FATAL_FAILURE(startBox());
    Fetch first(*this, mLogs + "/fdStatus.log");
    Fetch second(*this, mLogs + "/processList.log");
    // Both places must be taken before the third request is sent, or that one would be started
    // instead of queued.
    ASSERT_TRUE(eventually([&] { return runsOf("fdStatus").size() == 1 && runsOf("processList").size() == 1; }))
        << "the scripts did not start";
    // Two scripts at a time: this one waits for its turn.
    Fetch queued(*this, mLogs + "/netstat.log");
    ASSERT_TRUE(eventually(
        [&] { return kdxLog().find("request for [" + mLogs + "/netstat.log] queues a run") != std::string::npos; }));

    ASSERT_EQ(0, ::kill(mKdx->pid(), SIGTERM));
    // Bounded separately from the other waits; -1 means that the daemon is still running.
    const int status = mKdx->waitExit(10000);   // the stop itself takes well under that
    ASSERT_NE(-1, status) << "kdx still ran 10 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));

    // All three are refused alike, whether their script was running or had yet to start.
    for (Fetch* request : {&first, &second, &queued}) {
        const std::string& answer = request->wait();
        EXPECT_EQ(0u, answer.find("HTTP/1.1 503")) << answer;
    }
    EXPECT_TRUE(runsOf("getNetstat").empty());
    for (const char* name : {"fdStatus", "processList"}) {
        SCOPED_TRACE(name);
        const pid_t group = atoi(runsOf(name).at(0).c_str());
        // Text that is no number gives 0, and neither 0 nor 1 can be the group of a script.
        ASSERT_GT(group, 1);
        EXPECT_TRUE(eventually([&] { return livingInGroup(group).empty(); }, 10000))
            << livingInGroup(group).size() << " processes of the script's group still run";
    }
}

TEST_F(KdxProgram, SigtermWhileALogIsWrittenToASlowReaderRefusesTheRequestsBehindIt503)
{
    ASSERT_NO_FATAL_FAILURE(gateScript("fdStatus"));
    // Once let go, the script writes a log far longer than the sockets' buffers.
    const std::string real = mRoot + "/etc/utils/fdStatus.sh.real";
    // Replaces the script that the gate hands over to. 16777216 bytes are 16 MiB, so with a reader
    // that has stopped, the daemon is still writing its answer when the signal comes.
    std::ofstream(real) << "#!/bin/sh\nhead -c 16777216 /dev/zero > \"$PAVO_BOX_ROOT/var/log/fdStatus.log\"\n";
    ASSERT_EQ(0, chmod(real.c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(startBox());

    // Asks first, so its answer is written first; it says when that answer
    // has begun to come and reads no more of it until told, then keeps what
    // it reads in a file.
    const std::string answerFile = mRoot + "/slow.answer";
    Child reader;
    // The small receive buffer is set before connecting so that it limits the window from the
    // start. MSG_PEEK looks at the bytes and leaves them in the socket; 12 of them cover "HTTP/1.1
    // 200", enough to know that the answer has begun.
    ASSERT_TRUE(reader.start(inPeer({"/usr/bin/python3", "-c",
                                     "import socket, sys, time\n"
                                     "s = socket.socket()\n"
                                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
                                     "s.connect(('" + std::string(publish_test::BoxNetwork::kBoxAddress) + "', 80))\n"
                                     "s.sendall(b'GET " + mLogs + "/fdStatus.log HTTP/1.1\\r\\nHost: box\\r\\n\\r\\n')\n"
                                     "while len(s.recv(64, socket.MSG_PEEK)) < 12:\n"
                                     "    time.sleep(0.01)\n"
                                     "print('answering', s.recv(64, socket.MSG_PEEK).split(b'\\r\\n')[0].decode(), flush=True)\n"
                                     "sys.stdin.readline()\n"
                                     "answer = b''\n"
                                     "try:\n"
                                     "    while True:\n"
                                     "        part = s.recv(65536)\n"
                                     "        if not part: break\n"
                                     "        answer += part\n"
                                     "except ConnectionResetError:\n"
                                     "    pass\n"
                                     "open('" + answerFile + "', 'wb').write(answer)\n"
                                     "print('done', flush=True)\n"}),
                             mRoot, mRoot + "/reader.log", true));
    // The slow reader has to be in the queue before the second request is sent, since its answer
    // must be the one written first.
    ASSERT_TRUE(eventually(
        [&] { return kdxLog().find("request for [" + mLogs + "/fdStatus.log] queues a run") != std::string::npos; }));
    Fetch behind(*this, mLogs + "/fdStatus.log");
    ASSERT_TRUE(eventually([&] { return kdxLog().find("joins the run under way") != std::string::npos; }));
    openGate("fdStatus");
    std::string line;
    ASSERT_TRUE(reader.waitForPrefix("answering ", &line, kWaitMs)) << "the slow reader's answer never began";
    EXPECT_EQ("answering HTTP/1.1 200 OK", line);

    ASSERT_EQ(0, ::kill(mKdx->pid(), SIGTERM));
    const int status = mKdx->waitExit(10000);
    ASSERT_NE(-1, status) << "kdx still ran 10 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(1, WEXITSTATUS(status));

    const std::string& answer = behind.wait();
    // The script had already succeeded for this request too, but its answer was not begun when the
    // stop came, so it gets a 503. First and last "HTTP/" at the same place mean exactly one
    // answer.
    EXPECT_EQ(0u, answer.find("HTTP/1.1 503")) << answer;
    EXPECT_EQ(answer.find("HTTP/"), answer.rfind("HTTP/")) << "more than one answer: " << answer;
    // The answer under way when the stop came is cut, and nothing follows it.
    ASSERT_TRUE(reader.send("read"));
    ASSERT_TRUE(reader.waitForLine("done", kWaitMs));
    const std::string slow = broker_harness::readFile(answerFile);
    EXPECT_EQ(0u, slow.find("HTTP/1.1 200 OK\r\n")) << slow.substr(0, 200);
    EXPECT_LT(slow.size(), 16777216u) << "not cut";
    EXPECT_EQ(slow.find("HTTP/"), slow.rfind("HTTP/"));
}

TEST_F(KdxProgram, AScriptPastItsBoundIsEndedWithItsChildAndItsRequestRefused)
{
    // The gated script never goes on, so it overruns any bound; the bound is
    // long enough for every other script to end within it on a loaded
    // machine, and short enough for curl's 30 s to see the refusal.
    const unsigned limitMs = 15000;
    ASSERT_NO_FATAL_FAILURE(gateScript("fdStatus"));
    ASSERT_NO_FATAL_FAILURE(startBox("", {"--log-script-limit-ms=" + std::to_string(limitMs)}));

    // Comes back after about 15 seconds, when the bound ends the script. The refusal is a 404
    // here, unlike the 503 for a daemon that is stopping or has no room.
    const std::string answer = fetch(mLogs + "/fdStatus.log");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 404")) << answer;
    ASSERT_EQ(1u, runsOf("fdStatus").size());
    const pid_t group = atoi(runsOf("fdStatus")[0].c_str());
    ASSERT_GT(group, 1);
    EXPECT_TRUE(eventually([&] { return livingInGroup(group).empty(); }, 10000))
        << livingInGroup(group).size() << " processes of the script's group still run";
    EXPECT_NE(std::string::npos,
              kdxLog().find("/etc/utils/fdStatus.sh still ran after " + std::to_string(limitMs) + " ms"));

    // And the daemon goes on serving.
    EXPECT_EQ(0u, fetch(mLogs + "/netstat.log").find("HTTP/1.1 200 OK\r\n"));
}

TEST_F(KdxProgram, LogRequestsBeyondTheQueuesRoomAreRefusedWith503)
{
    ASSERT_NO_FATAL_FAILURE(gateScript("fdStatus"));
    ASSERT_NO_FATAL_FAILURE(startBox());
    // The daemon holds 16 log requests; these all wait for one run.
    std::vector<std::unique_ptr<Fetch>> held;
    // All ask for one log and so share a single run, which shows that the limit counts requests
    // and not scripts.
    for (int i = 0; i < 16; ++i)
        held.emplace_back(new Fetch(*this, mLogs + "/fdStatus.log"));
    ASSERT_TRUE(eventually([&] { return kdxLog().find("(16 held)") != std::string::npos; }))
        << "the daemon did not take the 16 requests";

    // The seventeenth request. It asks for another log and one of the two script places is free,
    // so only the number of held requests can be the cause of the 503.
    std::string answer = fetch(mLogs + "/processList.log");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 503")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("PID")) << answer;

    openGate("fdStatus");
    for (const std::unique_ptr<Fetch>& request : held) {
        answer = request->wait();
        EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    }
    // Sixteen answers came from one run.
    EXPECT_EQ(1u, runsOf("fdStatus").size());
    // The room is back.
    EXPECT_EQ(0u, fetch(mLogs + "/processList.log").find("HTTP/1.1 200 OK\r\n"));
}

TEST_F(KdxProgram, ARequestWhoseClientHasGoneByItsTurnRunsNoScript)
{
    for (const char* name : {"fdStatus", "processList", "getNetstat"})
        ASSERT_NO_FATAL_FAILURE(gateScript(name));
    ASSERT_NO_FATAL_FAILURE(startBox());
    Fetch first(*this, mLogs + "/fdStatus.log");
    Fetch second(*this, mLogs + "/processList.log");
    ASSERT_TRUE(eventually([&] { return runsOf("fdStatus").size() == 1 && runsOf("processList").size() == 1; }))
        << "the scripts did not start";

    // Asks while both workers are taken, and hangs up while its run waits.
    // Its end resets the connection: a client that only closes sends the
    // same FIN as one that half-closes and still waits for its answer, and
    // the daemon cannot tell the two apart before it answers.
    Child client;
    // SO_LINGER switched on with a time of 0 makes the close send a reset. The script waits on its
    // input with the socket open until it is killed, and the system then closes the socket.
    ASSERT_TRUE(client.start(inPeer({"/usr/bin/python3", "-c",
                                     "import socket, struct, sys\n"
                                     "s = socket.create_connection(('" +
                                         std::string(publish_test::BoxNetwork::kBoxAddress) +
                                         "', 80))\n"
                                     "s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))\n"
                                     "s.sendall(b'GET " + mLogs + "/netstat.log HTTP/1.1\\r\\nHost: box\\r\\n\\r\\n')\n"
                                     "sys.stdin.read()\n"}),
                             mRoot, mRoot + "/client.log", true));
    // The client may hang up only once its request is queued; before that the daemon might not
    // have read it at all.
    ASSERT_TRUE(eventually(
        [&] { return kdxLog().find("request for [" + mLogs + "/netstat.log] queues a run") != std::string::npos; }));
    client.kill(SIGTERM);

    // Both places come free, so the queue reaches the abandoned request and has to drop it there.
    openGate("fdStatus");
    openGate("processList");
    for (Fetch* request : {&first, &second})
        EXPECT_EQ(0u, request->wait().find("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(eventually(
        [&] { return kdxLog().find("nobody waits for [" + mLogs + "/netstat.log] any more") != std::string::npos; }));
    EXPECT_TRUE(runsOf("getNetstat").empty());
}

TEST_F(KdxProgram, AHalfClosedRequestWaitingForItsTurnIsAnsweredInFull)
{
    for (const char* name : {"fdStatus", "processList"})
        ASSERT_NO_FATAL_FAILURE(gateScript(name));
    ASSERT_NO_FATAL_FAILURE(startBox());
    Fetch first(*this, mLogs + "/fdStatus.log");
    Fetch second(*this, mLogs + "/processList.log");
    ASSERT_TRUE(eventually([&] { return runsOf("fdStatus").size() == 1 && runsOf("processList").size() == 1; }))
        << "the scripts did not start";

    // Asks while both workers are taken and shuts its sending side, as
    // HTTP/1.0 tools do; once the box has acknowledged that end (FIN_WAIT2)
    // it says so, and then reads the answer into a file.
    const std::string answerFile = mRoot + "/half-closed.answer";
    Child client;
    // The client keeps its sending side open until it is told that its request is queued. The
    // first byte of TCP_INFO is the connection's state, where 5 is FIN_WAIT2. Reading ends when
    // the box closes the connection.
    ASSERT_TRUE(client.start(inPeer({"/usr/bin/python3", "-c",
                                     "import socket, sys, time\n"
                                     "s = socket.create_connection(('" +
                                         std::string(publish_test::BoxNetwork::kBoxAddress) +
                                         "', 80))\n"
                                     "s.sendall(b'GET " + mLogs + "/netstat.log HTTP/1.0\\r\\n\\r\\n')\n"
                                     "sys.stdin.readline()\n"
                                     "s.shutdown(socket.SHUT_WR)\n"
                                     "deadline = time.monotonic() + 30\n"
                                     "while s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != 5:\n"
                                     "    if time.monotonic() > deadline: sys.exit('the box never acknowledged the end')\n"
                                     "    time.sleep(0.01)\n"
                                     "print('half-closed', flush=True)\n"
                                     "answer = b''\n"
                                     "while True:\n"
                                     "    part = s.recv(65536)\n"
                                     "    if not part: break\n"
                                     "    answer += part\n"
                                     "open('" + answerFile + "', 'wb').write(answer)\n"
                                     "print('done', flush=True)\n"}),
                             mRoot, mRoot + "/client.log", true));
    ASSERT_TRUE(eventually(
        [&] { return kdxLog().find("request for [" + mLogs + "/netstat.log] queues a run") != std::string::npos; }));
    ASSERT_TRUE(client.send("shut"));
    // The gates stay shut until the box has taken in the client's end, so the daemon meets a
    // half-closed connection when the turn comes.
    ASSERT_TRUE(client.waitForLine("half-closed", kWaitMs));

    openGate("fdStatus");
    openGate("processList");
    for (Fetch* request : {&first, &second})
        EXPECT_EQ(0u, request->wait().find("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(client.waitForLine("done", kWaitMs)) << "the half-closed client got no end of its answer";
    const std::string answer = broker_harness::readFile(answerFile);
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    const size_t bodyAt = answer.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyAt) << answer;
    // Header names may come in any case, hence icase.
    const std::regex length("\r\nContent-Length: (\\d+)\r\n", std::regex::icase);
    std::smatch field;
    // Takes in the line end of the last field, which the pattern needs if Content-Length comes
    // last. It is a named string because the match refers into it.
    const std::string header = answer.substr(0, bodyAt + 2);
    ASSERT_TRUE(std::regex_search(header, field, length)) << header;
    // The blank line takes 4 characters: with bodyAt at 100 and 354 bytes in all, the body has
    // 250, and Content-Length must say the same.
    EXPECT_EQ(std::stoul(field[1].str()), answer.size() - bodyAt - 4) << "not the whole file: " << answer;
    EXPECT_NE(std::string::npos, answer.find("Netid")) << "not what ss wrote: " << answer;
    EXPECT_EQ(std::string::npos, kdxLog().find("the client asking for [" + mLogs + "/netstat.log] has gone"));
}

TEST_F(KdxProgram, BeforeTheLogWatchEveryLogIsRefused)
{
    // The device without the log watch: the probe publishes it as the
    // daemon does before its last step.
    std::ofstream(mRoot + "/platform.json") << "{}";
    mBroker.reset(new Child());
    ASSERT_TRUE(mBroker->start(inBox({BROKERD_PATH}), mRoot, mRoot + "/broker.log", false));
    ASSERT_TRUE(eventually([&] { return brokerctl("print In\\ Standby").find("In Standby=") == 0; }));
    // The probe takes the daemon's place in mKdx and writes to the same kdx.log, so kdxLog() and
    // TearDown work as usual.
    mKdx.reset(new Child());
    ASSERT_TRUE(mKdx->start(inBox({KDX_DEVICE_PROBE, "eth1"}), mRoot, mRoot + "/kdx.log", true));
    ASSERT_TRUE(mKdx->waitForPrefix("ready ", nullptr, kWaitMs));
    // The file exists, so the refusal cannot be put down to a missing log, and its text must not
    // appear in the answer.
    std::ofstream(mLogs + "/netstat.log") << "an old one\n";

    const std::string answer = fetch(mLogs + "/netstat.log");
    EXPECT_EQ(0u, answer.find("HTTP/1.1 404")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("an old one"));
    EXPECT_NE(std::string::npos, kdxLog().find("Error[-1]"));
}

TEST_F(KdxProgram, ANewReportIsEventedTrueThenFalseAndNamedInTheLogUris)
{
    ASSERT_NO_FATAL_FAILURE(startBox("\"hasWifi\": true, \"supportsDumpingEEDID\": false"));
    ASSERT_NO_FATAL_FAILURE(startControl("BasicManagement", "KdxBlobUpdated"));
    // A subscriber first gets the current value. It must be in before the report is caused, or the
    // sequence below would have no fixed start.
    ASSERT_TRUE(eventually([&] { return notified() == std::vector<std::string>{"0"}; })) << "no initial event";

    // 3600 lies within the limits and differs from the 900 at the start, so the writer reports at
    // once.
    brokerctl("set 'KDX Reporting Interval' 3600");   // a report now
    ASSERT_FALSE(nextReport().empty());
    EXPECT_TRUE(eventually([&] { return notified().size() >= 3; }));
    // The wait above ends with three or more values; the exact comparison then also rejects a
    // surplus one.
    EXPECT_EQ((std::vector<std::string>{"0", "1", "0"}), notified());

    const Json::Value answer = call("GetLogURIs", {"LogURIs"});
    ASSERT_TRUE(answer["ok"].asBool());
    const std::string& L = mLogs;
    // Compared as a whole, so the order of the logs counts, and so does the comma at the front,
    // which makes the first item of the list empty.
    EXPECT_EQ("," + L + "/kdxBlob.json," + L + "/messages," + L + "/wifichip.tar," + L + "/procEntriesStatus.log," +
                  L + "/processList.log," + L + "/fdStatus.log," + L + "/netstat.log",
              answer["out"]["LogURIs"].asString());
}

} // namespace
