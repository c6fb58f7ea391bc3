// The DVB subtitle decoder decoding and drawing the display sets of a
// spumux-made stream (sub.ts of the ccplay tests) into CLUT-8 region
// buffers: the PES packets fed in TS-payload pieces through reassembly,
// segment parsing, display building and drawing on the check thread, with
// a video clock that makes every display due at once. Beside it, in the
// same run, libavcodec's DVB subtitle decoder decoding the same PES packets
// into its paletted rectangles. Prints both per pass and the ratio, and,
// for a comparison of the decoding alone, the cost of one round trip to the
// check thread (the hand-off to it and the word back that a pass is shown).
// Then the same passes drawn on to a caption window in memory: on planes
// the display fits (regions copied at their own size) and on planes smaller
// than the display (regions shrunk), the latter also with a 1280 x 720
// display definition put in front of every display set:
//   cmake --build build/bench --target dvbsub_bench && taskset -c 2 build/bench/bin/dvbsub_bench [sub.ts] [passes]
// Pinned to one CPU, a hand-off is a switch between two threads. Spread
// over idle virtual CPUs, each wake-up of a sleeping thread costs what the
// host takes to wake that CPU (tens of microseconds on some), which then
// outweighs the decoding and varies with the host's load.

#include "DvbMemoryRendering.h"
#include "MemoryWindow.h"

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

using Bytes = std::vector<uint8_t>;

struct Stream {
    std::vector<Bytes> payloads;   // the subtitle PID's TS payloads
    std::vector<Bytes> packets;    // the whole PES packets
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
            out.packets.push_back(pes);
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

// The stream's PES packets, each with a display definition of width x
// height put before its first segment, in pieces of a TS payload's size.
std::vector<Bytes> withDisplayDefinition(const Stream& stream, unsigned width, unsigned height)
{
    std::vector<Bytes> pieces;
    for (const Bytes& pes : stream.packets) {
        const size_t segments = 9 + pes[8] + 2;   // past data_identifier and subtitle_stream_id
        if (segments + 4 > pes.size() || pes[segments] != 0x0F)
            continue;
        const Bytes dds{0x0F, 0x14, pes[segments + 2], pes[segments + 3], 0x00, 0x05, 0x00,
                        uint8_t((width - 1) >> 8), uint8_t(width - 1), uint8_t((height - 1) >> 8),
                        uint8_t(height - 1)};
        Bytes packet(pes.begin(), pes.begin() + segments);
        packet.insert(packet.end(), dds.begin(), dds.end());
        packet.insert(packet.end(), pes.begin() + segments, pes.end());
        const unsigned length = ((unsigned(packet[4]) << 8) | packet[5]) + unsigned(dds.size());
        packet[4] = uint8_t(length >> 8);
        packet[5] = uint8_t(length);
        for (size_t at = 0; at < packet.size(); at += 184)
            pieces.emplace_back(packet.begin() + at, packet.begin() + std::min(packet.size(), at + 184));
    }
    return pieces;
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

    // One pass of the pieces, each display set shown.
    auto timePasses = [&](std::vector<Bytes>& pieces) {
        const auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            const size_t wanted = shown + stream.pesData.size();
            for (auto& piece : pieces)
                dvb->handleData(piece.data(), int(piece.size()));
            waitForShown(wanted);
        }
        return seconds(start) / passes;
    };

    double ours = 1e9, theirs = 1e9, roundTrip = 1e9;
    size_t theirRects = 0;
    const uint64_t allocatedBefore = rendering->display->allocated;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, timePasses(stream.payloads));

        // What handing work to the check thread and hearing back costs by
        // itself: the part of a pass that libavcodec's synchronous call has
        // no counterpart of.
        auto start = std::chrono::steady_clock::now();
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
    const uint64_t allocatedUndrawn = rendering->display->allocated - allocatedBefore;

    // Drawn on to the caption window: the plane wiped for each page and
    // every region placed on it.
    struct Drawn {
        const char* name;
        uint32_t planeW, planeH;
        std::vector<Bytes>* pieces;
        double perPass;
    };
    std::vector<Bytes> hd = withDisplayDefinition(stream, 1280, 720);
    Drawn drawn[] = {
        {"display 720x576 on a 720x576 plane (own size)", 720, 576, &stream.payloads, 1e9},
        {"display 720x576 on a 1280x720 plane (own size)", 1280, 720, &stream.payloads, 1e9},
        {"display 720x576 on a 720x480 plane (shrunk)", 720, 480, &stream.payloads, 1e9},
        {"display 1280x720 on a 720x576 plane (shrunk)", 720, 576, &hd, 1e9},
        {"display 1280x720 on a 720x480 plane (shrunk)", 720, 480, &hd, 1e9},
    };
    Tolvane::SmartPtr<cc_test::MemoryWindow> window(new cc_test::MemoryWindow(720, 480));
    renderer->setWindow(window.get());
    for (int round = 0; round < 5; ++round) {
        for (Drawn& d : drawn) {
            renderer->setResolution(d.planeW, d.planeH);
            d.perPass = std::min(d.perPass, timePasses(*d.pieces));
        }
    }
    dvb->stop();
    const double ratio = ours / theirs;
    printf("display sets per pass: %zu; region buffers drawn: %llu; libavcodec rectangles: %zu\n",
           stream.pesData.size(), (unsigned long long)allocatedUndrawn,
           theirRects);
    printf("pavo DVB decoder: %.1f us per pass; libavcodec dvbsub: %.1f us per pass; ratio %.2f (goal <= %.1f)\n",
           ours * 1e6, theirs * 1e6, ratio, kGoal);
    printf("one round trip to the check thread: %.1f us; pavo less one round trip: %.1f us per pass, ratio %.2f\n",
           roundTrip * 1e6, (ours - roundTrip) * 1e6, (ours - roundTrip) / theirs);
    for (const Drawn& d : drawn)
        printf("drawn, %s: %.1f us per pass\n", d.name, d.perPass * 1e6);
    printf("displays shown: %zu\n", shown.load());
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return 0;
}
