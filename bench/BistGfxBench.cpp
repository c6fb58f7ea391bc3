// The self test's software drawing beside pixman and memcpy on the same
// 720 x 480 x 4 buffer: a whole-screen clear beside pixman's fill, a text
// box, and the update that blits the buffer onto the SD and HD surfaces
// (two full-screen copies) beside pixman's copy and a memcpy of the buffer.
// Runs on the simulated devices under a temporary box root:
//   cmake --build build/bench --target bist_gfx_bench && build/bench/bin/bist_gfx_bench [rounds]

#include "server/hal/cdi.h"
#include "server/hal/hal_gfx.h"

#include "kz/BoxPath.h"

#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 720, kHeight = 480;

// Microseconds per call over rounds calls, after one call to warm up.
double perCall(unsigned rounds, const std::function<void()>& call)
{
    call();
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < rounds; ++i)
        call();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void row(const char* what, double us, double reference, const char* against)
{
    printf("%-34s %10.1f us   %6.2f x %s\n", what, us, us / reference, against);
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned rounds = argc > 1 ? unsigned(strtoul(argv[1], nullptr, 10)) : 200;
    if (rounds == 0) {
        fprintf(stderr, "usage: bist_gfx_bench [rounds]\n");
        return 2;
    }
    char pattern[] = "/tmp/bist-gfx-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        perror("bist_gfx_bench: mkdtemp");
        return 1;
    }
    Tolvane::setBoxRoot(pattern);
    if (CDI_Init() != 0 || HAL_GFX_Init(12, 0) != 0) {
        fprintf(stderr, "bist_gfx_bench: no graphics on the simulated box\n");
        return 1;
    }

    std::vector<uint32_t> source(kWidth * kHeight, 0xFF122883u), target(kWidth * kHeight, 0);
    pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, source.data(), kWidth * 4);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, target.data(), kWidth * 4);

    const double pixmanFill = perCall(rounds, [&] {
        pixman_fill(target.data(), kWidth, 32, 0, 0, kWidth, kHeight, 0xFF700000u);
    });
    const double pixmanCopy = perCall(rounds, [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    });
    const double copy = perCall(rounds, [&] { memcpy(target.data(), source.data(), source.size() * 4); });
    const double clear = perCall(rounds, [] { HAL_GFX_Clear(3); });
    const double text = perCall(rounds, [] {
        HAL_GFX_DrawMsgBox(12, 20, 200, 680, 40, 2, 26, 26, 5, 2, 0, 1, 2, 0, "Self test: graphics 0123456789");
    });
    const double update = perCall(rounds, [] { HAL_GFX_Update(); });

    printf("%u rounds, 720 x 480 x 4 bytes\n", rounds);
    printf("%-34s %10.1f us\n", "pixman fill", pixmanFill);
    printf("%-34s %10.1f us\n", "pixman copy", pixmanCopy);
    printf("%-34s %10.1f us\n", "memcpy", copy);
    row("HAL_GFX_Clear", clear, pixmanFill, "pixman fill");
    row("HAL_GFX_DrawMsgBox (680 x 40)", text, pixmanFill, "pixman fill of the screen");
    row("HAL_GFX_Update (two blits)", update, 2 * pixmanCopy, "two pixman copies");
    row("HAL_GFX_Update (two blits)", update, 2 * copy, "two memcpy");

    pixman_image_unref(from);
    pixman_image_unref(to);
    HAL_GFX_Term(0);
    CDI_Term();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    return 0;
}
