// The codec against the test remote-UI server, which is written from the wire
// format alone: the server answers our Hello on the core channel, opens a
// channel to our callback port and sends a mix of command and data frames in
// uneven writes; we cut the stream into frames with the codec and send every
// frame back as we read it (commands re-encoded, data headers re-made, the
// payloads through the payload reader); the server checks every byte.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BoxNetwork.h"
#include "Command.h"
#include "DataFrame.h"
#include "DataReader.h"
#include "Parser.h"
#include "kz/Socket.h"

namespace {

using pavo_rui::Command;
using pavo_rui::DataFrame;
using pavo_rui::DataReader;
using pavo_rui::Parser;

constexpr int kWaitMs = 30000;

class ConnectedSocket : public Tolvane::Socket
{
public:
    explicit ConnectedSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The value of a number field in one JSON log line, or -1.
long long field(const std::string& line, const std::string& name)
{
    const size_t at = line.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : atoll(line.c_str() + at + name.size() + 4);
}

// A loopback listening socket on a free port: our callback port.
class Listener
{
public:
    Listener()
    {
        mFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(mFd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(mFd, 5) == 0 &&
            getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            mPort = ntohs(address.sin_port);
    }
    ~Listener() { close(mFd); }

    int port() const { return mPort; }

    // The next connection, or -1 when none comes within the bound.
    int accept(int timeoutMs)
    {
        pollfd ready{mFd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1)
            return -1;
        return ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int mFd = -1;
    int mPort = -1;
};

// Reads one command frame byte by byte (so nothing of the next frame is
// taken from the socket) and returns it re-encoded; empty on failure.
std::string echoCommand(Tolvane::Socket& socket)
{
    std::string bytes = "<";
    char byte = 0;
    while (bytes.size() < 4096 && socket.readAll(&byte, 1) == 1) {
        bytes += byte;
        if (byte != '>')
            continue;
        int length = static_cast<int>(bytes.size());
        Tolvane::SmartPtr<Command> command = Parser::parseCommandFrame(bytes.data(), length);
        if (command) {
            EXPECT_EQ(static_cast<int>(bytes.size()), length);
            return Parser::createCommandFrame(command);
        }
    }
    ADD_FAILURE() << "command frame not complete: " << bytes;
    return std::string();
}

// Reads one data frame whose first header byte is `first`; returns the frame
// made again from what was read. The payload is consumed in uneven parts,
// plain and scattered, so that every path of the reader meets the stream.
std::string echoData(Tolvane::Socket& socket, char first, int turn)
{
    char area[Parser::kDataHeaderArea] = {};
    area[0] = first;
    if (socket.readAll(area + 1, 3) != 3) {
        ADD_FAILURE() << "header length cut short";
        return std::string();
    }
    const int headerLength = Parser::readDataHeaderLength(area);
    if (headerLength < 0 || socket.readAll(area + 4, headerLength - 4) != headerLength - 4) {
        ADD_FAILURE() << "header unreadable: " << std::string(area, 4);
        return std::string();
    }
    const DataFrame frame = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(area));
    EXPECT_FALSE(frame.name.empty());
    std::string payload(frame.length, '\0');
    {
        DataReader reader(frame, &socket);
        const int sizes[] = {1, 7, 4096, 3, 65536};
        size_t done = 0;
        for (int step = turn; done < payload.size(); ++step) {
            const int want = std::min<int>(sizes[step % 5], static_cast<int>(payload.size() - done));
            int n;
            if (step % 3 == 0) {
                const int half = want / 2;
                iovec parts[] = {{&payload[done], static_cast<size_t>(half)},
                                 {&payload[done + half], static_cast<size_t>(want - half)}};
                n = reader.readVector(parts, 2, MSG_WAITALL);
            } else {
                n = reader.read(&payload[done], want);
            }
            if (n <= 0) {
                ADD_FAILURE() << frame.name << ": payload cut at " << done << " of " << payload.size();
                return std::string();
            }
            done += static_cast<size_t>(n);
        }
        EXPECT_EQ(0, reader.read(&area[0], 1));   // the trailer went with the last byte
        EXPECT_TRUE(reader.isComplete());
    }
    return Parser::createDataFrame(&frame) + payload + "\r\n";
}

class RuiServerInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/rui_interop_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        mDir = dir;
    }
    void TearDown() override
    {
        mServer.stop();
        publish_test::runQuiet("rm -rf " + mDir);
    }

    // Starts the server with a scenario; its port, or -1.
    int startServer(const std::string& scenario)
    {
        const std::string path = mDir + "/scenario.json";
        std::ofstream(path) << scenario;
        if (!mServer.start({"python3", RUI_TEST_SERVER, "--scenario", path}, mDir, mDir + "/server.err"))
            return -1;
        std::string ready;
        if (!mServer.waitForLine("{\"event\": \"ready\"", kWaitMs, &ready))
            return -1;
        return static_cast<int>(field(ready, "port"));
    }

