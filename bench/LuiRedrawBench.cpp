// A full redraw of a local-UI settings screen built from its provider
// description (background image, left bar, a seven-row drop-down menu, a
// clock) at 1920x1080 and 1280x720: the background tree into its window and
// the foreground tree into the other, cleared first, as the screen manager
// and the screen's background pre-render draw them, through the software
// blitter on buffers in plain memory. The blits of one redraw are recorded
// and replayed in the same run through the raw software blitter and
// through pixman (nearest-neighbour where they scale, as the blitter does),
// so the ratios say what the widget tree costs over its blits and what the
// blitter costs over pixman, in the box's layout and in pixman's own
// a8r8g8b8, where pixman has its fast paths; the pixman replay's picture is compared
// with the blitter's. Then frames per second of a 1920x1080 slide-in of the
// menu, stepped with explicit times, each step a foreground redraw. Run from
// an optimised build:
//   cmake --build build/bench --target lui_redraw_bench && build/bench/bin/lui_redraw_bench [samples]

#include "BlitterBase.h"
#include "OffscreenWidgets.h"
#include "MemoryBuffer.h"

#include "Container.h"
#include "Drawable.h"
#include "IDisplayService.h"
#include "KZWidgetBuilder.h"
#include "SlideInAnimation.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"
#include "Widget.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include "kz/KZCOM.h"
#include "kz/Log.h"

#include <json/json.h>
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace pavo_rendering;
using pavo_rendering::testing::MemoryBuffer;

namespace {

// One blit as the widgets asked for it, with what it needs to be made again.
struct Blit {
    BlitType type;
    Tolvane::SmartPtr<IGraphicsBuffer> dst;
    Tolvane::SmartPtr<IGraphicsBuffer> src;
    Rect dstRect{};   // a point's blits keep the source's size
    Rect srcRect{};
    Color color{};
    BlitFlags flags = kBlitSourceOver;
    uint8_t globalAlpha = 255;
    std::vector<uint8_t> alpha;   // shadeAlpha's coverage, row after row
    RectSize alphaSize{};
};

// The software blitter, noting each operation while recording. Operations
// the replays do not know are counted, so a figure never hides them.
class RecordingBlitter final : public BlitterBase
{
public:
    bool recording = false;
    std::vector<Blit> blits;
    unsigned unknown = 0;
    unsigned refused = 0;   // operations the blitter turned down (logged by it)

