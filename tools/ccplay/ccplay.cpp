// ccplay: the caption renderer on a fresh simulated box, headless, for
// tests and for looking at captions by hand:
//
//   ccplay --res 1280x720 --say "HELLO WORLD" --png hello.png
//   ccplay --scc captions.scc --type 608 --service 1 --events
//
// The box: the real rendering service, window-manager and font modules,
// the application's assets, the caption window "CCWindow" as the
// application makes it, a "pavo::rvu" thread for the idle time-out and the
// test clock (time does not move, so no time-out expires).
//
//   --res WxH              the output's size handed to the renderer (the
//                          box's output takes it too when it is a mode:
//                          720x480, 1280x720, 1920x1080)
//   --platform N=V,...     platform values by getter name, into the box's
//                          platform.json (true, false, numbers, else text)
//   --print-geometry       "safe=X,Y,W,H col=C row=R font24=S", then
//                          "bounds=X,Y,W,H" of the caption window
//   --say TEXT             TEXT (UTF-8; a newline breaks the line) typed
//                          into a 3-row buffer and flushed: white on a
//                          translucent black panel with uniform black edges
//   --png FILE             the caption window's picture at the end
//   --png-dir DIR          a picture per window update, update-0001.png on
//   --blender-png FILE     the HD blender's picture, as cdictl blenderdump 1
//   --type T               decode the caption input below with a decoder:
//                          608 or 708 captions, sub608 or sub708 subtitles;
//                          on a "Caption Handler" thread as the rendering
//                          handler does; every value it publishes as
//                          "Display.CC.AvailableCCServices" is handed back
//   --service N            the caption service (1 CC1, 2 CC2, 7 CC3, 8 CC4,
//                          3 to 6 the subtitle languages; default 1)
//   --scc FILE             Scenarist SCC: timecoded hex pairs of field 1, one
//                          pair a picture at 29.97 per second
//   --ccdata FILE          one line a picture of cc_data triplets (six hex
//                          digits each, as cdictl cc takes them), either
//                          field or caption-channel packets (types 2, 3);
//                          after '|' up to 4 triplets of the second group
//                          (subtitle pairs); '#' starts a comment
//   --type isdb            decode the --ts input with the ISDB-Tb caption
//                          decoder, started as the rendering handler starts
//                          it, on a "Caption Handler" thread
//   --ts FILE              with --type isdb: a transport stream, the PES
//                          packets of its first private PES stream each at
//                          its PTS; the clock stops at the last one
//   --random-pairs N       N pairs made up at random (--seed S, default 1),
//                          with now and then a change of service, a stop and
//                          start or a reset as the handler makes them
//   --random-ccdata N      N triplets made up at random (--seed S): CEA-608
//                          pairs, caption-channel packets and subtitle
//                          pairs, with the handler's calls as above
//   --events               the shown rows, top to bottom, each time they
//                          change: "HH:MM:SS.mmm" and a tab before each row.
//                          Changes made by a line of input carry that line's
//                          time; those of the idle time-out the clock's,
//                          which runs on for 6 s after the input
//   --print-status KEY     the status's value at the end
//   --handler              the caption rendering handler with the CEA-608
//                          decoder, registered with the streaming service
//                          as the application does: a stream configured
//                          and playing at speed 1000, "Subtitles.Type" the
//                          608 captions, the handler started; then the
//                          steps below, in their order
//   --step TEXT            "output WxH" sets the box's output to that mode;
//                          "png FILE" writes the caption window's picture;
//                          anything else is a shell command, run with
//                          PAVO_BOX_ROOT naming the box (cdictl finds it so);
//                          after a command with " cc " ccplay waits until
//                          the shown captions change (at most 10 s)
//   --type dvb --ts FILE   DVB subtitles: the subtitle stream of the
//                          transport stream FILE through the DVB decoder,
//                          one TS payload at a time, the video clock
//                          following the stream's video; with --events
//                          each shown display ("pts_time=S<TAB>shown<TAB>N"
//                          and a tab before each region's x,y,WxH) and each
//                          page cleared by its time-out
//   --clock stepped        with --type dvb: time moves on the simulated
//                          box's step clock, as "cdictl step on" and
//                          "cdictl advance" move it, a picture at a time
//   --step TEXT            with --type dvb --clock stepped: as "@MS TEXT",
//                          run once the stream's time (its PTS over 90)
//                          reached MS and what fell due was drawn; "png
//                          FILE" and shell commands as with --handler
//   --ts FILE --via-manager
//                          the transport stream through the box's streaming
//                          service, with the caption manager in charge as
//                          the application runs it: the settings and
//                          statuses of the brokerd that answers on this
//                          network (start one first), the pipeline the
//                          platform gets, the video of PID 0x100 (ffmpeg's
//                          first; --video-pid N for another) as MPEG-2. The
//                          clock stands until the decoder holds the first
//                          picture, then runs a picture at a time to the
//                          stream's end and 6 s on; --events prints what
//                          shows as above, timed from that start of play
//   --video-pid N          the video PID of --ts
//   --print-ccdata FILE    with --via-manager: every record the video decoder
//                          hands the caption handler, a line each in the
//                          --ccdata form (the second group after '|')
//   --step TEXT            with --via-manager: "rui-show 0|1",
//                          "rui-enable 0|1", "lui-show 0|1", "lui-enable 0|1"
//                          and "apply" call the manager; "png FILE" and
//                          shell commands as below. A step runs before play,
//                          or, as "@MS TEXT", once the clock reached MS
//   -v                     the log on standard error

#include "CaptionInput.h"
#include "DvbPlay.h"
#include "PesInput.h"
#include "Picture.h"
#include "ScreenText.h"

#include "StatusChoice.h"

#include "CC608.h"
#include "CC708.h"
#include "CCRenderer.h"
#include "CaptionManager.h"
#include "CaptionRenderingHandler.h"
#include "GCRenderer.h"
#include "Subtitle608.h"
#include "Subtitle708.h"
#include "SBTVD.h"

#include "IDisplayService.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "IWindow.h"
#include "IWindowManager.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "IDmaMemService.h"
#include "SettingNames.h"
#include "SettingsManagerProxy.h"
#include "cdisim/Simulator.h"
#include "cdisim/VideoDecoderNode.h"
#include "directcdi/CCData.h"
#include "directcdi/ICCDataHandler.h"
#include "directcdi/StreamDefinition.h"
#include "kz/BoxPath.h"
#include "kz/Clock.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "pavocommon/PavoAssets.h"
#include "pavotest/BoxAssets.h"
#include "platform/Q600BcmPlatformSettings.h"
#include "platform/SimulatedPlatformSettings.h"

#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace pavo_rendering;

