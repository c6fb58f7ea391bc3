// CPU use of the whole streaming path while a 20 Mbit/s transport stream is
// fed in real time: DMA buffers filled from memory and handed to the
// streaming service, the demux input, the simulated demux and decoders
// behind it, and the event threads. Reports the process's user and system
// time over the wall-clock time of the feed (whole process, every thread).
//
//   cmake --build build/bench --target streaming_bench
//   build/bench/bin/streaming_bench [seconds]

#include "IDmaMemService.h"
#include "IStreamingService.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pavo_rendering;

namespace {

constexpr uint64_t kBitsPerSecond = 20000000;
constexpr uint32_t kVideoPid = 0x1011;
constexpr uint32_t kAudioPid = 0x1100;
constexpr size_t kPiece = 64 * 1024;   // one DMA buffer, as the network hands it over

// The rendering sink's part: waits for room by the service's buffer-low report.
class Sink final : public IStreamListener
{
public:
    void streamingBufferLow() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mLow;
        mChanged.notify_all();
    }
    void streamingBufferEmpty() override {}
    void streamDrained() override {}
    void ptsTriggered() override {}

    uint64_t low()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLow;
    }
    bool waitAfter(uint64_t seen)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mLow != seen; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mLow = 0;
};

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const int duration = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string pattern = (std::filesystem::temp_directory_path() / "streambench.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::string root = pattern;
    Tolvane::setBoxRoot(root);
    cdisim::Simulator::instance().reset();
    logging_set_level("", 2);
    StatusManager::getInstance(true);

    // 20 Mbit/s of H.264 and AC-3, constant rate as a broadcast multiplex.
    const std::string ts = root + "/in.ts";
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i sine=frequency=440 -t " +
        std::to_string(duration) +
        " -map 0:v -map 1:a -c:v libx264 -preset ultrafast -b:v 18M -minrate 18M -maxrate 18M -bufsize 4M "
        "-c:a ac3 -b:a 384k -muxrate 20M -streamid 0:" + std::to_string(kVideoPid) +
        " -streamid 1:" + std::to_string(kAudioPid) + " -f mpegts " + ts;
    if (std::system(make.c_str()) != 0) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    std::ifstream in(ts, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Tolvane::SmartPtr<RenderingService> service(new RenderingService());
    service->init();
    IStreamingService* streaming = service->getStreamingService();
    IDmaMemService* dma = service->getDmaMemService();
    if (!streaming || !dma || !dma->init(4u << 20)) {
        fprintf(stderr, "no streaming path\n");
        return 1;
    }
    Sink sink;
    streaming->setStreamListener(&sink);
    StreamDefinition definition;
    definition.TsType = kTsMpeg;
    definition.VideoMode = kVideoH264;
    definition.VideoPid = kVideoPid;
    definition.AudioMode = kAudioAc3;
    definition.AudioPid = kAudioPid;
    streaming->configure(definition);
    streaming->play(1000);

    std::vector<Tolvane::SmartPtr<IDmaBuffer>> buffers;
    for (int i = 0; i < 8; ++i)
        buffers.emplace_back(dma->allocateDmaBuffer(kPiece));

    const uint64_t bytesPerSecond = kBitsPerSecond / 8;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    size_t at = 0;
    for (size_t n = 0; at < stream.size(); ++n) {
        IDmaBuffer* buffer = buffers[n % buffers.size()].get();
        const size_t length = std::min(kPiece, stream.size() - at);
        memcpy(buffer->getBuffer(), stream.data() + at, length);
        std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / bytesPerSecond));
        size_t done = 0;
        while (done < length) {
            const uint64_t seen = sink.low();
            done += static_cast<size_t>(
                streaming->handleData(buffer, static_cast<int>(done), static_cast<int>(length - done)));
            if (done < length && !sink.waitAfter(seen)) {
                fprintf(stderr, "the streaming path stopped taking data at %zu\n", at + done);
                return 1;
            }
        }
        at += length;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);

    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double sys = seconds(after.ru_stime) - seconds(before.ru_stime);
    printf("streamed %zu bytes in %.2f s (%.2f Mbit/s)\n", stream.size(), wall, stream.size() * 8 / wall / 1e6);
    printf("process CPU: user %.3f s, sys %.3f s, total %.1f %% of one core\n", user, sys,
           (user + sys) / wall * 100);

    streaming->stop();
    streaming->setStreamListener(nullptr);
    buffers.clear();
    service = nullptr;
    Tolvane::setBoxRoot("");
    std::filesystem::remove_all(root);
    return 0;
}
