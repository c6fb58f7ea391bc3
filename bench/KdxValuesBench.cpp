// Round trip of a SOAP call: the diagnostics daemon's GetValues of one leaf
// and of the whole "/vxc/" tree, beside GetCurrentTime of a GUPnP device
// (the test RVU server's ClientOverride service), from the same client in
// the same run, taking turns, each call on a fresh connection as control
// points make them. Everything lives on the loopback of a network namespace
// of the benchmark's own, with brokerd for the daemon's statuses and
// settings. Needs the right to make a network namespace (root):
//   cmake --build build/bench --target kdx_values_bench && build/bench/bin/kdx_values_bench [rounds]

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Controller.h"
#include "ConfigurationManagementService.h"
#include "ManageableDevice.h"
#include "OwnNetwork.h"
#include "RawHttp.h"
#include "StatusManager.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

namespace {

// Times three SOAP requests from one client and prints call count, failures, median and 90th
// percentile of each. The code under test runs inside this process, while brokerd and the GUPnP
// server are children held by Peer, whose reader thread watches their output for the line that
// says they are up. main sets up the namespace and scratch root first, then the peers and the
// controller, and after that passes each Measure to once in turn. The medians of the leaf and
// GUPnP calls decide the exit code.
typedef std::chrono::steady_clock Clock;

// A child process whose output is read to the end by a thread of its own;
// `ready` is told each line until it says the child is up.
class Peer
{
public:
    ~Peer()
    {
        // After a failed fork mPid is -1, and kill(-1) would signal every process it may reach.
        // The child must be gone before the join below, because the reader ends only when the
        // pipe's write end is closed.
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        if (mReader.joinable())
            mReader.join();
    }

    // Runs argv[0], which must be a path since execv does not search PATH. Blocks until `ready`
    // accepts a line, the output ends or 60 seconds pass, and only the first gives true. With a
    // null `ready` it returns true at once, even if the exec fails, so the caller has to check by
    // other means, as main does with sync.
    bool start(const std::vector<std::string>& argv, std::function<bool(const std::string&)> ready)
    {
        int out[2];
        // Both ends close on exec; the copy dup2 makes as descriptor 1 does not carry the flag and
        // stays open in the new program.
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        mPid = fork();
        if (mPid == 0) {
            // Ends the child even when the benchmark dies without running ~Peer.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Leaves without running the exit handlers or flushing the stdio buffers copied from
            // the parent. The closed pipe then wakes a waiting start early.
            _exit(127);
        }
        // While the parent held this end, the reader would never see the end of the output.
        close(out[1]);
        if (!ready)
            mUp = true;   // nothing to wait for
        // Set before the thread starts, so the reader can use it without the lock.
        mReady = std::move(ready);
        mReader = std::thread([this, fd = out[0]] { read(fd); });
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mUp || mEnded; });
        return mUp;
    }

private:
    void read(int fd)
    {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) {
            // Once the child is up its output is still read and dropped, or a full pipe would
            // block it.
            if (mUp || !mReady)
                continue;
            // A read may stop in mid-line; the unfinished part stays in `text` until a later read
            // brings its newline.
            text.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = text.find('\n')) != std::string::npos) {
                const bool up = mReady(text.substr(0, eol));
                text.erase(0, eol + 1);
                if (up) {
                    // Taking the lock also makes what the callback wrote, such as main's
                    // gupnpPort, visible to the thread returning from start.
                    std::lock_guard<std::mutex> guard(mMutex);
                    mUp = true;
                    mChanged.notify_all();
                }
            }
        }
        close(fd);
        std::lock_guard<std::mutex> guard(mMutex);
        mEnded = true;
        mChanged.notify_all();
    }

    pid_t mPid = -1;
    std::thread mReader;
    std::function<bool(const std::string&)> mReady;
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Atomic because read tests it without the lock; mEnded is touched only under mMutex.
    std::atomic<bool> mUp{false};
    bool mEnded = false;
};

