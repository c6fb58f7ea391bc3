/*
 * Runs the demo device as a separate process inside a throwaway network namespace and checks from
 * outside what it publishes. The fixture builds the namespace and two scratch directories, starts
 * the device, and learns its port and UDN from the lines it prints. Requests then go through curl
 * or a Python control point started in that same namespace, and their output is read back from
 * files or a pipe. Ports that must look occupied have to be taken before the device starts, and
 * URLs can be built only after it has printed its port.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pavotest/ForkEndingWithTest.h"
#include "pavotest/Prerequisite.h"

namespace {

const char* const kMac = "02:11:22:33:44:55";
const char* const kAddress = "192.0.2.10";
// Must stay in step with kMac: the same six bytes, with underscores in place of the colons.
const char* const kUdn = "uuid:DemoRoot-02_11_22_33_44_55";

// Returns the command's standard output; stderr is included only if the command itself redirects
// it. A command ended by a signal gives status -1. If popen fails, status is left untouched, so
// callers preset it to -1.
std::string runCapture(const std::string& command, int* status = nullptr)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    const int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

// The redirection is appended to the text, so in a command list it would cover only the last
// command. Gives the exit code, or -1 when the shell did not exit normally.
int run(const std::string& command)
{
    const int rc = system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> fields;   // names in lower case
    std::string body;
};

// The demo device runs in a network namespace of its own, with an eth0 of a
// known MAC, as the box's DHCP interface would be; every client of the test
// reaches it from inside that namespace.
class PublishedDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        // The process id keeps concurrent test processes apart and the counter keeps successive
        // tests of one process apart: process 4242 makes pavoupnp4242n0, then pavoupnp4242n1.
        mNamespace = "pavoupnp" + std::to_string(getpid()) + "n" + std::to_string(counter++);
        if (run("ip netns add " + mNamespace) != 0)
            PAVO_MISSING_PREREQUISITE("cannot create network namespaces here");
        // Set as soon as the namespace exists, because TearDown also runs after a failed assertion
        // below and must then delete it.
        mHaveNamespace = true;
        const std::string in = "ip -n " + mNamespace + " ";
        // A new namespace starts with its loopback down, and traffic to the namespace's own eth0
        // address also travels over lo, so curl would get no answer without this.
        ASSERT_EQ(0, run(in + "link set lo up"));
        // A veth end has carrier only while its peer is up too, which is why peer0 is brought up
        // although nothing uses it directly.
        ASSERT_EQ(0, run(in + "link add eth0 type veth peer name peer0"));
        ASSERT_EQ(0, run(in + "link set eth0 address " + kMac));
        ASSERT_EQ(0, run(in + "link set peer0 up"));
        ASSERT_EQ(0, run(in + "link set eth0 up"));
        ASSERT_EQ(0, run(in + "addr add " + kAddress + "/24 dev eth0"));

        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char box[] = "/tmp/pavoupnp-box-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(box));
        mBox = box;
        char work[] = "/tmp/pavoupnp-work-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(work));
        mWork = work;
    }

    void TearDown() override
    {
        // The device goes first, while its namespace and box directory still exist. Closing the
        // blockers then drops their hold on the namespace before its name is deleted.
        stopDevice();
        for (int fd : mBlockers)
            close(fd);
        if (mHaveNamespace)
            run("ip netns del " + mNamespace);
        if (!mBox.empty())
            run("rm -rf " + mBox + " " + mWork);
    }

    // Holds a listening socket on the port inside the namespace.
    void takePort(int port)
    {
        const int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/var/run/netns/" + mNamespace).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(original, 0);
        ASSERT_GE(target, 0);
        // A socket belongs for good to the namespace its creator was in. The thread therefore
        // switches only for the socket() call; bind and listen act in the target namespace even
        // after it has switched back.
        ASSERT_EQ(0, setns(target, CLONE_NEWNET));
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int restored = setns(original, CLONE_NEWNET);
        close(original);
        close(target);
        // Checked only after the switch back, so that a failed socket() does not leave the test
        // thread in the device's namespace.
        ASSERT_EQ(0, restored);
        ASSERT_GE(fd, 0);
        struct sockaddr_in address;
        // The zeroed address is INADDR_ANY, so the port is held on all IPv4 addresses of the
        // namespace.
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
        ASSERT_EQ(0, listen(fd, 1));
        // Kept open until TearDown; closing it earlier would free the port again.
        mBlockers.push_back(fd);
    }

    // Starts the demo device and reads the lines it prints once published.
    void startDevice()
    {
        int out[2];
        // Close-on-exec drops both pipe ends in the started program. The copy that dup2 puts on
        // descriptor 1 does not inherit the flag, so standard output alone keeps the pipe open.
        ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
        mDevice = pavo_test::forkEndingWithTest();
        ASSERT_GE(mDevice, 0);
        if (mDevice == 0) {
            dup2(out[1], 1);
            setenv("PAVO_BOX_ROOT", mBox.c_str(), 1);
            // ip replaces itself with the program it runs, so mDevice stays the right process id
            // for the SIGTERM and waitpid in stopDevice. The name given with -n is looked for
            // again in the control point's report.
            execlp("ip", "ip", "netns", "exec", mNamespace.c_str(), DEMO_DEVICE, "-n",
                   "Demo in a test", static_cast<char*>(nullptr));
            // Reached only if exec fails. _exit avoids running the test process's exit handlers
            // and flushing its copied stdio buffers in the child.
            _exit(127);
        }
        // While the parent held a write end itself, read would never report end of file after the
        // device had ended.
        close(out[1]);
        std::string text;
        // The three lines come at once after publication, or the output ends
        // with the device; the bound only stops a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (text.find("udn ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            struct pollfd wait = {out[0], POLLIN, 0};
            // The short wait lets the loop look at the deadline again. A hang-up also wakes poll,
            // and read then returns 0 and ends the loop.
            if (poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = read(out[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        std::istringstream lines(text);
        std::string key;
        std::string value;
        // Takes words in pairs, so each line must be one key and one value without spaces: "port
        // 63444" becomes mPrinted["port"] = "63444".
        while (lines >> key >> value)
            mPrinted[key] = value;
        ASSERT_TRUE(mPrinted.count("port")) << "device printed: " << text;
    }

    void stopDevice()
    {
        // Makes the call harmless when no device was started or it was already stopped. It also
        // keeps -1 from kill, where it would mean every process the test may signal.
        if (mDevice <= 0)
            return;
        kill(mDevice, SIGTERM);
        int status = 0;
        waitpid(mDevice, &status, 0);
        mDevice = -1;
        // A clean exit: withdrawn, shut down, and nothing for the sanitizers.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "device status " << status;
    }

    // Needs a successful startDevice first: at() throws if no port was printed.
    std::string url(const std::string& path) const
    {
        return std::string("http://") + kAddress + ":" + mPrinted.at("port") + path;
    }

    // The result of curl is ignored; callers judge by the status, which stays 0 if no status line
    // could be read. The body remains in mWork under saveAs, so that a test can hand the file to
    // another tool.
    HttpAnswer get(const std::string& path, const std::string& saveAs)
    {
        HttpAnswer answer;
        const std::string headers = mWork + "/headers";
        const std::string body = mWork + "/" + saveAs;
        run("ip netns exec " + mNamespace + " curl -s --max-time 10 -D " + headers + " -o " + body +
            " '" + url(path) + "'");
        std::ifstream headerFile(headers);
        std::string line;
        if (std::getline(headerFile, line))
            sscanf(line.c_str(), "HTTP/%*s %d", &answer.status);
        while (std::getline(headerFile, line)) {
            // getline removes only the line feed, so the carriage return of the HTTP line end
            // would otherwise stay in the value.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Splitting at the first colon leaves later ones in the value. The blank line that
            // ends the header has none and is skipped; a repeated field keeps its last value.
            const size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            answer.fields[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        std::ifstream bodyFile(body, std::ios::binary);
        answer.body.assign(std::istreambuf_iterator<char>(bodyFile), std::istreambuf_iterator<char>());
        return answer;
    }

    std::string mNamespace;
    bool mHaveNamespace = false;
    std::string mBox;
    std::string mWork;
    pid_t mDevice = -1;
    std::map<std::string, std::string> mPrinted;
    std::vector<int> mBlockers;
};

TEST_F(PublishedDevice, ServesDescriptionsOnFirstPortWithUdnFromMac)
{
    startDevice();
    EXPECT_EQ("63444", mPrinted["port"]);
    EXPECT_EQ(kUdn, mPrinted["udn"]);

    struct Document {
        const char* path;
        const char* file;
        const char* mustHold;
    };
    const Document documents[] = {
        {"/upnp/xml/devices/DemoRoot1.xml", "device.xml", "<UDN>uuid:DemoRoot-02_11_22_33_44_55</UDN>"},
        {"/upnp/xml/services/Counter1.xml", "counter.xml", "<name>Increment</name>"},
        {"/upnp/xml/services/Transport1.xml", "transport.xml", "<name>LastChange</name>"},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.path);
        HttpAnswer answer = get(document.path, document.file);
        EXPECT_EQ(200, answer.status);
        EXPECT_EQ("text/xml; charset=\"utf-8\"", answer.fields["content-type"]);
        // The announced length has to equal the number of bytes curl saved.
        EXPECT_EQ(std::to_string(answer.body.size()), answer.fields["content-length"]);
        EXPECT_EQ("close", answer.fields["connection"]);
        EXPECT_EQ("no-cache", answer.fields["cache-control"]);
        EXPECT_FALSE(answer.fields["server"].empty());
        // Position 0 is required because an XML declaration may stand only at the very start of a
        // document.
        EXPECT_EQ(0u, answer.body.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"));
        EXPECT_NE(std::string::npos, answer.body.find(document.mustHold));
        int status = -1;
        // With --noout xmllint prints only its complaints, which 2>&1 brings into lint for the
        // failure message.
        const std::string lint = runCapture("xmllint --noout " + mWork + "/" + document.file + " 2>&1", &status);
        EXPECT_EQ(0, status) << lint;
    }

    // The embedded device has no document of its own here; its UDN, built from the same MAC,
    // stands inside the root's description.
    const HttpAnswer device = get("/upnp/xml/devices/DemoRoot1.xml", "device.xml");
    EXPECT_NE(std::string::npos, device.body.find("<UDN>uuid:DemoEmbedded-02_11_22_33_44_55</UDN>"));

    for (const char* path : {"/nothing/here", "/upnp/xml/devices/Other1.xml", "/"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(404, get(path, "missing").status);
    }
}

TEST_F(PublishedDevice, TakesTheNextFreePort)
{
    // Both ports must be held before the start, so that the search passes 63444 and 63445 and ends
    // at 63446.
    takePort(63444);
    takePort(63445);
    startDevice();
    EXPECT_EQ("63446", mPrinted["port"]);
    HttpAnswer answer = get("/upnp/xml/devices/DemoRoot1.xml", "device.xml");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(std::to_string(answer.body.size()), answer.fields["content-length"]);
}

TEST_F(PublishedDevice, IndependentControlPointReadsDeviceServicesActionsAndVariables)
{
    if (run("/usr/bin/python3 -c 'import gi; gi.require_version(\"GUPnP\", \"1.6\")'") != 0)
        PAVO_MISSING_PREREQUISITE("GUPnP introspection bindings are not installed");
    startDevice();
    int status = -1;
    // Stderr is merged in, so a Python traceback shows up in the failure message.
    const std::string report = runCapture("ip netns exec " + mNamespace + " /usr/bin/python3 " +
                                              CONTROL_POINT_SCRIPT + " eth0 '" +
                                              url("/upnp/xml/devices/DemoRoot1.xml") + "' " + kUdn +
                                              " 2>&1",
                                          &status);
    ASSERT_EQ(0, status) << report;
    const char* expected[] = {
        "device 0 urn:pavo-demo:device:DemoRoot:1 uuid:DemoRoot-02_11_22_33_44_55 Demo in a test",
        "device 1 urn:pavo-demo:device:DemoEmbedded:1 uuid:DemoEmbedded-02_11_22_33_44_55",
        "service urn:pavo-demo:service:Counter:1 urn:upnp-org:serviceId:Counter",
        "service urn:pavo-demo:service:Transport:1 urn:upnp-org:serviceId:Transport",
        "action urn:pavo-demo:service:Counter:1 Increment Amount:in:A_ARG_TYPE_Amount "
        "NewCount:out:Count",
        "action urn:pavo-demo:service:Counter:1 Fail Code:in:A_ARG_TYPE_ErrorCode",
        "action urn:pavo-demo:service:Transport:1 GetTransportInfo InstanceID:in:A_ARG_TYPE_InstanceID "
        "CurrentTransportState:out:TransportState CurrentSpeed:out:TransportPlaySpeed",
        "variable urn:pavo-demo:service:Counter:1 Count guint evented",
        "variable urn:pavo-demo:service:Counter:1 Enabled gboolean evented",
        "variable urn:pavo-demo:service:Counter:1 A_ARG_TYPE_Amount guint quiet",
        "variable urn:pavo-demo:service:Transport:1 LastChange gchararray evented",
    };
    // Lines are searched for singly, so their order and additional lines in the report do not
    // matter.
    for (const char* line : expected)
        EXPECT_NE(std::string::npos, report.find(line)) << "missing: " << line << "\n" << report;
}

} // namespace
