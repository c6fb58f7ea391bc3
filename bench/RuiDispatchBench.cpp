// Pipelined remote-UI commands through a session beside libexpat parsing the
// same text: a peer on loopback writes a long stream of small commands on one
// command channel at once, a provider that does nothing answers each, and
// the time runs until the last answer is read. The same stream, wrapped in
// one root element, goes through expat in the same run; the ratio of the
// medians says what the whole path (socket, framing, queueing, dispatch
// rounds, answers written) costs beside parsing alone.
//
// Then read-backs the other way: data frames of a 1280x720 ARGB-32 screen,
// queued on a data channel and written by the session to a peer that reads
// them all, beside the same bytes over a bare loopback connection.
//
//   build/bench/bin/rui_dispatch_bench [commands] [repetitions]

#include <arpa/inet.h>
#include <expat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "Data.h"
#include "Parser.h"
#include "ProviderInvoker.h"
#include "RuiErrorCodes.h"
#include "Session.h"
#include "kz/EventDispatcher.h"

#include "LoopbackPeer.h"

using namespace loopback_peer;

namespace {


class NoOp
{
public:
    bool handle(pavo_rui::Command*, pavo_rui::Command* response)
    {
        response->setAttribute(pavo_rui::kErrCode_Attribute, pavo_rui::kSuccess_ErrCode);
        return true;
    }
};

std::string stream(int first, int count)
{
    std::string text;
    text.reserve(static_cast<size_t>(count) * 80);
    for (int i = 0; i < count; ++i) {
        text += "<Blit commandToken=\"" + std::to_string(first + i) +
                "\" srcBufferId=\"1\" dstBufferId=\"2147483647\" x=\"" + std::to_string(i % 1280) +
                "\" y=\"16\" w=\"64\" h=\"32\" />";
    }
    return text;
}

// Reads until `frames` frames ('>' bytes) have come; false when the stream ends.
bool readFrames(int fd, long long frames)
{
    char buffer[65536];
    while (frames > 0) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        frames -= std::count(buffer, buffer + n, '>');
    }
    return true;
}

// Reads `bytes` bytes and drops them; false when the stream ends first.
bool drain(int fd, size_t bytes)
{
    std::vector<char> buffer(1 << 20);
    while (bytes > 0) {
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), bytes), 0);
        if (n <= 0)
            return false;
        bytes -= size_t(n);
    }
    return true;
}

// Read-backs through the session's data channel beside a bare connection.
bool readBacks(pavo_rui::Session& session, int repetitions)
{
    constexpr uint32_t kFrameBytes = 1280 * 720 * 4;
    constexpr int kFrames = 4;   // as many as the session queues at once
    const int fd = connectTo(session.getLocalAddress().getPort());
    if (fd < 0 || !writeAll(fd, std::string("0016 Hello 0 2\r\n10\r\n")))
        return false;
    Tolvane::SmartPtr<pavo_rui::Channel> channel = session.waitForChannel(10, 5);
    if (!channel)
        return false;
    Tolvane::SmartPtr<pavo_rui::Data> frame = new pavo_rui::Data("PixelData", kFrameBytes, 7);
    std::fill(frame->getPayload(), frame->getPayload() + kFrameBytes, uint8_t(0x5A));
    pavo_rui::DataFrame header;
    header.name = frame->getName();
    header.length = frame->getLength();
    header.token = frame->getToken();
    const size_t wire = pavo_rui::Parser::createDataFrame(&header).size() + kFrameBytes + 2;
    const std::vector<uint8_t> bytes(wire, 0x5A);   // as many for the bare connection

    uint16_t port = 0;
    const int listener = listenAny(port);
    const int writer = connectTo(port);
    const int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<double> sessionMs, bareMs;
    for (int r = 0; r < repetitions; ++r) {
        session.flush();   // the last round's frames no longer count against the bound
        bool read = false;
        Clock::time_point start = Clock::now();
        std::thread peer([&] { read = drain(fd, wire * kFrames); });
        bool sent = true;
        for (int i = 0; i < kFrames; ++i)
            sent = sent && channel->send(frame) == 0;
        if (!sent)
            shutdown(fd, SHUT_RDWR);   // the peer waits for no frame that was refused
        peer.join();
        sessionMs.push_back(msBetween(start, Clock::now()));
        if (!sent || !read) {
            fprintf(stderr, "read-back %d: the stream broke\n", r);
            return false;
        }
        start = Clock::now();
        std::thread bare([&] { read = drain(reader, wire * kFrames); });
        for (int i = 0; i < kFrames; ++i)
            sent = sent && writeAll(writer, bytes.data(), bytes.size());
        bare.join();
        bareMs.push_back(msBetween(start, Clock::now()));
        if (!sent || !read)
            return false;
    }
    close(writer);
    close(reader);
    close(listener);
    close(fd);
    printf("%d read-backs of %u bytes, %d repetitions\n", kFrames, kFrameBytes, repetitions);
    printf("session, data channel:  median %.2f ms (%.0f MB/s), p99 %.2f ms\n", median(sessionMs),
           wire * kFrames / (median(sessionMs) * 1000.0), p99(sessionMs));
    printf("bare loopback:          median %.2f ms (%.0f MB/s), p99 %.2f ms\n", median(bareMs),
           wire * kFrames / (median(bareMs) * 1000.0), p99(bareMs));
    printf("ratio session/bare (medians): %.2f\n", median(sessionMs) / median(bareMs));
    return true;
}

