// The CEA-608 decoder on captions as a broadcast carries them: each
// picture's A/53 user data ("GA94" cc_data with 20 triplets: one pair of
// field 1, a null pair of field 2 and DTVCC padding), its triplets taken out
// into the caption record the video decoder hands on, and decoded on CC1 into
// the caption memories of the renderer (a window without pixels: the drawing
// has its own benchmark, caption_render_bench), the channels it finds
// published to the process's own status store. The captions alternate
// two-row pop-on captions and roll-up lines, every control code sent twice,
// with music notes and accented letters as encoders send them. Beside it, in
// the same run, libavcodec's CEA-608 decoder ("cc_dec") decoding the same
// user data's triplets into its subtitles. Prints both per pass and the
// ratio:
//   cmake --build build/bench --target cc608_bench && build/bench/bin/cc608_bench [passes]

#include "MemoryWindow.h"

#include "CC608.h"
#include "CCRenderer.h"

#include "IWindow.h"
#include "StatusManager.h"
#include "directcdi/CCData.h"
#include "kz/BoxPath.h"
#include "kz/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace pavo_rendering;

namespace {

// Expected: the decoder within libavcodec's time.
constexpr double kGoal = 1.0;

constexpr size_t kTriplets = 20;   // cc_count of a 29.97 Hz picture

uint8_t odd(uint8_t byte)
{
    return __builtin_parity(byte & 0x7F) ? byte & 0x7F : uint8_t(byte | 0x80);
}

// Field-1 pairs of CC1, parity added.
class Pairs
{
public:
    void code(uint8_t b1, uint8_t b2, int copies = 2)
    {
        for (int i = 0; i < copies; ++i)
            mPairs.push_back({odd(b1), odd(b2)});
    }
    void text(const std::string& text)
    {
        for (size_t i = 0; i < text.size(); i += 2)
            mPairs.push_back({odd(uint8_t(text[i])), odd(i + 1 < text.size() ? uint8_t(text[i + 1]) : 0)});
    }
    void pause(int pictures)
    {
        for (int i = 0; i < pictures; ++i)
            mPairs.push_back({0x80, 0x80});
    }
    const std::vector<std::array<uint8_t, 2>>& all() const { return mPairs; }

private:
    std::vector<std::array<uint8_t, 2>> mPairs;
};

constexpr uint8_t kMisc = 0x14;
constexpr uint8_t kRcl = 0x20, kEnm = 0x2E, kEoc = 0x2F, kCr = 0x2D, kRu3 = 0x26, kEdm = 0x2C;

Pairs captions()
{
    static const char* const kLines[] = {
        "THE TIDE COMES IN TWICE A DAY", "AND THE HARBOUR FILLS AGAIN", "NOBODY KNOWS WHERE HE WENT",
        "BUT THE BOAT WAS STILL THERE",  "WE SHOULD HAVE ASKED SOONER", "(DOOR CLOSES)",
        "IT'S TOO LATE FOR THAT NOW.",   "WHERE IS THE OLD CAFE?",      "DOWN BY THE PIER, PAST THE",
        "LIGHTHOUSE AND THE NET SHEDS",
    };
    Pairs pairs;
    for (int caption = 0; caption < 40; ++caption) {
        const char* first = kLines[caption % 10];
        const char* second = kLines[(caption + 3) % 10];
        if (caption % 2 == 0) {
            // Pop-on, two rows (rows 14 and 15), a note around the second.
            pairs.code(kMisc, kRcl);
            pairs.code(kMisc, kEnm);
            pairs.code(kMisc, 0x50);
            pairs.text(first);
            pairs.code(kMisc, 0x70);
            pairs.code(0x11, 0x37);
            pairs.text(std::string(" ") + second + " ");
            pairs.code(0x11, 0x37);
            pairs.code(kMisc, kEoc);
        } else {
            // Roll-up, three rows at the bottom; an E made an E acute.
            pairs.code(kMisc, kRu3);
            pairs.code(kMisc, kCr);
            pairs.code(kMisc, 0x70);
            pairs.text(first);
            pairs.text("E");
            pairs.code(0x12, 0x21);
            pairs.code(kMisc, kCr);
            pairs.code(kMisc, 0x70);
            pairs.text(second);
        }
        pairs.pause(30);
    }
    pairs.code(kMisc, kEdm);
    return pairs;
}

// Each picture's user data: "GA94", cc_data with its triplets, the marker.
std::vector<std::vector<uint8_t>> userData(const Pairs& pairs)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (const auto& pair : pairs.all()) {
        std::vector<uint8_t> data{'G', 'A', '9', '4', 0x03, uint8_t(0xC0 | kTriplets), 0xFF};
        const uint8_t field1[3] = {0xFC, pair[0], pair[1]};
        const uint8_t field2[3] = {0xFD, 0x80, 0x80};
        data.insert(data.end(), field1, field1 + 3);
        data.insert(data.end(), field2, field2 + 3);
        for (size_t i = 2; i < kTriplets; ++i) {
            const uint8_t padding[3] = {0xFA, 0x00, 0x00};
            data.insert(data.end(), padding, padding + 3);
        }
        data.push_back(0xFF);
        pictures.push_back(std::move(data));
    }
    return pictures;
}