    bool copyBlit(IGraphicsBuffer* dst, const Point& p, IGraphicsBuffer* src, const Rect& r, bool a,
                  bool b) override
    {
        note(kBlitTypeCopy, dst, src, Rect{p.x, p.y, r.width, r.height}, r);
        return counted(BlitterBase::copyBlit(dst, p, src, r, a, b));
    }
    bool fillBlit(IGraphicsBuffer* dst, const Rect& r, const Color& c, bool a, bool b) override
    {
        if (Blit* blit = note(kBlitTypeFill, dst, nullptr, r, Rect{}))
            blit->color = c;
        return counted(BlitterBase::fillBlit(dst, r, c, a, b));
    }
    bool resizeBlit(IGraphicsBuffer* dst, const Rect& d, IGraphicsBuffer* src, const Rect& s, bool a,
                    bool b) override
    {
        // A resize of equal sizes is the blitter's copy, which notes itself.
        if (d.width == s.width && d.height == s.height)
            return counted(BlitterBase::resizeBlit(dst, d, src, s, a, b));
        note(kBlitTypeResize, dst, src, d, s);
        const Pause pause(recording);
        return counted(BlitterBase::resizeBlit(dst, d, src, s, a, b));
    }
    bool shadeBlit(IGraphicsBuffer* dst, const Rect& r, const Color& c, BlitFlags f, bool a, bool b) override
    {
        if (Blit* blit = note(kBlitTypeShade, dst, nullptr, r, Rect{})) {
            blit->color = c;
            blit->flags = f;
        }
        return counted(BlitterBase::shadeBlit(dst, r, c, f, a, b));
    }
    bool blendBlit(IGraphicsBuffer* dst, const Point& p, IGraphicsBuffer* src, const Rect& r, BlitFlags f, bool a,
                   bool b) override
    {
        if (Blit* blit = note(kBlitTypeBlend, dst, src, Rect{p.x, p.y, r.width, r.height}, r))
            blit->flags = f;
        return counted(BlitterBase::blendBlit(dst, p, src, r, f, a, b));
    }
    bool resizeAndBlendBlit(IGraphicsBuffer* dst, const Rect& d, IGraphicsBuffer* src, const Rect& s, BlitFlags f,
                            uint8_t g, bool a, bool b) override
    {
        if (Blit* blit = note(kBlitTypeResizeAndBlend, dst, src, d, s)) {
            blit->flags = f;
            blit->globalAlpha = g;
        }
        const Pause pause(recording);
        return counted(BlitterBase::resizeAndBlendBlit(dst, d, src, s, f, g, a, b));
    }
    bool shadeAlphaBlit(IGraphicsBuffer* dst, const Point& p, const Color& c, const uint8_t* alpha,
                        const RectSize& size, BlitFlags f, bool a, bool b) override
    {
        if (Blit* blit = note(kBlitTypeShade, dst, nullptr, Rect{p.x, p.y, size.width, size.height}, Rect{})) {
            blit->color = c;
            blit->flags = f;
            blit->alpha.assign(alpha, alpha + size_t(size.width) * size.height);
            blit->alphaSize = size;
        }
        return counted(BlitterBase::shadeAlphaBlit(dst, p, c, alpha, size, f, a, b));
    }
    bool multiSourceBlendBlit(IGraphicsBuffer* dst, const Point& p, IGraphicsBuffer* s1, const Rect& r1,
                              IGraphicsBuffer* s2, const Rect& r2, const Color& c, BlitFlags f, bool rgb, bool alpha,
                              bool pre, bool a, bool b) override
    {
        unknown += recording;
        return counted(BlitterBase::multiSourceBlendBlit(dst, p, s1, r1, s2, r2, c, f, rgb, alpha, pre, a, b));
    }
    bool colorKeyResizeBlit(IGraphicsBuffer* dst, const Rect& d, IGraphicsBuffer* src, const Rect& s,
                            const Color& k, const Color& c2, ColorKeyActions action, bool a, bool b) override
    {
        unknown += recording;
        return counted(BlitterBase::colorKeyResizeBlit(dst, d, src, s, k, c2, action, a, b));
    }

private:
    bool counted(bool done)
    {
        refused += !done;
        return done;
    }

    // The inner calls an operation makes of the others are part of it.
    class Pause
    {
    public:
        explicit Pause(bool& recording) : mRecording(recording), mWas(recording) { recording = false; }
        ~Pause() { mRecording = mWas; }

    private:
        bool& mRecording;
        const bool mWas;
    };

