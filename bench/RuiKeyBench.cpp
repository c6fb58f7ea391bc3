// Key latency of a remote-UI session on the simulated box: from a key
// injected at the remote control's device to the server's receipt of its
// "CDIKeyEvent", idle and while the server keeps the client busy with fills,
// of the display (each one composes and presents the screen) or of an
// off-screen buffer. The loading server behaves as a server can: it keeps a
// window of at most N unanswered fills and sends the next when an answer
// comes back, so it draws at the rate the client absorbs; the window of 8
// is the load this benchmark had first, kept for comparison. Beside it, the
// same key frames sent over a bare loopback connection and answered, as the
// floor of what the socket path costs. Last, how long a press that the
// server leaves unanswered holds the key dispatcher. Runs in a network
// namespace of its own (the client's callback port is fixed; needs root).
//
// Then what the screen costs: the pixels composed per display blit, for a
// tile, a medium copy and the whole window, with the local UI's windows
// hidden and shown over the remote UI (scaled, as on the box, when their
// size is not the screen's), beside the blit's own area and a whole
// compose; and the key-to-frame rate, each key press answered with a
// highlight moved as the demo moves it (two tile copies into the display),
// beside the same frames drawn off-screen, which compose nothing. Last, the
// run script's demo: each key press answered with the demo's whole frame
// (a clear, the highlight, four tile copies), and the CPU the box spends on
// a key and its frame, the benchmark's own threads left out.
//
//   build/bench/bin/rui_key_bench [keys] [load]
//
// load: all (the default), idle, display1, display4, display8, offscreen4,
// compose, frames, demo; one load alone is what a profiler wants to see.

#include "IDisplayService.h"
#include "IRUIManager.h"
#include "LocalUI.h"
#include "IRenderingService.h"
#include "IWindowManager.h"

#include "StatusManager.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pavo_rendering;

using namespace loopback_peer;

namespace {

constexpr uint16_t kCallbackPort = 31330;

// Reads command frames ("<Name ... />") from fd and hands each, with the
// time it was complete, to onFrame until the connection ends.
template <class F>
void readFrames(int fd, F onFrame)
{
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        const Clock::time_point now = Clock::now();
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('>')) != std::string::npos) {
            onFrame(pending.substr(0, end + 1), now);
            pending.erase(0, end + 1);
        }
    }
}

// Sums the pixels of every blit the shared blitter runs.
class PixelCounter final : public IBlitStatListener
{
public:
    void handleBlitStats(BlitType, uint32_t, uint32_t pixels, bool, bool, bool) override { count += pixels; }
    std::atomic<uint64_t> count{0};
};

std::string answer(const std::string& frame)
{
    return "<Response errCode=\"ERR_SUCCESS\" commandToken=\"" + attribute(frame, "commandToken") + "\" />";
}

// The key frames the server has received, with their time.
class Receipts
{
public:
    void add(const std::string& keyVal, Clock::time_point at)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mKeys.emplace_back(keyVal, at);
        mChanged.notify_all();
    }
    bool take(const std::string& keyVal, Clock::time_point& at)
    {
        std::unique_lock<std::mutex> lock(mLock);
        const bool found = mChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            return !mKeys.empty();
        });
        if (!found)
            return false;
        const auto key = mKeys.front();
        mKeys.pop_front();
        at = key.second;
        return key.first == keyVal;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::pair<std::string, Clock::time_point>> mKeys;
};

