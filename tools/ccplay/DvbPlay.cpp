/*
 * Plays the DVB subtitles of a transport stream file through pavo_cc::DVB and GCRenderer on a
 * clock taken from the file itself. playDvb loads the whole file, finds the subtitle and video
 * streams, then walks the packets in order: subtitle payloads go to the decoder, and PTS values
 * move the StreamClock on in small steps. ClockRendering is what puts that clock in front of the
 * decoder, as its streaming service. After each step the caller's advance() and reached() are
 * called, and a false from either makes the result false.
 */
#include "DvbPlay.h"

#include "DVB.h"
#include "GCRenderer.h"

#include "IRenderingService.h"
#include "IStreamingService.h"
#include "directcdi/StreamDefinition.h"

#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Supports.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

using namespace pavo_rendering;

namespace ccplay {

namespace {

// A PTS has 33 bits and starts again from 0 after about 26.5 hours at 90 kHz, so sums and
// differences are masked with this.
const uint64_t kPtsMask = (uint64_t(1) << 33) - 1;

// The video clock is the stream's: what the video decoder would show now.
class StreamClock final : public IStreamingService
{
public:
    // Atomic, so that getPTS() may be called on another thread than the one that moves the clock
    // in playDvb.
    std::atomic<uint64_t> pts{0};

    void setStreamListener(IStreamListener*) override {}
    void setHDMIHotPlugEventListener(IHDMIHotPlugEventListener*) override {}
    bool configure(const StreamDefinition&) override { return false; }
    bool play(int32_t) override { return false; }
    bool stepFrame() override { return false; }
    bool stepIFrame() override { return false; }
    bool stop() override { return false; }
    bool flush() override { return false; }
    bool end() override { return false; }
    int handleData(const IDmaBuffer*, int, int) override { return 0; }
    bool updateVideoPid(uint32_t) override { return false; }
    bool updateSubtitlePid(uint32_t) override { return false; }
    bool updateAudioSelection(uint32_t, AudioTypes) override { return false; }
    void mute(MuteOrigins) override {}
    void unmute(MuteOrigins) override {}
    uint64_t getPTS() override { return pts; }
    bool setPtsTrigger(uint64_t, bool) override { return false; }
    bool clearPtsTrigger() override { return false; }
    IDmaMem* getDmaMem() override { return nullptr; }
    const StreamDefinition& getStreamInfo() override { return mDefinition; }
    bool isDecoderEmpty() override { return true; }
    uint32_t getCaptioningCapabilities() override { return 1; }
    void setCCDataHandler(ICCDataHandler*) override {}
    bool enableVBICC(bool) override { return false; }
    bool enableCC(bool) override { return false; }
    int getMp4Duration() override { return -1; }

private:
    ~StreamClock() override {}
    StreamDefinition mDefinition{};
};

// The box's rendering service with the stream's clock in place of its
// streaming service.
class ClockRendering final : public KZCOM::Supports<IRenderingService>
{
public:
    // Display, video, output, blitter, version and temperature calls go to `real`;
    // getStreamingService() gives `clock`; the others do nothing or answer false, null or 0.
    ClockRendering(IRenderingService* real, IStreamingService* clock) : mReal(real), mClock(clock) {}