namespace {

struct Options {
    uint32_t width = 0, height = 0;   // 0: the box's output
    std::vector<std::pair<std::string, std::string>> platform;
    bool printGeometry = false;
    bool say = false;
    std::string text;
    std::string png, pngDir, blenderPng;
    std::string type;             // the decoder: 608, 708, sub608, sub708, dvb or isdb
    int service = 1;
    std::string scc, ccdata;
    uint64_t randomPairs = 0;
    uint64_t randomCCData = 0;
    uint32_t seed = 1;
    bool events = false;
    std::vector<std::string> printStatus;
    bool handler = false;
    std::vector<std::string> steps;
    std::string ts;
    bool viaManager = false;
    std::string printCCData;
    uint32_t videoPid = 0x100;
    bool steppedClock = false;   // the simulated box's step clock, not ccplay's own
};

void usage()
{
    fprintf(stderr, "usage: ccplay [-v] [--res WxH] [--platform NAME=VALUE,...] [--print-geometry]\n"
                    "              [--say TEXT] [--png FILE] [--png-dir DIR] [--blender-png FILE]\n"
                    "              [--type 608|708|sub608|sub708 [--service N] (--scc FILE | --ccdata FILE |\n"
                    "               --random-pairs N | --random-ccdata N [--seed S]) [--events]]\n"
                    "              [--print-status KEY]\n"
                    "              [--type isdb --ts FILE [--events]]\n"
                    "              [--handler [--step TEXT]...]\n"
                    "              [--ts FILE --via-manager [--video-pid N] [--events] [--step TEXT]...\n"
                    "               [--print-ccdata FILE]]\n"
                    "              [--type dvb --ts FILE [--events] [--clock stepped [--step TEXT]...]]\n");
}

bool parseSize(const std::string& text, uint32_t& width, uint32_t& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= text.size())
        return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    if (w.find_first_not_of("0123456789") != std::string::npos || h.find_first_not_of("0123456789") != std::string::npos ||
        w.size() > 5 || h.size() > 5)
        return false;
    width = uint32_t(std::stoul(w));
    height = uint32_t(std::stoul(h));
    return true;
}

// "hasWifi=true,getLocale=2": names are getter names, nothing else.
bool parsePlatform(const std::string& text, std::vector<std::pair<std::string, std::string>>& out)
{
    std::istringstream in(text);
    for (std::string pair; std::getline(in, pair, ',');) {
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        const std::string name = pair.substr(0, eq);
        for (char c : name)
            if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
                return false;
        out.emplace_back(name, pair.substr(eq + 1));
    }
    return !out.empty();
}

// A JSON value: true, false and integers as they are, anything else as text.
std::string jsonValue(const std::string& value)
{
    if (value == "true" || value == "false")
        return value;
    const bool number = !value.empty() && value.find_first_not_of("0123456789", value[0] == '-' ? 1 : 0) ==
                                              std::string::npos && value != "-";
    if (number)
        return value;
    std::string quoted = "\"";
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += char(c);
        }
    }
    return quoted + "\"";
}

// A decimal number of at most `digits` digits, nothing else.
bool parseNumber(const std::string& text, uint64_t& value, size_t digits)
{
    if (text.empty() || text.size() > digits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

bool writePicture(IGraphicsBuffer* buffer, const std::string& file)
{
    kz_widgets_test::Picture picture;
    std::string why;
    if (!picture.capture(buffer, why) || !picture.writePng(file, why)) {
        fprintf(stderr, "ccplay: %s not written: %s\n", file.c_str(), why.c_str());
        return false;
    }
    return true;
}

// The caption window as ccplay hands it to the renderer: with a folder, a
// picture of its own buffer is written after each update of it; without
// `compose`, an update leaves the screen alone (the renderer still draws
// into the window's buffer), as composing the simulated screen for every
// word is most of the work and only the blender's picture shows it.
class PictureWindow final : public pavo_windowmanager::IWindow
{
public:
    PictureWindow(pavo_windowmanager::IWindow* inner, const std::string& folder, bool compose)
        : mInner(inner), mFolder(folder), mCompose(compose)
    {
    }

    bool show(const std::string& layer) override { return mInner->show(layer); }
    bool hide(const std::string& layer) override { return mInner->hide(layer); }
    bool clear(const std::string& layer) override { return mInner->clear(layer); }
    IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) override { return mInner->getGraphicsBuffer(layer); }
    bool update(const std::string& layer, const Rect* rect) override
    {
        const bool ok = !mCompose || mInner->update(layer, rect);
        if (layer.empty() && !mFolder.empty()) {
            char name[32];
            snprintf(name, sizeof name, "/update-%04u.png", ++mPictures);
            writePicture(mInner->getGraphicsBuffer(layer), mFolder + name);
        }
        return ok;
    }
    bool setPosition(int32_t x, int32_t y, const std::string& layer) override { return mInner->setPosition(x, y, layer); }
    bool setSize(uint32_t width, uint32_t height, const std::string& layer) override
    {
        return mInner->setSize(width, height, layer);
    }
    RectSize getSize() override { return mInner->getSize(); }
    Rect getBounds() override { return mInner->getBounds(); }
    bool setBounds(const Rect& bounds, const std::string& layer) override { return mInner->setBounds(bounds, layer); }
    bool setResolution(uint32_t x, uint32_t y, const std::string& layer) override
    {
        return mInner->setResolution(x, y, layer);
    }
    bool setZOrder(int32_t order, const std::string& layer) override { return mInner->setZOrder(order, layer); }
    bool prepareLayer(const std::string& layer) override { return mInner->prepareLayer(layer); }
    bool lockLayer(const std::string& layer) override { return mInner->lockLayer(layer); }
    bool unlockLayer(const std::string& layer) override { return mInner->unlockLayer(layer); }
    bool showAsScreen() override { return mInner->showAsScreen(); }
    bool showAsOverlay() override { return mInner->showAsOverlay(); }
    const std::string& getName() const override { return mInner->getName(); }
    uint32_t getUpdateCount() const override { return mInner->getUpdateCount(); }

private:
    ~PictureWindow() override {}
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mInner;
    const std::string mFolder;
    const bool mCompose;
    unsigned mPictures = 0;
};

// The decoder ccplay drives, of whichever kind, through the calls the
// rendering handler makes of it.
struct Decoder {
    Tolvane::SmartPtr<Tolvane::RefCount> hold;
    std::function<bool(pavo_cc::CCRenderer*)> init;
    std::function<void(pavo_windowmanager::IWindow*)> setWindow;
    std::function<bool(pavo_cc::CCService)> setService;
    std::function<void()> start, stop, reset, shutdown;
    std::function<void(const CCData&)> processCCData;
    std::function<void(const std::string&)> setAvailableServices;
};

template <class T>
std::unique_ptr<Decoder> decoderOf(T* d)
{
    std::unique_ptr<Decoder> out(new Decoder);
    out->hold = static_cast<Tolvane::RefCount*>(d);
    out->init = [d](pavo_cc::CCRenderer* renderer) { return d->init(renderer); };
    out->setWindow = [d](pavo_windowmanager::IWindow* window) { d->setWindow(window); };
    out->setService = [d](pavo_cc::CCService service) { return d->setService(service); };
    out->start = [d] { d->start(); };
    out->stop = [d] { d->stop(); };
    out->reset = [d] { d->reset(); };
    out->shutdown = [d] { d->shutdown(); };
    out->processCCData = [d](const CCData& record) { d->processCCData(record); };
    out->setAvailableServices = [d](const std::string& text) { d->setAvailableServices(text); };
    return out;
}

std::unique_ptr<Decoder> makeDecoder(const std::string& type)
{
    if (type == "608")
        return decoderOf(new pavo_cc::CC608());
    if (type == "708")
        return decoderOf(new pavo_cc::CC708());
    if (type == "sub608")
        return decoderOf(new pavo_cc::Subtitle608());
    return decoderOf(new pavo_cc::Subtitle708());
}

// Writes every record the video decoder hands the caption handler, a line
// each in the form --ccdata reads, and passes everything on.
class CCDataTap final : public ICCDataHandler
{
public:
    CCDataTap(ICCDataHandler* next, const std::string& file) : mNext(next), mOut(file, std::ios::binary) {}

    bool isOpen() const { return bool(mOut); }

    void configure(const StreamDefinition& definition) override { mNext->configure(definition); }
    void handleCCData(CCData* data) override
    {
        std::string line;
        const auto add = [&line](uint8_t type, uint8_t b1, uint8_t b2) {
            char triplet[8];
            snprintf(triplet, sizeof triplet, "%02x%02x%02x", unsigned(type), unsigned(b1), unsigned(b2));
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            line += triplet;
        };
        for (unsigned i = 0; i < std::min<unsigned>(data->Cc608Count, CCData::kMax608); ++i)
            add(data->Cc608Type[i], data->Cc608Data1[i], data->Cc608Data2[i]);
        if (data->Cc708Count) {
            line += line.empty() ? "| " : " | ";
            for (unsigned i = 0; i < std::min<unsigned>(data->Cc708Count, CCData::kMax708); ++i)
                add(data->Cc708Type[i], data->Cc708Data1[i], data->Cc708Data2[i]);
        }
        {
            std::lock_guard<std::mutex> guard(mLock);
            mOut << line << '\n';
            mOut.flush();
        }
        mNext->handleCCData(data);
    }
    void handleESData(uint8_t* data, int length, uint8_t generation) override
    {
        mNext->handleESData(data, length, generation);
    }
    void reset() override { mNext->reset(); }

private:
    ~CCDataTap() override {}

    Tolvane::SmartPtr<ICCDataHandler> mNext;
    std::mutex mLock;
    std::ofstream mOut;
};

// Hands every published list of available services back to the decoder,
// on the decoder's thread, as the rendering handler does.
class ServicesRelay final : public IStatusUpdateListener
{
public:
    explicit ServicesRelay(Decoder* decoder) : mDecoder(decoder) {}

    void notifyStatusChanged(StatusMap values) override
    {
        const auto found = values.find(pavo_status::kDisplayCCAvailableCCServices);
        if (found != values.end())
            mDecoder->setAvailableServices(found->second);
    }

private:
    Decoder* mDecoder;   // outlives the relay's registration
};

// Runs f on the thread and waits for it.
template <class F>
void onThread(Tolvane::EventThread* thread, F f)
{
    struct Call final : public Tolvane::SyncEventAgent {
        explicit Call(F& f) : mF(f) {}
        void deliver() override { mF(); }
        void* getDeliveryTarget() const override { return nullptr; }
        F& mF;
    };
    (new Call(f))->send(thread);
}

std::string timeText(uint64_t ms)
{
    char text[32];
    snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", unsigned(ms / 3600000), unsigned(ms / 60000 % 60),
             unsigned(ms / 1000 % 60), unsigned(ms % 1000));
    return text;
}

