// Stream data through the whole demux input path on the simulated box:
// stream buffers in the contiguous memory, DemuxManager::TsData, the input
// ring by DMA, the TS channel, PID and elementary filters, and the decoders
// the PES packets end in. Beside ffmpeg demuxing and remuxing the same file
// with "-c copy -f null", it reports the CPU time of our own code:
//
//   - per write: the feeding thread's CPU time over one TsData call minus
//     what the simulated drivers spent inside it (the simulator counts the
//     CPU time of its system-call layer per thread), so the DMA copy, the
//     demux routing and the decoders' parsing, which are the hardware's
//     work, are left out; median and p99 over all writes of all passes;
//   - per write, wall-clock: the TsData calls for one stream buffer, the
//     simulated drivers included, so a wait on another thread shows;
//   - per pass: the whole process's CPU time over the feed minus all the
//     simulated drivers' CPU time (every thread, the simulator's own thread
//     included) and minus the copying of the stream into the stream
//     buffers, which stands for the network; median over the passes.
//
// The ratio is our median pass beside ffmpeg's median run (process CPU of
// the child). Also MB/s and how many bytes the CPU copied into the ring
// (only the packets cut by a buffer's end should be).
//
//   build/bench/bin/demux_bench [file.ts] [buffer bytes] [passes]
//
// Without a file it makes a 720p H.264 and AC-3 stream of about 200 MB
// with Debian's ffmpeg first (video PID 0x1011, audio PID 0x1100).

#include "directcdi/CDIManager.h"
#include "directcdi/demux/Demux.h"
#include "directcdi/demux/DemuxInput.h"

#include "cdisim/DemuxInputNode.h"
#include "cdisim/GpDmaNode.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kVideoPid = 0x1011;
constexpr uint32_t kAudioPid = 0x1100;
constexpr size_t kStreamMemory = 8u << 20;

