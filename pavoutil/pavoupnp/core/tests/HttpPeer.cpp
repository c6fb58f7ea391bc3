/*
 * Provides a small HTTP server for tests and a blocking client that sends one raw request. The
 * server binds in its constructor and runs serve on its own thread, which handles one connection
 * at a time: read the request, find its route, record it, then reply. Routes, recorded requests
 * and hung descriptors are shared with the test's threads under mLock. Shutting down goes through
 * a pipe that wakes the server thread, which is joined before the sockets are closed.
 */
#include "HttpPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace upnp_test {

namespace {

std::string lower(std::string text)
{
    // Goes through unsigned char because tolower is undefined for negative char values.
    for (char& c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Appends up to 64 KiB from one read. False covers a timeout, an error and the end of the stream
// alike, so callers just stop reading.
bool readSome(int fd, std::string& into, int timeoutMs)
{
    struct pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) <= 0)
        return false;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0)
        return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // send may take part of the text, hence the loop. MSG_NOSIGNAL keeps a peer that has
        // already closed from killing the test process with SIGPIPE.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

} // namespace

HttpPeer::HttpPeer(const std::string& address) : mAddress(address)
{
    mListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    // The port stays 0 from the memset, so the kernel picks a free one; getsockname reads it back
    // below for url().
    local.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    bind(mListen, reinterpret_cast<struct sockaddr*>(&local), sizeof(local));
    listen(mListen, 16);
    socklen_t length = sizeof(local);
    getsockname(mListen, reinterpret_cast<struct sockaddr*>(&local), &length);
    mPort = ntohs(local.sin_port);
    if (pipe2(mStop, O_CLOEXEC) != 0)
        mStop[0] = mStop[1] = -1;
    // Started last, because serve uses the listening socket and the pipe at once. Clients that
    // connect earlier wait in the listen queue.
    mThread = std::thread(&HttpPeer::serve, this);
}

HttpPeer::~HttpPeer()
{
    // The byte wakes the poll in serve, which has no timeout.
    if (mStop[1] >= 0)
        (void)!write(mStop[1], "x", 1);
    // Joining first means the thread can no longer use the descriptors closed below, nor add to
    // mHung, so no lock is taken.
    mThread.join();
    for (int fd : mHung)
        close(fd);
    close(mListen);
    close(mStop[0]);
    close(mStop[1]);
}

// Ends the connections kept open by kHang replies; their clients see the stream close without an
// answer.
void HttpPeer::closeHung()
{
    std::lock_guard<std::mutex> lock(mLock);
    for (int fd : mHung)
        close(fd);
    mHung.clear();
}

std::string HttpPeer::url(const std::string& path) const
{
    return "http://" + mAddress + ":" + std::to_string(mPort) + path;
}

void HttpPeer::route(const std::string& method, const std::string& path, const PeerReply& reply)
{
    // The reply is captured by value, so the caller's object need not outlive the route.
    route(method, path, [reply](const PeerRequest&) { return reply; });
}

void HttpPeer::route(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mLock);
    // The key is the method, a space and the exact path, such as "GET /a.xml"; registering it
    // again replaces the handler.
    mRoutes[method + " " + path] = handler;
}

std::vector<PeerRequest> HttpPeer::requests()
{
    std::lock_guard<std::mutex> lock(mLock);
    return mRequests;
}

std::vector<std::string> HttpPeer::paths()
{
    std::vector<std::string> out;
    // Goes through requests(), which locks and returns a copy. Taking mLock here as well would
    // deadlock, as std::mutex is not recursive.
    for (const PeerRequest& request : requests())
        out.push_back(request.method + " " + request.path);
    return out;
}

// Counts from the creation of the peer, not from this call, so requests that have already arrived
// satisfy it at once. Returns false on timeout.
bool HttpPeer::waitForRequests(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mLock);
    return mArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return mRequests.size() >= n; });
}

