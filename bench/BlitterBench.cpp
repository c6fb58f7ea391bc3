// The software blitter beside pixman on the same 1280x720 buffers: fills,
// copies, source-over blends and nearest-neighbour scaling. Each benchmark
// reports pixels per second (items_per_second); the blitter's figure over
// pixman's is the ratio to watch.
//
// Two layouts: kPixelFormatARGB32 (bytes a r g b, pixman's b8g8r8a8) and
// kPixelFormatARGB32_Swapped (bytes b g r a, pixman's a8r8g8b8, the layout
// pixman has its fastest paths for). The argument selects: 0 ARGB32,
// 1 Swapped.

#include "BlitterBase.h"
#include "MemoryBuffer.h"

#include "kz/SmartPtr.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>

using namespace pavo_rendering;
using namespace pavo_rendering::PixelFormatEnum;
using pavo_rendering::testing::MemoryBuffer;

namespace {

// Each operation is a pair of benchmarks, one per library, that build identical buffers from the
// same seeds and run the same arguments. Buffers and pixman images are set up before the timed
// loop, which holds just the drawing call and a memory barrier for the compiler. Every benchmark
// ends by reporting destination pixels, so the rates within a pair can be divided directly.
constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

PixelFormat ourFormat(int64_t arg)
{
    return arg == 0 ? kPixelFormatARGB32 : kPixelFormatARGB32_Swapped;
}

// Must stay in step with ourFormat. Pixman names channels from the top bits of a 32-bit word, so
// on a little-endian machine b8g8r8a8 lies in memory as a, r, g, b.
pixman_format_code_t pixmanFormat(int64_t arg)
{
    return arg == 0 ? PIXMAN_b8g8r8a8 : PIXMAN_a8r8g8b8;
}

// Premultiplied pixels of every alpha, so that neither side can skip work
// for opaque or clear runs.
void randomise(MemoryBuffer& b, unsigned seed)
{
    std::mt19937 random(seed);
    const int alphaByte = b.format() == kPixelFormatARGB32 ? 0 : 3;
    for (uint32_t y = 0; y < b.height(); ++y) {
        for (uint32_t x = 0; x < b.width(); ++x) {
            uint8_t* p = b.pixel(x, y);
            // Gives 1 to 254, never fully clear or fully opaque.
            const unsigned a = 1 + random() % 254;
            // Premultiplied colour may not exceed alpha: with a = 100 each byte is drawn from 0 to
            // 100. The alpha position is filled here too and overwritten next.
            for (int k = 0; k < 4; ++k)
                p[k] = uint8_t(random() % (a + 1));
            p[alphaByte] = uint8_t(a);
        }
    }
}

pixman_image_t* imageOf(MemoryBuffer& b, pixman_format_code_t format)
{
    // The image borrows the buffer's pixels rather than copying them, so the buffer must outlive
    // it. The stride here is in bytes.
    return pixman_image_create_bits(format, int(b.width()), int(b.height()),
                                    reinterpret_cast<uint32_t*>(b.data()), int(b.pitch()));
}

// Only the source size varies; the destination is always 1280x720. Different seeds keep the two
// contents distinct.
struct Buffers {
    explicit Buffers(int64_t arg, uint32_t srcWidth = kWidth, uint32_t srcHeight = kHeight)
        : src(srcWidth, srcHeight, ourFormat(arg), 0), dst(kWidth, kHeight, ourFormat(arg), 0)
    {
        randomise(src, 1);
        randomise(dst, 2);
    }
    MemoryBuffer src;
    MemoryBuffer dst;
};

const Rect kWhole{0, 0, kWidth, kHeight};

void setPixels(benchmark::State& state)
{
    // One iteration is 921600 pixels. The count is widened to 64 bits first, as 2331 iterations
    // would already pass the signed 32-bit range.
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void Fill_Blitter(benchmark::State& state)
{
    Buffers b(state.range(0));
    Tolvane::SmartPtr<BlitterBase> blitter(new BlitterBase);
    const Color c{200, 100, 50, 25};
    for (auto _ : state) {
        blitter->fillBlit(&b.dst, kWhole, c);
        // Makes the compiler assume memory is read here, so the writes cannot be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void Fill_Pixman(benchmark::State& state)
{
    Buffers b(state.range(0));
    for (auto _ : state) {
        // Pixman takes this stride in 32-bit words, hence the pitch divided by 4.
        pixman_fill(reinterpret_cast<uint32_t*>(b.dst.data()), int(b.dst.pitch() / 4), 32, 0, 0,
                    int(kWidth), int(kHeight), 0x19326 + 0xC8000000u);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void Copy_Blitter(benchmark::State& state)
{
    Buffers b(state.range(0));
    Tolvane::SmartPtr<BlitterBase> blitter(new BlitterBase);
    for (auto _ : state) {
        blitter->copyBlit(&b.dst, Point{0, 0}, &b.src, kWhole);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void Copy_Pixman(benchmark::State& state)
{
    Buffers b(state.range(0));
    for (auto _ : state) {
        // Works on raw 32-bit pixels and is given no format, so the argument changes only the
        // buffers' contents. Both strides are in words.
        pixman_blt(reinterpret_cast<uint32_t*>(b.src.data()),
                   reinterpret_cast<uint32_t*>(b.dst.data()), int(b.src.pitch() / 4),
                   int(b.dst.pitch() / 4), 32, 32, 0, 0, 0, 0, int(kWidth), int(kHeight));
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void Over_Blitter(benchmark::State& state)
{
    Buffers b(state.range(0));
    Tolvane::SmartPtr<BlitterBase> blitter(new BlitterBase);
    for (auto _ : state) {
        // The destination is not refilled, so each iteration blends over the previous result. The
        // source's partial alphas keep real blending work in every pass.
        blitter->blendBlit(&b.dst, Point{0, 0}, &b.src, kWhole, kBlitSourceOver);
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void Over_Pixman(benchmark::State& state)
{
    Buffers b(state.range(0));
    pixman_image_t* src = imageOf(b.src, pixmanFormat(state.range(0)));
    pixman_image_t* dst = imageOf(b.dst, pixmanFormat(state.range(0)));
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0,
                                 int(kWidth), int(kHeight));
        benchmark::ClobberMemory();
    }
    // Releases only the image objects; the pixels belong to b, which is destroyed afterwards.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    setPixels(state);
}

// Scaling into the whole 1280x720 destination: range(1) is the source width
// (960x540 enlarges by 4/3, 1920x1080 shrinks by 2/3).
void Scale_Blitter(benchmark::State& state)
{
    // Keeps the source at 16:9: 960 gives 540 and 1920 gives 1080.
    const uint32_t sw = uint32_t(state.range(1)), sh = sw * 9 / 16;
    Buffers b(state.range(0), sw, sh);
    Tolvane::SmartPtr<BlitterBase> blitter(new BlitterBase);
    for (auto _ : state) {
        blitter->resizeBlit(&b.dst, kWhole, &b.src, Rect{0, 0, sw, sh});
        benchmark::ClobberMemory();
    }
    setPixels(state);
}

void Scale_Pixman(benchmark::State& state)
{
    const uint32_t sw = uint32_t(state.range(1)), sh = sw * 9 / 16;
    Buffers b(state.range(0), sw, sh);
    pixman_image_t* src = imageOf(b.src, pixmanFormat(state.range(0)));
    pixman_image_t* dst = imageOf(b.dst, pixmanFormat(state.range(0)));
    pixman_transform_t t;
    // Pixman's transform maps destination to source, so the factor is source over destination in
    // 16.16 fixed point: 960 / 1280 = 0.75 is stored as 49152, and 1920 / 1280 = 1.5 as 98304.
    pixman_transform_init_scale(&t, pixman_int_to_fixed(int(sw)) / int(kWidth),
                                pixman_int_to_fixed(int(sh)) / int(kHeight));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        // The size given is the destination's; the source is sampled through its transform.
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0,
                                 int(kWidth), int(kHeight));
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    setPixels(state);
}

} // namespace

// Both halves of a pair need the same arguments, or their ratio would compare different work.
BENCHMARK(Fill_Blitter)->Arg(0)->Arg(1);
BENCHMARK(Fill_Pixman)->Arg(0)->Arg(1);
BENCHMARK(Copy_Blitter)->Arg(0)->Arg(1);
BENCHMARK(Copy_Pixman)->Arg(0)->Arg(1);
BENCHMARK(Over_Blitter)->Arg(0)->Arg(1);
BENCHMARK(Over_Pixman)->Arg(0)->Arg(1);
// The first value selects the layout and the second the source width, read as range(0) and
// range(1).
BENCHMARK(Scale_Blitter)->Args({0, 960})->Args({1, 960})->Args({0, 1920})->Args({1, 1920});
BENCHMARK(Scale_Pixman)->Args({0, 960})->Args({1, 960})->Args({0, 1920})->Args({1, 1920});

BENCHMARK_MAIN();