    Blit* note(BlitType type, IGraphicsBuffer* dst, IGraphicsBuffer* src, const Rect& d, const Rect& s)
    {
        if (!recording)
            return nullptr;
        Blit blit;
        blit.type = type;
        blit.dst = dst;
        blit.src = src;
        blit.dstRect = d;
        blit.srcRect = s;
        blits.push_back(std::move(blit));
        return &blits.back();
    }
};

// The recorded blits made again through the raw software blitter.
void replayBlitter(BlitterBase& blitter, const std::vector<Blit>& blits)
{
    for (const Blit& b : blits) {
        switch (b.type) {
        case kBlitTypeCopy:
            blitter.BlitterBase::copyBlit(b.dst, Point{b.dstRect.x, b.dstRect.y}, b.src, b.srcRect);
            break;
        case kBlitTypeFill:
            blitter.BlitterBase::fillBlit(b.dst, b.dstRect, b.color);
            break;
        case kBlitTypeResize:
            blitter.BlitterBase::resizeBlit(b.dst, b.dstRect, b.src, b.srcRect);
            break;
        case kBlitTypeShade:
            if (b.alpha.empty())
                blitter.BlitterBase::shadeBlit(b.dst, b.dstRect, b.color, b.flags);
            else
                blitter.BlitterBase::shadeAlphaBlit(b.dst, Point{b.dstRect.x, b.dstRect.y}, b.color, b.alpha.data(),
                                                    b.alphaSize, b.flags);
            break;
        case kBlitTypeBlend:
            blitter.BlitterBase::blendBlit(b.dst, Point{b.dstRect.x, b.dstRect.y}, b.src, b.srcRect, b.flags);
            break;
        case kBlitTypeResizeAndBlend:
            blitter.BlitterBase::resizeAndBlendBlit(b.dst, b.dstRect, b.src, b.srcRect, b.flags, b.globalAlpha);
            break;
        default:
            break;
        }
    }
}

const char* kindName(int type)
{
    switch (type) {
    case kBlitTypeCopy: return "copy";
    case kBlitTypeFill: return "fill";
    case kBlitTypeResize: return "resize";
    case kBlitTypeShade: return "shade";
    case kBlitTypeBlend: return "blend";
    case kBlitTypeResizeAndBlend: return "resize+blend";
    default: return "other";
    }
}

pixman_op_t pixmanOp(BlitFlags flags)
{
    switch (flags) {
    case kBlitSourceIn: return PIXMAN_OP_IN;
    case kBlitSourceOut: return PIXMAN_OP_OUT;
    case kBlitDestinationOver: return PIXMAN_OP_OVER_REVERSE;
    case kBlitDestinationIn: return PIXMAN_OP_IN_REVERSE;
    case kBlitDestinationOut: return PIXMAN_OP_OUT_REVERSE;
    default: return PIXMAN_OP_OVER;
    }
}

pixman_color_t pixmanColor(const Color& c)
{
    // Premultiplied, 16 bits a channel.
    const auto channel = [&c](uint8_t v) { return uint16_t((v * c.alpha + 127) / 255 * 257); };
    return pixman_color_t{channel(c.red), channel(c.green), channel(c.blue), uint16_t(c.alpha * 257)};
}

// pixman images made once per buffer: over the same pixel memory, whose
// premultiplied bytes a r g b are pixman's b8g8r8a8, a layout pixman has
// few fast paths for; or, in pixman's own a8r8g8b8 (native words), over
// copies of the buffers' pixels, so that pixman is measured at its best.
class PixmanReplay
{
public:
    explicit PixmanReplay(pixman_format_code_t format = PIXMAN_b8g8r8a8) : mFormat(format) {}
    ~PixmanReplay()
    {
        for (auto& image : mImages)
            pixman_image_unref(image.second);
    }

    // False when a blit's buffer is of a layout pixman is not given here.
    bool prepare(const std::vector<Blit>& blits)
    {
        for (const Blit& b : blits)
            for (IGraphicsBuffer* buffer : {b.dst.get(), b.src.get()})
                if (buffer && !image(buffer))
                    return false;
        return true;
    }

