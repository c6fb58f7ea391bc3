// The media player through its module on the simulated box, with the
// rendering module, and the DLNA test server on loopback:
//
// 1. Start latency: from setAVTransportURI of a plain DLNA stream (the
//    classification of its first bytes, the route, then play) to the first
//    byte at the demux input, beside ffprobe probing the same URL (process
//    start included: what a player built on it would pay). Runs alternate;
//    medians and the slowest percentile of each, and their ratio.
// 2. CPU of the whole process (user + system) while a 20 Mbit/s transport
//    stream plays from the start to its end, per second of the stream and
//    per second of wall time (the simulated decoders run ahead of real time).
//
//   build/bench/bin/player_bench [runs] [seconds of the 20 Mbit/s stream]
//
// Defaults: 15 runs, 20 seconds.

#include "DlnaServer.h"

#include "IMediaTransfer.h"
#include "IRenderingService.h"
#include "StatusManager.h"

#include "cdisim/DemuxInputNode.h"
#include "cdisim/Simulator.h"

#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mediatransfer_test::DlnaServer;
using pavo_mediatransfer::MediaState;

class States final : public pavo_mediatransfer::IMediaStateListener
{
public:
    void mediaStateUpdate(MediaState state) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStates.push_back(state);
        mChanged.notify_all();
    }
    bool waitFor(MediaState state, int seconds)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (size_t i = mCursor; i < mStates.size(); ++i)
                if (mStates[i] == state) {
                    mCursor = i + 1;
                    return true;
                }
            return false;
        });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<MediaState> mStates;
    size_t mCursor = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[at];
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const int seconds = argc > 2 ? std::max(2, atoi(argv[2])) : 20;

    char pattern[] = "/tmp/player-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    Tolvane::setBoxRoot(root);
    logging_set_level("all", 1);
    cdisim::Simulator::instance().reset();
    StatusManager::getInstance(false);

    const std::string small = root + "/small.ts";
    const std::string big = root + "/big.ts";
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t 3 "
             "-c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + small) ||
        !run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t " + std::to_string(seconds) +
             " -c:v mpeg2video -b:v 19M -minrate 19M -maxrate 19M -bufsize 4M -g 12 -muxrate 20M -f mpegts " + big)) {
        fprintf(stderr, "ffmpeg could not make the streams\n");
        return 1;
    }
    DlnaServer server;
    std::string why;
    if (!server.start(root, why)) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }

    KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
    manager->setModuleDirectory(MODULE_DIR);
    if (manager->loadLibrary("libpavo_rendering.so") != KZCOM::kOk ||
        manager->loadLibrary("libpavo_mediatransfer.so") != KZCOM::kOk) {
        fprintf(stderr, "cannot load the modules from %s\n", MODULE_DIR);
        return 1;
    }
    {
        Tolvane::SmartPtr<pavo_rendering::IRenderingService> rendering;
        rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> transfer;
        transfer = KZCOM::GetServiceHelper(pavo_mediatransfer::kMediaTransferService, nullptr, true);
        States states;
        if (!rendering || !transfer || !rendering->init()) {
            fprintf(stderr, "no services\n");
            return 1;
        }
        transfer->addMediaStateListener(&states);
        if (!transfer->init(rendering)) {
            fprintf(stderr, "the media transfer did not initialise\n");
            return 1;
        }
        cdisim::DemuxInputNode* input =
            cdisim::Simulator::instance().model<cdisim::DemuxInputNode>("demux0/input0");

        // 1. Start latency beside ffprobe.
        std::vector<double> ours;
        std::vector<double> probe;
        const std::string url = server.url("small.ts");
        for (int i = 0; i < runs; ++i) {
            const uint64_t before = input->received();
            const Clock::time_point start = Clock::now();
            transfer->setAVTransportURI(url, "DLNA.ORG_OP=01", "video/mpeg", true);
            if (!states.waitFor(pavo_mediatransfer::kMediaStateDlnaHeaderFinished, 20)) {
                fprintf(stderr, "no route for %s\n", url.c_str());
                return 1;
            }
            transfer->play(1000);
            while (input->received() == before && Clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::microseconds(50));   // sampling the demux counter
            ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            transfer->stop();
            states.waitFor(pavo_mediatransfer::kMediaStateStopped, 20);

            const Clock::time_point probeStart = Clock::now();
            if (!run("ffprobe -v error -show_entries stream=id " + url))
                fprintf(stderr, "ffprobe failed\n");
            probe.push_back(std::chrono::duration<double, std::milli>(Clock::now() - probeStart).count());
        }
        printf("start latency, %d runs: ours median %.1f ms p99 %.1f ms; ffprobe median %.1f ms p99 %.1f ms; "
               "ratio (ours/ffprobe) %.2f\n",
               runs, percentile(ours, 0.5), percentile(ours, 0.99), percentile(probe, 0.5),
               percentile(probe, 0.99), percentile(ours, 0.5) / percentile(probe, 0.5));

        // 2. CPU while a 20 Mbit/s stream plays.
        transfer->setAVTransportURI(server.url("big.ts"),
                                    "DLNA.ORG_PN=MPEG_TS_HD_NA_ISO;RVUALLIANCE.ORG_VPID=256;RVUALLIANCE.ORG_APID=257",
                                    "video/mpeg", false);
        const double cpuBefore = cpuSeconds();
        const Clock::time_point start = Clock::now();
        transfer->play(1000);
        if (!states.waitFor(pavo_mediatransfer::kMediaStatePlayingNormal, 20) ||
            !states.waitFor(pavo_mediatransfer::kMediaStateStopped, seconds * 4 + 60)) {
            fprintf(stderr, "the 20 Mbit/s stream did not play to its end\n");
            return 1;
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        // The simulated decoders take the stream faster than real time: the
        // CPU per second of stream is what playing it at its own pace costs.
        printf("20 Mbit/s stream of %d s: played in %.1f s, process CPU %.2f s = %.1f %% of one core per second "
               "of stream (%.1f %% while it ran)\n",
               seconds, wall, cpu, 100.0 * cpu / seconds, 100.0 * cpu / wall);

        transfer->shutdown();
        transfer->removeMediaStateListener(&states);
        rendering->shutdown();
    }
    manager->unregisterService(pavo_mediatransfer::kMediaTransferService);
    manager->unregisterService("RenderingService");
    run("rm -rf " + root);
    return 0;
}