// The cc_data triplets of one picture's user data; false when it has none.
bool triplets(const std::vector<uint8_t>& data, const uint8_t*& first, size_t& count)
{
    if (data.size() < 7 || memcmp(data.data(), "GA94", 4) != 0 || data[4] != 0x03 || !(data[5] & 0x40))
        return false;
    count = data[5] & 0x1F;
    first = data.data() + 7;
    return data.size() >= 7 + 3 * count;
}

// f(first, count) on the cc_data triplets of each picture that has them.
template <class F>
void forEachPicture(const std::vector<std::vector<uint8_t>>& pictures, F&& f)
{
    for (const std::vector<uint8_t>& data : pictures) {
        const uint8_t* first = nullptr;
        size_t count = 0;
        if (triplets(data, first, count))
            f(first, count);
    }
}

// The record the video decoder hands the caption handler: the valid
// triplets, CEA-608 pairs and DTVCC data each in their group.
void record(const uint8_t* t, size_t count, CCData& out)
{
    memset(&out, 0, sizeof out);
    for (size_t i = 0; i < count; ++i, t += 3) {
        if (!(t[0] & 0x04))
            continue;
        if ((t[0] & 0x03) < 2 && out.Cc608Count < CCData::kMax608) {
            out.Cc608Type[out.Cc608Count] = t[0];
            out.Cc608Data1[out.Cc608Count] = t[1];
            out.Cc608Data2[out.Cc608Count++] = t[2];
        } else if ((t[0] & 0x03) >= 2 && out.Cc708Count < CCData::kMax708) {
            out.Cc708Type[out.Cc708Count] = t[0];
            out.Cc708Data1[out.Cc708Count] = t[1];
            out.Cc708Data2[out.Cc708Count++] = t[2];
        }
    }
}

