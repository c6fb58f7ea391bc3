// Fuzz entry for chunked bodies: an answer in chunked coding, read off a
// connected socket by a connection on a selector, the way the client
// transactions and the event reader take it. Whatever the peer sends, the
// listener hears of the end exactly once and never gets more bytes than were
// sent; a body whose framing is sound arrives whole and unchanged.
//
// Input: byte 0 gives the size of the listener's reads (1 to 256); the rest
// is the body that follows the header.

#include "WebResponse.h"
#include "WebSocket.h"

#include "kz/Log.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "kz/Socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// One end of a socket pair, taken as an accepted connection.
class PairSocket final : public Tolvane::Socket
{
public:
    explicit PairSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

// Reads what it is offered in reads of one size and notes the end.
class Reader final : public pavo_http::IWebSocketListener
{
public:
    explicit Reader(int readSize) : mReadSize(readSize) {}

    void handleHeaderComplete(pavo_http::WebSocket*) override {}
    void handleData(pavo_http::WebSocket* connection) override
    {
        std::string buffer(static_cast<size_t>(mReadSize), '\0');
        while (connection->getBytesAvailable() > 0) {
            const int got = connection->read(&buffer[0], mReadSize);
            if (got <= 0)
                break;
            check(got <= mReadSize);
            body.append(buffer, 0, static_cast<size_t>(got));
        }
    }
    bool handleClose(pavo_http::WebSocket*) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++ends;
        mEnded.notify_all();
        return false;
    }
    bool waitForEnd()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mEnded.wait_for(lock, std::chrono::seconds(20), [this] { return ends > 0; });
    }

    std::string body;   // on the selector's thread until the connection is let go
    int ends = 0;       // guarded by mLock

private:
    const int mReadSize;
    std::mutex mLock;
    std::condition_variable mEnded;
};

// The body a strict reader takes out of chunked coding (hex size, an optional
// extension, CR LF, the data, CR LF, up to the last chunk, trailer not read);
// false for any other framing and for a size line longer than the 64 bytes
// the connection keeps room for.
bool strictDecode(const std::string& coded, std::string& body)
{
    size_t at = 0;
    for (;;) {
        const size_t end = coded.find("\r\n", at);
        if (end == std::string::npos || end + 2 - at > 64)
            return false;
        uint64_t size = 0;
        size_t i = at;
        for (; i < end && isxdigit(static_cast<unsigned char>(coded[i])); ++i) {
            const char c = coded[i];
            size = size * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10));
            if (size > pavo_http::WebSocket::kDefaultMaxBodyLength)
                return false;
        }
        if (i == at)
            return false;
        if (i < end) {
            if (coded[i] != ';')
                return false;
            for (; i < end; ++i) {
                if (coded[i] == '\r' || coded[i] == '\n')
                    return false;
            }
        }
        if (size == 0)
            return true;
        at = end + 2;
        if (coded.size() - at < size + 2 || coded.compare(at + size, 2, "\r\n") != 0)
            return false;
        body.append(coded, at, size);
        at += size + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tolvane::Selector* selector = [] {
        // Quiet: the fuzzer runs millions of inputs, and levels below 5 print
        // whatever the level, so the output goes.
        logging_set_file(nullptr);
        logging_set_level("all", -1);
        return new Tolvane::Selector("ChunkedFuzz");
    }();
    if (size < 1 || size > 65536)
        return 0;
    const int readSize = 1 + data[0];
    const std::string coded(reinterpret_cast<const char*>(data + 1), size - 1);

    int fds[2];
    check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    const std::string message = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + coded;
    check(write(fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size()));
    shutdown(fds[1], SHUT_WR);   // the peer's end comes after its bytes, whatever they framed

    Reader reader(readSize);
    {
        Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
        Tolvane::SmartPtr<pavo_http::WebSocket> connection(new pavo_http::WebSocket(response, new PairSocket(fds[0])));
        connection->setSelector(&reader, selector);
        check(reader.waitForEnd());
        connection->setSelector(nullptr, nullptr);   // on the selector: no callback after it
    }
    close(fds[1]);

    check(reader.ends == 1);
    check(reader.body.size() <= coded.size());
    std::string expected;
    if (strictDecode(coded, expected))
        check(reader.body == expected);
    return 0;
}