    bool init() override { return true; }
    bool getVersionInformation(Tolvane::map<std::string, std::string>& p) override
    {
        return mReal->getVersionInformation(p);
    }
    bool getTemperature(uint32_t& f) override { return mReal->getTemperature(f); }
    bool initLowPower() override { return false; }
    bool closeLowPower() override { return false; }
    IInputDispatcher* getInputDispatcher(InputEventEnums::UserInputSource) override { return nullptr; }
    IInputDispatcher* getInputDispatcherLowPower(InputEventEnums::UserInputSource) override { return nullptr; }
    IBlitter* getBlitter() override { return mReal->getBlitter(); }
    IImageDecoder* getIFrameImageDecoder() override { return nullptr; }
    IAudioDecoder* openAudioDecoder(uint32_t) override { return nullptr; }
    uint32_t getNumAudioDecoders() override { return 0; }
    IDisplayService* getDisplayService() override { return mReal->getDisplayService(); }
    IVideoService* getVideoService() override { return mReal->getVideoService(); }
    IStreamingService* getStreamingService() override { return mClock.get(); }
    IOutputService* getOutputService() override { return mReal->getOutputService(); }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t*) override { return false; }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(ITempExceededListener*) override {}
    IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

private:
    ~ClockRendering() override {}
    Tolvane::SmartPtr<IRenderingService> mReal;
    Tolvane::SmartPtr<IStreamingService> mClock;
};

// Puts the 33 bits together from 3 + 8 + 7 + 8 + 7, the shifts dropping the marker bits: 21 00 05
// BF 21 gives 65536 + 24448 + 16 = 90000, one second. UINT64_MAX means no PTS and cannot be
// mistaken for one. `p` must be the start of a PES packet.
uint64_t pesPts(const uint8_t* p, size_t n)
{
    if (n < 14 || !(p[7] & 0x80))
        return UINT64_MAX;
    return (uint64_t((p[9] >> 1) & 7) << 30) | (uint64_t(p[10]) << 22) | (uint64_t(p[11] >> 1) << 15) |
           (uint64_t(p[12]) << 7) | (p[13] >> 1);
}

struct TsPayload {
    unsigned pid;
    bool start;
    const uint8_t* data;
    size_t size;
};

// `packet` must have 188 bytes, and out.data points into it rather than to a copy. An adaptation
// field is skipped by its length byte: with 7 there the payload starts at 4 + 1 + 7 = 12 and has
// 176 bytes. On false `out` may be partly filled.
bool payloadOf(const uint8_t* packet, TsPayload& out)
{
    if (packet[0] != 0x47)
        return false;
    out.pid = ((packet[1] & 0x1F) << 8) | packet[2];
    out.start = packet[1] & 0x40;
    const unsigned control = (packet[3] >> 4) & 3;
    size_t offset = 4;
    if (control == 2 || control == 0)
        return false;
    if (control == 3)
        offset += 1 + packet[4];
    if (offset >= 188)
        return false;
    out.data = packet + offset;
    out.size = 188 - offset;
    return true;
}

void printEvent(const pavo_cc::DVB::DisplayEvent& e)
{
    printf("pts_time=%.6f\t%s\t%zu", double(e.pts) / 90000.0, e.shown ? "shown" : "cleared", e.regions.size());
    for (const Rect& r : e.regions)
        printf("\t%d,%d,%ux%u", r.x, r.y, r.width, r.height);
    printf("\n");
    fflush(stdout);
}

} // namespace

