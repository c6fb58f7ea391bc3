// The DVB subtitle decoder decoding and drawing the display sets of a
// spumux-made stream (sub.ts of the ccplay tests) into CLUT-8 region
// buffers: the PES packets fed in TS-payload pieces through reassembly,
// segment parsing, display building and drawing on the check thread, with
// a video clock that makes every display due at once. Beside it, in the
// same run, libavcodec's DVB subtitle decoder decoding the same PES packets
// into its paletted rectangles. Prints both per pass and the ratio, and,
// for a comparison of the decoding alone, the cost of one round trip to the
// check thread (the hand-off to it and the word back that a pass is shown):
//   cmake --build build/bench --target dvbsub_bench && taskset -c 2 build/bench/bin/dvbsub_bench [sub.ts] [passes]
// Pinned to one CPU, a hand-off is a switch between two threads. Spread
// over idle virtual CPUs, each wake-up of a sleeping thread costs what the
// host takes to wake that CPU (tens of microseconds on some), which then
// outweighs the decoding and varies with the host's load.

#include "DvbMemoryRendering.h"

#include "DVB.h"
#include "GCRenderer.h"

#include "kz/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Expected: the decoder within one and a half times libavcodec's time.
constexpr double kGoal = 1.5;

struct Stream {
    std::vector<std::vector<uint8_t>> payloads;   // the subtitle PID's TS payloads
    // Each PES packet's segments, from the first sync byte (where
    // libavcodec's decoder starts), with its input padding.
    std::vector<std::vector<uint8_t>> pesData;
    uint64_t lastPts = 0;
};

