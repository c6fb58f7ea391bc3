// kmodctl: reads and writes the /proc files and device nodes of a running
// kmodhost, and steps its clock.
//
//   kmodctl [--root DIR] [--pid PID] <command> [arguments]
//
//   cat PATH [--chunk N]      the file, read in reads of N bytes (4096) as cat does
//   write PATH TEXT           one write of TEXT ("\n" in it is a newline)
//   read PATH N               one read of N bytes from a node, in hexadecimal
//   ioctl PATH REQUEST [HEX]  one request on a node with a buffer of the request's
//                             size (HEX fills its start); the buffer after it
//   ls [PATH]                 the names in a /proc directory, or below /dev
//   gpio TYPE PIN LEVEL       put a level on a chip GPIO line (its edge raises the line's interrupt)
//   reglog                    the chip register writes so far, "address value" a line
//   serial [HEX]              write the bytes to "oem_serial"; the bytes queued after it
//   step on|off               hold the clock until advanced, or run it on real time
//   advance MS                move the held clock and wait for what fell due
//   now                       the clock in milliseconds
//   dmesg                     what the modules printed
//
// The box root comes from --root or PAVO_BOX_ROOT; without --pid the one
// live kmodhost under it is used.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr,
            "usage: kmodctl [--root DIR] [--pid PID] <command> [arguments]\n"
            "  cat PATH [--chunk N] | write PATH TEXT | read PATH N | ioctl PATH REQUEST [HEX]\n"
            "  ls [PATH] | step on|off | advance MS | now | dmesg\n"
            "  gpio TYPE PIN LEVEL | reglog | serial [HEX]\n"
            "  rf4ceremote PROFILE ADDRESS | rf4cepair STATUS | rf4ceunpair REF | rf4ceframe REF HEX...\n"
            "  rf4cekey REF CODE [press|release|repeat]\n");
    return 2;
}

bool alive(const std::filesystem::path& socket)
{
    char* end = nullptr;
    const std::string stem = socket.stem().string();
    const long pid = strtol(stem.c_str(), &end, 10);
    return end && *end == '\0' && pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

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

std::string unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::string root = getenv("PAVO_BOX_ROOT") ? getenv("PAVO_BOX_ROOT") : "";
    std::string pid;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            root = argv[++i];
        else if (strcmp(argv[i], "--pid") == 0 && i + 1 < argc)
            pid = argv[++i];
        else
            return usage();
    }
    if (i >= argc)
        return usage();
    if (root.empty()) {
        fprintf(stderr, "kmodctl: no box root (--root or PAVO_BOX_ROOT)\n");
        return 2;
    }

    // The command line as the host reads it: words, payloads in hexadecimal.
    const std::string command = argv[i];
    std::vector<std::string> args(argv + i + 1, argv + argc);
    std::string line = command;
    if (command == "cat") {
        std::string path, chunk;
        for (size_t a = 0; a < args.size(); ++a) {
            if (args[a] == "--chunk" && a + 1 < args.size())
                chunk = args[++a];
            else if (path.empty())
                path = args[a];
            else
                return usage();
        }
        if (path.empty())
            return usage();
        line += " " + path + (chunk.empty() ? "" : " " + chunk);
    } else if (command == "write") {
        if (args.size() != 2)
            return usage();
        line += " " + args[0];
        const std::string text = unescaped(args[1]);
        if (!text.empty())
            line += " " + hexOf(text);
    } else {
        for (const std::string& a : args)
            line += " " + a;
    }
    line += '\n';

    const std::filesystem::path folder = std::filesystem::path(root) / "run" / "kmodhost";
    std::filesystem::path socketPath;
    if (!pid.empty()) {
        socketPath = folder / (pid + ".sock");
    } else {
        std::vector<std::filesystem::path> live;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".sock" && alive(entry.path()))
                live.push_back(entry.path());
        if (live.size() != 1) {
            fprintf(stderr, "kmodctl: %s kmodhost under %s; name one with --pid\n", live.empty() ? "no" : "more than one",
                    root.c_str());
            return 1;
        }
        socketPath = live.front();
    }

    sockaddr_un address{};
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) {
        fprintf(stderr, "kmodctl: socket path too long: %s\n", path.c_str());
        return 1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fprintf(stderr, "kmodctl: cannot connect to %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "kmodctl: send failed: %s\n", strerror(errno));
        close(fd);
        return 1;
    }
    std::string answer;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);

    const size_t end = answer.find('\n');
    const std::string status = answer.substr(0, end);
    const std::string text = end == std::string::npos ? std::string() : answer.substr(end + 1);
    if (status == "ok") {
        fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    fprintf(stderr, "kmodctl: %s", text.empty() ? "no answer\n" : text.c_str());
    return 1;
}