double expatMs(const std::string& text, long long& elements)
{
    elements = 0;
    const Clock::time_point start = Clock::now();
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &elements);
    XML_SetStartElementHandler(parser, [](void* data, const XML_Char*, const XML_Char** attributes) {
        long long& count = *static_cast<long long*>(data);
        ++count;
        for (const XML_Char** a = attributes; *a; a += 2)
            count += 0;   // the attributes are there to be walked, as our handlers read theirs
    });
    const bool ok = XML_Parse(parser, "<r>", 3, 0) == XML_STATUS_OK &&
                    XML_Parse(parser, text.data(), static_cast<int>(text.size()), 0) == XML_STATUS_OK &&
                    XML_Parse(parser, "</r>", 4, 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    const double ms = msBetween(start, Clock::now());
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int commands = argc > 1 ? atoi(argv[1]) : 20000;
    const int repetitions = argc > 2 ? atoi(argv[2]) : 21;
    if (commands <= 0 || repetitions <= 0) {
        fprintf(stderr, "usage: %s [commands] [repetitions]\n", argv[0]);
        return 2;
    }

    Tolvane::EventThread thread("pavo::rvu");
    pavo_rui::Session session(&thread);
    NoOp noOp;
    pavo_rui::ProviderInvoker<NoOp> invoker(&noOp, &NoOp::handle);
    session.registerProvider(&invoker, "Blit");
    session.setLocalAddress(Tolvane::Socket::Address("127.0.0.1", 0));
    if (!session.listen()) {
        fprintf(stderr, "session could not listen\n");
        return 1;
    }
    const int fd = connectTo(session.getLocalAddress().getPort());
    if (fd < 0 || !writeAll(fd, "<Hello commandToken=\"1\" channelId=\"9\" version=\"1.0\" />") || !readFrames(fd, 1)) {
        fprintf(stderr, "no command channel\n");
        return 1;
    }

    std::vector<double> sessionMs, parseMs;
    size_t bytes = 0;
    long long elements = 0;
    int first = 2;
    for (int r = 0; r < repetitions; ++r) {
        const std::string text = stream(first, commands);
        first += commands;
        bytes = text.size();
        bool read = false;
        const Clock::time_point start = Clock::now();
        std::thread reader([&] { read = readFrames(fd, commands); });
        const bool written = writeAll(fd, text);
        reader.join();
        const double ms = msBetween(start, Clock::now());
        if (!written || !read) {
            fprintf(stderr, "repetition %d: the stream broke\n", r);
            return 1;
        }
        sessionMs.push_back(ms);
        const double parsed = expatMs(text, elements);
        if (parsed < 0 || elements != commands + 1) {
            fprintf(stderr, "expat could not parse the stream\n");
            return 1;
        }
        parseMs.push_back(parsed);
    }
    close(fd);
    const bool readBack = readBacks(session, repetitions);
    session.shutdown();

    const double sessionMedian = median(sessionMs);
    const double parseMedian = median(parseMs);
    printf("%d commands, %zu bytes, %d repetitions\n", commands, bytes, repetitions);
    printf("session, pipelined and answered: median %.2f ms (%.0f commands/s), p99 %.2f ms\n", sessionMedian,
           commands / (sessionMedian / 1000.0), p99(sessionMs));
    printf("expat, parse only:               median %.2f ms (%.0f commands/s), p99 %.2f ms\n", parseMedian,
           commands / (parseMedian / 1000.0), p99(parseMs));
    printf("ratio session/expat (medians): %.1f\n", sessionMedian / parseMedian);
    return readBack ? 0 : 1;
}
