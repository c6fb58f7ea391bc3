// kmodhost: the box's kernel modules in a process of their own, on the
// user-space kernel of outside/kernel.
//
//   kmodhost [--root DIR] [--boot-sectors N] [--step]
//
// Loads the modules in the box's order (tremon_gpl, whose load does
// nothing; the core, which starts the kernel API layer and the families of
// tremon_gpl; the board module, tremon_oem) and serves their /proc
// files and device nodes to kmodctl on "<root>/run/kmodhost/<pid>.sock"
// until SIGINT or SIGTERM, then unloads them in reverse. The flash is the
// box root's ("<root>/proc/mtd", "<root>/dev/mtdN"). With --step the clock
// stands still until kmodctl advances it.

#include "kmodhost/ChipModel.h"
#include "kmodhost/KernelHost.h"
#include "kmodhost/Rf4ceModel.h"
#include "rf4ce_stack.h"
#include "tremon_core.h"
#include "tremon_gpl.h"
#include "tremon_oem.h"

#include "kz/BoxPath.h"
#include "kz/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// While this clock exists the step clock is on. It is set by --step or "step on" and dropped by
// "step off" or at shutdown, and "advance" is refused while it is null.
std::unique_ptr<Tolvane::TestClock> gStepClock;
// The factory serial channel, held open as its relay holds it.
std::unique_ptr<kmodhost::UserFile> gSerial;

