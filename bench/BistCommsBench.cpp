// The self test's packet path beside bare pipes doing the same work:
// VersionGetBIST round trips through selftest_main (its ACK and its PASS)
// beside a thread that echoes the same bytes over two FIFOs, and a 64 KiB
// LOG answer built, written and parsed by the library beside cat writing
// the same bytes into a FIFO that is read whole. The server runs in mount
// and network namespaces of its own when it can (root):
//   cmake --build build/bench --target bist_comms_bench && build/bench/bin/bist_comms_bench [round trips] [logs]

#include "library/app.h"
#include "library/comms.h"
#include "library/comms_pkt.h"
#include "library/osal_fifo.h"

#include "kz/BoxPath.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a run can't bend the result.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pipe may hand over fewer bytes than asked, so this loops until the full length has arrived. An
// error and an end of file both give false, and the buffer may then be partly filled.
bool readAll(int fd, char* buffer, size_t length)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, buffer + got, length - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Counterpart of readAll: a write may take only part of the data, so the rest is offered again
// from where it stopped.
bool writeAll(int fd, const char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, buffer + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

pid_t startServer(const std::string& root)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Without the privilege for new namespaces the server still starts, in the caller's own.
        // The mount runs only after a successful unshare: it makes the whole tree private, so
        // mounts the server makes don't spread back to the host.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) == 0)
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        // Set in the child only; the environment carries the folder across execl, which discards
        // the memory copied by fork.
        setenv("PAVO_BOX_ROOT", root.c_str(), 1);
        const int out = open((root + "/server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execl(SELFTEST_MAIN_PATH, "selftest_main", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers inherited
        // from the benchmark.
        _exit(127);
    }
    return pid;
}

// Seconds per VersionGetBIST through the server; negative on failure.
double serverRoundTrips(int count)
{
    COMMS_CLIENT* client = nullptr;
    u8 version[4];
    if (COMMS_ClientOpen(&client, COMMS_TRANSPORT_FIFO, 0, 0) != 0 || COMMS_ClientConnect(client, 30000, version) != 0)
        return -1;
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    COMMS_PKT_MakeCmd(COMMS_CMD_VERSION, 0, nullptr, packet);
    // Copied out because the loop receives its answers into the same packet.
    const std::string command = packet->text;
    double seconds = -1;
    const auto start = Clock::now();
    int done = 0;
    for (; done < count; ++done) {
        // Each trip reads two answers into one packet, so the kind tested is that of the second,
        // the PASS.
        if (COMMS_ClientSend(client, command.c_str(), static_cast<u32>(command.size())) != 0 ||
            COMMS_ClientReceiveResp(client, packet, 10000) != 0 || COMMS_ClientReceiveResp(client, packet, 10000) != 0 ||
            packet->kind != COMMS_PKT_PASS)
            break;
    }
    // Only a full run yields an average, taken before the teardown so that closing isn't timed.
    if (done == count)
        seconds = secondsSince(start) / count;
    COMMS_PKT_Destroy(&packet);
    COMMS_ClientDisconnect(client);
    COMMS_ClientClose(client);
    return seconds;
}

// The same bytes over two FIFOs, echoed by a thread that knows their sizes.
double bareRoundTrips(const std::string& folder, int count)
{
    COMMS_PKT* packet = nullptr;
    COMMS_PKT_Create(&packet);
    COMMS_PKT_MakeCmd(COMMS_CMD_VERSION, 0, nullptr, packet);
    const std::string command = packet->text;
    COMMS_PKT* ack = nullptr;
    COMMS_PKT* pass = nullptr;
    COMMS_PKT_CreateACK(COMMS_CMD_VERSION, 0, &ack);
    COMMS_PKT_CreatePASS(COMMS_CMD_VERSION, 0, "0812", &pass);
    // Both answers are joined, so the echo thread sends in one write what the server gives as two
    // packets.
    const std::string answer = std::string(ack->text) + pass->text;
    COMMS_PKT_Destroy(&packet);
    COMMS_PKT_Destroy(&ack);
    COMMS_PKT_Destroy(&pass);

    const std::string up = folder + "/up";
    const std::string down = folder + "/down";
    mkfifo(up.c_str(), 0600);
    mkfifo(down.c_str(), 0600);
    // Opening a FIFO for reading and writing doesn't wait for a peer on Linux, so one thread can
    // open both before the echo thread exists.
    const int upFd = open(up.c_str(), O_RDWR);
    const int downFd = open(down.c_str(), O_RDWR);
    std::thread echo([&] {
        std::string in(command.size(), 0);
        for (int i = 0; i < count; ++i)
            if (!readAll(upFd, &in[0], in.size()) || !writeAll(downFd, answer.data(), answer.size()))
                return;
    });
    std::string in(answer.size(), 0);
    const auto start = Clock::now();
    int done = 0;
    for (; done < count; ++done)
        if (!writeAll(upFd, command.data(), command.size()) || !readAll(downFd, &in[0], in.size()))
            break;
    const double seconds = secondsSince(start) / count;
    echo.join();
    close(upFd);
    close(downFd);
    return done == count ? seconds : -1;
}

// Seconds per 64 KiB LOG answer: built, written to a pipe and parsed.
double libraryLogs(const std::string& text, int count)
{
    OSAL_FIFO* fifo = nullptr;
    if (OSAL_FIFO_Open("BenchLog", &fifo, 1) != 0)
        return -1;
    COMMS_PKT* received = nullptr;
    COMMS_PKT_Create(&received);
    const auto start = Clock::now();
    int done = 0;
    for (; done < count; ++done) {
        // The writer needs its own thread: a 64 KiB text plus its packet framing doesn't fit a
        // default Linux pipe of 65536 bytes, so the write can finish only while COMMS_Receive
        // drains the other end.
        std::thread writer([&] {
            COMMS_PKT* log = nullptr;
            if (COMMS_PKT_CreateLOG(0x4430, 0, text.c_str(), &log) == 0) {
                u32 written = 0;
                OSAL_FIFO_Write(fifo, log->text, static_cast<u32>(strlen(log->text)), &written);
            }
            COMMS_PKT_Destroy(&log);
        });
        const u32 status = COMMS_Receive(OSAL_FIFO_Read, fifo, received, 10000);
        // Joined before the checks, since leaving the loop with a joinable thread would terminate
        // the program.
        writer.join();
        if (status != 0 || received->kind != COMMS_PKT_LOG || received->length != text.size())
            break;
    }
    const double seconds = secondsSince(start) / count;
    COMMS_PKT_Destroy(&received);
    OSAL_FIFO_Destroy(fifo);
    return done == count ? seconds : -1;
}

// cat writing the same bytes into a FIFO that is read whole.
double catLogs(const std::string& folder, const std::string& text, int count)
{
    const std::string file = folder + "/log.txt";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first cat reads it.
    std::ofstream(file, std::ios::binary) << text;
    const std::string fifo = folder + "/cat";
    mkfifo(fifo.c_str(), 0600);
    // This descriptor also holds the write end, so no end of file appears when a cat exits; the
    // read stops by byte count instead.
    const int fd = open(fifo.c_str(), O_RDWR);
    std::string in(text.size(), 0);
    const auto start = Clock::now();
    int done = 0;
    for (; done < count; ++done) {
        const pid_t cat = fork();
        if (cat == 0) {
            const int out = open(fifo.c_str(), O_WRONLY);
            dup2(out, STDOUT_FILENO);
            execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Read before waiting: cat could otherwise block on a full pipe and never exit. Fork, exec
        // and reaping all fall within the measured time.
        const bool ok = readAll(fd, &in[0], in.size());
        waitpid(cat, nullptr, 0);
        if (!ok)
            break;
    }
    const double seconds = secondsSince(start) / count;
    close(fd);
    return done == count ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi turns text that isn't a number into 0, so "abc" ends in the usage message and exit code
    // 2.
    const int trips = argc > 1 ? atoi(argv[1]) : 2000;
    const int logs = argc > 2 ? atoi(argv[2]) : 200;
    if (trips <= 0 || logs <= 0) {
        fprintf(stderr, "usage: bist_comms_bench [round trips] [logs]\n");
        return 2;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/bist-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/tmp");
    // The benchmark's own side gets the same folder that startServer passes to the child.
    Tolvane::setBoxRoot(root);
    APP_Init(APP_TYPE_DPI);

    const pid_t server = startServer(root);
    const double viaServer = serverRoundTrips(trips);
    // The server is stopped and reaped before the bare runs, so it doesn't compete with them for
    // the processor.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    const double bare = bareRoundTrips(root, trips);

    std::string text(64 * 1024, 'x');
    // Newlines land at 80, 161, 242 and so on, giving 809 lines of 80 characters and a tail of 7
    // in the 65536 bytes.
    for (size_t i = 80; i < text.size(); i += 81)
        text[i] = '\n';
    const double library = libraryLogs(text, logs);
    const double cat = catLogs(root, text, logs);
    // Removed before the results are judged, so a failed run clears its folder too.
    std::filesystem::remove_all(root);

    if (viaServer < 0 || bare < 0 || library < 0 || cat < 0) {
        fprintf(stderr, "bist_comms_bench: a run failed (server %g, bare %g, log %g, cat %g)\n", viaServer, bare,
                library, cat);
        return 1;
    }
    // Times are in seconds until here: 0.00005 via the server prints as 50.0 us, and against a
    // bare 0.00002 the ratio is 2.50. Above 1 means slower than the bare pipe.
    printf("VersionGetBIST round trip: selftest_main %.1f us, bare FIFO echo %.1f us, ratio %.2f\n", viaServer * 1e6,
           bare * 1e6, viaServer / bare);
    printf("64 KiB LOG answer: library %.1f us, cat through a FIFO %.1f us, ratio %.2f\n", library * 1e6, cat * 1e6,
           library / cat);
    return 0;
}