// The streaming service's part: the writes below wait for room by moving
// the simulator's clock on themselves, so the ring's events only need a
// taker.
class IgnoredRingEvents : public DirectCDI::DemuxEvents
{
public:
    void dmx_lowThresholdCrossed() override {}
    void dmx_bufferEmpty() override {}
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Moves the simulator's clock on by 10 ms and waits until the decoders'
// actions due by then ran.
void playOut(cdisim::Simulator& sim)
{
    std::promise<void> passed;
    {
        std::lock_guard<std::mutex> guard(sim.mutex());
        sim.schedule(10, [&passed] { passed.set_value(); });
    }
    sim.advance(10);
    passed.get_future().wait();
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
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

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string makeStream(const std::string& folder)
{
    const std::string piece = folder + "/piece.ts";
    const std::string file = folder + "/in.ts";
    std::printf("making the stream with ffmpeg...\n");
    std::fflush(stdout);
    const std::string pids = " -streamid 0:" + std::to_string(kVideoPid) + " -streamid 1:" + std::to_string(kAudioPid);
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30000/1001 -f lavfi -i sine=frequency=440 "
             "-t 20 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -b:v 8M -g 30 -c:a ac3 -b:a 384k" + pids +
             " -f mpegts " + piece) ||
        !run("ffmpeg -v error -y -stream_loop 9 -i " + piece + " -map 0 -c copy" + pids + " -f mpegts " + file))
        return "";
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = (std::filesystem::temp_directory_path() / "demuxbench.XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = argc > 1 ? std::string(argv[1]) : makeStream(folder);
    const size_t bufferBytes = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 64 * 1024 + 100;
    const int passes = argc > 3 ? std::atoi(argv[3]) : 5;
    if (file.empty() || bufferBytes == 0 || bufferBytes > kStreamMemory || passes < 1) {
        std::fprintf(stderr, "no stream to play\n");
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        std::fprintf(stderr, "can't read %s\n", file.c_str());
        return 1;
    }

    // A box of its own; only errors are logged.
    Tolvane::setBoxRoot(folder);
    cdisim::Simulator& sim = cdisim::Simulator::instance();
    sim.reset();
    // The decoders play the stream out in its own time, and hold the demux
    // back while they are full: the clock is moved on by hand whenever they
    // are, so a pass takes the time of its work, not the stream's.
    sim.useStepClock(true);
    logging_set_level("rvu/client/rendering/libcdi/directcdi", 1);

    DirectCDI::CDIManager cdi;
    if (!cdi.open() || !cdi.initialize()) {
        std::fprintf(stderr, "the devices did not come up\n");
        return 1;
    }
    DirectCDI::Demux* demux = cdi.getDemux();
    IgnoredRingEvents events;
    demux->setDemuxEvents(&events);
    pavo_rendering::StreamDefinition definition;
    definition.TsType = pavo_rendering::kTsMpeg;
    definition.VideoMode = pavo_rendering::kVideoH264;
    definition.VideoPid = kVideoPid;
    definition.AudioMode = pavo_rendering::kAudioAc3;
    definition.AudioPid = kAudioPid;
    if (!demux->initContigMem(kStreamMemory) || !demux->configure(definition) || !demux->start(1000)) {
        std::fprintf(stderr, "the pipeline did not come up\n");
        return 1;
    }
    uint8_t* memory = static_cast<uint8_t*>(demux->getContigMemBuffer());

    // Stream buffers of a fixed size that is not a whole number of packets,
    // filled one after another round the stream memory as the media
    // transfer fills them; only the TsData calls are timed.
    double inputSeconds = 0;
    std::vector<double> perWrite;   // our CPU per TsData call, microseconds
    std::vector<double> wallPerWrite;   // wall-clock time per stream buffer, microseconds
    std::vector<double> perPass;    // our CPU per pass, seconds
    std::vector<double> passCpu;    // the whole process per pass, seconds
    for (int pass = 0; pass < passes; ++pass) {
        double producer = 0;
        const double cpuBefore = cpuSeconds();
        const double driverBefore = cdisim::Simulator::driverCpuSeconds();
        size_t at = 0, offset = 0;
        while (at < stream.size()) {
            const size_t n = std::min(bufferBytes, stream.size() - at);
            if (offset + n > kStreamMemory)
                offset = 0;
            const double copyStart = threadCpuSeconds();
            memcpy(memory + offset, stream.data() + at, n);
            producer += threadCpuSeconds() - copyStart;
            const auto start = std::chrono::steady_clock::now();
            const double threadBefore = threadCpuSeconds();
            const double threadDriverBefore = cdisim::Simulator::threadDriverCpuSeconds();
            size_t done = 0;
            while (done < n) {
                const int taken = demux->TsData(static_cast<uint32_t>(n - done), memory + offset + done);
                if (taken < 0) {
                    std::fprintf(stderr, "TsData failed at %zu\n", at + done);
                    return 1;
                }
                done += static_cast<size_t>(taken);
                if (taken == 0)
                    playOut(sim);
            }
            const double threadSpent = threadCpuSeconds() - threadBefore;
            const double threadDriver = cdisim::Simulator::threadDriverCpuSeconds() - threadDriverBefore;
            perWrite.push_back((threadSpent - threadDriver) * 1e6);
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            wallPerWrite.push_back(wall * 1e6);
            inputSeconds += wall;
            at += n;
            offset += n;
        }
        demux->consumeData();
        const double cpuUsed = cpuSeconds() - cpuBefore;
        const double driverUsed = cdisim::Simulator::driverCpuSeconds() - driverBefore;
        passCpu.push_back(cpuUsed);
        perPass.push_back(cpuUsed - driverUsed - producer);
    }

    const uint64_t ringBytes = sim.model<cdisim::DemuxInputNode>("demux0/input0")->received();
    const uint64_t dmaBytes = sim.model<cdisim::GpDmaNode>("gpdma0/channel1")->bytesCopied();
    const DirectCDI::DemuxInput::Statistics stats = demux->getInput()->getStatistics();
    demux->stop();
    demux->setDemuxEvents(nullptr);
    cdi.shutdown();

    std::vector<double> ffCpu, ffWall;
    bool ffOk = true;
    for (int pass = 0; pass < passes && ffOk; ++pass) {
        const double childBefore = childCpuSeconds();
        const auto ffStart = std::chrono::steady_clock::now();
        ffOk = run("ffmpeg -v error -i " + file + " -map 0 -c copy -f null -");
        ffWall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - ffStart).count());
        ffCpu.push_back(childCpuSeconds() - childBefore);
    }

    const double mb = stream.size() / 1e6;
    const double oursPass = percentile(perPass, 0.5);
    std::printf("\nstream: %s, %.1f MB, stream buffers of %zu bytes, %d passes, %llu writes\n", file.c_str(), mb,
                bufferBytes, passes, static_cast<unsigned long long>(stats.numberOfWrites));
    std::printf("our code: the feeding thread's CPU per TsData call minus the simulated drivers' part of it;\n"
                "per pass: process CPU minus all simulated drivers' CPU and the stream's copy into the buffers\n");
    std::printf("| path | wall s | MB/s | CPU s per pass (median) | per write us (median / p99) "
                "| wall per write us (median / p99) | ring bytes by DMA | ring bytes by CPU copy |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::printf("| our code in the demux input path | %.3f | %.1f | %.4f | %.1f / %.1f | %.1f / %.1f | %llu | %llu |\n",
                inputSeconds / passes, mb * passes / inputSeconds, oursPass, percentile(perWrite, 0.5),
                percentile(perWrite, 0.99), percentile(wallPerWrite, 0.5), percentile(wallPerWrite, 0.99),
                static_cast<unsigned long long>(dmaBytes), static_cast<unsigned long long>(ringBytes - dmaBytes));
    std::printf("| whole process (our code and the simulated devices) | - | - | %.4f | - | - | - | - |\n",
                percentile(passCpu, 0.5));
    if (ffOk) {
        const double ffPass = percentile(ffCpu, 0.5);
        std::printf("| ffmpeg -i in.ts -map 0 -c copy -f null - | %.3f | %.1f | %.4f | - | - | - | - |\n",
                    percentile(ffWall, 0.5), mb / percentile(ffWall, 0.5), ffPass);
        std::printf("\nour code / ffmpeg CPU: %.4f\n", ffPass > 0 ? oursPass / ffPass : 0);
    } else {
        std::printf("| ffmpeg -i in.ts -map 0 -c copy -f null - | failed | | | | | | |\n");
    }

    Tolvane::setBoxRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