bool readStream(const std::string& file, Stream& out)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int pid = -1;
    std::vector<uint8_t> pes;
    auto finish = [&] {
        if (pes.size() > 14 && pes[8] + 11u < pes.size()) {
            out.pesData.emplace_back(pes.begin() + 11 + pes[8], pes.end());
            out.pesData.back().resize(out.pesData.back().size() + AV_INPUT_BUFFER_PADDING_SIZE);
            const uint8_t* p = &pes[9];
            out.lastPts = (uint64_t((p[0] >> 1) & 7) << 30) | (uint64_t(p[1]) << 22) |
                          (uint64_t(p[2] >> 1) << 15) | (uint64_t(p[3]) << 7) | (p[4] >> 1);
        }
        pes.clear();
    };
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* t = &ts[at];
        const int thisPid = ((t[1] & 0x1F) << 8) | t[2];
        const bool start = t[1] & 0x40;
        const unsigned control = (t[3] >> 4) & 3;
        size_t offset = 4 + (control == 3 ? 1 + t[4] : 0);
        if (control < 1 || control == 2 || offset >= 188)
            continue;
        const uint8_t* payload = t + offset;
        if (pid < 0 && start && payload[0] == 0 && payload[1] == 0 && payload[2] == 1 && payload[3] == 0xBD)
            pid = thisPid;
        if (thisPid != pid)
            continue;
        if (start)
            finish();
        out.payloads.emplace_back(payload, t + 188);
        pes.insert(pes.end(), payload, t + 188);
    }
    finish();
    return !out.pesData.empty();
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    std::string file = argc > 1 ? argv[1] : "";
    const int passes = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    if (file.empty()) {
        const std::string folder = "/tmp/dvbsub_bench";
        const std::string make = std::string("mkdir -p ") + folder + " && " + MAKE_SUB_TS + " " + folder;
        if (system(make.c_str()) != 0) {
            fprintf(stderr, "dvbsub_bench: could not make the stream\n");
            return 1;
        }
        file = folder + "/sub.ts";
    }
    Stream stream;
    if (!readStream(file, stream)) {
        fprintf(stderr, "dvbsub_bench: no DVB subtitles in %s\n", file.c_str());
        return 1;
    }
    logging_set_file(nullptr);

    Tolvane::SmartPtr<cc_test::DvbMemoryRendering> rendering(new cc_test::DvbMemoryRendering());
    rendering->streaming->pts = stream.lastPts + 1;
    Tolvane::SmartPtr<pavo_cc::GCRenderer> renderer(new pavo_cc::GCRenderer(nullptr, rendering.get()));
    Tolvane::SmartPtr<pavo_cc::DVB> dvb(new pavo_cc::DVB());
    if (!dvb->init(rendering.get(), renderer.get()))
        return 1;
    // A pass ends when its last display is shown: the observer wakes the
    // benchmark then, and only then, so that waiting costs the decoder's
    // check thread no more than one wake a pass.
    std::mutex shownLock;
    std::condition_variable shownChanged;
    std::atomic<size_t> shown{0};
    std::atomic<size_t> waitingFor{~size_t(0)};
    dvb->setDisplayObserver([&](const pavo_cc::DVB::DisplayEvent& e) {
        if ((shown += e.shown) >= waitingFor) {
            // Past the lock the benchmark either waits or has yet to look.
            { std::lock_guard<std::mutex> hold(shownLock); }
            shownChanged.notify_one();
        }
    });
    // Waits for the pass's last display. The lock is taken only to sleep:
    // a pass whose displays are all shown by the time it is fed costs the
    // check thread no wait for the benchmark's lock.
    auto waitForShown = [&](size_t wanted) {
        waitingFor = wanted;
        if (shown < wanted) {
            std::unique_lock<std::mutex> hold(shownLock);
            shownChanged.wait(hold, [&] { return shown >= wanted; });
        }
        waitingFor = ~size_t(0);
    };
    dvb->start();

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVB_SUBTITLE);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_open2(context, codec, nullptr) < 0) {
        fprintf(stderr, "dvbsub_bench: no DVB subtitle decoder in libavcodec\n");
        return 1;
    }
    AVPacket* packet = av_packet_alloc();

    double ours = 1e9, theirs = 1e9, roundTrip = 1e9;
    size_t theirRects = 0;
    const uint64_t allocatedBefore = rendering->display->allocated;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            const size_t wanted = shown + stream.pesData.size();
            for (auto& piece : stream.payloads)
                dvb->handleData(piece.data(), int(piece.size()));
            waitForShown(wanted);
        }
        ours = std::min(ours, seconds(start) / passes);

        // What handing work to the check thread and hearing back costs by
        // itself: the part of a pass that libavcodec's synchronous call has
        // no counterpart of.
        start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass)
            dvb->syncWithCheckThread();
        roundTrip = std::min(roundTrip, seconds(start) / passes);

        start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            for (auto& data : stream.pesData) {
                packet->data = data.data();
                packet->size = int(data.size() - AV_INPUT_BUFFER_PADDING_SIZE);
                AVSubtitle subtitle;
                int got = 0;
                if (avcodec_decode_subtitle2(context, &subtitle, &got, packet) >= 0 && got) {
                    theirRects += subtitle.num_rects;
                    avsubtitle_free(&subtitle);
                }
            }
        }
        theirs = std::min(theirs, seconds(start) / passes);
    }
    dvb->stop();
    const double ratio = ours / theirs;
    printf("display sets per pass: %zu; region buffers drawn: %llu; libavcodec rectangles: %zu\n",
           stream.pesData.size(), (unsigned long long)(rendering->display->allocated - allocatedBefore),
           theirRects);
    printf("pavo DVB decoder: %.1f us per pass; libavcodec dvbsub: %.1f us per pass; ratio %.2f (goal <= %.1f)\n",
           ours * 1e6, theirs * 1e6, ratio, kGoal);
    printf("one round trip to the check thread: %.1f us; pavo less one round trip: %.1f us per pass, ratio %.2f\n",
           roundTrip * 1e6, (ours - roundTrip) * 1e6, (ours - roundTrip) / theirs);
    printf("displays shown: %zu\n", shown.load());
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return 0;
}
