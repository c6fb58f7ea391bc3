// The simulated box's CPU for a second of a 720p stream: a 1280x720 H.264 and
// AAC transport stream written into the demux input ring the way the box
// writes it (as much as the ring's free space takes at first, then again
// and again each time its level falls below its low threshold, half the ring),
// through the TS channel, the PID and elementary filters, into the video and
// audio decoders, which play it out on the simulator's clock; the video
// surface on the HD blender at 1280x720. The clock is run by hand in steps
// of 10 ms, as fast as the work allows, so a run takes less than the
// stream's time. Twice: without a look at the screen, and with a blender
// dump (compose) each second of stream, which decodes the picture shown.
//
// It reports, per second of the stream's duration, the whole process's CPU
// time and the part spent in the simulated drivers (the system-call layer
// and the models' timed actions on every thread), the median of five passes
// each. The process's time includes the hand-over of each clock step to the
// simulator's thread, which a box running on real time does not have; the
// drivers' part is the simulator's own work.
//
//   build/bench/bin/videoplane_bench [seconds] [file.ts]
//
// Without a file it makes a stream of the given length (20 s) with Debian's
// ffmpeg first: testsrc2 at 25 pictures a second, 4 Mbit/s, an I-picture
// every 2 s, B-pictures; a 128 kbit/s AAC tone; video PID 0x100, audio 0x101.

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_blender.h"
#include "cdi/cdi_demux.h"
#include "cdi/cdi_surface.h"
#include "cdi/cdi_sys.h"
#include "cdi/cdi_videodecoder.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>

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

constexpr uint32_t kRing = 782080;
constexpr unsigned kStepMs = 10;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

int openNode(const std::string& node)
{
    const int fd = cdi_open(Tolvane::boxPath(node).c_str(), O_RDWR);
    if (fd < 0)
        std::fprintf(stderr, "can't open %s\n", node.c_str());
    return fd;
}

bool ask(int fd, unsigned long request, uint32_t value)
{
    return cdi_ioctl(fd, request, &value) == 0;
}

bool attach(int fd, unsigned long request, const char* name)
{
    CDIDeviceName_cdi record{name, static_cast<uint32_t>(strlen(name) + 1)};
    return cdi_ioctl(fd, request, &record) == 0;
}

// Moves the clock on by one step and waits until the actions due by then ran.
void step(cdisim::Simulator& sim)
{
    std::promise<void> passed;
    {
        std::lock_guard<std::mutex> guard(sim.mutex());
        sim.schedule(kStepMs, [&passed] { passed.set_value(); });
    }
    sim.advance(kStepMs);
    passed.get_future().wait();
}

struct Result {
    double streamSeconds = 0;
    double cpu = 0;
    double driver = 0;
    double wall = 0;
    unsigned dumps = 0;
};