// `arguments` goes into the body as it stands, so XML meant as the text of a parameter must come
// already escaped, as in main's &lt;ContentPath&gt;.
std::string soapCall(int port, const std::string& path, const std::string& type, const std::string& action,
                     const std::string& arguments)
{
    const std::string body = "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                             "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                             action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action +
                             "></s:Body></s:Envelope>";
    return "POST " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type + "#" + action +
           "\"\r\nCONNECTION: close\r\nCONTENT-LENGTH: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Measure
{
    const char* name;
    int port;
    std::string request;
    // Microseconds of the calls answered with 200 only; others just raise `failed`, so a quick
    // error cannot lower the median.
    std::vector<long> us;
    int failed = 0;
};

void once(Measure& m)
{
    const Clock::time_point start = Clock::now();
    const publish_test::HttpMessage answer = publish_test::exchange("127.0.0.1", m.port, m.request, 5000);
    const long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    if (answer.status == 200)
        m.us.push_back(us);
    else
        ++m.failed;
}

// Sorts its own copy. An even count gives the upper middle value: of 4 values, the third. Empty
// gives 0, which main takes as no figure.
long median(std::vector<long> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long percentile90(std::vector<long> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With 500 values the index is 450, the 451st smallest; with 10 it is 9, the largest.
    return values[std::min(values.size() - 1, values.size() * 9 / 10)];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 500;
    logging_set_level("all", 2);
    std::string why;
    // Must come before any socket, thread or child is made, since those belong to the namespace
    // current at their creation.
    if (!publish_test::enterOwnNetworkWithStack(why)) {
        fprintf(stderr, "kdx_values_bench: %s\n", why.c_str());
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "kdxbench.XXXXXX").string();
    // mkdtemp replaces the X's in place, so `root` holds the real name from here on.
    if (!mkdtemp(root.data()))
        return 1;
    std::filesystem::create_directories(root + "/media/storage");
    // Set before the first fork, as the children receive this environment through execv.
    setenv("PAVO_BOX_ROOT", root.c_str(), 1);
    Tolvane::setBoxRoot(root);

    // Exit code: 1 when setup failed or no ratio could be formed, 0 when the ratio meets the
    // target, 2 when it does not.
    int result = 1;
    {
        // Declared first in this block, so the children are stopped after the controller's
        // shutdown but before the scratch directory is removed.
        Peer broker;
        Peer gupnp;
        // The daemon's statuses and settings wait for the broker to answer.
        if (!broker.start({BROKERD_PATH}, nullptr) || !StatusManager::getInstance(false)->sync(30000)) {
            fprintf(stderr, "kdx_values_bench: brokerd did not start\n");
        } else {
            pavo_upnp::Controller* controller = pavo_upnp::Controller::getInstance();
            controller->init(nullptr, Tolvane::vector<std::string>(), Tolvane::vector<std::string>());
            pavo_kdx::UPnPDeviceInfo info;
            info.friendlyName = "Bench RVU Client";
            Tolvane::SmartPtr<pavo_kdx::ManageableDevice> device(new pavo_kdx::ManageableDevice(info));

            int gupnpPort = 0;
            gupnp.start({"/usr/bin/python3", RVU_TEST_SERVER, "-i", "lo", "-a", "127.0.0.1", "-u", "uuid:kdx-bench"},
                        [&](const std::string& line) {
                            const size_t field = line.find("\"port\": ");
                            if (line.find("\"event\": \"ready\"") == std::string::npos || field == std::string::npos)
                                return false;
                            // 8 is the length of the searched text up to the number; atoi stops at
                            // the first character that is no digit.
                            gupnpPort = atoi(line.c_str() + field + 8);
                            return true;
                        });
            if (gupnpPort == 0) {
                fprintf(stderr, "kdx_values_bench: the GUPnP device did not come up\n");
            } else {
                const int port = controller->getTcpPort();
                const std::string cms = "urn:schemas-upnp-org:service:ConfigurationManagement:1";
                const std::string control = "/upnp/control/ConfigurationManagement1";
                Measure leaf{"ours: GetValues, one leaf", port,
                             soapCall(port, control, cms, "GetValues",
                                      "<Parameters>&lt;ContentPath&gt;/vxc/CC/FONT_SIZE&lt;/ContentPath&gt;"
                                      "</Parameters>"), {}};
                Measure tree{"ours: GetValues, /vxc/", port,
                             soapCall(port, control, cms, "GetValues",
                                      "<Parameters>&lt;ContentPath&gt;/vxc/&lt;/ContentPath&gt;</Parameters>"), {}};
                Measure time{"GUPnP: GetCurrentTime", gupnpPort,
                             soapCall(gupnpPort, "/ClientOverride/control",
                                      "urn:schemas-vexacom-com:service:ClientOverride:1", "GetCurrentTime", ""),
                             {}};
                for (int i = 0; i < 20; ++i) {   // warm both sides up
                    once(leaf);
                    once(time);
                }
                leaf.us.clear();
                time.us.clear();
                // Interleaving spreads any drift in the machine's load over all three measures.
                for (int i = 0; i < rounds; ++i) {
                    once(leaf);
                    once(tree);
                    once(time);
                }
                for (const Measure* m : {&leaf, &tree, &time})
                    printf("%-28s calls %zu  failed %d  median %.3f ms  p90 %.3f ms\n", m->name, m->us.size(),
                           m->failed, median(m->us) / 1000.0, percentile90(m->us) / 1000.0);
                // Medians of 460 and 400 us give 1.15 and exit code 0; 500 and 400 give 1.25 and
                // 2. The tree's time is only printed.
                if (median(time.us) > 0) {
                    const double ratio = double(median(leaf.us)) / double(median(time.us));
                    printf("one leaf / GUPnP median: %.2f (target at most 1.20)\n", ratio);
                    result = ratio <= 1.2 ? 0 : 2;
                }
            }
            // Reached also when the GUPnP device failed to start.
            device->getConfigurationManagementService()->shutdown();
            controller->shutdown();
        }
    }
    // With an error code a failed removal neither throws nor changes the result.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