bool playDvb(const DvbPlayOptions& options, IRenderingService* rendering, pavo_windowmanager::IWindow* window,
             Tolvane::EventThread* rvu)
{
    std::ifstream in(options.ts, std::ios::binary);
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets failbit without eofbit, which is what this finds. An empty file passes
    // and ends at "no subtitle stream" below.
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "ccplay: cannot read %s\n", options.ts.c_str());
        return false;
    }
    // The streams by what their first PES packet carries.
    int subtitlePid = -1, videoPid = -1;
    // Packets are taken at multiples of 188 from the first byte on, and an incomplete one at the
    // end is left out.
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        TsPayload p;
        if (!payloadOf(&ts[at], p) || !p.start || p.size < 4 || p.data[0] || p.data[1] || p.data[2] != 1)
            continue;
        if (p.data[3] == 0xBD && subtitlePid < 0)
            subtitlePid = int(p.pid);
        else if ((p.data[3] & 0xF0) == 0xE0 && videoPid < 0)
            videoPid = int(p.pid);
    }
    if (subtitlePid < 0) {
        fprintf(stderr, "ccplay: no subtitle stream in %s\n", options.ts.c_str());
        return false;
    }

    Tolvane::SmartPtr<StreamClock> streamClock(new StreamClock());
    Tolvane::SmartPtr<ClockRendering> clockRendering(new ClockRendering(rendering, streamClock.get()));
    Tolvane::SmartPtr<pavo_cc::GCRenderer> renderer(new pavo_cc::GCRenderer(rvu, clockRendering.get()));
    renderer->setWindow(window);
    if (options.width && options.height)
        renderer->setResolution(options.width, options.height);
    Tolvane::SmartPtr<pavo_cc::DVB> dvb(new pavo_cc::DVB());
    if (!dvb->init(clockRendering.get(), renderer.get()))
        return false;
    // Declared after dvb, so it would be destroyed before it at the closing brace; the observer
    // holds a reference to it, which is why dvb is stopped and released explicitly at the end.
    std::mutex printing;
    if (options.events)
        dvb->setDisplayObserver([&printing](const pavo_cc::DVB::DisplayEvent& e) {
            std::lock_guard<std::mutex> hold(printing);
            printEvent(e);
        });
    dvb->start();

    // The clock moves a picture (40 ms) at a time, so that every display
    // and time-out happens near its own time.
    bool started = false, ok = true;
    uint64_t clockPts = 0;
    auto settle = [&] {
        for (int i = 0; i < 4; ++i)
            dvb->syncWithCheckThread();
    };
    // Moves the clock to `pts` in steps: from 0 to 9000 it takes 3600, 3600 and 1800 ticks, so
    // advance() gets 40, 40 and 20 ms. The first call only sets the clock, without advance(). A
    // false from advance() ends the stepping at once; one from reached() is kept in `ok` while the
    // clock still goes on to this target.
    auto runTo = [&](uint64_t pts, uint64_t stepTicks = 3600) {
        if (!ok)
            return;
        if (!started) {
            started = true;
            clockPts = pts;
            streamClock->pts = pts;
            settle();
            if (options.reached)
                ok = options.reached(clockPts / 90) && ok;
            return;
        }
        // The masked difference is the way forward, across the wrap too: from 2^33 - 1800 to 1800
        // is 3600. Half the range or more means `pts` lies behind, as it does for pictures stored
        // out of display order, and the clock stays.
        while (((pts - clockPts) & kPtsMask) > 0 && ((pts - clockPts) & kPtsMask) < (kPtsMask >> 1)) {
            const uint64_t step = std::min<uint64_t>((pts - clockPts) & kPtsMask, stepTicks);
            clockPts = (clockPts + step) & kPtsMask;
            streamClock->pts = clockPts;
            if (!options.advance(step / 90)) {
                ok = false;
                return;
            }
            settle();
            if (options.reached)
                ok = options.reached(clockPts / 90) && ok;
        }
    };
    for (size_t at = 0; ok && at + 188 <= ts.size(); at += 188) {
        TsPayload p;
        if (!payloadOf(&ts[at], p))
            continue;
        if (int(p.pid) == videoPid && p.start) {
            const uint64_t pts = pesPts(p.data, p.size);
            if (pts != UINT64_MAX)
                runTo(pts);
        } else if (int(p.pid) == subtitlePid) {
            std::vector<uint8_t> piece(p.data, p.data + p.size);
            dvb->handleData(piece.data(), int(piece.size()));
            // Without a video stream the subtitle packets' own PTS values drive the clock.
            if (videoPid < 0 && p.start) {
                const uint64_t pts = pesPts(p.data, p.size);
                if (pts != UINT64_MAX)
                    runTo(pts);
            }
        }
    }
    // The last displays a picture at a time, then on in whole seconds for
    // as long as a page may stay.
    runTo((clockPts + 2 * 90000) & kPtsMask);
    // Counted from where the call above left the clock: 256 steps of a second, one more than the
    // 255 that a page time-out can say.
    runTo((clockPts + 256 * 90000) & kPtsMask, 90000);
    settle();
    // dvb was given the renderer, so it goes first; the no-op then passes through the rvu thread
    // behind the calls already posted there, and only after that is the renderer released.
    dvb->stop();
    dvb = nullptr;
    // The renderer's posted calls hold no reference to it: they run first.
    struct Noop {
        void run() {}
    } noop;
    (new Tolvane::SyncEventAgent0<Noop>(&noop, &Noop::run))->send(rvu);
    renderer = nullptr;
    return ok;
}

} // namespace ccplay