// The caption window without pixels: the renderer keeps its memories and
// cursor, and counts as shown what it updates.
class MemoriesWindow final : public pavo_windowmanager::IWindow
{
public:
    bool show(const std::string&) override { return true; }
    bool hide(const std::string&) override { return true; }
    bool clear(const std::string&) override { return true; }
    IGraphicsBuffer* getGraphicsBuffer(const std::string&) override { return nullptr; }
    bool update(const std::string&, const Rect*) override
    {
        ++mUpdates;
        return true;
    }
    bool setPosition(int32_t, int32_t, const std::string&) override { return true; }
    bool setSize(uint32_t width, uint32_t height, const std::string&) override
    {
        mSize = RectSize{width, height};
        return true;
    }
    RectSize getSize() override { return mSize; }
    Rect getBounds() override { return Rect{0, 0, mSize.width, mSize.height}; }
    bool setBounds(const Rect& bounds, const std::string& layer) override
    {
        return setSize(bounds.width, bounds.height, layer);
    }
    bool setResolution(uint32_t, uint32_t, const std::string&) override { return true; }
    bool setZOrder(int32_t, const std::string&) override { return true; }
    bool prepareLayer(const std::string&) override { return true; }
    bool lockLayer(const std::string&) override { return true; }
    bool unlockLayer(const std::string&) override { return true; }
    bool showAsScreen() override { return true; }
    bool showAsOverlay() override { return true; }
    const std::string& getName() const override { return mName; }
    uint32_t getUpdateCount() const override { return mUpdates; }

private:
    ~MemoriesWindow() override {}
    RectSize mSize{1280, 720};
    uint32_t mUpdates = 0;
    const std::string mName = "CCWindow";
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    logging_set_file(nullptr);
    av_log_set_level(AV_LOG_QUIET);
    // An empty box of its own: the platform's defaults, no settings.
    std::string root = (std::filesystem::temp_directory_path() / "cc608bench.XXXXXX").string();
    if (!mkdtemp(root.data())) {
        fprintf(stderr, "cc608_bench: no box root\n");
        return 1;
    }
    Tolvane::setBoxRoot(root);
    StatusManager::getInstance(true);

    const std::vector<std::vector<uint8_t>> pictures = userData(captions());

    // Only the blitter, which a window without pixels never asks to draw.
    Tolvane::SmartPtr<cc_test::MemoryRendering> rendering(new cc_test::MemoryRendering());
    Tolvane::SmartPtr<MemoriesWindow> window(new MemoriesWindow());
    Tolvane::SmartPtr<pavo_cc::CCRenderer> renderer(new pavo_cc::CCRenderer(rendering.get(), nullptr));
    Tolvane::SmartPtr<pavo_cc::CC608> decoder(new pavo_cc::CC608());
    if (!decoder->init(renderer.get()))
        return 1;
    decoder->setWindow(window.get());
    renderer->setResolution(1280, 720);
    decoder->start();

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EIA_608);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context) {
        fprintf(stderr, "cc608_bench: no CEA-608 decoder in libavcodec\n");
        return 1;
    }
    context->pkt_timebase = AVRational{1, 90000};
    if (avcodec_open2(context, codec, nullptr) < 0) {
        fprintf(stderr, "cc608_bench: libavcodec's CEA-608 decoder does not open\n");
        return 1;
    }
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> packetData(3 * 31 + AV_INPUT_BUFFER_PADDING_SIZE);

    double ours = 1e9, theirs = 1e9;
    size_t theirSubtitles = 0;
    int64_t pts = 0;
    const uint32_t updatesBefore = window->getUpdateCount();
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            forEachPicture(pictures, [&](const uint8_t* first, size_t count) {
                CCData caption;
                record(first, count, caption);
                decoder->processCCData(caption);
            });
        }
        ours = std::min(ours, seconds(start) / passes);

        start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passes; ++pass) {
            forEachPicture(pictures, [&](const uint8_t* first, size_t count) {
                memcpy(packetData.data(), first, 3 * count);
                packet->data = packetData.data();
                packet->size = int(3 * count);
                packet->pts = pts;
                pts += 3003;
                AVSubtitle subtitle;
                int got = 0;
                if (avcodec_decode_subtitle2(context, &subtitle, &got, packet) >= 0 && got) {
                    ++theirSubtitles;
                    avsubtitle_free(&subtitle);
                }
            });
        }
        theirs = std::min(theirs, seconds(start) / passes);
    }
    decoder->shutdown();
    const double ratio = ours / theirs;
    printf("pictures per pass: %zu (%zu triplets each); caption window updates: %u; libavcodec subtitles: %zu\n",
           pictures.size(), kTriplets, window->getUpdateCount() - updatesBefore, theirSubtitles);
    printf("pavo CEA-608 decoder: %.1f us per pass; libavcodec cc_dec: %.1f us per pass; ratio %.2f (goal <= %.1f)\n",
           ours * 1e6, theirs * 1e6, ratio, kGoal);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    std::filesystem::remove_all(root);
    return 0;
}
