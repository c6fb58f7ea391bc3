// cdictl: drives the simulated CDI devices of a running program (inject a
// key, script a remote's answer, make a request fail, read the trace...).
//
//   cdictl [--root DIR] [--pid PID] <command> [arguments]
//   cdictl --root box help          every command with a line on what it does
//
// The box root comes from --root or PAVO_BOX_ROOT. Every process that uses
// the simulated devices listens on "<root>/run/cdisim/<pid>.sock"; without
// --pid the one live socket is used. A key is the box's, whichever process
// reads it: without --pid it goes to the process that has the key node
// open, and while none has, the box holds it for the next one that opens
// the node (also when no process of the box runs at all).

#include "HeldKeys.h"
#include "cdi/cdi_userinput.h"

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

// Sends one command line and reads the whole answer; false when the
// process could not be reached.
bool exchange(const std::string& socketPath, const std::string& line, std::string& answer)
{
    const int fd = connectTo(socketPath);
    if (fd < 0)
        return false;
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "cdictl: send failed: %s\n", strerror(errno));
        close(fd);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    return true;
}

std::string fullNodeName(const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : std::string(CDI_NODE_ROOT) + "/" + name;
}

// How many opens the process behind the socket has on the node; -1 when
// it cannot tell.
int opensOf(const std::string& socketPath, const std::string& node)
{
    std::string answer;
    if (!exchange(socketPath, "nodes\n", answer) || answer.compare(0, 3, "ok\n") != 0)
        return -1;
    const std::string line = "\n" + fullNodeName(node) + " ";
    const size_t at = answer.find(line);
    const size_t count = at == std::string::npos ? at : answer.find(" opens=", at + 1);
    return count == std::string::npos ? -1 : atoi(answer.c_str() + count + 7);
}

// Whether the process behind the socket has any node open: a process that
// has let its devices go (the updater after its standby) is no candidate
// for a command that names no process.
bool opensAny(const std::string& socketPath)
{
    std::string answer;
    if (!exchange(socketPath, "nodes\n", answer) || answer.compare(0, 3, "ok\n") != 0)
        return false;
    for (size_t at = answer.find(" opens="); at != std::string::npos; at = answer.find(" opens=", at + 1))
        if (atoi(answer.c_str() + at + 7) > 0)
            return true;
    return false;
}

bool isKeyNode(const std::string& node)
{
    const std::string name = fullNodeName(node);
    return name == CDI_NODE_USERINPUT_REMOTE "0" || name == CDI_NODE_USERINPUT_REMOTE "1" ||
           name == CDI_NODE_USERINPUT_FP;
}

bool parseWord(const char* text, uint32_t& value)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = strtoul(text, &end, 0);
    if (errno || end == text || *end || parsed > 0xFFFFFFFFul)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// "key <node> <code> [press|release] [remote-id]" with no process of the
// box running: the box holds the key for the process that opens the node.
int holdKey(const std::string& root, char** args, int count)
{
    uint32_t code = 0, remote = 0;
    const bool pressed = count < 3 || strcmp(args[2], "press") == 0;
    if (count < 2 || count > 4 || !parseWord(args[1], code) ||
        (count > 2 && strcmp(args[2], "press") != 0 && strcmp(args[2], "release") != 0) ||
        (count > 3 && !parseWord(args[3], remote))) {
        fprintf(stderr, "cdictl: usage: key <node> <code> [press|release] [remote-id]\n");
        return 1;
    }
    if (!isKeyNode(args[0])) {
        fprintf(stderr, "cdictl: no key-input node %s\n", args[0]);
        return 1;
    }
    const uint32_t word = (code & USER_INPUT_KEY_CODE_MASK) | (pressed ? USER_INPUT_KEY_PRESSED : 0u);
    if (!cdisim::held_keys::add(root, fullNodeName(args[0]), {{word, remote}})) {
        fprintf(stderr, "cdictl: cannot hold the key under %s\n", root.c_str());
        return 1;
    }
    return 0;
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
        const bool key = strcmp(argv[i], "key") == 0 && i + 1 < argc;
        if (key && live.empty())
            return holdKey(root, argv + i + 1, argc - i - 1);
        if (key && live.size() > 1) {
            // The one that reads the node; with none, any of them holds
            // the key for the box.
            std::vector<std::string> reading;
            for (const std::string& path : live)
                if (opensOf(path, argv[i + 1]) > 0)
                    reading.push_back(path);
            live = reading.empty() ? std::vector<std::string>{live.front()} : reading;
        } else if (live.size() > 1) {
            std::vector<std::string> inUse;
            for (const std::string& path : live)
                if (opensAny(path))
                    inUse.push_back(path);
            if (inUse.size() == 1)
                live = inUse;
        }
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

    std::string answer;
    if (!exchange(socketPath, line, answer))
        return 1;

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
