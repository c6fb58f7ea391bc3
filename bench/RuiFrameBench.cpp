// A long command frame that arrives in many socket reads, scanned as the
// command channel scans it (going on where the last read stopped) beside
// scanning every read's whole prefix again, as a channel that keeps no
// scanner between reads would. The time per attribute shows whether the
// cost grows with the frame (it should not: a server must not buy seconds
// of the session's thread with one frame).
//
//   build/bench/bin/rui_frame_bench

#include <benchmark/benchmark.h>

#include <string>

#include "Command.h"
#include "XMLTagParser.h"

namespace {

constexpr int kReadBytes = 1460;   // one TCP segment a read

std::string frameOf(int attributes)
{
    std::string text = "<Blit commandToken=\"1\"";
    for (int i = 0; i < attributes; ++i)
        text += " k" + std::to_string(i) + "=\"" + std::to_string(i % 1000) + "\"";
    return text + " />";
}

void report(benchmark::State& state, const std::string& frame)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
    state.counters["time_per_attribute"] = benchmark::Counter(
        double(state.iterations()) * double(state.range(0)),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LongFrameScannedAsItComes(benchmark::State& state)
{
    const std::string frame = frameOf(int(state.range(0)));
    for (auto _ : state) {
        pavo_rui::XMLTagParser scanner;
        size_t scanned = 0;
        int result = 0;
        for (size_t held = 0; held < frame.size() && result == 0;) {
            held = std::min(frame.size(), held + kReadBytes);
            int taken = 0;
            result = scanner.resume(frame.data() + scanned, int(held - scanned), taken);
            scanned += size_t(taken);
        }
        benchmark::DoNotOptimize(scanner.takeCommand());
    }
    report(state, frame);
}
BENCHMARK(BM_LongFrameScannedAsItComes)->Arg(1000)->Arg(10000)->Arg(110000)->Unit(benchmark::kMillisecond);

void BM_LongFrameScannedAgainAtEachRead(benchmark::State& state)
{
    const std::string frame = frameOf(int(state.range(0)));
    for (auto _ : state) {
        int result = 0;
        Tolvane::SmartPtr<pavo_rui::Command> command;
        for (size_t held = 0; held < frame.size() && result == 0;) {
            held = std::min(frame.size(), held + kReadBytes);
            pavo_rui::XMLTagParser scanner;
            result = scanner.parse(frame.data(), int(held));
            command = scanner.takeCommand();
        }
        benchmark::DoNotOptimize(command);
    }
    report(state, frame);
}
BENCHMARK(BM_LongFrameScannedAgainAtEachRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