// Hands a stream to the streaming service through a ring of DMA buffers
// on a thread of its own, as the media transfer's sink does: when the
// input is full it waits for the service's buffer-low report.
class StreamFeeder final : public IStreamListener
{
public:
    StreamFeeder(IStreamingService* streaming, IDmaMemService* dma) : mStreaming(streaming), mDma(dma) {}
    ~StreamFeeder() override { finish(); }

    bool start(std::vector<uint8_t> stream)
    {
        for (int i = 0; i < kBuffers; ++i) {
            mRing.emplace_back(mDma->allocateDmaBuffer(kPiece));
            if (!mRing.back())
                return false;
        }
        mStream = std::move(stream);
        mThread = std::thread([this] { run(); });
        return true;
    }
    // All of it was taken (or the service stopped taking it).
    bool done()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mDone;
    }
    bool failed()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mFailed;
    }
    void finish()
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mQuit = true;
        }
        mChanged.notify_all();
        if (mThread.joinable())
            mThread.join();
    }

    void streamingBufferLow() override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            ++mLow;
        }
        mChanged.notify_all();
    }
    void streamingBufferEmpty() override {}
    void streamDrained() override {}
    void ptsTriggered() override {}
    void streamingStarted() override {}
    void streamCleared() override {}

private:
    static constexpr size_t kPiece = 64 * 1024;
    static constexpr int kBuffers = 4;

    void run()
    {
        size_t at = 0;
        for (size_t n = 0; at < mStream.size(); ++n) {
            IDmaBuffer* buffer = mRing[n % kBuffers].get();
            const size_t length = std::min(kPiece, mStream.size() - at);
            memcpy(buffer->getBuffer(), mStream.data() + at, length);
            buffer->setFlags(at + length == mStream.size() ? IDmaBuffer::kLastBuffer : 0);
            buffer->setStreamToken(1);
            size_t taken = 0;
            while (taken < length) {
                uint64_t seen;
                {
                    std::lock_guard<std::mutex> guard(mLock);
                    seen = mLow;
                }
                const int n = mStreaming->handleData(buffer, int(taken), int(length - taken));
                if (n < 0)
                    return stopWith(true);
                taken += size_t(n);
                if (taken == length)
                    break;
                // The clock moves on in the main thread; the decoder makes
                // room and says so. A minute of wall time without that is a
                // stalled box.
                std::unique_lock<std::mutex> hold(mLock);
                if (!mChanged.wait_for(hold, std::chrono::seconds(60), [&] { return mQuit || mLow != seen; }) ||
                    mQuit) {
                    hold.unlock();
                    return stopWith(!mQuit);
                }
            }
            at += length;
        }
        stopWith(false);
    }

    void stopWith(bool failure)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDone = true;
        mFailed = failure;
    }

    IStreamingService* mStreaming;
    IDmaMemService* mDma;
    std::vector<Tolvane::SmartPtr<IDmaBuffer>> mRing;
    std::vector<uint8_t> mStream;
    std::thread mThread;
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mLow = 0;
    bool mDone = false;
    bool mFailed = false;
    bool mQuit = false;
};