// The same key frames over a bare loopback connection: written, read by a
// peer that answers each; one way (write to receipt) and the round trip.
void bareLoopback(int keys)
{
    uint16_t port = 0;
    const int listener = listenAny(port);
    const int writer = connectTo(port);
    const int reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    setNoDelay(reader);
    Receipts receipts;
    std::thread peer([&] {
        readFrames(reader, [&](const std::string& frame, Clock::time_point at) {
            receipts.add(attribute(frame, "keyVal"), at);
            writeAll(reader, answer(frame));
        });
    });
    std::vector<double> oneWay, roundTrip;
    char buffer[256];
    for (int i = 0; i < keys; ++i) {
        const std::string keyVal = i % 2 ? "E103" : "1E103";
        const Clock::time_point start = Clock::now();
        writeAll(writer, "<CDIKeyEvent keyVal=\"" + keyVal + "\" commandToken=\"" + std::to_string(i + 2) + "\" />");
        Clock::time_point at;
        if (!receipts.take(keyVal, at))
            break;
        size_t got = 0;
        while (memchr(buffer, '>', got) == nullptr) {
            const ssize_t n = recv(writer, buffer + got, sizeof buffer - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        oneWay.push_back(msBetween(start, at));
        roundTrip.push_back(msBetween(start, Clock::now()));
    }
    shutdown(writer, SHUT_RDWR);
    close(writer);
    peer.join();
    close(reader);
    close(listener);
    report("bare loopback, key frame write -> receipt", oneWay);
    report("bare loopback, key frame round trip", roundTrip);
}

} // namespace

int main(int argc, char** argv)
{
    const int keys = argc > 1 ? atoi(argv[1]) : 300;
    const std::string only = argc > 2 ? argv[2] : "all";
    const auto wanted = [&](const char* load) { return only == "all" || only == load; };
    if (!enterOwnNetwork()) {
        fprintf(stderr, "rui_key_bench: no network namespace of its own: %s\n", strerror(errno));
        return 1;
    }
    std::string root = (std::filesystem::temp_directory_path() / "ruikeys.XXXXXX").string();
    if (!mkdtemp(root.data()))
        return 1;
    std::ofstream(root + "/platform.json") << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367}";
    Tolvane::setBoxRoot(root);
    StatusManager::getInstance(true);

    if (only == "all")
        bareLoopback(keys);

    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    components->setModuleDirectory(MODULE_DIR);
    for (const char* module : {"libpavo_rendering.so", "libpavo_wm.so", "libpavo_rui.so"})
        if (components->loadLibrary(module) != KZCOM::kOk) {
            fprintf(stderr, "rui_key_bench: %s did not load\n", module);
            return 1;
        }
    Tolvane::EventThread thread("pavo::rvu");
    pavo_localui::LocalUI localUI;   // the least local UI: no elements of its own
    Tolvane::SmartPtr<IRenderingService> rendering;
    rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> windows;
    windows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
    Tolvane::SmartPtr<pavo_rui::IRUIManager> rui;
    rui = KZCOM::GetServiceHelper("RUIManager", nullptr, true);
    if (!rendering || !windows || !rui || !rendering->init() || !windows->init()) {
        fprintf(stderr, "rui_key_bench: the modules did not start\n");
        return 1;
    }
    const RectSize screen = rendering->getDisplayService()->getDisplay()->getSize();
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> window(windows->createWindow(nullptr, screen, "RUIWindow"));
    // The local UI's windows as the application makes them, hidden until a
    // measurement shows them; the foreground holds a translucent panel.
    const RectSize luiSize{1280, 720};
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> background(
        windows->createWindow(nullptr, luiSize, "LuiBackgroundWindow"));
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> captions(windows->createWindow(nullptr, luiSize, "CCWindow"));
    if (!background || !captions) {
        fprintf(stderr, "rui_key_bench: no local-UI windows\n");
        return 1;
    }
    rendering->getBlitter()->fillBlit(captions->getGraphicsBuffer("LuiForeground"), Rect{320, 400, 640, 200},
                                      Color{0xC0, 0x10, 0x10, 0x40});
    const auto showLocalUI = [&](bool shown) {
        for (pavo_windowmanager::IWindow* w : {background.get(), captions.get()})
            shown ? w->show("") : w->hide("");
    };
    showLocalUI(false);
    Tolvane::vector<uint32_t> zlist;
    zlist.push_back(kZListCurrentDisplay);
    rendering->getDisplayService()->setZList(zlist);

    // The server: answers everything on the core channel and notes the keys.
    uint16_t port = 0;
    const int listener = listenAny(port);
    Receipts receipts;
    int core = -1;
    std::atomic<bool> silentPresses{false};
    // While set, the server answers each key press with a frame drawn on
    // this channel fd: the old highlight put back and the new one drawn.
    std::atomic<int> frameChannel{-1};
    std::atomic<const char*> frameTarget{"2147483647"};
    std::function<void()> drawFrame;
    std::thread coreReader([&] {
        core = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        setNoDelay(core);
        readFrames(core, [&](const std::string& frame, Clock::time_point at) {
            const bool key = frame.compare(0, 12, "<CDIKeyEvent") == 0;
            if (key && frameChannel >= 0 && attribute(frame, "keyVal").size() == 5)
                drawFrame();
            if (key)
                receipts.add(attribute(frame, "keyVal"), at);
            // A pressed key's code has bit 16 set: five hex digits.
            if (key && silentPresses && attribute(frame, "keyVal").size() == 5)
                return;
            if (frame.compare(0, 9, "<Response") != 0)
                writeAll(core, answer(frame));
        });
    });
    Tolvane::Socket::Address server("127.0.0.1", port);
    if (!rui->Init(&thread, &localUI, window.get()) || !rui->clientConnect(server)) {
        fprintf(stderr, "rui_key_bench: no session\n");
        return 1;
    }

    cdisim::KeyInputNode* remote =
        cdisim::Simulator::instance().model<cdisim::KeyInputNode>("/dev/vaz/userinputremote0");
    const auto measure = [&](const char* what) {
        std::vector<double> ms;
        for (int i = 0; i < keys; ++i) {
            for (bool pressed : {true, false}) {
                const Clock::time_point start = Clock::now();
                remote->injectKey(0xE103, pressed);
                Clock::time_point at;
                if (!receipts.take(pressed ? "1E103" : "E103", at)) {
                    fprintf(stderr, "rui_key_bench: key %d lost\n", i);
                    return;
                }
                if (pressed)
                    ms.push_back(msBetween(start, at));
            }
        }
        report(what, ms);
    };
    if (wanted("idle"))
        measure("idle session, key injection -> server receipt");

    // Blit load: a command channel of the server's own, fills of a quarter
    // of a buffer with a window of unanswered ones; into the display every
    // fill also presents the screen, into an off-screen buffer none does.
    const int load = connectTo(kCallbackPort);
    std::mutex lock;
    std::condition_variable answered;
    long sent = 0, done = 0;
    std::thread loadReader([&] {
        readFrames(load, [&](const std::string&, Clock::time_point) {
            std::lock_guard<std::mutex> guard(lock);
            ++done;
            answered.notify_all();
        });
        std::lock_guard<std::mutex> guard(lock);
        done = -1;
        answered.notify_all();
    });
    std::atomic<long> token{1000000};
    // The off-screen buffer is the process's first: id 1.
    writeAll(load, "<Hello commandToken=\"" + std::to_string(token++) + "\" channelId=\"2\" version=\"1.0\" />");
    writeAll(load, "<AllocateBuffer width=\"" + std::to_string(screen.width) + "\" height=\"" +
                       std::to_string(screen.height) + "\" pixelFormat=\"ARGB-32\" commandToken=\"" +
                       std::to_string(token++) + "\" />");
    sent = 2;
    struct Load {
        const char* name;
        const char* target;
        long window;
        const char* what;
    };
    const Load loads[] = {
        {"display1", "2147483647", 1, "display fills, window 1, injection -> receipt"},
        {"display4", "2147483647", 4, "display fills, window 4, injection -> receipt"},
        {"offscreen4", "1", 4, "off-screen fills, window 4, injection -> receipt"},
        {"display8", "2147483647", 8, "display fills, window 8, injection -> receipt"},
    };
    for (const Load& run : loads) {
        if (!wanted(run.name))
            continue;
        const char* target = run.target;
        std::atomic<bool> loading{true};
        long fills = 0;
        std::thread loader([&] {
            while (loading) {
                {
                    std::unique_lock<std::mutex> guard(lock);
                    answered.wait(guard, [&] { return done < 0 || sent - done < run.window; });
                    if (done < 0)
                        return;
                    ++sent;
                }
                const std::string color = token % 2 ? "FF204080" : "FF804020";
                writeAll(load, std::string("<FillBlit dstBufId=\"") + target + "\" dstX=\"0\" dstY=\"0\" width=\"" +
                                   std::to_string(screen.width / 2) + "\" height=\"" +
                                   std::to_string(screen.height / 2) + "\" color=\"" + color + "\" commandToken=\"" +
                                   std::to_string(token++) + "\" />");
                ++fills;
            }
        });
        const Clock::time_point loadStart = Clock::now();
        measure(run.what);
        const double seconds = msBetween(loadStart, Clock::now()) / 1000;
        loading = false;
        loader.join();
        printf("  load: %ld fills of %ux%u, %.0f per second\n", fills, screen.width / 2, screen.height / 2,
               fills / seconds);
        // The next load starts from an empty pipeline.
        std::unique_lock<std::mutex> guard(lock);
        answered.wait(guard, [&] { return done < 0 || done == sent; });
    }
    // One command on the load channel, answered before the next.
    const auto roundTrip = [&](const std::string& text) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++sent;
        }
        writeAll(load, text);
        std::unique_lock<std::mutex> guard(lock);
        answered.wait(guard, [&] { return done < 0 || done == sent; });
    };
    // A copy from the off-screen buffer's top left corner.
    const auto copyBlit = [&](const char* target, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
        return std::string("<CopyBlit dstBufId=\"") + target + "\" dstX=\"" + std::to_string(x) + "\" dstY=\"" +
               std::to_string(y) + "\" srcBufId=\"1\" srcX=\"0\" srcY=\"0\" width=\"" + std::to_string(width) +
               "\" height=\"" + std::to_string(height) + "\" commandToken=\"" + std::to_string(token++) + "\" />";
    };
    if (wanted("compose")) {
        PixelCounter counter;
        rendering->getBlitter()->addBlitStatListener(&counter);
        IGraphicsBuffer* plane = rendering->getDisplayService()->getDisplay();
        struct Size {
            const char* name;
            uint32_t width, height;
        };
        const Size sizes[] = {{"tile", 90, 80}, {"medium", 320, 240}, {"whole window", screen.width, screen.height}};
        printf("pixels composed per display blit, %ux%u screen, local UI's windows %ux%u:\n", screen.width,
               screen.height, luiSize.width, luiSize.height);
        for (bool shown : {false, true}) {
            showLocalUI(shown);
            // The yardstick: a plane that someone else drew on is composed whole.
            uint8_t* memory = nullptr;
            uint32_t pitch = 0;
            plane->lockBuffer(memory, pitch);
            plane->unlockBuffer();
            counter.count = 0;
            window->update("", nullptr);
            const uint64_t whole = counter.count;
            for (const Size& size : sizes) {
                const int blits = 20;
                roundTrip(copyBlit("2147483647", 0, 0, size.width, size.height));
                counter.count = 0;
                for (int i = 0; i < blits; ++i)
                    roundTrip(copyBlit("2147483647", (i * 37) % (screen.width - size.width + 1),
                                       (i * 23) % (screen.height - size.height + 1), size.width, size.height));
                const double area = double(size.width) * size.height;
                const double composed = double(counter.count) / blits - area;
                char what[96];
                snprintf(what, sizeof what, "  %s %ux%u, local UI %s", size.name, size.width, size.height,
                         shown ? "shown" : "hidden");
                // Each layer shown over the blit is composed there once.
                const int layers = shown ? 4 : 1;
                printf("%-40s %8.0f px = %5.2fx its area, %4.2fx per layer (%d); whole compose %llu px "
                       "(goal: a tile about 1x per layer)\n",
                       what, composed, composed / area, composed / area / layers, layers,
                       static_cast<unsigned long long>(whole));
            }
        }
        showLocalUI(false);
        rendering->getBlitter()->removeBlitStatListener(&counter);
    }

    if (wanted("frames")) {
        // The demo's highlight along a row of 90x80 tiles.
        const uint32_t columns = screen.width / 90;
        uint32_t position = 0;
        drawFrame = [&] {
            const uint32_t from = position % columns, to = (position + 1) % columns;
            ++position;
            {
                std::lock_guard<std::mutex> guard(lock);
                sent += 2;
            }
            writeAll(load, copyBlit(frameTarget, from * 90, 200, 90, 80) + copyBlit(frameTarget, to * 90, 200, 90, 80));
        };
        showLocalUI(true);
        window->update("", nullptr);
        struct Frames {
            const char* target;
            const char* what;
            const char* goal;
        };
        const Frames runs[] = {{"1", "key -> frame drawn off-screen (nothing composed)", "the yardstick"},
                               {"2147483647", "key -> frame in the display, local UI shown", "goal >= 50"}};
        for (const Frames& run : runs) {
            frameTarget = run.target;
            frameChannel = load;
            std::vector<double> ms;
            const Clock::time_point first = Clock::now();
            for (int i = 0; i < keys; ++i) {
                const Clock::time_point start = Clock::now();
                remote->injectKey(0xE103, true);
                Clock::time_point at;
                if (!receipts.take("1E103", at))
                    break;
                {
                    std::unique_lock<std::mutex> guard(lock);
                    answered.wait(guard, [&] { return done < 0 || done == sent; });
                }
                ms.push_back(msBetween(start, Clock::now()));
                remote->injectKey(0xE103, false);
                if (!receipts.take("E103", at))
                    break;
            }
            const double seconds = msBetween(first, Clock::now()) / 1000;
            frameChannel = -1;
            report(run.what, ms);
            printf("  %.1f frames per second (%s)\n", ms.size() / seconds, run.goal);
        }
        showLocalUI(false);
    }

    if (wanted("demo")) {
        // The run script's demo, as its server draws: each key press
        // answered with a whole frame, every command waiting for the answer
        // to the one before: the display cleared to transparent (the video
        // shows through), the highlight, four tiles copied from a buffer of
        // their own (here a corner of the off-screen one). What the box
        // spends is the process's CPU less the benchmark's own threads (the
        // server's two readers and this one, which plays the demo).
        const uint32_t w = screen.width, h = screen.height;
        const uint32_t tw = w / 8, th = h / 6, step = w / 5, x0 = w / 10, y0 = h / 3;
        const auto fill = [&](const char* target, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                              const char* color) {
            return std::string("<FillBlit dstBufId=\"") + target + "\" dstX=\"" + std::to_string(x) + "\" dstY=\"" +
                   std::to_string(y) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                   std::to_string(height) + "\" color=\"" + color + "\" commandToken=\"" + std::to_string(token++) +
                   "\" />";
        };
        roundTrip(fill("1", 0, 0, tw, th, "FF3060C0"));
        roundTrip(fill("1", 0, 0, tw / 4, th / 4, "FFE0E0E0"));
        const auto frame = [&](uint32_t selected) {
            roundTrip(fill("2147483647", 0, 0, w, h, "00000000"));
            roundTrip(fill("2147483647", x0 + selected * step - 6, y0 - 6, tw + 12, th + 12, "FFF0C000"));
            for (uint32_t i = 0; i < 4; ++i)
                roundTrip(copyBlit("2147483647", x0 + i * step, y0, tw, th));
        };
        const auto cpuMs = [](clockid_t clock) {
            timespec t{};
            clock_gettime(clock, &t);
            return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
        };
        clockid_t own[3];
        pthread_getcpuclockid(pthread_self(), &own[0]);
        pthread_getcpuclockid(coreReader.native_handle(), &own[1]);
        pthread_getcpuclockid(loadReader.native_handle(), &own[2]);
        const auto boxCpuMs = [&] {
            double ms = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            for (clockid_t clock : own)
                ms -= cpuMs(clock);
            return ms;
        };
        showLocalUI(false);
        frame(0);
        std::vector<double> ms;
        uint32_t selected = 0;
        const double cpuBefore = boxCpuMs();
        const Clock::time_point first = Clock::now();
        for (int i = 0; i < keys; ++i) {
            const Clock::time_point start = Clock::now();
            remote->injectKey(0xE103, true);
            Clock::time_point at;
            if (!receipts.take("1E103", at))
                break;
            selected = (selected + 1) % 4;
            frame(selected);
            ms.push_back(msBetween(start, Clock::now()));
            remote->injectKey(0xE103, false);
            if (!receipts.take("E103", at))
                break;
        }
        const double cpu = boxCpuMs() - cpuBefore;
        const double seconds = msBetween(first, Clock::now()) / 1000;
        report("demo key -> its frame drawn in the display", ms);
        printf("  %.2f ms of the box's CPU per key (goal <= 10), %.1f keys per second\n",
               ms.empty() ? 0.0 : cpu / ms.size(), ms.size() / seconds);
    }

    shutdown(load, SHUT_RDWR);
    loadReader.join();
    close(load);

    // How long an unanswered key holds the key dispatcher: the release
    // behind it reaches the server only when the press has given up.
    silentPresses = true;
    std::vector<double> held;
    for (int i = 0; i < (only == "all" ? 3 : 0); ++i) {
        const Clock::time_point start = Clock::now();
        remote->injectKey(0xE103, true);
        remote->injectKey(0xE103, false);
        Clock::time_point at;
        if (!receipts.take("1E103", at) || !receipts.take("E103", at))
            break;
        held.push_back(msBetween(start, at));
    }
    if (!held.empty())
        report("unanswered press, dispatcher held", held);

    rui->shutdown();
    shutdown(listener, SHUT_RDWR);
    close(listener);
    if (core >= 0)
        shutdown(core, SHUT_RDWR);
    coreReader.join();
    windows->shutdown();
    rendering->shutdown();
    window = nullptr;
    background = nullptr;
    captions = nullptr;
    rui = nullptr;
    windows = nullptr;
    rendering = nullptr;
    for (const char* service : {"RUIManager", "WindowManager", "RenderingService"})
        components->unregisterService(service);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
