// Stream data through the whole demux input path on the simulated box:
// stream buffers in the contiguous memory, DemuxManager::TsData, the input
// ring by DMA, the TS channel, PID and elementary filters, and the decoders
// the PES packets end in. Reports MB/s and how many bytes the CPU copied
// into the ring (only the packets cut by a buffer's end should be), beside
// ffmpeg demuxing and remuxing the same file with "-c copy -f null".
//
//   build/bench/bin/demux_bench [file.ts] [buffer bytes]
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kVideoPid = 0x1011;
constexpr uint32_t kAudioPid = 0x1100;
constexpr size_t kStreamMemory = 8u << 20;

// The streaming service's part: the writes below never wait for room, so
// the ring's events only need a taker.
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
    if (file.empty() || bufferBytes == 0 || bufferBytes > kStreamMemory) {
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
    const double cpuBefore = cpuSeconds();
    size_t at = 0, offset = 0;
    while (at < stream.size()) {
        const size_t n = std::min(bufferBytes, stream.size() - at);
        if (offset + n > kStreamMemory)
            offset = 0;
        memcpy(memory + offset, stream.data() + at, n);
        const auto start = std::chrono::steady_clock::now();
        size_t done = 0;
        while (done < n) {
            const int taken = demux->TsData(static_cast<uint32_t>(n - done), memory + offset + done);
            if (taken < 0) {
                std::fprintf(stderr, "TsData failed at %zu\n", at + done);
                return 1;
            }
            done += static_cast<size_t>(taken);
        }
        inputSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        at += n;
        offset += n;
    }
    demux->consumeData();
    const double cpuUsed = cpuSeconds() - cpuBefore;

    const uint64_t ringBytes = sim.model<cdisim::DemuxInputNode>("demux0/input0")->received();
    const uint64_t dmaBytes = sim.model<cdisim::GpDmaNode>("gpdma0/channel1")->bytesCopied();
    const DirectCDI::DemuxInput::Statistics stats = demux->getInput()->getStatistics();
    demux->stop();
    demux->setDemuxEvents(nullptr);
    cdi.shutdown();

    const double childBefore = childCpuSeconds();
    const auto ffStart = std::chrono::steady_clock::now();
    const bool ffOk = run("ffmpeg -v error -i " + file + " -map 0 -c copy -f null -");
    const double ffSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ffStart).count();
    const double ffCpu = childCpuSeconds() - childBefore;

    const double mb = stream.size() / 1e6;
    std::printf("\nstream: %s, %.1f MB, stream buffers of %zu bytes, %llu writes\n", file.c_str(), mb, bufferBytes,
                static_cast<unsigned long long>(stats.numberOfWrites));
    std::printf("| path | wall s | MB/s | CPU s | ring bytes by DMA | ring bytes by CPU copy |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| demux input path (TsData to the decoders) | %.3f | %.1f | %.3f | %llu | %llu |\n", inputSeconds,
                mb / inputSeconds, cpuUsed, static_cast<unsigned long long>(dmaBytes),
                static_cast<unsigned long long>(ringBytes - dmaBytes));
    if (ffOk)
        std::printf("| ffmpeg -i in.ts -map 0 -c copy -f null - | %.3f | %.1f | %.3f | - | - |\n", ffSeconds,
                    mb / ffSeconds, ffCpu);
    else
        std::printf("| ffmpeg -i in.ts -map 0 -c copy -f null - | failed | | | | |\n");

    Tolvane::setBoxRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
