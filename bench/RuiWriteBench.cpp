// Pixel data into a remote-UI session on the simulated box: a 1280x720
// "Write" end to end, from the first byte the server sends to the answer it
// reads. Compressed, it stands beside zlib's own inflate of the same stream
// into plain memory; raw, beside a plain loopback connection carrying the
// same bytes to a reader that answers once it has them all. The ratios of
// the medians say what the session's path (framing, dispatch, the ring, the
// decoding thread, the copy into the buffer) costs beside the bare work.
// Runs in a network namespace of its own (the client's callback port is
// fixed; needs root).
//
//   build/bench/bin/rui_write_bench [runs]

#include "IDisplayService.h"
#include "IRUIManager.h"
#include "IRenderingService.h"
#include "LocalUI.h"
#include "IWindowManager.h"

#include "StatusManager.h"
#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace pavo_rendering;

using namespace loopback_peer;

namespace {

// The session's command connection and its data connection both go to this one port, and each
// introduces itself with its own Hello.
constexpr uint16_t kCallbackPort = 31330;
// The AllocateBuffer and Write frames, the printed heading and the panel edges in picture() spell
// these sizes out as plain numbers, so a new size has to be changed there too. At 1280x720 with
// four bytes a pixel, a picture is 3686400 bytes.
constexpr uint32_t kWidth = 1280, kHeight = 720;

// A user interface's picture: flat panels, a gradient and some text-like noise.
std::vector<uint8_t> picture()
{
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    // A fixed seed gives the same picture, and so the same stream to compress, on each run of the
    // program.
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            p[0] = 0xFF;
            // The noisy strip covers rows 601 to 719 and columns 101 to 1179; the rest is smooth
            // and compresses far better.
            if (y > 600 && x > 100 && x < 1180) {
                noise = noise * 1103515245 + 12345;
                // Bit 16 of the generator picks light or dark, since the low bits of such a
                // generator repeat after short periods. The first step from 12345 gives
                // 3554416254, whose bit 16 is 0, so the first noisy pixel is 0x20.
                const uint8_t ink = (noise >> 16) & 1 ? 0xF0 : 0x20;
                p[1] = p[2] = p[3] = ink;
            } else {
                // Both gradients stay within a byte at this size: 719 / 3 is 239, and 0x80 + 1279
                // / 10 is 255. A wider picture would wrap the last one round to 0.
                p[1] = uint8_t(y / 3);
                p[2] = uint8_t(x < 640 ? 0x30 : 0x60);
                p[3] = uint8_t(0x80 + x / 10);
            }
        }
    return pixels;
}

// The same bytes over a bare loopback connection: a reader takes them all
// into memory and answers with one byte.
std::vector<double> bareLoopback(const std::vector<uint8_t>& bytes, int runs)
{
    uint16_t port = 0;
    const int listener = listenAny(port);
    // Connecting before accepting works on one thread, because the kernel completes the handshake
    // from the listener's queue.
    const int writer = connectTo(port);
    const int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    setNoDelay(reader);
    std::thread peer([&] {
        std::vector<uint8_t> into(bytes.size());
        for (int run = 0; run < runs; ++run) {
            size_t got = 0;
            // A stream socket may hand over any part of the bytes, so the count is carried until
            // the whole block is in; only then does the answer go out.
            while (got < into.size()) {
                const ssize_t n = recv(reader, into.data() + got, into.size() - got, 0);
                if (n <= 0)
                    return;
                got += size_t(n);
            }
            writeAll(reader, "!", 1);
        }
    });
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        char ack;
        // The next block waits for this one's answer, so there is never more than one under way
        // and each time covers a full trip.
        if (!writeAll(writer, bytes.data(), bytes.size()) || recv(writer, &ack, 1, MSG_WAITALL) != 1)
            break;
        ms.push_back(msBetween(start, Clock::now()));
    }
    peer.join();
    close(writer);
    close(reader);
    close(listener);
    return ms;
}

