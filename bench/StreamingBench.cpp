// CPU use of the streaming path while a 20 Mbit/s transport stream is fed
// in real time: DMA buffers filled from memory and handed to the streaming
// service, the demux input, the simulated demux and decoders behind it, and
// the event threads. Reports, beside ffmpeg copying the same stream with
// "-c copy -f null":
//
//   - our code per handleData call: the feeding thread's CPU time over the
//     call minus what the simulated drivers spent inside it (the simulator
//     counts the CPU time of its system-call layer per thread); median and
//     p99 over all calls;
//   - our code over the feed: the whole process's CPU time (every thread,
//     so the event threads' work too) minus all the simulated drivers' CPU
//     time (every thread, the simulator's own included) and minus the
//     copying of the stream into the DMA buffers, which stands for the
//     network; also as a share of one core over the wall-clock time;
//   - the whole process, as before;
//   - the wall-clock time per handleData call, the simulated drivers
//     included, so a wait on another thread shows.
// The ratio is our code over the feed beside ffmpeg's median run (process
// CPU of the child) over the same stream.
//
//   cmake --build build/bench --target streaming_bench
//   build/bench/bin/streaming_bench [seconds] [ffmpeg runs]

#include "IDmaMemService.h"
#include "IStreamingService.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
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

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The value below which the given share of the sorted samples lies.
double percentile(std::vector<double> samples, double share)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t at = std::min(samples.size() - 1, static_cast<size_t>(share * (samples.size() - 1) + 0.5));
    return samples[at];
}

} // namespace

int main(int argc, char** argv)
{
    const int duration = argc > 1 ? std::atoi(argv[1]) : 20;
    const int ffmpegRuns = argc > 2 ? std::atoi(argv[2]) : 5;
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
    std::vector<double> perCall;   // our CPU per handleData call, microseconds
    std::vector<double> wallPerCall;   // wall-clock time per handleData call, microseconds
    double producer = 0;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double driverBefore = cdisim::Simulator::driverCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    size_t at = 0;
    for (size_t n = 0; at < stream.size(); ++n) {
        IDmaBuffer* buffer = buffers[n % buffers.size()].get();
        const size_t length = std::min(kPiece, stream.size() - at);
        const double copyStart = threadCpuSeconds();
        memcpy(buffer->getBuffer(), stream.data() + at, length);
        producer += threadCpuSeconds() - copyStart;
        std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / bytesPerSecond));
        size_t done = 0;
        while (done < length) {
            const uint64_t seen = sink.low();
            const auto callStart = std::chrono::steady_clock::now();
            const double threadBefore = threadCpuSeconds();
            const double threadDriverBefore = cdisim::Simulator::threadDriverCpuSeconds();
            done += static_cast<size_t>(
                streaming->handleData(buffer, static_cast<int>(done), static_cast<int>(length - done)));
            const double threadDriver = cdisim::Simulator::threadDriverCpuSeconds() - threadDriverBefore;
            perCall.push_back((threadCpuSeconds() - threadBefore - threadDriver) * 1e6);
            wallPerCall.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - callStart).count() * 1e6);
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
    const double driver = cdisim::Simulator::driverCpuSeconds() - driverBefore;

    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double sys = seconds(after.ru_stime) - seconds(before.ru_stime);
    const double ours = user + sys - driver - producer;
    printf("streamed %zu bytes in %.2f s (%.2f Mbit/s), %zu handleData calls\n", stream.size(), wall,
           stream.size() * 8 / wall / 1e6, perCall.size());
    printf("process CPU: user %.3f s, sys %.3f s, total %.1f %% of one core\n", user, sys,
           (user + sys) / wall * 100);
    printf("simulated drivers: %.3f s; copying the stream into the DMA buffers: %.3f s\n", driver, producer);
    printf("our code: %.4f s, %.2f %% of one core; per handleData call %.1f us median, %.1f us p99\n", ours,
           ours / wall * 100, percentile(perCall, 0.5), percentile(perCall, 0.99));
    printf("wall-clock per handleData call (simulated drivers included): %.1f us median, %.1f us p99\n",
           percentile(wallPerCall, 0.5), percentile(wallPerCall, 0.99));

    std::vector<double> ffCpu;
    for (int run = 0; run < ffmpegRuns; ++run) {
        const double childBefore = childCpuSeconds();
        if (std::system(("ffmpeg -v error -i " + ts + " -map 0 -c copy -f null -").c_str()) != 0) {
            ffCpu.clear();
            break;
        }
        ffCpu.push_back(childCpuSeconds() - childBefore);
    }
    if (!ffCpu.empty()) {
        const double ff = percentile(ffCpu, 0.5);
        printf("ffmpeg -i in.ts -map 0 -c copy -f null -: %.4f s CPU (median of %zu runs)\n", ff, ffCpu.size());
        printf("our code / ffmpeg CPU: %.4f\n", ff > 0 ? ours / ff : 0);
    } else {
        printf("ffmpeg -c copy failed\n");
    }

    streaming->stop();
    streaming->setStreamListener(nullptr);
    buffers.clear();
    service = nullptr;
    Tolvane::setBoxRoot("");
    std::filesystem::remove_all(root);
    return 0;
}
