// Fuzz entry for a data channel's input: the first bytes are read as a data
// frame's header the way a receiver does (four digits, then the rest of the
// line into a zero-filled 64-byte area), and the payload is consumed from a
// socket through the payload reader in parts chosen by the input. A header
// is readable or refused, never read past its area; the reader never takes
// more than its payload and trailer, so what is left in the socket is exactly
// what followed the frame.

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DataFrame.h"
#include "DataReader.h"
#include "Parser.h"
#include "kz/Log.h"
#include "kz/Socket.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

class ConnectedSocket : public Tolvane::Socket
{
public:
    explicit ConnectedSocket(int fd) : Tolvane::Socket(fd, true, kConnected) {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    // What follows the header fits a socket pair's buffer, so writing it
    // all before reading cannot block.
    if (size < 4 || size > 16384)
        return 0;
    using pavo_rui::Parser;
    const char* bytes = reinterpret_cast<const char*>(data);
    const int headerLength = Parser::readDataHeaderLength(bytes);
    check(headerLength == -1 ||
          (headerLength >= Parser::kMinDataHeaderBytes && headerLength <= Parser::kMaxDataHeaderBytes));
    if (headerLength < 0 || size < static_cast<size_t>(headerLength))
        return 0;

    char area[Parser::kDataHeaderArea] = {};
    memcpy(area, bytes, headerLength);
    const pavo_rui::DataFrame frame = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(area));
    check(frame.name.find(' ') == std::string::npos && frame.name.size() < static_cast<size_t>(Parser::kDataHeaderArea));
    if (frame.name.empty())
        return 0;

    // The header we would write for it reads back to the same frame.
    const std::string line = Parser::createDataFrame(&frame);
    if (line.size() <= static_cast<size_t>(Parser::kMaxDataHeaderBytes)) {
        check(Parser::readDataHeaderLength(line.data()) == static_cast<int>(line.size()));
        const pavo_rui::DataFrame again = Parser::parseDataFrame(reinterpret_cast<const uint8_t*>(line.c_str()));
        check(again.name == frame.name && again.token == frame.token && again.length == frame.length);
    }

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    const char* rest = bytes + headerLength;
    const size_t restSize = size - headerLength;
    check(write(fds[1], rest, restSize) == static_cast<ssize_t>(restSize));
    shutdown(fds[1], SHUT_WR);   // the stream ends where the input does
    ConnectedSocket socket(fds[0]);
    size_t taken = 0;
    bool failed = false;
    {
        pavo_rui::DataReader reader(frame, &socket);
        char buffer[4096];
        // Part sizes from the header's own bytes: plain reads and scattered.
        for (int step = 0; !reader.isComplete() && !failed; ++step) {
            const int want = 1 + (static_cast<unsigned char>(area[step % headerLength]) * 17) % sizeof(buffer);
            int n;
            if (step % 2) {
                struct iovec parts[] = {{buffer, static_cast<size_t>(want / 2)},
                                        {buffer + want / 2, static_cast<size_t>(want - want / 2)}};
                n = reader.readVector(parts, 2, 0);
            } else {
                n = reader.read(buffer, want);
            }
            check(n <= want && reader.getCount() <= frame.length);
            if (n < 0)
                failed = true;
            else
                taken += static_cast<size_t>(n);
        }
        // A read whose last byte came but not its trailer fails with the
        // byte counted.
        check(taken == reader.getCount() || (failed && taken < reader.getCount()));
    }
    const size_t frameBytes = static_cast<size_t>(frame.length) + 2;
    if (restSize >= frameBytes) {
        // Complete: what is left is exactly what followed the trailer.
        check(!failed && taken == frame.length);
        std::string left(restSize - frameBytes + 1, '\0');
        const int n = socket.readAll(&left[0], static_cast<int>(left.size()));
        check(n == static_cast<int>(restSize - frameBytes) && memcmp(left.data(), rest + frameBytes, n) == 0);
    } else {
        check(failed);   // the stream ended inside the frame
    }
    close(fds[1]);
    return 0;
}
