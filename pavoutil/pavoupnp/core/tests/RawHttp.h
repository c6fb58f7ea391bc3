#pragma once

// Plain-socket peers for the published-stack tests: a client that sends a
// raw request and reads the answer until the stack closes, and an event
// callback server that records every NOTIFY it is sent. Both work in the
// calling thread's network namespace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace publish_test {

inline std::string lowered(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// One HTTP message as received: the first line, the fields (names in lower
// case) and the body.
struct HttpMessage
{
    std::string firstLine;
    std::map<std::string, std::string> fields;
    std::string body;
    int status = 0;   // responses

    bool has(const std::string& name) const { return fields.count(lowered(name)) != 0; }
    std::string field(const std::string& name) const
    {
        auto it = fields.find(lowered(name));
        return it == fields.end() ? std::string() : it->second;
    }
};

// Splits header and body; false until the header is complete.
inline bool parseMessage(const std::string& raw, HttpMessage& out)
{
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    out = HttpMessage();
    size_t start = 0;
    bool first = true;
    while (start < end) {
        const size_t eol = raw.find("\r\n", start);
        const std::string line = raw.substr(start, eol - start);
        start = eol + 2;
        if (first) {
            out.firstLine = line;
            if (line.compare(0, 5, "HTTP/") == 0 && line.find(' ') != std::string::npos)
                out.status = atoi(line.c_str() + line.find(' ') + 1);
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ')
            ++value;
        out.fields[lowered(line.substr(0, colon))] = line.substr(value);
    }
    out.body = raw.substr(end + 4);
    return true;
}

inline sockaddr_in ipv4(const char* address, uint16_t port)
{
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Sends `request` to address:port and reads until the peer closes or
// `timeoutMs` pass. The answer's status is 0 when none came.
inline HttpMessage exchange(const char* address, int port, const std::string& request, int timeoutMs = 10000)
{
    HttpMessage answer;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = ipv4(address, static_cast<uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        if (fd >= 0)
            close(fd);
        return answer;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[8192];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    parseMessage(raw, answer);
    return answer;
}

// `data` as one chunk of a chunked body: its size line, the data, CR LF.
inline std::string chunk(const std::string& data)
{
    char size[20];
    snprintf(size, sizeof(size), "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A SOAP POST to host:port whose body goes in chunked coding exactly as
// `chunks` has it (size lines included), so that a test can break them.
inline std::string chunkedSoapPost(const std::string& host, const std::string& port, const std::string& path,
                                   const std::string& soapAction, const std::string& chunks)
{
    return "POST " + path + " HTTP/1.1\r\nHOST: " + host + ":" + port +
           "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + soapAction +
           "\"\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// exchange(), and the milliseconds until the answer had come and the other
// end had closed (or the time-out passed).
inline HttpMessage timedExchange(const char* address, int port, const std::string& request, long& elapsedMs,
                                 int timeoutMs = 10000)
{
    const auto start = std::chrono::steady_clock::now();
    HttpMessage answer = exchange(address, port, request, timeoutMs);
    elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count();
    return answer;
}

// Records the NOTIFY requests that reach it and answers each with 200.
// Listening can be stopped and started again on the same port.
class CallbackServer
{
public:
    explicit CallbackServer(const std::string& address = "127.0.0.1", uint16_t port = 0) : mAddress(address)
    {
        listenOn(port);
        mThread = std::thread([this] { run(); });
    }

    ~CallbackServer()
    {
        mStop = true;
        mThread.join();
        std::lock_guard<std::mutex> guard(mMutex);
        if (mListen >= 0)
            close(mListen);
    }

    uint16_t port() const { return mPort; }
    std::string url(const std::string& path = "/event") const
    {
        return "http://" + mAddress + ":" + std::to_string(mPort) + path;
    }

    // Closes the listening socket: connections are refused once this
    // returns (the accepting loop has let go of its copy).
    void stopListening()
    {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mListen >= 0)
                close(mListen);
            mListen = -1;
        }
        const unsigned int seen = mRounds;
        while (mRounds < seen + 2 && !mStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Listens again on the same port; callable from any thread, a log sink
    // included.
    void startListening() { listenOn(mPort); }

    // Waits until `count` messages have come; false after `timeoutMs`.
    bool waitFor(size_t count, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return mMessages.size() >= count; });
    }

    std::vector<HttpMessage> messages()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mMessages;
    }

private:
    void listenOn(uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a = ipv4(mAddress.c_str(), port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 128) != 0) {
            close(fd);
            return;
        }
        socklen_t length = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        std::lock_guard<std::mutex> guard(mMutex);
        mPort = ntohs(a.sin_port);
        if (mListen >= 0)
            close(mListen);
        mListen = fd;
    }

    void run()
    {
        for (; !mStop; ++mRounds) {
            int fd;
            {
                std::lock_guard<std::mutex> guard(mMutex);
                fd = mListen >= 0 ? dup(mListen) : -1;
            }
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd p = {fd, POLLIN, 0};
            const int client = poll(&p, 1, 20) > 0 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
            close(fd);
            if (client >= 0)
                serve(client);
        }
    }

    // Reads one message (header and Content-Length body), answers 200.
    void serve(int client)
    {
        std::string raw;
        HttpMessage message;
        for (;;) {
            pollfd p = {client, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                break;
            char buffer[8192];
            const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            raw.append(buffer, static_cast<size_t>(n));
            if (parseMessage(raw, message) &&
                message.body.size() >= static_cast<size_t>(atoi(message.field("Content-Length").c_str())))
                break;
        }
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        send(client, ok, sizeof(ok) - 1, MSG_NOSIGNAL);
        close(client);
        if (parseMessage(raw, message)) {
            std::lock_guard<std::mutex> guard(mMutex);
            mMessages.push_back(message);
            mChanged.notify_all();
        }
    }

    std::string mAddress;
    uint16_t mPort = 0;
    int mListen = -1;
    std::atomic<bool> mStop{false};
    std::atomic<unsigned int> mRounds{0};
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<HttpMessage> mMessages;
    std::thread mThread;
};

} // namespace publish_test