std::vector<double> zlibInflate(const std::vector<uint8_t>& stream, size_t size, int runs)
{
    // Allocated and zeroed ahead of the clock, so the timed runs don't pay for the first touch of
    // the memory.
    std::vector<uint8_t> into(size);
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        // uncompress takes the room available in this variable and leaves the decoded size in it,
        // so it is set afresh for each run.
        uLongf length = uLongf(into.size());
        if (uncompress(into.data(), &length, stream.data(), uLong(stream.size())) != Z_OK)
            break;
        ms.push_back(msBetween(start, Clock::now()));
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? atoi(argv[1]) : 40;
    if (!enterOwnNetwork()) {
        fprintf(stderr, "rui_write_bench: no network namespace of its own: %s\n", strerror(errno));
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "ruiwrite.XXXXXX").string();
    // mkdtemp replaces the X's in place, so root holds the real directory name from here on.
    if (!mkdtemp(root.data()))
        return 1;
    // The stream is a temporary: it is closed, and the file complete, at the end of this
    // statement, before the box root is pointed at the directory.
    std::ofstream(root + "/platform.json") << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367}";
    Tolvane::setBoxRoot(root);
    StatusManager::getInstance(true);

    const std::vector<uint8_t> pixels = picture();
    std::vector<uint8_t> stream(compressBound(uLong(pixels.size())));
    uLongf streamLength = uLongf(stream.size());
    compress(stream.data(), &streamLength, pixels.data(), uLong(pixels.size()));
    // Cut from the worst-case bound to the bytes really produced, because the Write sends
    // stream.size() as its length.
    stream.resize(streamLength);
    printf("1280x720 ARGB-32: %zu bytes raw, %zu compressed\n", pixels.size(), stream.size());

    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    components->setModuleDirectory(MODULE_DIR);
    for (const char* module : {"libpavo_rendering.so", "libpavo_wm.so", "libkzimage.so", "libpavo_rui.so"})
        if (components->loadLibrary(module) != KZCOM::kOk) {
            fprintf(stderr, "rui_write_bench: %s did not load\n", module);
            return 1;
        }
    // Stays 1 unless both comparisons are complete. The block below also bounds the lifetime of
    // the service pointers, which are released before the services are unregistered.
    int result = 1;
    {
        Tolvane::EventThread thread("pavo::rvu");
        pavo_localui::LocalUI localUI;   // the least local UI: no elements of its own
        Tolvane::SmartPtr<IRenderingService> rendering;
        rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> windows;
        windows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
        Tolvane::SmartPtr<pavo_rui::IRUIManager> rui;
        rui = KZCOM::GetServiceHelper("RUIManager", nullptr, true);
        if (!rendering || !windows || !rui || !rendering->init() || !windows->init()) {
            fprintf(stderr, "rui_write_bench: the modules did not start\n");
            return 1;
        }
        const RectSize screen = rendering->getDisplayService()->getDisplay()->getSize();
        Tolvane::SmartPtr<pavo_windowmanager::IWindow> window(windows->createWindow(nullptr, screen, "RUIWindow"));

        // The server's core channel answers whatever the client asks.
        uint16_t port = 0;
        const int listener = listenAny(port);
        // Atomic because the reader thread sets it while the main thread looks at it on the way
        // out.
        std::atomic<int> core{-1};
        std::thread coreReader([&] {
            core = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (core < 0)
                return;
            setNoDelay(core);
            std::string pending, frame;
            // Responses get no answer of their own; anything else is acknowledged under the token
            // it came with.
            while (readFrame(core, pending, frame))
                if (frame.compare(0, 9, "<Response") != 0)
                    writeAll(core, "<Response errCode=\"ERR_SUCCESS\" commandToken=\"" +
                                       attribute(frame, "commandToken") + "\" />");
        });
        // Every way out of this block ends the server's reader first.
        struct EndReader {
            // References, so the destructor sees the descriptor accepted later and not the -1
            // present when this object is made.
            const int& listener;
            std::atomic<int>& core;
            std::thread& reader;
            ~EndReader()
            {
                // Shutting down wakes a reader blocked in accept or recv but keeps the descriptor
                // numbers taken. They are closed only after the join, so the thread can't touch a
                // number that has been reused.
                shutdown(listener, SHUT_RDWR);
                if (core >= 0)
                    shutdown(core, SHUT_RDWR);
                reader.join();
                if (core >= 0)
                    close(core);
                close(listener);
            }
        } endReader{listener, core, coreReader};
        Tolvane::Socket::Address server("127.0.0.1", port);
        if (!rui->Init(&thread, &localUI, window.get()) || !rui->clientConnect(server)) {
            fprintf(stderr, "rui_write_bench: no session\n");
            rui->shutdown();
            return 1;
        }
        // A command channel and a data channel of the server's own.
        const int command = connectTo(kCallbackPort);
        std::string pending, frame;
        writeAll(command, "<Hello commandToken=\"100\" channelId=\"2\" version=\"1.0\" />");
        readFrame(command, pending, frame);
        const int data = connectTo(kCallbackPort);
        // The body is the single character 3, hence the length of 1, and the Write frames name
        // that same channelId. A line end closes the body, as it does after pixel data.
        writeAll(data, dataHeader("Hello", 0, 1) + "3\r\n");
        int token = 200;
        writeAll(command, "<AllocateBuffer commandToken=\"" + std::to_string(++token) +
                              "\" width=\"1280\" height=\"720\" pixelFormat=\"ARGB-32\" color=\"0\" />");
        readFrame(command, pending, frame);
        const std::string bufId = attribute(frame, "bufId");
        if (bufId.empty()) {
            fprintf(stderr, "rui_write_bench: no buffer: %s\n", frame.c_str());
            close(command);
            close(data);
            rui->shutdown();
            return 1;
        }
        // Sends one Write at a time and times it up to its answer. A failed run ends the series,
        // so a short result tells the caller that something went wrong.
        const auto writes = [&](const char* dataType, const std::vector<uint8_t>& payload) {
            std::vector<double> ms;
            for (int run = 0; run < runs; ++run) {
                // The same token goes into the command and the data header, tying the two channels
                // together. The buffer took 201, so with 40 runs the compressed writes use 202 to
                // 241 and the raw ones 242 to 281.
                const int t = ++token;
                const Clock::time_point start = Clock::now();
                writeAll(command, "<Write commandToken=\"" + std::to_string(t) + "\" bufId=\"" + bufId +
                                      "\" x=\"0\" y=\"0\" width=\"1280\" height=\"720\" dataType=\"" + dataType +
                                      "\" channelId=\"3\" />");
                writeAll(data, dataHeader(dataType, t, payload.size()));
                // The pixels go out straight from the caller's vector, with no copy into a frame
                // to add to the measured time.
                writeAll(data, payload.data(), payload.size());
                writeAll(data, "\r\n");
                if (!readFrame(command, pending, frame) || attribute(frame, "errCode") != "ERR_SUCCESS") {
                    fprintf(stderr, "rui_write_bench: %s answered %s\n", dataType, frame.c_str());
                    break;
                }
                ms.push_back(msBetween(start, Clock::now()));
            }
            return ms;
        };
        const std::vector<double> compressed = writes("CompressedPixelData", stream);
        const std::vector<double> inflated = zlibInflate(stream, pixels.size(), runs);
        const std::vector<double> raw = writes("PixelData", pixels);
        const std::vector<double> bare = bareLoopback(pixels, runs);
        // The session's series must be complete, while the yardsticks need just one time each.
        // With 40 runs asked for, 39 good writes print no figures and the program returns 1.
        if (compressed.size() == size_t(runs) && raw.size() == size_t(runs) && !inflated.empty() && !bare.empty()) {
            report("compressed Write, end to end", compressed);
            report("zlib inflate of the same stream", inflated);
            printf("ratio (medians): %.2f\n", median(compressed) / median(inflated));
            report("raw Write, end to end", raw);
            report("plain loopback connection, same bytes", bare);
            printf("ratio (medians): %.2f\n", median(raw) / median(bare));
            result = 0;
        }
        // The server's channels close first, then the modules stop in the reverse order of their
        // init; the core channel's reader ends last, when the block is left.
        close(command);
        close(data);
        rui->shutdown();
        windows->shutdown();
        rendering->shutdown();
    }
    for (const char* service : {"RUIManager", "WindowManager", "RenderingService"})
        components->unregisterService(service);
    std::filesystem::remove_all(root);
    return result;
}