    void replay(const std::vector<Blit>& blits)
    {
        for (const Blit& b : blits) {
            pixman_image_t* dst = mImages[b.dst.get()];
            const Rect& d = b.dstRect;
            switch (b.type) {
            case kBlitTypeFill: {
                const pixman_color_t color = pixmanColor(b.color);
                const pixman_box32_t box{d.x, d.y, d.x + int32_t(d.width), d.y + int32_t(d.height)};
                pixman_image_fill_boxes(PIXMAN_OP_SRC, dst, &color, 1, &box);
                break;
            }
            case kBlitTypeShade: {
                const pixman_color_t color = pixmanColor(b.color);
                pixman_image_t* solid = pixman_image_create_solid_fill(&color);
                pixman_image_t* mask = nullptr;
                if (!b.alpha.empty())
                    mask = pixman_image_create_bits(PIXMAN_a8, int(b.alphaSize.width), int(b.alphaSize.height),
                                                    nullptr, 0);
                if (mask) {
                    uint8_t* bits = reinterpret_cast<uint8_t*>(pixman_image_get_data(mask));
                    const int stride = pixman_image_get_stride(mask);
                    for (uint32_t y = 0; y < b.alphaSize.height; ++y)
                        std::copy_n(&b.alpha[size_t(y) * b.alphaSize.width], b.alphaSize.width, bits + y * stride);
                }
                pixman_image_composite32(pixmanOp(b.flags), solid, mask, dst, 0, 0, 0, 0, d.x, d.y, int(d.width),
                                         int(d.height));
                if (mask)
                    pixman_image_unref(mask);
                pixman_image_unref(solid);
                break;
            }
            case kBlitTypeCopy:
            case kBlitTypeBlend:
                pixman_image_composite32(b.type == kBlitTypeCopy ? PIXMAN_OP_SRC : pixmanOp(b.flags),
                                         mImages[b.src.get()], nullptr, dst, b.srcRect.x, b.srcRect.y, 0, 0, d.x,
                                         d.y, int(d.width), int(d.height));
                break;
            case kBlitTypeResize:
            case kBlitTypeResizeAndBlend: {
                pixman_image_t* src = mImages[b.src.get()];
                const Rect& s = b.srcRect;
                // The blitter's destination pixel (i, j) takes the source
                // pixel (s.x + i * sw / dw, s.y + j * sh / dh); pixman's
                // nearest filter samples at the pixel's centre, so the
                // transform is moved back by half a step to pick the same.
                const pixman_fixed_t sx = pixman_fixed_t((int64_t(s.width) << 16) / d.width);
                const pixman_fixed_t sy = pixman_fixed_t((int64_t(s.height) << 16) / d.height);
                pixman_transform_t t;
                pixman_transform_init_identity(&t);
                t.matrix[0][0] = sx;
                t.matrix[1][1] = sy;
                t.matrix[0][2] = pixman_int_to_fixed(s.x) - sx / 2 + 2 * pixman_fixed_e;
                t.matrix[1][2] = pixman_int_to_fixed(s.y) - sy / 2 + 2 * pixman_fixed_e;
                pixman_image_set_transform(src, &t);
                pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
                pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
                pixman_image_t* mask = nullptr;
                if (b.type == kBlitTypeResizeAndBlend && b.globalAlpha != 255) {
                    const pixman_color_t alpha{0, 0, 0, uint16_t(b.globalAlpha * 257)};
                    mask = pixman_image_create_solid_fill(&alpha);
                }
                pixman_image_composite32(b.type == kBlitTypeResize ? PIXMAN_OP_SRC : pixmanOp(b.flags), src, mask,
                                         dst, 0, 0, 0, 0, d.x, d.y, int(d.width), int(d.height));
                if (mask)
                    pixman_image_unref(mask);
                pixman_image_set_transform(src, nullptr);
                pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
                break;
            }
            default:
                break;
            }
        }
    }

private:
    pixman_image_t* image(IGraphicsBuffer* buffer)
    {
        auto found = mImages.find(buffer);
        if (found != mImages.end())
            return found->second;
        uint8_t* memory = nullptr;
        uint32_t pitch = 0;
        if (buffer->getPixelFormat() != PixelFormatEnum::kPixelFormatARGB32 || !buffer->lockBuffer(memory, pitch))
            return nullptr;
        buffer->unlockBuffer();   // plain memory: the pointer stays good
        const RectSize size = buffer->getSize();
        pixman_image_t* image = nullptr;
        if (mFormat == PIXMAN_b8g8r8a8) {
            image = pixman_image_create_bits(PIXMAN_b8g8r8a8, int(size.width), int(size.height),
                                             reinterpret_cast<uint32_t*>(memory), int(pitch));
        } else {
            image = pixman_image_create_bits(mFormat, int(size.width), int(size.height), nullptr, 0);
            uint32_t* words = pixman_image_get_data(image);
            const int stride = pixman_image_get_stride(image) / 4;
            for (uint32_t y = 0; y < size.height; ++y)
                for (uint32_t x = 0; x < size.width; ++x) {
                    const uint8_t* p = memory + size_t(y) * pitch + size_t(x) * 4;
                    words[size_t(y) * stride + x] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 |
                                                    uint32_t(p[2]) << 8 | p[3];
                }
        }
        mImages[buffer] = image;
        return image;
    }

    const pixman_format_code_t mFormat;
    std::map<IGraphicsBuffer*, pixman_image_t*> mImages;
};

std::vector<uint8_t> pixelsOf(MemoryBuffer& b)
{
    return std::vector<uint8_t>(b.data(), b.data() + size_t(b.pitch()) * b.height());
}

unsigned largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t& differing)
{
    unsigned worst = 0;
    differing = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const unsigned d = unsigned(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
        worst = std::max(worst, d);
        differing += d != 0;
    }
    return worst;
}

struct Figures {
    double median;
    double p90;
};

// Milliseconds of each of `samples` runs of work, after a few unmeasured.
template <typename Work>
Figures measure(unsigned samples, Work work)
{
    for (int i = 0; i < 3; ++i)
        work();
    std::vector<double> ms;
    ms.reserve(samples);
    for (unsigned i = 0; i < samples; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return Figures{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]};
}