    std::string mDir;
    publish_test::Program mServer;
};

TEST_F(RuiServerInterop, EveryFrameComesBackByteForByte)
{
    // Payloads that look like frame boundaries, binary bytes, an empty one,
    // and one larger than any single read.
    std::string big(70000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    const std::string payloads[] = {
        std::string("\r\n", 2),
        std::string("ab\r\ncd\r\n\r\n", 10),
        "0016 Hello 0 1\r\nx\r\n",
        "<Fill bufId=\"1\" />",
        std::string("\0\xff\r\0\n", 5),
        "",
        big,
    };
    std::string frames = "[";
    frames += R"({"command": "Hello", "attrs": [["commandToken", "2"], ["channelId", "7"], ["version", "1.0"]]},)";
    int token = 10;
    for (const std::string& payload : payloads) {
        frames += R"({"command": "Write", "attrs": [["commandToken", ")" + std::to_string(token) +
                  R"("], ["dataType", "raw data"], ["text", "a/b = c&d"], ["empty", ""]]},)";
        frames += R"({"data": "raw", "token": )" + std::to_string(token) + R"(, "payload_hex": ")" + hex(payload) +
                  "\"},";
        ++token;
    }
    frames += R"({"data": "TenLetters", "token": 123, "payload_hex": ")" + hex(std::string(5, '\n')) + "\"},";
    frames += R"({"command": "Shutdown", "attrs": [["commandToken", "99"]]}])";
    Listener callback;
    ASSERT_GT(callback.port(), 0);
    const int port = startServer(R"({"steps": [{"echo": {"channelId": 7, "writes": [1, 2, 3, 5, 7, 11, 64, 1000, 4096],
        "frames": )" + frames + "}}]}");
    ASSERT_GT(port, 0);

    // The core channel: our Hello and the server's answer.
    Tolvane::Socket core;
    ASSERT_EQ(0, core.connect(Tolvane::Socket::Address("127.0.0.1", static_cast<uint16_t>(port)), 30));
    core.setRcvTimeOut(kWaitMs);
    Command hello("Hello");
    hello.setAttribute("commandToken", "1");
    hello.setAttribute("channelId", "0");
    hello.setAttribute("version", "1.0");
    hello.setAttribute("callbackPort", std::to_string(callback.port()));
    const std::string helloText = Parser::createCommandFrame(&hello);
    ASSERT_EQ(static_cast<int>(helloText.size()), core.writeAll(helloText.data(), static_cast<int>(helloText.size())));
    std::string answerText;
    Tolvane::SmartPtr<Command> answer;
    char buffer[256];
    while (!answer) {
        const int n = core.read(buffer, sizeof(buffer));
        ASSERT_GT(n, 0) << "no answer to Hello: " << answerText;
        answerText.append(buffer, n);
        int length = static_cast<int>(answerText.size());
        answer = Parser::parseCommandFrame(answerText.data(), length);
    }
    EXPECT_EQ("Response", answer->getName());
    EXPECT_EQ("ERR_SUCCESS", answer->getAttribute("errCode"));
    EXPECT_EQ(1, answer->getToken());

    // The channel the server opens to us: echo until it closes.
    const int fd = callback.accept(kWaitMs);
    ASSERT_GE(fd, 0) << "the server opened no channel";
    ConnectedSocket channel(fd);
    channel.setRcvTimeOut(kWaitMs);
    int commands = 0;
    int data = 0;
    char first = 0;
    int n;
    while ((n = channel.read(&first, 1)) == 1) {
        std::string echo;
        if (first == '<') {
            echo = echoCommand(channel);
            ++commands;
        } else if (isdigit(static_cast<unsigned char>(first))) {
            echo = echoData(channel, first, data);
            ++data;
        } else {
            FAIL() << "neither a command nor a data frame starts with " << int(first);
        }
        ASSERT_FALSE(echo.empty());
        ASSERT_EQ(static_cast<int>(echo.size()), channel.writeAll(echo.data(), static_cast<int>(echo.size())));
    }
    EXPECT_EQ(0, n);
    EXPECT_EQ(9, commands);
    EXPECT_EQ(8, data);

    std::string verdict;
    ASSERT_TRUE(mServer.waitForLine("{\"event\": \"echo\"", kWaitMs, &verdict));
    EXPECT_NE(std::string::npos, verdict.find("\"ok\": true")) << verdict;
    EXPECT_EQ(17, field(verdict, "frames"));
    EXPECT_EQ(field(verdict, "expected"), field(verdict, "bytes"));
    EXPECT_GT(field(verdict, "bytes"), 70000);
}

} // namespace
