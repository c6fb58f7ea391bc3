// cdictl: drives the simulated CDI devices of a running program (inject a
// key, script a remote's answer, make a request fail, read the trace...).
//
//   cdictl [--root DIR] [--pid PID] <command> [arguments]
//   cdictl --root box help          every command with a line on what it does
//
// The box root comes from --root or PAVO_BOX_ROOT. Every process that uses
// the simulated devices listens on "<root>/run/cdisim/<pid>.sock"; without
// --pid the one live socket is used.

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
    fprintf(stderr, "usage: cdictl [--root DIR] [--pid PID] <command> [arguments]\n"
                    "       cdictl [--root DIR] help\n");
    return 2;
}

bool alive(const std::string& socketName)
{
    const std::string stem = std::filesystem::path(socketName).stem().string();
    char* end = nullptr;
    const long pid = strtol(stem.c_str(), &end, 10);
    return end && *end == '\0' && pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        fprintf(stderr, "cdictl: socket path too long: %s\n", path.c_str());
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fprintf(stderr, "cdictl: cannot connect to %s: %s\n", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// The argument positions (after the command word) that name a file: the
// box process opens them, so a relative name is made the caller's.
int fileArgument(const std::string& command)
{
    if (command == "blenderdump")
        return 2;
    if (command == "hdmiplug")
        return 1;
    return 0;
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
        fprintf(stderr, "cdictl: no box root (--root or PAVO_BOX_ROOT)\n");
        return 2;
    }

    const std::filesystem::path folder = std::filesystem::path(root) / "run" / "cdisim";
    std::string socketPath;
    if (!pid.empty()) {
        socketPath = (folder / (pid + ".sock")).string();
    } else {
        std::vector<std::string> live;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".sock" && alive(entry.path().string()))
                live.push_back(entry.path().string());
        if (live.size() != 1) {
            fprintf(stderr, "cdictl: %s simulated box process under %s; name one with --pid\n",
                    live.empty() ? "no" : "more than one", root.c_str());
            for (const std::string& path : live)
                fprintf(stderr, "  %s\n", std::filesystem::path(path).stem().c_str());
            return 1;
        }
        socketPath = live.front();
    }

    const int file = fileArgument(argv[i]);
    std::string line;
    for (int j = i; j < argc; ++j) {
        if (j > i)
            line += ' ';
        std::error_code error;
        const std::filesystem::path path =
            j - i == file && file > 0 ? std::filesystem::absolute(argv[j], error) : std::filesystem::path();
        line += path.empty() || error ? std::string(argv[j]) : path.string();
    }
    line += '\n';

    const int fd = connectTo(socketPath);
    if (fd < 0)
        return 1;
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "cdictl: send failed: %s\n", strerror(errno));
        close(fd);
        return 1;
    }
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);

    const size_t end = answer.find('\n');
    const std::string status = answer.substr(0, end);
    const std::string text = end == std::string::npos ? std::string() : answer.substr(end + 1);
    if (status == "ok") {
        fputs(text.c_str(), stdout);
        return 0;
    }
    fprintf(stderr, "cdictl: %s", text.empty() ? "no answer\n" : text.c_str());
    return 1;
}