// The screen's two trees on two windows of one size.
struct Screen {
    Tolvane::SmartPtr<kz_widgets::Widget> background;
    Tolvane::SmartPtr<kz_widgets::Widget> foreground;
    Tolvane::SmartPtr<MemoryBuffer> backgroundWindow;
    Tolvane::SmartPtr<MemoryBuffer> foregroundWindow;
    kz_widgets::Widget* menu = nullptr;

    void drawForeground(IBlitter& blitter)
    {
        const RectSize size = foregroundWindow->getSize();
        blitter.fillBlit(foregroundWindow.get(), Rect{0, 0, size.width, size.height}, Color{0, 0, 0, 0});
        foreground->draw();
    }
    void redraw(IBlitter& blitter)
    {
        background->draw();
        drawForeground(blitter);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const unsigned samples = argc > 1 ? unsigned(std::max(5, atoi(argv[1]))) : 41;
    Tolvane::SmartPtr<RecordingBlitter> blitter(new RecordingBlitter());
    pavo_bench::OffscreenWidgets widgets;
    if (!widgets.start("lui_redraw_bench", {PAVO_ASSETS_SOURCE, SAMPLE_ASSETS}, KZFONT_MODULE, KZIMAGE_MODULE, blitter))
        return 1;

    pavo_localui::KZWidgetBuilder* builder = pavo_localui::KZWidgetBuilder::getInstance();
    Json::Value document;
    if (!pavo_bench::readJson(std::string(SAMPLE_ASSETS) + "/json/SampleSettings.json", document) ||
        !builder->registerProvider("SampleSettings", document)) {
        fprintf(stderr, "lui_redraw_bench: no sample settings description\n");
        return 1;
    }
    const Json::Value description = builder->getScreenDefinition("SampleSettings", "Main");

    int result = 0;
    double slideFps = 0;
    unsigned slideRefused = 0;
    for (const RectSize size : {RectSize{1920, 1080}, RectSize{1280, 720}}) {
        Screen screen;
        screen.background = builder->parseWidget(description["Background"]);
        screen.foreground = builder->parseWidget(description["Foreground"]);
        auto* foreground = dynamic_cast<kz_widgets::Container*>(screen.foreground.get());
        if (!screen.background || !foreground) {
            fprintf(stderr, "lui_redraw_bench: the description built no screen\n");
            return 1;
        }
        screen.menu = foreground->findWidget("DropDownMenu");
        screen.backgroundWindow = new MemoryBuffer(size.width, size.height, PixelFormatEnum::kPixelFormatARGB32);
        screen.foregroundWindow = new MemoryBuffer(size.width, size.height, PixelFormatEnum::kPixelFormatARGB32);
        screen.background->setBuffer(screen.backgroundWindow.get());
        screen.foreground->setBuffer(screen.foregroundWindow.get());
        screen.redraw(*blitter);   // texts rendered into their caches, images decoded

        const Figures redraw = measure(samples, [&] { screen.redraw(*blitter); });

        blitter->blits.clear();
        blitter->unknown = 0;
        blitter->recording = true;
        screen.redraw(*blitter);
        blitter->recording = false;
        const std::vector<Blit> blits = std::move(blitter->blits);
        uint64_t pixels = 0;
        for (const Blit& b : blits)
            pixels += uint64_t(b.dstRect.width) * b.dstRect.height;

        const Figures raw = measure(samples, [&] { replayBlitter(*blitter, blits); });

        PixmanReplay pixman;
        if (!pixman.prepare(blits)) {
            fprintf(stderr, "lui_redraw_bench: a blit uses a buffer layout pixman is not given here\n");
            return 1;
        }
        const Figures fast = measure(samples, [&] { pixman.replay(blits); });
        PixmanReplay native(PIXMAN_a8r8g8b8);
        native.prepare(blits);
        const Figures fastNative = measure(samples, [&] { native.replay(blits); });
        // Where the time goes: each kind of blit alone.
        std::map<int, std::vector<Blit>> kinds;
        for (const Blit& b : blits)
            kinds[b.type].push_back(b);
        std::string breakdown;
        for (const auto& kind : kinds) {
            uint64_t kindPixels = 0;
            for (const Blit& b : kind.second)
                kindPixels += uint64_t(b.dstRect.width) * b.dstRect.height;
            const Figures kindRaw = measure(samples, [&] { replayBlitter(*blitter, kind.second); });
            const Figures kindFast = measure(samples, [&] { pixman.replay(kind.second); });
            const Figures kindNative = measure(samples, [&] { native.replay(kind.second); });
            char line[200];
            snprintf(line, sizeof line,
                     "    %-14s %3zu blits %5.2f Mpixel: blitter %7.3f ms, pixman %7.3f ms, in a8r8g8b8 %7.3f ms\n",
                     kindName(kind.first), kind.second.size(), double(kindPixels) / 1e6, kindRaw.median,
                     kindFast.median, kindNative.median);
            breakdown += line;
        }
        // The whole replays last, so the pictures compared are theirs.
        replayBlitter(*blitter, blits);
        const std::vector<uint8_t> rawBackground = pixelsOf(*screen.backgroundWindow);
        const std::vector<uint8_t> rawForeground = pixelsOf(*screen.foregroundWindow);
        pixman.replay(blits);
        size_t differingBg = 0, differingFg = 0;
        const unsigned worstBg = largestDifference(rawBackground, pixelsOf(*screen.backgroundWindow), differingBg);
        const unsigned worstFg = largestDifference(rawForeground, pixelsOf(*screen.foregroundWindow), differingFg);

        printf("%ux%u: %zu blits per redraw over %.2f Mpixel%s\n", size.width, size.height, blits.size(),
               double(pixels) / 1e6, blitter->unknown ? " (some of a kind not replayed)" : "");
        printf("  full redraw through the widget tree  median %7.3f ms  p90 %7.3f ms\n", redraw.median, redraw.p90);
        printf("  its blits, raw software blitter      median %7.3f ms  p90 %7.3f ms\n", raw.median, raw.p90);
        printf("  its blits, pixman                    median %7.3f ms  p90 %7.3f ms\n", fast.median, fast.p90);
        printf("  its blits, pixman in a8r8g8b8        median %7.3f ms  p90 %7.3f ms\n", fastNative.median,
               fastNative.p90);
        printf("  widget tree / its blits %.2f, software blitter / pixman %.2f, / pixman in a8r8g8b8 %.2f\n",
               redraw.median / raw.median, raw.median / fast.median, raw.median / fastNative.median);
        printf("  by kind of blit, each kind alone:\n%s", breakdown.c_str());
        printf("  pixman's picture beside the blitter's: background %zu bytes differ (by up to %u), foreground %zu "
               "(by up to %u)\n",
               differingBg, worstBg, differingFg, worstFg);

        if (size.width == 1920 && screen.menu) {
            // The menu slides in from the right over half a second, stepped
            // every 20 ms of animation time, each step a foreground redraw.
            std::vector<double> fps;
            blitter->refused = 0;
            // The blitter's complaints about cells pushed past the window's
            // edge would be timed with the frames: kept off the terminal.
            logging_set_file(nullptr);
            for (int round = 0; round < 7; ++round) {
                Tolvane::SmartPtr<kz_widgets::SlideInAnimation> slide(
                    new kz_widgets::SlideInAnimation(screen.menu->getSize()));
                slide->setDuration(500);
                slide->setWidget(screen.menu);
                uint64_t now = 1000000;
                unsigned frames = 0;
                const auto start = std::chrono::steady_clock::now();
                slide->start(now);
                while (slide->isRunning()) {
                    now += 20;
                    slide->stepTo(now);
                    screen.drawForeground(*blitter);
                    ++frames;
                }
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                fps.push_back(frames / seconds);
            }
            logging_set_file(stderr);
            std::sort(fps.begin(), fps.end());
            slideFps = fps[fps.size() / 2];
            slideRefused = blitter->refused / 7;
        }
        screen.background->setBuffer(nullptr);
        screen.foreground->setBuffer(nullptr);
    }
    if (slideFps > 0)
        printf("1920x1080 slide-in of the menu, each step a foreground redraw: median %.0f frames per second "
               "(%u blits of a slide-in refused as reaching past the window: the expand marks, which are not cropped)\n",
               slideFps, slideRefused);
    else
        result = 1;

    kz_widgets::TextRenderer::setTextRendererHelper(nullptr);
    kz_widgets::Drawable::setBlitterInterface(nullptr);
    kz_widgets::Drawable::setDisplayServiceInterface(nullptr);
    return result;
}