// The loop variable is unsigned so that the shift gives an index of 0 to 15: byte 0xF0 becomes
// "f0", where a negative char would index before the table.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The inverse of hexOf, two digits to a byte: "0aff" gives the bytes 0x0A 0xFF, "abc" is refused
// for its odd length, and an empty string gives no bytes and true. After false, out may hold the
// bytes decoded so far.
bool bytesOf(const std::string& hex, std::string& out)
{
    out.clear();
    if (hex.size() % 2)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string two = hex.substr(i, 2);
        const long v = strtol(two.c_str(), &end, 16);
        // strtol stops at the first character that is no hex digit, so "4g" leaves end on the 'g'
        // and is refused.
        if (*end != '\0')
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

// Splits at white space, with no quoting: a run of blanks counts as one break, and no argument can
// hold a space. Commands take raw data as hex for that reason.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Base 0 lets the prefix choose: "16", "0x10" and "020" all give 16. Text left over after the
// digits is refused.
bool number(const std::string& text, unsigned long long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoull reports overflow through errno alone and does not clear it on success, so an old
    // ERANGE would fail a good number.
    errno = 0;
    out = strtoull(text.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// One command; true with the answer's text, false with the error's.
bool run(const std::vector<std::string>& args, std::string& out)
{
    using kmodhost::UserFile;
    // The caller must pass at least one word; serve checks that before it calls.
    const std::string& cmd = args[0];
    unsigned long long n = 0;
    if (cmd == "cat" && (args.size() == 2 || args.size() == 3)) {
        // The optional third word sets how much each read asks for, from 1 byte to 16 MiB (1 <<
        // 24).
        unsigned long long chunk = 4096;
        if (args.size() == 3 && (!number(args[2], chunk) || chunk == 0 || chunk > (1u << 24))) {
            out = "bad read size\n";
            return false;
        }
        long error = 0;
        if (!kmodhost::readFile(args[1], chunk, out, &error)) {
            // Errors come back as negative errno values, as in the kernel, hence the sign change
            // before strerror here and below.
            out = args[1] + ": " + strerror(static_cast<int>(-error)) + "\n";
            return false;
        }
        return true;
    }
    if (cmd == "write" && (args.size() == 2 || args.size() == 3)) {
        // Without a hex argument the text stays empty and writeFile is still called with it.
        std::string text;
        if (args.size() == 3 && !bytesOf(args[2], text)) {
            out = "bad bytes\n";
            return false;
        }
        const long r = kmodhost::writeFile(args[1], text);
        out = r >= 0 ? std::to_string(r) + "\n" : args[1] + ": " + strerror(static_cast<int>(-r)) + "\n";
        return r >= 0;
    }
    // The count is parsed inside the condition, so a malformed or too large one falls through to
    // the "unknown command or arguments" answer at the end. The ioctl and advance commands work
    // the same way.
    if (cmd == "read" && args.size() == 3 && number(args[2], n) && n <= (1u << 24)) {
        std::unique_ptr<UserFile> file;
        const int opened = UserFile::open(args[1], UserFile::kRead, file);
        if (opened < 0) {
            out = args[1] + ": " + strerror(-opened) + "\n";
            return false;
        }
        std::string buffer(n, '\0');
        const long r = file->read(&buffer[0], buffer.size());
        // The result has a line of its own and the hex follows only when bytes came: a read of
        // "AB" answers "2" and then "4142", and one at the end of the file just "0".
        out = std::to_string(r) + "\n" + (r > 0 ? hexOf(buffer.substr(0, static_cast<size_t>(r))) + "\n" : "");
        return r >= 0;
    }
    if (cmd == "ioctl" && (args.size() == 3 || args.size() == 4) && number(args[2], n)) {
        std::string buffer;
        if (args.size() == 4 && !bytesOf(args[3], buffer)) {
            out = "bad bytes\n";
            return false;
        }
        // The request's own size field says how much the driver may touch.
        const size_t size = (n >> 16) & 0x3FFF;
        // The buffer only grows here. For request 0xC0045401 the size is 0xC004 & 0x3FFF = 4, so
        // the argument "01" is padded to 01 00 00 00, while six given bytes stay six.
        if (buffer.size() < size)
            buffer.resize(size, '\0');
        std::unique_ptr<UserFile> file;
        const int opened = UserFile::open(args[1], UserFile::kReadWrite, file);
        if (opened < 0) {
            out = args[1] + ": " + strerror(-opened) + "\n";
            return false;
        }
        // The driver gets the buffer's address and may write its answer in place, which is why the
        // whole buffer is printed after the call, even a failed one. With no bytes and a size
        // field of 0 the argument is 0.
        const unsigned long argument = buffer.empty() ? 0 : reinterpret_cast<unsigned long>(&buffer[0]);
        const long r = file->ioctl(static_cast<unsigned>(n), argument);
        out = std::to_string(r) + "\n" + (buffer.empty() ? "" : hexOf(buffer) + "\n");
        return r >= 0;
    }
    if (cmd == "gpio" && args.size() == 4) {
        unsigned long long type = 0, pin = 0, level = 0;
        if (!number(args[1], type) || !number(args[2], pin) || !number(args[3], level) || type > 4 || pin > 127 ||
            level > 1) {
            out = "gpio TYPE PIN LEVEL: type 0 to 4, pin 0 to 127, level 0 or 1\n";
            return false;
        }
        kmodhost::chip::setLineLevel(static_cast<int>(type), static_cast<unsigned>(pin), static_cast<int>(level));
        // Comes before the answer is sent, as it does after the serial, rf4ce and advance
        // commands.
        kmodhost::settle();
        return true;
    }
    if (cmd == "reglog" && args.size() == 1) {
        // The longest line is two values of 10 characters, a blank and a newline, 22 in all, so 32
        // bytes hold it with its terminator.
        char line[32];
        for (const auto& w : kmodhost::chip::registerLog()) {
            snprintf(line, sizeof line, "0x%06x 0x%08x\n", w.address, w.value);
            out += line;
        }
        return true;
    }
    if (cmd == "serial" && args.size() <= 2) {
        std::string bytes;
        if (args.size() == 2 && !bytesOf(args[1], bytes)) {
            out = "bad bytes\n";
            return false;
        }
        // The first serial command opens the channel and later ones reuse it; main closes it at
        // shutdown.
        if (!gSerial) {
            const int major = kmodhost::charDeviceMajor("oem_serial");
            // A negative major is itself the error, so it is passed on and no open is tried.
            // Otherwise the path is built from the major number and minor 0.
            const int opened = major < 0 ? major
                                         : UserFile::open("/dev/char/" + std::to_string(major) + ":0",
                                                          UserFile::kReadWrite, gSerial);
            if (opened < 0) {
                out = std::string("oem_serial: ") + strerror(-opened) + "\n";
                return false;
            }
        }
        // Without bytes the command only collects what the driver has queued.
        if (!bytes.empty()) {
            const long w = gSerial->write(bytes.data(), bytes.size());
            if (w < 0) {
                out = std::string("oem_serial: ") + strerror(static_cast<int>(-w)) + "\n";
                return false;
            }
        }
        kmodhost::settle();
        char queued[512];
        // The poll has a zero timeout and guards the read, so a silent channel does not hold up
        // the server thread. One answer carries at most 512 bytes, and an empty line means nothing
        // was queued.
        if (gSerial->poll(0x1 /* POLLIN */, 0) > 0) {
            const long r = gSerial->read(queued, sizeof queued);
            if (r > 0)
                out = hexOf(std::string(queued, static_cast<size_t>(r)));
        }
        out += "\n";
        return true;
    }
    // The radio's remotes, in the words of the simulator's RF4CE model:
    //   rf4ceremote PROFILE ADDRESS       the next pairing finds this remote
    //   rf4cepair STATUS                  the next pairing ends with STATUS
    //   rf4ceunpair REF                   the remote at REF leaves on its own
    //   rf4ceframe REF HEX...             a vendor frame from REF
    //   rf4cekey REF CODE [press|release|repeat]   a key (a ZRC command code)
    if (cmd.rfind("rf4ce", 0) == 0) {
        unsigned long long a = 0, b = 0;
        // Each rf4ce command starts with a number. If it does not parse, every branch below is
        // skipped and the last else leads to the usage text.
        bool ok = args.size() >= 2 && number(args[1], a);
        if (ok && cmd == "rf4ceremote" && args.size() == 3 && number(args[2], b)) {
            kmodhost::rf4ce::offerRemote(b);
        } else if (ok && cmd == "rf4cepair" && args.size() == 2 && a <= 0xFF) {
            kmodhost::rf4ce::failNextPairing(static_cast<uint8_t>(a));
        } else if (ok && cmd == "rf4ceunpair" && args.size() == 2 && a <= 0xFF) {
            ok = kmodhost::rf4ce::unpairFromRemote(static_cast<uint8_t>(a));
        } else if (ok && cmd == "rf4ceframe" && args.size() >= 3 && a <= 0xFF) {
            std::string bytes, one;
            // The frame may be spread over several words, each of whole bytes: "0102 03" makes
            // three bytes. The first bad word ends the loop.
            for (size_t i = 2; ok && i < args.size(); ++i) {
                ok = bytesOf(args[i], one);
                bytes += one;
            }
            ok = ok && kmodhost::rf4ce::frame(static_cast<uint8_t>(a), 0xC0, 0, GP_RF4CE_RX_VENDOR_SPECIFIC, 0xC0,
                                              std::vector<uint8_t>(bytes.begin(), bytes.end()));
        } else if (ok && cmd == "rf4cekey" && (args.size() == 3 || args.size() == 4) && a <= 0xFF &&
                   number(args[2], b) && b <= 0xFF) {
            const std::string how = args.size() == 4 ? args[3] : "press";
            // The value 0 marks an unknown word; the next line tests it first, so zrcKey is not
            // called with it.
            const uint8_t action = how == "press" ? 1 : how == "repeat" ? 2 : how == "release" ? 3 : 0;
            ok = action != 0 && kmodhost::rf4ce::zrcKey(static_cast<uint8_t>(a), action, static_cast<uint8_t>(b));
        } else {
            ok = false;
        }
        // Bad arguments and a refusal by the radio model both end here, hence the hint about the
        // running radio in the text.
        if (!ok) {
            out = "rf4ceremote PROFILE ADDRESS | rf4cepair STATUS | rf4ceunpair REF | rf4ceframe REF HEX... | "
                  "rf4cekey REF CODE [press|release|repeat] (with the radio running)\n";
            return false;
        }
        kmodhost::settle();
        return true;
    }
    if (cmd == "ls" && args.size() <= 2) {
        for (const std::string& name : kmodhost::listDirectory(args.size() == 2 ? args[1] : "/proc"))
            out += name + "\n";
        return true;
    }
    if (cmd == "dmesg" && args.size() == 1) {
        out = kmodhost::kernelLog();
        return true;
    }
    if (cmd == "step" && args.size() == 2 && (args[1] == "on" || args[1] == "off")) {
        // A second "on" keeps the clock there is, so the time it was advanced to is not lost.
        if (args[1] == "on" && !gStepClock)
            gStepClock = std::make_unique<Tolvane::TestClock>();
        else if (args[1] == "off")
            gStepClock.reset();
        return true;
    }
    if (cmd == "advance" && args.size() == 2 && number(args[1], n)) {
        if (!gStepClock) {
            out = "the step clock is off (step on)\n";
            return false;
        }
        gStepClock->advance(n);
        kmodhost::settle();
        return true;
    }
    if (cmd == "now" && args.size() == 1) {
        out = std::to_string(Tolvane::Clock::nowMs()) + "\n";
        return true;
    }
    // Known commands with a wrong number of words or a malformed number also arrive here, since
    // their conditions above include those checks.
    out = "unknown command or arguments: " + cmd + "\n";
    return false;
}

// One connection carries one command: a line in, an answer out, and the caller closes the socket.
void serve(int client)
{
    std::string line;
    char c;
    // The line ends at a newline, at the end of the stream, at a read error or at 1 MiB, so a
    // client may shut down its sending side instead of sending the newline.
    while (line.size() < (1u << 20) && read(client, &c, 1) == 1 && c != '\n')
        line += c;
    const std::vector<std::string> args = words(line);
    std::string text;
    const bool ok = !args.empty() && run(args, text);
    if (args.empty())
        text = "empty command\n";
    // The first line of the answer is the status, "ok" or "error"; the rest is the text from run.
    const std::string answer = std::string(ok ? "ok\n" : "error\n") + text;
    size_t sent = 0;
    while (sent < answer.size()) {
        // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return; otherwise SIGPIPE would end the whole process.
        const ssize_t w = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (w <= 0)
            break;
        sent += static_cast<size_t>(w);
    }
}

// Returns the exit status for a bad command line, 2; failures while starting give 1.
int usage()
{
    fprintf(stderr, "usage: kmodhost [--root DIR] [--boot-sectors N] [--step]\n");
    return 2;
}

} // namespace

// The order matters: the root and clock are set and the signals blocked before any module loads,
// the socket listens before that too, and the server thread starts only once all modules are up.
// Shutdown joins that thread first and then takes the modules down in reverse.
int main(int argc, char** argv)
{
    std::string root = getenv("PAVO_BOX_ROOT") ? getenv("PAVO_BOX_ROOT") : "";
    unsigned long long bootSectors = 1;
    bool step = false;
    for (int i = 1; i < argc; ++i) {
        // An option that lacks its value fails this test and falls through to usage.
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            root = argv[++i];
        else if (strcmp(argv[i], "--boot-sectors") == 0 && i + 1 < argc && number(argv[i + 1], bootSectors))
            ++i;
        else if (strcmp(argv[i], "--step") == 0)
            step = true;
        else
            return usage();
    }
    if (root.empty()) {
        fprintf(stderr, "kmodhost: no box root (--root or PAVO_BOX_ROOT)\n");
        return 2;
    }
    // Made absolute so that a later change of the working directory cannot move the box. The
    // normalising works on the text alone: "/tmp/a/../b" becomes "/tmp/b".
    root = std::filesystem::absolute(root).lexically_normal().string();
    Tolvane::setBoxRoot(root);
    if (step)
        gStepClock = std::make_unique<Tolvane::TestClock>();

    // Signals are taken by sigwait below, not by whichever thread runs.
    sigset_t stop;
    // Threads inherit the mask of the thread that starts them, so this has to come before the
    // modules load and before the server thread is made.
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const std::filesystem::path folder = std::filesystem::path(root) / "run" / "kmodhost";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The process id in the name lets several hosts share one box root.
    const std::string socketPath = (folder / (std::to_string(getpid()) + ".sock")).string();
    sockaddr_un address{};
    // The terminator is copied too, so the path must be shorter than sun_path: with 108 bytes
    // there, 107 characters fit and 108 do not.
    if (socketPath.size() >= sizeof address.sun_path) {
        fprintf(stderr, "kmodhost: socket path too long: %s\n", socketPath.c_str());
        return 1;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // bind fails if the name exists, and a process that was killed may have left a socket under
    // the same id.
    unlink(socketPath.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        fprintf(stderr, "kmodhost: cannot listen on %s: %s\n", socketPath.c_str(), strerror(errno));
        return 1;
    }

    // The radio chip answers on its bus, as the board's does.
    const auto radio = kmodhost::rf4ce::Gp510Chip::attach();

    // The box's order: the GPL module, then the core, which starts it.
    int r = tremon_gpl_init();
    // Each load runs only if the one before returned 0, so r keeps the first failure.
    if (r == 0)
        r = tremon_core_load(static_cast<int>(bootSectors));
    // A failed board module has to take the core down here, because the common failure path below
    // ends only the GPL module.
    if (r == 0 && (r = tremon_oem_init()) != 0)
        tremon_core_unload();
    if (r != 0) {
        fprintf(stderr, "kmodhost: the modules did not load: %d\n", r);
        tremon_gpl_exit();
        close(listener);
        unlink(socketPath.c_str());
        return 1;
    }

    // A byte in this pipe gets the server thread out of its endless poll at shutdown.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0)
        return 1;
    // Clients are served one after another on this single thread, so run can use gSerial and
    // gStepClock without a lock. main touches them only before the thread starts and after it is
    // joined.
    std::thread server([listener, &wake] {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // After EINTR both revents are still 0, so the loop simply polls again.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            // Tested before the listener, so a stop wins over clients still waiting to be
            // accepted.
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    serve(client);
                    close(client);
                }
            }
        }
    });

    printf("kmodhost: ready %s\n", socketPath.c_str());
    // stdout is fully buffered when it is a pipe, and a parent waiting for the ready line would
    // not see it without the flush.
    fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);

    const char bye = 1;
    if (write(wake[1], &bye, 1) != 1)
        perror("kmodhost: wake");
    // Lets a command in progress finish, so that none runs while the modules are being unloaded.
    server.join();
    close(wake[0]);
    close(wake[1]);
    close(listener);
    unlink(socketPath.c_str());
    // The open channel belongs to a device of the modules, so it is closed before they go.
    gSerial.reset();
    tremon_oem_exit();
    tremon_core_unload();
    tremon_gpl_exit();
    kmodhost::reset();   // what the kernel kept for the devices goes with it
    // Dropped last, so a standing clock also stands during the unloading.
    gStepClock.reset();
    return 0;
}
