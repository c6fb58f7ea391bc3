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
// Last, Writes sent command first, as a server sends them: each "Write" on
// its command channel and its 4 KiB data frame right behind it on a data
// channel, without waiting; the session reads its sockets in whatever order
// they come, so a frame is often read before the command that names it. A
// provider reads each payload and answers. Pipelined on one command channel
// and one data channel, the Writes answered a second; then six command
// channels each keeping two Writes unanswered, their Writes taking the four
// data channels in turn, the Writes answered a second and the time from a
// command sent to its answer read. A frame the session loses costs its Write
// the time allowed for data, on the real clock, and an answer of
// ERR_TIMEOUT_DATA: each run is bounded in Writes and in time, and those
// answers are counted.
//
//   build/bench/bin/rui_dispatch_bench [commands] [repetitions]

#include <arpa/inet.h>
#include <expat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "Data.h"
#include "DataReader.h"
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

// Reads each payload to its end and answers.
class Sink
{
public:
    bool write(pavo_rui::Command*, pavo_rui::Command* response, pavo_rui::Channel*, pavo_rui::DataReader* reader,
               bool timedOut)
    {
        if (timedOut)
            return false;   // nothing of ours to clean up
        char buffer[4096];
        int available;
        while (reader->getCount() < reader->getLength() && (available = reader->bytesAvailable()) > 0) {
            if (reader->read(buffer, std::min<int>(available, sizeof buffer)) <= 0)
                break;
        }
        if (reader->getCount() < reader->getLength())
            return false;   // offered again as the rest comes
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

// ---- Writes sent command first -------------------------------------------

constexpr size_t kWritePayloadBytes = 4096;
// Shape (a): Writes pipelined on one command channel, per repetition.
constexpr int kPipelinedWrites = 2000;
constexpr int kPipelinedRepetitions = 5;
constexpr int kPipelinedSendMs = 1000;
// Shape (b): six command channels on four data channels, per repetition.
constexpr int kCommandChannels = 6;
constexpr int kDataChannels = 4;
constexpr int kSharedWrites = 6000;
constexpr int kSharedRepetitions = 5;
constexpr int kSharedSendMs = 1000;
// Writes a command channel has sent and not seen answered: with more than
// one, a channel's next Write and its frame are on their way while the last
// one is read, so the session often reads a frame before its command.
constexpr int kSharedWindow = 2;
// The peer gives up on a session that neither reads nor answers for this
// long: the run has failed then.
constexpr int kPeerGiveUpSeconds = 30;

// A data frame: its header, the payload and the trailer.
std::string dataFrame(const std::string& name, long long token, const std::string& payload)
{
    return dataHeader(name, token, payload.size()) + payload + "\r\n";
}

std::string writeCommand(long long token, uint32_t dataChannel)
{
    return "<Write commandToken=\"" + std::to_string(token) + "\" dataType=\"PixelData\" channelId=\"" +
           std::to_string(dataChannel) + "\" />";
}

// A socket of the peer that waits no longer than kPeerGiveUpSeconds.
void bound(int fd)
{
    const timeval limit{kPeerGiveUpSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A command channel of the peer's, its Hello answered; -1 on failure.
int openCommandChannel(uint16_t port, uint32_t id, long long& token)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    bound(fd);
    std::string pending, frame;
    if (!writeAll(fd, "<Hello commandToken=\"" + std::to_string(token++) + "\" channelId=\"" + std::to_string(id) +
                          "\" version=\"1.0\" />") ||
        !readFrame(fd, pending, frame)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A data channel of the peer's, once the session has it; -1 on failure.
int openDataChannel(pavo_rui::Session& session, uint32_t id)
{
    const int fd = connectTo(session.getLocalAddress().getPort());
    if (fd < 0)
        return -1;
    bound(fd);
    if (!writeAll(fd, dataFrame("Hello", 0, std::to_string(id))) || !session.waitForChannel(id, 5)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The answers to Writes of one run.
struct Answers
{
    long long success = 0;
    long long timedOut = 0;   // ERR_TIMEOUT_DATA: the frame was lost
    long long other = 0;

    void add(const std::string& frame)
    {
        const std::string code = attribute(frame, "errCode");
        if (code == pavo_rui::kSuccess_ErrCode)
            ++success;
        else if (code == pavo_rui::kTimeoutData_ErrCode)
            ++timedOut;
        else
            ++other;
    }
    long long all() const { return success + timedOut + other; }
};

void reportWrites(const char* what, const std::vector<double>& perSecond, const Answers& answers)
{
    printf("%s: median %.0f Writes/s (lowest %.0f, highest %.0f); %lld Writes answered, %lld ERR_TIMEOUT_DATA, "
           "%lld other errors\n",
           what, median(perSecond), quantile(perSecond, 0), quantile(perSecond, 1.0), answers.all(),
           answers.timedOut, answers.other);
}

// Shape (a): Writes pipelined on one command channel and one data channel.
// The sender stops at kPipelinedWrites or after kPipelinedSendMs and closes
// the run with a Blit, whose answer comes after every Write's.
bool pipelinedWrites(pavo_rui::Session& session, long long& token)
{
    const uint16_t port = session.getLocalAddress().getPort();
    const int command = openCommandChannel(port, 20, token);
    const int data = openDataChannel(session, 21);
    if (command < 0 || data < 0) {
        fprintf(stderr, "Writes pipelined: no channels\n");
        if (command >= 0)
            close(command);
        if (data >= 0)
            close(data);
        return false;
    }
    const std::string payload(kWritePayloadBytes, 'W');
    std::vector<double> perSecond;
    Answers answers;
    bool ok = true;
    for (int r = 0; r < kPipelinedRepetitions && ok; ++r) {
        const long long end = token + kPipelinedWrites;   // above every Write of the run
        Answers run;
        bool read = false;
        const Clock::time_point start = Clock::now();
        std::thread reader([&] {
            std::string pending, frame;
            while (readFrame(command, pending, frame)) {
                if (attribute(frame, "commandToken") == std::to_string(end)) {
                    read = true;
                    return;
                }
                run.add(frame);
            }
        });
        int sent = 0;
        bool written = true;
        const Clock::time_point stop = start + std::chrono::milliseconds(kPipelinedSendMs);
        for (; sent < kPipelinedWrites && written && Clock::now() < stop; ++sent) {
            const long long t = token++;
            written = writeAll(command, writeCommand(t, 21)) && writeAll(data, dataFrame("PixelData", t, payload));
        }
        written = written && writeAll(command, "<Blit commandToken=\"" + std::to_string(end) +
                                                   "\" srcBufferId=\"1\" dstBufferId=\"2\" x=\"0\" y=\"0\" "
                                                   "w=\"1\" h=\"1\" />");
        if (!written)
            shutdown(command, SHUT_RDWR);   // the reader waits for no answer that cannot come
        reader.join();
        const double ms = msBetween(start, Clock::now());
        token = end + 1;
        if (!written || !read || run.all() != sent) {
            fprintf(stderr, "Writes pipelined, repetition %d: the stream broke (%lld of %d answered)\n", r,
                    run.all(), sent);
            ok = false;
            break;
        }
        perSecond.push_back(run.all() / (ms / 1000.0));
        answers.success += run.success;
        answers.timedOut += run.timedOut;
        answers.other += run.other;
    }
    close(command);
    close(data);
    if (!ok)
        return false;
    printf("Writes sent command first, %zu-byte payloads\n", kWritePayloadBytes);
    reportWrites("(a) 1 command channel, 1 data channel, pipelined", perSecond, answers);
    return true;
}

// Shape (b): six command channels, each keeping kSharedWindow Writes
// unanswered, their Writes taking the four data channels in turn, so that
// every data channel carries frames of several command channels at once. A
// run stops starting Writes at kSharedWrites in all or after kSharedSendMs;
// those in flight are answered.
bool sharedWrites(pavo_rui::Session& session, long long& token)
{
    const uint16_t port = session.getLocalAddress().getPort();
    std::vector<int> commands, datas;
    for (int i = 0; i < kCommandChannels; ++i)
        commands.push_back(openCommandChannel(port, 30 + i, token));
    for (int i = 0; i < kDataChannels; ++i)
        datas.push_back(openDataChannel(session, 40 + i));
    const auto closeAll = [&] {
        for (int fd : commands) {
            if (fd >= 0)
                close(fd);
        }
        for (int fd : datas) {
            if (fd >= 0)
                close(fd);
        }
    };
    if (std::count(commands.begin(), commands.end(), -1) || std::count(datas.begin(), datas.end(), -1)) {
        fprintf(stderr, "Writes on shared data channels: no channels\n");
        closeAll();
        return false;
    }
    std::unique_ptr<std::mutex[]> dataLocks(new std::mutex[kDataChannels]);
    const std::string payload(kWritePayloadBytes, 'W');
    std::vector<double> perSecond, latencyMs;
    Answers answers;
    bool ok = true;
    std::atomic<long long> nextToken{token};
    for (int r = 0; r < kSharedRepetitions && ok; ++r) {
        struct Peer
        {
            std::mutex lock;
            std::condition_variable answered;
            std::map<long long, Clock::time_point> inFlight;
            bool ended = false;
            Answers answers;
            std::vector<double> ms;
            bool broke = false;
        };
        std::vector<Peer> peers(kCommandChannels);
        std::atomic<int> started{0};
        const long long end = nextToken++;
        const Clock::time_point start = Clock::now();
        const Clock::time_point stop = start + std::chrono::milliseconds(kSharedSendMs);
        std::vector<std::thread> threads;
        for (int i = 0; i < kCommandChannels; ++i) {
            Peer& peer = peers[size_t(i)];
            const int fd = commands[size_t(i)];
            threads.emplace_back([&, fd] {
                std::string pending, frame;
                while (readFrame(fd, pending, frame)) {
                    const long long t = atoll(attribute(frame, "commandToken").c_str());
                    std::lock_guard<std::mutex> guard(peer.lock);
                    if (t == end)
                        break;
                    const auto sent = peer.inFlight.find(t);
                    if (sent == peer.inFlight.end()) {
                        peer.broke = true;
                        break;
                    }
                    peer.ms.push_back(msBetween(sent->second, Clock::now()));
                    peer.answers.add(frame);
                    peer.inFlight.erase(sent);
                    peer.answered.notify_all();
                }
                std::lock_guard<std::mutex> guard(peer.lock);
                peer.ended = true;
                peer.answered.notify_all();
            });
            threads.emplace_back([&, i, fd] {
                bool written = true;
                for (int k = 0; written && Clock::now() < stop && started++ < kSharedWrites; ++k) {
                    const long long t = nextToken++;
                    const int d = (i + k) % kDataChannels;
                    {
                        std::unique_lock<std::mutex> guard(peer.lock);
                        peer.answered.wait(guard,
                                           [&] { return peer.ended || int(peer.inFlight.size()) < kSharedWindow; });
                        if (peer.ended)
                            return;
                        peer.inFlight.emplace(t, Clock::now());
                    }
                    written = writeAll(fd, writeCommand(t, uint32_t(40 + d)));
                    std::lock_guard<std::mutex> guard(dataLocks[d]);
                    written = written && writeAll(datas[size_t(d)], dataFrame("PixelData", t, payload));
                }
                written = written && writeAll(fd, "<Blit commandToken=\"" + std::to_string(end) + "\" />");
                if (!written)
                    shutdown(fd, SHUT_RDWR);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        const double ms = msBetween(start, Clock::now());
        long long answered = 0;
        for (Peer& peer : peers) {
            if (peer.broke || !peer.inFlight.empty())
                ok = false;
            answered += peer.answers.all();
            answers.success += peer.answers.success;
            answers.timedOut += peer.answers.timedOut;
            answers.other += peer.answers.other;
            latencyMs.insert(latencyMs.end(), peer.ms.begin(), peer.ms.end());
        }
        perSecond.push_back(answered / (ms / 1000.0));
    }
    token = nextToken;
    closeAll();
    char what[128];
    snprintf(what, sizeof what, "(b) 6 command channels on 4 data channels, window %d", kSharedWindow);
    reportWrites(what, perSecond, answers);
    printf("    a Write, command sent -> answer read: median %.2f ms, p99 %.2f ms, max %.2f ms (n=%zu)\n",
           median(latencyMs), p99(latencyMs), quantile(latencyMs, 1.0), latencyMs.size());
    return ok;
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
    Sink sink;
    pavo_rui::ProviderChannelAndDataInvoker<Sink> writer(&sink, &Sink::write);
    session.registerProvider(&writer, "Write");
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
    long long token = first;
    const bool pipelined = pipelinedWrites(session, token);
    const bool shared = sharedWrites(session, token);
    session.shutdown();

    const double sessionMedian = median(sessionMs);
    const double parseMedian = median(parseMs);
    printf("%d commands, %zu bytes, %d repetitions\n", commands, bytes, repetitions);
    printf("session, pipelined and answered: median %.2f ms (%.0f commands/s), p99 %.2f ms\n", sessionMedian,
           commands / (sessionMedian / 1000.0), p99(sessionMs));
    printf("expat, parse only:               median %.2f ms (%.0f commands/s), p99 %.2f ms\n", parseMedian,
           commands / (parseMedian / 1000.0), p99(parseMs));
    printf("ratio session/expat (medians): %.1f\n", sessionMedian / parseMedian);
    return readBack && pipelined && shared ? 0 : 1;
}