// One pass over the stream on a fresh box; false when the devices refused.
bool pass(const std::vector<uint8_t>& stream, bool dumps, Result& result)
{
    cdisim::Simulator& sim = cdisim::Simulator::instance();
    sim.reset();
    sim.useStepClock(true);

    const int input = openNode(CDI_NODE_DEMUX_INPUT "0");
    const int channel = openNode(CDI_NODE_DEMUX_TSCHANNEL "0");
    if (input < 0 || channel < 0 || !ask(input, DEMUX_SET_BUFFER_SIZE, kRing) ||
        !ask(input, DEMUX_SET_LOW_THRESHOLD, kRing / 2))
        return false;
    void* mapped = cdi_mmap(nullptr, kRing, PROT_READ | PROT_WRITE, MAP_SHARED, input, 0);
    if (mapped == MAP_FAILED)
        return false;
    uint8_t* ring = static_cast<uint8_t*>(mapped);
    if (cdi_ioctl_value(input, DEMUX_SUBSCRIBE_EVENTS, DEMUX_EVENT_LOW_THRESHOLD_CROSSED) != 0 ||
        !attach(channel, DEMUX_ATTACH_SOURCE, CDI_NODE_DEMUX_INPUT "0") ||
        !ask(channel, DEMUX_TS_CHANNEL_SET_TS_MODE, DEMUX_TS_MODE_TS))
        return false;

    const char* video = CDI_NODE_VIDEO_DECODER "0";
    const char* audio = CDI_NODE_AUDIO_DECODER "0";
    std::vector<int> fds;
    struct Path { uint8_t tpid; uint32_t pid; uint32_t streamId; const char* sink; };
    for (const Path& p : {Path{0, 0x100, 0xE0, video}, Path{1, 0x101, 0xC0, audio}}) {
        const int tpid = openNode(CDI_NODE_DEMUX_TPIDFILTER + std::to_string(p.tpid));
        const int es = openNode(CDI_NODE_DEMUX_ELEMENTARYFILTER);
        if (tpid < 0 || es < 0)
            return false;
        fds.push_back(tpid);
        fds.push_back(es);
        uint8_t zero = 0;
        uint8_t index = p.tpid;
        DemuxElementaryfilter_cdi record{DEMUX_OUTPUT_FORMAT_PES, p.streamId, p.sink,
                                         static_cast<uint32_t>(strlen(p.sink) + 1)};
        if (cdi_ioctl(tpid, DEMUX_ATTACH_TS_CHANNEL, &zero) != 0 || !ask(tpid, DEMUX_TPID_FILTER_SET_TPID, p.pid) ||
            cdi_ioctl(es, DEMUX_ATTACH_TPID_FILTER, &index) != 0 ||
            cdi_ioctl(es, DEMUX_ELEMENTARY_FILTER_SET_FILTER, &record) != 0 || cdi_ioctl(es, DEMUX_START, nullptr) != 0)
            return false;
    }
    const int videoFd = openNode(video);
    const int audioFd = openNode(audio);
    const int surface = openNode(CDI_NODE_SURFACE "0");
    const int blender = openNode(CDI_NODE_BLENDER "1");
    if (videoFd < 0 || audioFd < 0 || surface < 0 || blender < 0)
        return false;
    VideoDecoderConfiguration_cdi videoConfig{};
    videoConfig.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
    videoConfig.encodedFormat = VIDEO_ENCODED_FORMAT_H264;
    AudioDecoderConfiguration_cdi audioConfig{};
    audioConfig.streamFormat = AUDIO_STREAM_FORMAT_DEMUX_ES;
    audioConfig.encodedFormat = AUDIO_ENCODED_FORMAT_AAC;
    audioConfig.streamId = 0xC0;
    CDIAttachSource_cdi decoder{video, static_cast<uint32_t>(strlen(video) + 1)};
    SurfaceConfiguration_cdi plane{CDI_FORMAT_PICTURE_0x10, CDI_FORMAT_ARGB32, 720, 480};
    BlenderCanvas_cdi canvas{1280, 720};
    uint8_t zlist[cdisim::BlenderNode::kDefaultMaxZList];
    memset(zlist, BLENDER_ZLIST_UNUSED, sizeof zlist);
    zlist[0] = 0;
    if (cdi_ioctl(videoFd, VIDEO_DECODER_CONFIGURE, &videoConfig) != 0 ||
        cdi_ioctl(audioFd, AUDIO_DECODER_CONFIGURE, &audioConfig) != 0 ||
        cdi_ioctl(surface, SURFACE_ATTACH_DECODER, &decoder) != 0 ||
        cdi_ioctl(surface, SURFACE_CONFIGURE, &plane) != 0 || cdi_ioctl(blender, BLENDER_SET_CANVAS, &canvas) != 0 ||
        cdi_ioctl(blender, BLENDER_SET_ZLIST, zlist) != 0 || cdi_ioctl(videoFd, VIDEO_DECODER_START, nullptr) != 0 ||
        cdi_ioctl(audioFd, AUDIO_DECODER_START, nullptr) != 0)
        return false;
    cdisim::BlenderNode* blenderModel = sim.model<cdisim::BlenderNode>("blender1");

    const double cpuBefore = cpuSeconds();
    const double driverBefore = cdisim::Simulator::driverCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    size_t written = 0;
    unsigned ms = 0;
    VideoDecoderRateBufferState_cdi level{};
    bool wanted = true;
    for (;;) {
        // Whole packets into whatever room the ring has, as the box writes:
        // at the start and whenever the ring's level fell below its low
        // threshold.
        pollfd ready{input, POLLPRI, 0};
        if (poll(&ready, 1, 0) > 0 && (ready.revents & POLLPRI)) {
            uint32_t events = 0;
            cdi_ioctl(input, DEMUX_GET_EVENTS, &events);
            wanted = true;
        }
        DemuxBufferChunk_cdi chunk{};
        if (wanted && written < stream.size() && cdi_ioctl(input, DEMUX_INPUT_NEXT_CHUNK, &chunk) == 0) {
            wanted = false;
            size_t room = (size_t(chunk.length) + chunk.auxLength) / 188 * 188;
            const size_t n = std::min(room, stream.size() - written);
            const size_t first = std::min<size_t>(n, chunk.length);
            memcpy(ring + chunk.offset, stream.data() + written, first);
            memcpy(ring, stream.data() + written + first, n - first);
            if (n > 0 && ask(input, DEMUX_INPUT_CHUNK_READY, static_cast<uint32_t>(n)))
                written += n;
        }
        step(sim);
        ms += kStepMs;
        if (dumps && ms % 1000 == 0) {
            uint32_t w = 0, h = 0;
            blenderModel->compose(w, h);
            ++result.dumps;
        }
        if (written == stream.size() && cdi_ioctl(videoFd, VIDEO_DECODER_GET_RATE_BUFFER_STATE, &level) == 0 &&
            level.level == 0)
            break;
    }
    result.cpu = cpuSeconds() - cpuBefore;
    result.driver = cdisim::Simulator::driverCpuSeconds() - driverBefore;
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    result.streamSeconds = ms / 1000.0;

    cdi_munmap(ring, kRing);
    for (int fd : fds)
        cdi_close(fd);
    for (int fd : {input, channel, videoFd, audioFd, surface, blender})
        cdi_close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::string folder = (std::filesystem::temp_directory_path() / "videoplanebench.XXXXXX").string();
    if (seconds < 1 || !mkdtemp(folder.data())) {
        std::fprintf(stderr, "usage: videoplane_bench [seconds] [file.ts]\n");
        return 1;
    }
    std::string file = argc > 2 ? std::string(argv[2]) : folder + "/in.ts";
    if (argc <= 2) {
        std::printf("making a %d s stream with ffmpeg...\n", seconds);
        std::fflush(stdout);
        if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi "
                 "-i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                 " -c:v libx264 -preset veryfast -b:v 4M -g 50 -bf 2 -pix_fmt yuv420p -c:a aac -b:a 128k "
                 "-f mpegts " + file)) {
            std::fprintf(stderr, "ffmpeg could not make the stream\n");
            return 1;
        }
    }
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stream.empty()) {
        std::fprintf(stderr, "can't read %s\n", file.c_str());
        return 1;
    }

    const double duration = std::atof(
        output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file).c_str());
    if (duration <= 0) {
        std::fprintf(stderr, "ffprobe can't tell the duration of %s\n", file.c_str());
        return 1;
    }

    Tolvane::setBoxRoot(folder);
    logging_set_level("outside/cdi", 1);
    std::printf("a %.2f s stream, %zu bytes\n", duration, stream.size());
    std::printf("%-22s %12s %14s %12s %6s\n", "", "CPU ms/s", "drivers ms/s", "played in s", "dumps");
    constexpr int kPasses = 5;
    for (bool dumps : {false, true}) {
        std::vector<double> cpu, driver, wall;
        Result r;
        for (int i = 0; i < kPasses; ++i) {
            r = Result();
            if (!pass(stream, dumps, r)) {
                std::fprintf(stderr, "the simulated devices refused the set-up\n");
                return 1;
            }
            cpu.push_back(1000 * r.cpu / duration);
            driver.push_back(1000 * r.driver / duration);
            wall.push_back(r.streamSeconds);
        }
        for (auto* v : {&cpu, &driver, &wall})
            std::sort(v->begin(), v->end());
        std::printf("%-22s %12.1f %14.1f %12.2f %6u\n", dumps ? "a dump each second" : "no dumps",
                    cpu[kPasses / 2], driver[kPasses / 2], wall[kPasses / 2], r.dumps);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