class CCPlay
{
public:
    ~CCPlay() { stop(); }
    bool start(const Options& options);
    bool run(const Options& options);
    void stop();

private:
    bool startDecoder(const Options& options);
    bool startHandler();
    bool startManager(const Options& options);
    bool playStream(const Options& options);
    bool playDvb(const Options& options);
    // A manager step, or false when the step is not one.
    bool managerStep(const std::string& step, bool& ok);
    bool runStep(const std::string& step);
    void settleManager();
    // The clock moved on, and the simulated devices with it.
    bool advanceBoxClock(uint64_t ms);
    bool runSteps(const Options& options);
    // Everything posted to the handler and to "pavo::rvu" so far has run.
    void settleHandler();
    bool play(const Options& options);
    void feed(const ccplay::CaptionUnit& unit, bool pictureByPicture = true);
    // The clock moved on to `ms` (from the start of play), a picture at a
    // time while captions show, so that the idle time-out's changes are
    // reported near their own time.
    void runClockTo(uint64_t ms, bool reporting = true);
    uint64_t now() const { return Tolvane::Clock::nowMs() - mStartMs; }
    // What a user of the box would do now and then: another service, a
    // stop and a start, a reset.
    void handlerCall(uint32_t choice, uint32_t service);
    // The shown rows, printed when they changed.
    void report(uint64_t stampMs);

    std::string mRoot;
    std::unique_ptr<Tolvane::TestClock> mClock;
    Tolvane::SmartPtr<IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> mWindows;
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    std::unique_ptr<Tolvane::EventThread> mRvu;
    Tolvane::SmartPtr<pavo_cc::CCRenderer> mRenderer;

    std::unique_ptr<Tolvane::EventThread> mHandler;   // "Caption Handler"
    std::unique_ptr<Decoder> mDecoder;
    Tolvane::SmartPtr<pavo_cc::CC608> mHandlerDecoder;   // the rendering handler's
    Tolvane::SmartPtr<pavo_cc::SBTVD> mSbtvd;
    std::unique_ptr<ServicesRelay> mRelay;
    Tolvane::SmartPtr<pavo_cc::GCRenderer> mGraphics;
    Tolvane::SmartPtr<pavo_cc::CaptionRenderingHandler> mCaptionHandler;
    Tolvane::SmartPtr<pavo_localui::ISettingsManager> mSettings;
    Tolvane::SmartPtr<pavo_cc::CaptionManager> mManager;
    std::unique_ptr<StreamFeeder> mFeeder;
    uint64_t mStartMs = 0;
    bool mEvents = false;
    std::vector<std::string> mShown;
};

bool CCPlay::start(const Options& options)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ccplay.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        fprintf(stderr, "ccplay: cannot make a box folder\n");
        return false;
    }
    mRoot = pattern;
    Tolvane::setBoxRoot(mRoot);
    cdisim::Simulator::instance().reset();
    std::string json = "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367";
    for (const auto& value : options.platform)
        json += ", \"" + value.first + "\": " + jsonValue(value.second);
    std::ofstream(mRoot + "/platform.json", std::ios::binary) << json << "}";
    Tolvane::SimulatedPlatformSettings::reload();
    const Tolvane::Q600BcmPlatformSettings platform;

    if (options.steppedClock)
        cdisim::Simulator::instance().useStepClock(true);
    else
        mClock.reset(new Tolvane::TestClock());
    StatusManager::getInstance(false);   // in the process, or brokerd's with --via-manager
    if (!pavo_test::installBoxAssets(platform.getAssetsPath())) {
        fprintf(stderr, "ccplay: cannot install the assets in %s\n", platform.getAssetsPath().c_str());
        return false;
    }
    pavo_common::PavoAssets::getSingleton()->addSearchPath(platform.getAssetsPath());

    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    components->setModuleDirectory(MODULE_DIR);
    for (const char* module : {"libpavo_rendering.so", WM_MODULE, KZFONT_MODULE})
        if (components->loadLibrary(module) != KZCOM::kOk) {
            fprintf(stderr, "ccplay: cannot load %s\n", module);
            return false;
        }
    mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    if (!mRendering || !mRendering->init()) {
        fprintf(stderr, "ccplay: the rendering service did not start\n");
        return false;
    }
    // The box's output in that mode, when it is one, so that the blender
    // shows the captions at their own size.
    const struct {
        uint32_t width, height;
        VideoResolution mode;
    } modes[] = {{720, 480, kVideoResolution_480p}, {1280, 720, kVideoResolution_720p},
                 {1920, 1080, kVideoResolution_1080p}};
    IOutputService* output = mRendering->getOutputService();
    for (const auto& m : modes)
        if (output && m.width == options.width && m.height == options.height) {
            output->setSupportedResolutions(kVideoResolution_ALL);
            if (!output->setResolution(m.mode, true))
                fprintf(stderr, "ccplay: the box's output stays as it was, not %ux%u\n", m.width, m.height);
        }

    mWindows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
    if (!mWindows || !mWindows->init()) {
        fprintf(stderr, "ccplay: the window manager did not start\n");
        return false;
    }
    const RectSize size = platform.hasWidgetsHDUI() ? RectSize{1920, 1080} : RectSize{1280, 720};
    mWindow = mWindows->createWindow(mRendering->getDisplayService()->getNativeDisplay(), size, "CCWindow");
    if (!mWindow) {
        fprintf(stderr, "ccplay: no caption window\n");
        return false;
    }
    mWindow->hide("");   // as the application makes it; the renderer shows it
    if (!options.pngDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.pngDir, error);
    }
    // Decoded captions are looked at in the window's own buffer; the screen
    // is composed for the blender's picture only (which steps on the box's
    // own clock may take).
    const bool compose = options.type.empty() || !options.blenderPng.empty() || options.steppedClock;
    if (!options.pngDir.empty() || !compose)
        mWindow = new PictureWindow(mWindow.get(), options.pngDir, compose);

    mRvu.reset(new Tolvane::EventThread("pavo::rvu"));
    if (options.viaManager)
        return startManager(options);
    mRenderer = new pavo_cc::CCRenderer(mRendering.get(), mRvu.get());
    if (!mRenderer->init() || !mRenderer->initCCTimeout(mRvu.get()))
        return false;
    if (!options.type.empty() && options.type != "dvb") {
        if (!startDecoder(options))
            return false;
    } else if (options.handler) {
        if (!startHandler())
            return false;
    } else if (options.type != "dvb") {   // DVB: the graphical renderer's window
        mRenderer->setWindow(mWindow.get());
    }
    if (options.width || options.height)
        mRenderer->setResolution(options.width, options.height);
    return true;
}

