// A log file fetched with curl from the diagnostics daemon's log server on
// port 80, beside python3 -m http.server serving the same file, in the same
// run, taking turns; MB/s of each and their ratio. kdx runs as the box runs
// it (with brokerd) on the loopback of a network namespace of the
// benchmark's own (needs root):
//   cmake --build build/bench --target kdx_log_bench && build/bench/bin/kdx_log_bench [MiB] [runs]

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Differs from kdx's port 80 because both servers run at once in the same namespace.
const int kPythonPort = 8080;

bool loopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

// Probes by really connecting and closing at once, so the server sees a connection that carries no
// request.
bool listening(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return up;
}

// Tests ten times a second: 30 seconds make 300 tries. The time the condition itself takes comes
// on top.
bool waitFor(const std::function<bool()>& condition, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A program with its output in a log file; stopped with SIGTERM when it goes.
class Program
{
public:
    // Waits until the program has really ended, so it leaves no zombie and no longer uses its
    // files or port afterwards.
    ~Program()
    {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
    }

    // True means only that the fork worked. A program that cannot be executed exits with 127 in
    // the child, which the caller notices because its port never starts listening.
    bool start(const std::vector<std::string>& argv, const std::string& log)
    {
        mPid = fork();
        if (mPid == 0) {
            // Stays in force across execv for an ordinary program, so the child is also stopped
            // when the benchmark dies without running destructors.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            // The pointers refer to the strings in argv, which live until execv replaces the
            // process; execv needs the null at the end.
            std::vector<char*> args;
            for (const std::string& arg : argv)
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Not exit(), which would run the parent's exit handlers and flush its copied output
            // buffers in the child.
            _exit(127);
        }
        return mPid > 0;
    }

private:
    pid_t mPid = -1;
};

// MB/s of one fetch; 0 when it failed or came short.
double fetch(const std::string& url, long long size)
{
    // Proxies are switched off so that a proxy set in the environment cannot come between curl and
    // the loopback.
    const std::string command =
        "curl -s --noproxy '*' -o /dev/null -w '%{http_code} %{size_download} %{time_total}' '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    int code = 0;
    long long got = 0;
    double seconds = 0;
    // Output of "200 268435456 0.25" for a 256 MiB log gives 256 / 0.25 = 1024. MB here means 1024
    // * 1024 bytes.
    const int read = fscanf(pipe, "%d %lld %lf", &code, &got, &seconds);
    pclose(pipe);
    if (read != 3 || code != 200 || got != size || seconds <= 0)
        return 0;
    return static_cast<double>(size) / (1024.0 * 1024.0) / seconds;
}

// No values give 0, which main tests before dividing by it.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const long long mebibytes = argc > 1 ? atoll(argv[1]) : 256;
    const int runs = argc > 2 ? atoi(argv[2]) : 5;
    // Has to come before any program is started, since children inherit the namespace; in it port
    // 80 is free whatever the machine itself serves.
    if (unshare(CLONE_NEWNET) != 0 || !loopbackUp()) {
        fprintf(stderr, "kdx_log_bench: no network namespace of its own here (%s)\n", strerror(errno));
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "kdxlogbench.XXXXXX").string();
    if (!mkdtemp(root.data()))
        return 1;
    const std::string logs = root + "/var/log";
    for (const std::string& folder : {root + "/media/storage", root + "/proc", logs})
        std::filesystem::create_directories(folder);
    std::ofstream(root + "/proc/cmdline") << "console=ttyS0,115200 kz_man_id=700 image=0 quiet\n";
    // A log as the box writes them: lines of text.
    const long long size = mebibytes * 1024 * 1024;
    {
        std::string block;
        // Lines are added until the block reaches 1 MiB, then it is cut to exactly that, perhaps
        // within a line. The file is thus exactly size bytes, which fetch insists on.
        for (int i = 0; block.size() < 1024 * 1024; ++i)
            block += "Dec 13 19:22:34 box kdx[1234]: line " + std::to_string(i) + " of the benchmark's log\n";
        block.resize(1024 * 1024);
        std::ofstream out(logs + "/bench.log", std::ios::binary);
        for (long long i = 0; i < mebibytes; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Set before the programs are started, because execv hands them the environment as it is then.
    setenv("PAVO_BOX_ROOT", root.c_str(), 1);

    int result = 1;
    {
        // Destroyed in reverse order, so kdx is stopped before the broker it runs with, and all
        // three before the folder is removed.
        Program broker, kdx, python;
        // Each step starts only when the one before it is listening: the broker on 5558, then kdx
        // on 80, then Python. Any failure skips the measurement and leaves result at 1.
        if (!broker.start({BROKERD_PATH}, root + "/broker.log") || !waitFor([] { return listening(5558); }, 30)) {
            fprintf(stderr, "kdx_log_bench: brokerd did not start\n");
        } else if (!kdx.start({KDX_PATH}, root + "/kdx.log") || !waitFor([] { return listening(80); }, 60)) {
            fprintf(stderr, "kdx_log_bench: kdx did not serve port 80; its log is in %s\n", root.c_str());
        } else if (!python.start({"/usr/bin/python3", "-m", "http.server", std::to_string(kPythonPort), "--bind",
                                  "127.0.0.1", "--directory", logs},
                                 root + "/python.log") ||
                   !waitFor([] { return listening(kPythonPort); }, 30)) {
            fprintf(stderr, "kdx_log_bench: python3 -m http.server did not start\n");
        } else {
            // kdx is asked for the log by its full path, while Python serves the logs folder as
            // its top, so the two URLs differ for one and the same file.
            const std::string ours = "http://127.0.0.1:80" + logs + "/bench.log";
            const std::string theirs = "http://127.0.0.1:" + std::to_string(kPythonPort) + "/bench.log";
            fetch(ours, size);   // both read the file once before: the page cache holds it for each
            fetch(theirs, size);
            std::vector<double> kdxRates, pythonRates;
            printf("%lld MiB log, %d runs taking turns (MB/s)\n%-6s %12s %12s\n", mebibytes, runs, "run", "kdx",
                   "http.server");
            for (int run = 0; run < runs; ++run) {
                double a, b;
                // The order swaps every run, so neither server always has the place right after
                // the other.
                if (run % 2 == 0) {
                    a = fetch(ours, size);
                    b = fetch(theirs, size);
                } else {
                    b = fetch(theirs, size);
                    a = fetch(ours, size);
                }
                printf("%-6d %12.1f %12.1f\n", run + 1, a, b);
                // A failed fetch returns 0 and is kept out of the median; the missing entry makes
                // the exit status 1 below.
                if (a > 0)
                    kdxRates.push_back(a);
                if (b > 0)
                    pythonRates.push_back(b);
            }
            const double ratio = median(pythonRates) > 0 ? median(kdxRates) / median(pythonRates) : 0;
            printf("median %12.1f %12.1f\nkdx / http.server: %.2f (target at least 0.80: %s)\n", median(kdxRates),
                   median(pythonRates), ratio, ratio >= 0.8 ? "met" : "NOT met");
            // The status tells only whether every fetch succeeded. A ratio of 0.75 prints "NOT
            // met" and still gives 0.
            result = kdxRates.size() == static_cast<size_t>(runs) && pythonRates.size() == static_cast<size_t>(runs)
                         ? 0
                         : 1;
        }
    }
    // With an error code given, a failed removal is ignored instead of throwing, and the result
    // stands.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