void HttpPeer::serve()
{
    for (;;) {
        struct pollfd waits[2] = {{mListen, POLLIN, 0}, {mStop[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0)
            continue;
        // Checked before accepting, so a stop request wins over a waiting connection.
        if (waits[1].revents)
            return;
        const int fd = accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            handle(fd);
    }
}

void HttpPeer::handle(int fd)
{
    std::string text;
    size_t headerEnd;
    // Reads until the blank line that ends the header; the same read may already bring part of the
    // body.
    while ((headerEnd = text.find("\r\n\r\n")) == std::string::npos) {
        if (!readSome(fd, text, 5000)) {
            close(fd);
            return;
        }
    }
    PeerRequest request;
    const std::string header = text.substr(0, headerEnd);
    size_t lineEnd = header.find("\r\n");
    const std::string first = header.substr(0, lineEnd);
    const size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is 6 - 3 - 1 = 2 characters
    // from position 4.
    request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    while (lineEnd != std::string::npos && lineEnd < header.size()) {
        const size_t start = lineEnd + 2;
        // The last header line has no line end left in this substring, so the search gives npos
        // and the loop stops after it.
        lineEnd = header.find("\r\n", start);
        const std::string line = header.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const size_t value = line.find_first_not_of(' ', colon + 1);
        // Names are stored in lower case for lookup, and a repeated field keeps its last value.
        request.fields[lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
    }
    request.body = text.substr(headerEnd + 4);
    const size_t length = request.has("content-length") ? strtoul(request.field("content-length").c_str(), nullptr, 10) : 0;
    // Fetches the rest of the announced body, but does not wait for one announced as larger than 1
    // MiB.
    while (request.body.size() < length && length <= (1u << 20)) {
        if (!readSome(fd, request.body, 5000))
            break;
    }

    // The handler is copied out and called without the lock, so it may itself call route or
    // requests.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto found = mRoutes.find(request.method + " " + request.path);
        if (found != mRoutes.end())
            handler = found->second;
    }
    const PeerReply reply = handler ? handler(request) : PeerReply::code(404);
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Recorded after the handler has returned, so a test woken by waitForRequests can rely on
        // the handler's effects, though the reply may still be on its way.
        mRequests.push_back(request);
    }
    mArrived.notify_all();

    if (reply.kind == PeerReply::kHang) {
        std::lock_guard<std::mutex> lock(mLock);
        // The descriptor stays open and unanswered until closeHung or the destructor closes it.
        mHung.push_back(fd);
        return;
    }
    if (reply.kind == PeerReply::kRaw) {
        // Sent exactly as given, without a status line or fields, so a test can supply any bytes
        // as the answer.
        writeAll(fd, reply.body);
        close(fd);
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& field : reply.fields)
        answer += field.first + ": " + field.second + "\r\n";
    if (reply.contentLength)
        answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n" + reply.body;
    writeAll(fd, answer);
    // Ends the sending side, then reads until the client closes or is quiet for 200 ms. Closing
    // with unread input could reset the connection and cost the client its reply.
    shutdown(fd, SHUT_WR);
    std::string rest;
    while (readSome(fd, rest, 200) && rest.size() < (1u << 20)) {
    }
    close(fd);
}

// Returns the status code, or 0 if the connection fails or no status line arrives. It reads until
// the other side closes, so a connection that is kept open takes the full timeout.
int sendRequest(const std::string& from, const std::string& toAddress, int toPort, const std::string& text,
                std::string* answer, int timeoutMs)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    // Binding with port 0 fixes the source address the server sees and leaves the port to the
    // kernel.
    bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local));
    struct sockaddr_in remote;
    memset(&remote, 0, sizeof(remote));
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(toPort));
    inet_pton(AF_INET, toAddress.c_str(), &remote.sin_addr);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&remote), sizeof(remote)) != 0) {
        close(fd);
        return 0;
    }
    writeAll(fd, text);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // At least 1 ms is passed, because the time left may have run out since the loop test and
        // poll treats a negative timeout as endless.
        if (!readSome(fd, received, left > 0 ? left : 1))
            break;
    }
    close(fd);
    if (answer)
        *answer = received;
    int status = 0;
    // The version is skipped, so "HTTP/1.1 200 OK" gives 200.
    if (sscanf(received.c_str(), "HTTP/%*s %d", &status) != 1)
        status = 0;
    return status;
}

} // namespace upnp_test