bool CCPlay::startDecoder(const Options& options)
{
    mHandler.reset(new Tolvane::EventThread("Caption Handler"));
    if (options.type == "isdb") {
        mSbtvd = new pavo_cc::SBTVD(false);
        bool ok = false;
        onThread(mHandler.get(), [&] {
            ok = mSbtvd->init(mRenderer.get());
            if (!ok)
                return;
            mSbtvd->setWindow(mWindow.get());
            mSbtvd->reset();
            mSbtvd->start();
        });
        return ok;
    }
    mDecoder = makeDecoder(options.type);
    bool ok = false;
    onThread(mHandler.get(), [&] {
        ok = mDecoder->init(mRenderer.get());
        if (!ok)
            return;
        mDecoder->setWindow(mWindow.get());
        ok = mDecoder->setService(pavo_cc::CCService(options.service));
        if (ok)
            mDecoder->start();
    });
    if (!ok) {
        fprintf(stderr, "ccplay: the decoder did not take service %d\n", options.service);
        return false;
    }
    mRelay.reset(new ServicesRelay(mDecoder.get()));
    StatusManager* status = StatusManager::getInstance(false);
    status->registerListener(mRelay.get(), mHandler.get());
    status->registerForStatus(mRelay.get(), std::string(pavo_status::kDisplayCCAvailableCCServices));
    return true;
}

bool CCPlay::startHandler()
{
    mGraphics = new pavo_cc::GCRenderer(mRvu.get(), mRendering.get());
    mHandlerDecoder = new pavo_cc::CC608();
    if (!mHandlerDecoder->init(mRenderer.get()))
        return false;
    mCaptionHandler = new pavo_cc::CaptionRenderingHandler(mRvu.get(), mHandlerDecoder.get(), nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
    if (!mCaptionHandler->init(mWindow.get(), mRendering.get(), mRenderer.get(), mGraphics.get())) {
        fprintf(stderr, "ccplay: the caption handler did not start\n");
        return false;
    }
    // The look of --say.
    pavo_cc::CaptionRenderingHandler::CaptionRenderingSettings look{pavo_cc::kCCServiceCC1,
                                                                   "cc/CC_VXC_TG_BC.ttf",
                                                                   "cc/CC_VXC_TG_BCO.ttf",
                                                                   24,
                                                                   Color{255, 235, 235, 235},
                                                                   Color{128, 0, 0, 0},
                                                                   false,
                                                                   false,
                                                                   kEdgeTypeUniform,
                                                                   Color{255, 0, 0, 0}};
    mCaptionHandler->setRenderingSettings(look);

    IStreamingService* streaming = mRendering->getStreamingService();
    if (!streaming) {
        fprintf(stderr, "ccplay: no streaming service\n");
        return false;
    }
    streaming->setCCDataHandler(mCaptionHandler.get());
    StreamDefinition stream;
    stream.TsType = kTsMpeg;
    stream.VideoMode = kVideoH264;
    stream.VideoPid = 0x100;
    stream.AudioMode = kAudioAc3;
    stream.AudioPid = 0x101;
    if (!streaming->configure(stream) || !streaming->play(1000)) {
        fprintf(stderr, "ccplay: the stream does not play\n");
        return false;
    }
    StatusManager* status = StatusManager::getInstance(false);
    status->postStatus(pavo_status::kSubtitlesType, "Display.CC.Service.Type.608");
    status->sync(10000);
    mCaptionHandler->start();
    settleHandler();
    return true;
}

bool CCPlay::startManager(const Options& options)
{
    // The proxy waits for the broker; a Get that answers shows it is there.
    mSettings = new pavo_localui::SettingsManagerProxy();
    std::string value;
    if (!mSettings->Get(pavo_settings::kDisplayCCCaptioning, value)) {
        fprintf(stderr, "ccplay: no brokerd answers\n");
        return false;
    }
    if (!mRendering->getDmaMemService() || !mRendering->getDmaMemService()->init(4u << 20)) {
        fprintf(stderr, "ccplay: no DMA memory for the stream\n");
        return false;
    }
    mManager = new pavo_cc::CaptionManager();
    if (!mManager->init(mRvu.get(), mSettings.get(), mRendering.get(), mWindow.get(), pavo_cc::getFontStyleTable())) {
        fprintf(stderr, "ccplay: Unable to initialize CaptionManager\n");
        return false;
    }
    mManager->applySettings();
    mRenderer = mManager->getCCRenderer();
    if (!mRenderer) {
        fprintf(stderr, "ccplay: the platform has no text captions\n");
        return false;
    }
    mCaptionHandler = mManager->getHandler();
    if (!options.printCCData.empty()) {
        Tolvane::SmartPtr<CCDataTap> tap(new CCDataTap(mCaptionHandler.get(), options.printCCData));
        IStreamingService* streaming = mRendering->getStreamingService();
        if (!tap->isOpen() || !streaming) {
            fprintf(stderr, "ccplay: cannot write %s\n", options.printCCData.c_str());
            return false;
        }
        streaming->setCCDataHandler(tap.get());
    }
    settleManager();
    return true;
}

bool CCPlay::advanceBoxClock(uint64_t ms)
{
    // A millisecond at a time, each time until everything of the devices
    // that is due has run on their thread (a mark due then runs after it):
    // a device that re-arms its timer when it runs would fall behind if the
    // clock had already gone past the time it was due.
    cdisim::Simulator& sim = cdisim::Simulator::instance();
    for (uint64_t step = 0; step < ms; ++step) {
        std::promise<void> passed;
        {
            std::lock_guard<std::mutex> guard(sim.mutex());
            sim.schedule(1, [&passed] { passed.set_value(); });
        }
        mClock->advance(1);
        if (passed.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            fprintf(stderr, "ccplay: the box's devices did not catch up with the clock\n");
            return false;
        }
    }
    return true;
}

void CCPlay::settleManager()
{
    StatusManager::getInstance(false)->sync(10000);
    mManager->state();   // what was posted to the manager has run
    if (pavo_cc::CaptionRenderingHandler* handler = mManager->getHandler())
        handler->waitIdle();
    onThread(mRvu.get(), [] {});
}

bool CCPlay::managerStep(const std::string& step, bool& ok)
{
    const size_t blank = step.find(' ');
    const std::string verb = step.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : step.substr(blank + 1);
    const bool on = arg == "1";
    if (verb == "apply" && arg.empty()) {
        mManager->applySettings();
    } else if ((arg == "0" || arg == "1") && verb == "rui-show") {
        mManager->ruiShowCC(on);
    } else if ((arg == "0" || arg == "1") && verb == "rui-enable") {
        mManager->ruiEnableCC(on);
    } else if ((arg == "0" || arg == "1") && verb == "lui-show") {
        mManager->luiShowCC(on);
    } else if ((arg == "0" || arg == "1") && verb == "lui-enable") {
        mManager->luiEnableCC(on);
    } else {
        return false;
    }
    settleManager();
    ok = true;
    return true;
}

bool CCPlay::runStep(const std::string& step)
{
    bool ok = false;
    if (mManager && managerStep(step, ok))
        return ok;
    if (step.rfind("png ", 0) == 0)
        return writePicture(mWindow->getGraphicsBuffer(""), step.substr(4));
    setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
    const int status = system(step.c_str());
    if (status != 0) {
        fprintf(stderr, "ccplay: \"%s\" failed (%d)\n", step.c_str(), status);
        return false;
    }
    return true;
}

bool CCPlay::playStream(const Options& options)
{
    std::ifstream in(options.ts, std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        fprintf(stderr, "ccplay: cannot read %s\n", options.ts.c_str());
        return false;
    }
    if (stream.empty() || stream.size() > (512u << 20)) {
        fprintf(stderr, "ccplay: %s: empty, or larger than 512 MiB\n", options.ts.c_str());
        return false;
    }
    // The steps without a time, then those timed by the clock.
    std::vector<std::pair<uint64_t, std::string>> timed;
    for (const std::string& step : options.steps) {
        uint64_t ms = 0;
        const size_t blank = step.find(' ');
        if (step[0] == '@' && blank != std::string::npos && parseNumber(step.substr(1, blank - 1), ms, 9))
            timed.emplace_back(ms, step.substr(blank + 1));
        else if (!runStep(step))
            return false;
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    IStreamingService* streaming = mRendering->getStreamingService();
    mFeeder.reset(new StreamFeeder(streaming, mRendering->getDmaMemService()));
    streaming->setStreamListener(mFeeder.get());
    StreamDefinition definition;
    definition.TsType = kTsMpeg;
    definition.VideoMode = kVideoMpeg2;
    definition.VideoPid = options.videoPid;
    definition.ClockPid = options.videoPid;
    // The demux wants an audio path; the caption streams have no sound, so
    // it listens on a PID that no packet of theirs carries.
    definition.AudioMode = kAudioAc3;
    definition.AudioPid = 0x1FFE;
    if (!streaming->configure(definition)) {
        fprintf(stderr, "ccplay: the streaming service did not configure the stream\n");
        return false;
    }
    if (!streaming->play(1000) || !mFeeder->start(std::move(stream))) {
        fprintf(stderr, "ccplay: the stream does not play\n");
        return false;
    }

    mEvents = options.events;
    cdisim::VideoDecoderNode* video = cdisim::Simulator::instance().model<cdisim::VideoDecoderNode>("videodecoder0");
    // The feeder hands the stream on in real time, the clock moves only
    // here: it starts once the decoder holds its first picture, so that
    // however long the stream took to get there, no caption is late by it.
    const auto noPicture = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (video && !mFeeder->failed()) {
        const cdisim::VideoDecoderNode::Status status = video->status();
        if (status.queued > 0 || status.presented > 0)
            break;
        if (std::chrono::steady_clock::now() > noPicture) {
            fprintf(stderr, "ccplay: no picture reached the video decoder within a minute\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));   // the clock stands meanwhile
    }
    mStartMs = Tolvane::Clock::nowMs();
    const uint64_t picture = ccplay::frameTimeMs(1);
    size_t next = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool ok = true;
    // A picture at a time until the stream is in and the decoder is empty.
    while (!(mFeeder->done() && streaming->isDecoderEmpty())) {
        if (std::chrono::steady_clock::now() > giveUp) {
            fprintf(stderr, "ccplay: the stream did not end within five minutes\n");
            ok = false;
            break;
        }
        for (; next < timed.size() && timed[next].first <= now(); ++next)
            ok = runStep(timed[next].second) && ok;
        if (!advanceBoxClock(picture)) {
            ok = false;
            break;
        }
        // The caption record of the picture shown is read by the video
        // decoder's thread, which hands it to the rendering handler.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (video && video->status().captions > 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        settleManager();
        report(now());
    }
    if (mFeeder->failed()) {
        fprintf(stderr, "ccplay: the streaming service stopped taking the stream\n");
        ok = false;
    }
    const uint64_t end = now() + 6000;
    while (now() < end) {
        for (; next < timed.size() && timed[next].first <= now(); ++next)
            ok = runStep(timed[next].second) && ok;
        if (!advanceBoxClock(std::min<uint64_t>(picture, end - now()))) {
            ok = false;
            break;
        }
        settleManager();
        report(now());
    }
    for (; next < timed.size(); ++next)
        ok = runStep(timed[next].second) && ok;
    return ok;
}

bool CCPlay::playDvb(const Options& options)
{
    ccplay::DvbPlayOptions play{options.ts, options.events, options.width, options.height, {}, {}};
    if (options.steppedClock) {
        play.advance = [](uint64_t ms) {
            std::string out;
            if (cdisim::Simulator::instance().runCommand("advance " + std::to_string(ms), out))
                return true;
            fprintf(stderr, "ccplay: advance: %s\n", out.c_str());
            return false;
        };
    } else {
        play.advance = [this](uint64_t ms) {
            mClock->advance(ms);
            return true;
        };
    }
    std::vector<std::pair<uint64_t, std::string>> timed;
    for (const std::string& step : options.steps) {
        uint64_t ms = 0;
        const size_t blank = step.find(' ');
        if (step[0] != '@' || blank == std::string::npos || !parseNumber(step.substr(1, blank - 1), ms, 11)) {
            fprintf(stderr, "ccplay: \"%s\" has no time (@MS TEXT)\n", step.c_str());
            return false;
        }
        timed.emplace_back(ms, step.substr(blank + 1));
    }
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
    size_t next = 0;
    play.reached = [&](uint64_t streamMs) {
        bool done = true;
        for (; next < timed.size() && timed[next].first <= streamMs; ++next)
            done = runStep(timed[next].second) && done;
        return done;
    };
    bool ok = ccplay::playDvb(play, mRendering.get(), mWindow.get(), mRvu.get());
    for (; next < timed.size(); ++next)
        ok = runStep(timed[next].second) && ok;
    return ok;
}

void CCPlay::settleHandler()
{
    mCaptionHandler->waitIdle();
    onThread(mRvu.get(), [] {});
}

bool CCPlay::runSteps(const Options& options)
{
    setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
    for (const std::string& step : options.steps) {
        uint32_t width = 0, height = 0;
        if (step.rfind("output ", 0) == 0 && parseSize(step.substr(7), width, height)) {
            const struct {
                uint32_t width, height;
                VideoResolution mode;
            } modes[] = {{720, 480, kVideoResolution_480p}, {1280, 720, kVideoResolution_720p},
                         {1920, 1080, kVideoResolution_1080p}};
            IOutputService* output = mRendering->getOutputService();
            bool done = false;
            for (const auto& m : modes)
                if (output && m.width == width && m.height == height) {
                    output->setSupportedResolutions(kVideoResolution_ALL);
                    done = output->setResolution(m.mode, true);
                }
            if (!done) {
                fprintf(stderr, "ccplay: the box's output did not become %ux%u\n", width, height);
                return false;
            }
            settleHandler();
            continue;
        }
        if (step.rfind("png ", 0) == 0) {
            if (!writePicture(mWindow->getGraphicsBuffer(""), step.substr(4)))
                return false;
            continue;
        }
        const std::vector<std::string> before = cc_test::screenRows(*mRenderer);
        const int status = system(step.c_str());
        if (status != 0) {
            fprintf(stderr, "ccplay: \"%s\" failed (%d)\n", step.c_str(), status);
            return false;
        }
        if (step.find(" cc ") == std::string::npos)
            continue;
        // The record goes through the video decoder's thread and the
        // handler's before the decoder draws it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        settleHandler();
        while (cc_test::screenRows(*mRenderer) == before) {
            if (std::chrono::steady_clock::now() > end) {
                fprintf(stderr, "ccplay: the captions did not change after \"%s\"\n", step.c_str());
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            settleHandler();
        }
    }
    return true;
}

bool CCPlay::play(const Options& options)
{
    mEvents = options.events;
    mStartMs = Tolvane::Clock::nowMs();
    std::vector<ccplay::CaptionUnit> units;
    std::string why;
    if ((!options.scc.empty() && !ccplay::readScc(options.scc, units, why)) ||
        (!options.ccdata.empty() && !ccplay::readCCData(options.ccdata, units, why))) {
        fprintf(stderr, "ccplay: %s\n", why.c_str());
        return false;
    }
    uint64_t last = 0;
    if (!options.ts.empty()) {
        std::vector<ccplay::PesPacket> packets;
        if (!ccplay::readTsPes(options.ts, -1, packets, why)) {
            fprintf(stderr, "ccplay: %s\n", why.c_str());
            return false;
        }
        for (ccplay::PesPacket& packet : packets) {
            runClockTo(packet.timeMs);
            onThread(mHandler.get(), [&] { mSbtvd->handleData(packet.bytes.data(), int(packet.bytes.size())); });
            report(packet.timeMs);
            last = std::max(last, packet.timeMs);
        }
    }
    for (const ccplay::CaptionUnit& unit : units) {
        feed(unit);
        last = unit.frames.empty() ? std::max(last, unit.stampMs) : unit.frames.back().timeMs;
    }
    if (options.randomPairs) {
        ccplay::RandomPairs random(options.randomPairs, options.seed);
        ccplay::CaptionUnit unit;
        for (uint64_t units = 1; random.next(unit); ++units) {
            if (units % 256 == 0)
                handlerCall(random.below(5), random.below(10));
            feed(unit, false);
            last = unit.frames.back().timeMs;
        }
    }
    if (options.randomCCData) {
        ccplay::RandomCCData random(options.randomCCData, options.seed);
        ccplay::CaptionUnit unit;
        for (uint64_t units = 1; random.next(unit); ++units) {
            if (units % 256 == 0)
                handlerCall(random.below(5), random.below(10));
            feed(unit, false);
            last = unit.frames.back().timeMs;
        }
    }
    // A stream's pictures are taken as its last packet left them.
    runClockTo(last + (options.ts.empty() ? 6000 : 0));
    return true;
}

void CCPlay::feed(const ccplay::CaptionUnit& unit, bool pictureByPicture)
{
    StatusManager* status = StatusManager::getInstance(false);
    if (!pictureByPicture && !unit.frames.empty()) {
        // All at the unit's time, in one call: for the random runs, where
        // the number of pairs matters and not when each came.
        runClockTo(unit.frames.front().timeMs);
        onThread(mHandler.get(), [&] {
            for (const ccplay::CaptionFrame& frame : unit.frames)
                mDecoder->processCCData(frame.record);
        });
        status->sync(10000);
        report(unit.stampMs);
        return;
    }
    for (const ccplay::CaptionFrame& frame : unit.frames) {
        // Up to the unit's first picture the idle time-out may change what
        // shows; after it, what changes is the unit's doing.
        runClockTo(frame.timeMs, &frame == &unit.frames.front());
        onThread(mHandler.get(), [&] { mDecoder->processCCData(frame.record); });
        // What the record published reaches the decoder before the next one.
        status->sync(10000);
    }
    report(unit.stampMs);
}

void CCPlay::runClockTo(uint64_t ms, bool reporting)
{
    const uint64_t picture = ccplay::frameTimeMs(1);
    while (now() < ms) {
        const uint64_t step = mShown.empty() ? ms - now() : std::min<uint64_t>(ms - now(), picture);
        mClock->advance(step);
        // Twice: the first lets the thread take what fell due, the second
        // comes after it.
        onThread(mRvu.get(), [] {});
        onThread(mRvu.get(), [] {});
        if (reporting)
            report(now());
    }
}

void CCPlay::handlerCall(uint32_t choice, uint32_t service)
{
    onThread(mHandler.get(), [&] {
        switch (choice) {
        case 0:
            mDecoder->setService(pavo_cc::CCService(service));
            break;
        case 1:
            mDecoder->stop();
            break;
        case 2:
            mDecoder->start();
            break;
        case 3:
            mDecoder->reset();
            break;
        default:
            mDecoder->stop();
            mDecoder->start();
            break;
        }
    });
}

void CCPlay::report(uint64_t stampMs)
{
    std::vector<std::string> rows = cc_test::screenRows(*mRenderer);
    if (rows == mShown)
        return;
    mShown.swap(rows);
    if (!mEvents)
        return;
    std::string line = timeText(stampMs);
    for (const std::string& row : mShown)
        line += "\t" + row;
    printf("%s\n", line.c_str());
}

bool CCPlay::run(const Options& options)
{
    bool ok = true;
    if (options.printGeometry) {
        const Rect safe = mRenderer->getSafeCaptioningArea();
        printf("safe=%d,%d,%u,%u col=%u row=%u font24=%u\n", safe.x, safe.y, safe.width, safe.height,
               mRenderer->columnWidth(), mRenderer->rowHeight(), unsigned(mRenderer->getScaledFontSize()));
        const Rect bounds = mWindow->getBounds();
        printf("bounds=%d,%d,%u,%u\n", bounds.x, bounds.y, bounds.width, bounds.height);
    }
    if (options.say) {
        std::u32string text;
        try {
            utf8::utf8to32(options.text.begin(), options.text.end(), std::back_inserter(text));
        } catch (const utf8::exception&) {
            fprintf(stderr, "ccplay: --say takes UTF-8 text\n");
            return false;
        }
        pavo_cc::CCRenderer& r = *mRenderer;
        r.mFontColor = Color{255, 235, 235, 235};
        r.mPanelColor = Color{128, 0, 0, 0};
        r.mEdgeType = kEdgeTypeUniform;
        r.mEdgeColor = Color{255, 0, 0, 0};
        try {
            r.reset();
            r.defineBuffer(0, pavo_cc::GridPoint{5, 12}, 32, 3, 0, 0);
            r.setCurrentBuffer(0);
            r.setCursorPosition(pavo_cc::GridPoint{0, 2}, 0, 0);
            r.showBuffers(1);
            r.show();
            for (char32_t c : text) {
                if (c == U'\n')
                    r.newline(0, 0);
                else
                    r.addCharacter(wchar_t(c), 0, 0);
            }
            r.flush(0, 0, pavo_cc::CCRenderer::kCurrentBuffer);
        } catch (const std::string& failure) {
            fprintf(stderr, "ccplay: %s\n", failure.c_str());
            ok = false;
        }
    }
    if (options.type == "dvb")
        ok = playDvb(options) && ok;
    else if (mManager)
        ok = ok && playStream(options);
    else if (mCaptionHandler)
        ok = ok && runSteps(options);
    else if (mDecoder || mSbtvd)
        ok = play(options) && ok;
    if (!options.printStatus.empty()) {
        StatusManager* status = StatusManager::getInstance(false);
        status->sync(10000);
        for (const std::string& key : options.printStatus)
            printf("%s\n", status->getClientInfoValue(key).c_str());
    }
    if (!options.png.empty())
        ok = writePicture(mWindow->getGraphicsBuffer(""), options.png) && ok;
    if (!options.blenderPng.empty()) {
        std::string out;
        if (!cdisim::Simulator::instance().runCommand("blenderdump 1 " + options.blenderPng, out)) {
            fprintf(stderr, "ccplay: blenderdump: %s\n", out.c_str());
            ok = false;
        }
    }
    return ok;
}

void CCPlay::stop()
{
    if (mManager) {
        if (IStreamingService* streaming = mRendering->getStreamingService()) {
            streaming->stop();
            streaming->setStreamListener(nullptr);
        }
        if (mFeeder)
            mFeeder->finish();
        mFeeder.reset();
        mManager->shutdown();
        mManager = nullptr;
        mCaptionHandler = nullptr;
        mRenderer = nullptr;
        if (mSettings)
            mSettings->shutdown();
        mSettings = nullptr;
    }
    if (mCaptionHandler) {
        if (IStreamingService* streaming = mRendering->getStreamingService()) {
            streaming->stop();
            streaming->setCCDataHandler(nullptr);
        }
        mCaptionHandler->shutdown();   // shuts the decoder down too
        mHandlerDecoder = nullptr;
    }
    mCaptionHandler = nullptr;
    mGraphics = nullptr;
    if (mRelay)
        StatusManager::getInstance(false)->unregisterListener(mRelay.get());
    mRelay.reset();
    if (mDecoder)
        onThread(mHandler.get(), [&] { mDecoder->shutdown(); });
    mDecoder = nullptr;
    if (mSbtvd)
        onThread(mHandler.get(), [&] { mSbtvd->shutdown(); });
    mSbtvd = nullptr;
    mHandler.reset();
    mRenderer = nullptr;   // takes its time-out off the thread
    mRvu.reset();
    mWindow = nullptr;
    if (mWindows)
        mWindows->shutdown();
    mWindows = nullptr;
    if (mRendering)
        mRendering->shutdown();
    mRendering = nullptr;
    KZCOM::getComponentManager()->unregisterService("WindowManager");
    KZCOM::getComponentManager()->unregisterService("RenderingService");
    KZCOM::getComponentManager()->unregisterService("KZFontManager");
    KZCOM::getComponentManager()->unregisterClass("KZFontManager");
    mClock.reset();
    cdisim::Simulator::instance().useStepClock(false);
    if (!mRoot.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(mRoot, ignored);
        Tolvane::setBoxRoot("");
        mRoot.clear();
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool verbose = false;
    uint64_t number = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "-v") {
            verbose = true;
        } else if (arg == "--print-geometry") {
            options.printGeometry = true;
        } else if (arg == "--res" && hasValue && parseSize(argv[i + 1], options.width, options.height)) {
            ++i;
        } else if (arg == "--platform" && hasValue && parsePlatform(argv[i + 1], options.platform)) {
            ++i;
        } else if (arg == "--say" && hasValue) {
            options.say = true;
            options.text = argv[++i];
        } else if (arg == "--png" && hasValue) {
            options.png = argv[++i];
        } else if (arg == "--png-dir" && hasValue) {
            options.pngDir = argv[++i];
        } else if (arg == "--blender-png" && hasValue) {
            options.blenderPng = argv[++i];
        } else if (arg == "--type" && hasValue &&
                   (std::string(argv[i + 1]) == "608" || std::string(argv[i + 1]) == "708" ||
                    std::string(argv[i + 1]) == "sub608" || std::string(argv[i + 1]) == "sub708" ||
                    std::string(argv[i + 1]) == "dvb" || std::string(argv[i + 1]) == "isdb")) {
            options.type = argv[++i];
        } else if (arg == "--service" && hasValue && parseNumber(argv[i + 1], number, 2)) {
            options.service = int(number);
            ++i;
        } else if (arg == "--scc" && hasValue) {
            options.scc = argv[++i];
        } else if (arg == "--ccdata" && hasValue) {
            options.ccdata = argv[++i];
        } else if (arg == "--random-pairs" && hasValue && parseNumber(argv[i + 1], number, 10)) {
            options.randomPairs = number;
            ++i;
        } else if (arg == "--random-ccdata" && hasValue && parseNumber(argv[i + 1], number, 10)) {
            options.randomCCData = number;
            ++i;
        } else if (arg == "--seed" && hasValue && parseNumber(argv[i + 1], number, 9)) {
            options.seed = uint32_t(number);
            ++i;
        } else if (arg == "--events") {
            options.events = true;
        } else if (arg == "--handler") {
            options.handler = true;
        } else if (arg == "--step" && hasValue) {
            options.steps.push_back(argv[++i]);
        } else if (arg == "--ts" && hasValue) {
            options.ts = argv[++i];
        } else if (arg == "--via-manager") {
            options.viaManager = true;
        } else if (arg == "--print-ccdata" && hasValue) {
            options.printCCData = argv[++i];
        } else if (arg == "--video-pid" && hasValue && parseNumber(argv[i + 1], number, 4) && number > 0 &&
                   number < 0x1FFF) {
            options.videoPid = uint32_t(number);
            ++i;
        } else if (arg == "--clock" && hasValue && std::string(argv[i + 1]) == "stepped") {
            options.steppedClock = true;
            ++i;
        } else if (arg == "--print-status" && hasValue) {
            options.printStatus.push_back(argv[++i]);
        } else {
            usage();
            return 2;
        }
    }
    // Caption input needs a decoder to go to, and a decoder something to do.
    // A stream goes to the manager, or to the DVB or ISDB-Tb decoder directly.
    const bool input = !options.scc.empty() || !options.ccdata.empty() || options.randomPairs || options.randomCCData;
    const bool stream = options.viaManager;
    const bool pes = options.type == "dvb" || options.type == "isdb";
    const bool decoder = !options.type.empty() && !pes;
    const bool steppedDvb = options.type == "dvb" && options.steppedClock;
    if (input != decoder || (options.events && !input && !stream && !pes) || (options.handler && !options.type.empty()) ||
        (!options.steps.empty() && !options.handler && !stream && !steppedDvb) ||
        (options.steppedClock && options.type != "dvb") || ((stream || pes) != !options.ts.empty()) ||
        (stream && (options.handler || !options.type.empty())) || (!options.printCCData.empty() && !stream)) {
        usage();
        return 2;
    }
    if (stream)
        ccplay::useBrokerStatus();
    // The box's log is for the one who asked; what ccplay prints is the answer.
    logging_set_file(verbose ? stderr : nullptr);
    int status = 0;
    {
        CCPlay play;
        if (!play.start(options) || !play.run(options))
            status = 1;
    }
    fflush(stdout);
    return status;
}
