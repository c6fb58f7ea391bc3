// The trick stage's I-frame filter in place on a trick answer beside memcpy
// of the same buffers: the answer is every I-frame of an ffmpeg-made stream
// with the packets between it and the next picture, as a server sends it,
// cut into the streamer's buffers as it fills them. Each run restores the buffers, then times
// one pass; reports MB/s medians and the slowest percentile of each, and
// their ratio.
//
//   build/bench/bin/trickfilter_bench [seconds of video] [runs]
//
// Defaults: 60 s of 720x576 MPEG-2 video with MP2 audio, 200 runs.

#include "MpegPtsTrickSink.h"

#include "kz/Selector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The stage is told this whole capacity as well as the filled length, so a full 65536-byte fill
// still leaves 98343 - 65536 = 32807 bytes behind the data.
constexpr size_t kBufferSize = 98343;   // what the player gives its streamers
constexpr size_t kFill = 65536;         // the streamer's buffering threshold: what it puts in one

typedef std::vector<uint8_t> Bytes;

// Runs the command through the shell and collects its standard output until end of file. The text
// is empty when the pipe cannot be opened.
std::string output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    pclose(pipe);
    return text;
}

// The I-frames of the file with what follows each up to the next picture.
Bytes trickAnswer(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Packet {
        long long pos;
        bool key;
    };
    std::vector<Packet> packets;
    // One line per video packet, its file offset first and its flags after the comma; a K among
    // the flags marks a key frame.
    const std::string index =
        output("ffprobe -v error -select_streams v:0 -show_entries packet=pos,flags -of csv=p=0 " + file);
    size_t at = 0;
    while (at < index.size()) {
        size_t end = index.find('\n', at);
        // A last line without a newline runs to the end of the text.
        if (end == std::string::npos)
            end = index.size();
        const std::string line = index.substr(at, end - at);
        at = end + 1;
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // atoll stops at the comma, so a line "564,K__" gives pos 564 and key true.
        packets.push_back({std::atoll(line.c_str()), line.find('K', comma) != std::string::npos});
    }
    // File order makes the next entry the next picture in the file, so the end of a range below
    // never lies before its start.
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.pos < b.pos; });
    Bytes answer;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (!packets[i].key)
            continue;
        const size_t from = static_cast<size_t>(packets[i].pos);
        // With an I-frame at 564 and the next picture at 30000, bytes 564 to 29999 are taken,
        // audio packets in between included. An I-frame that is the last picture takes the rest of
        // the file.
        const size_t to = i + 1 < packets.size() ? static_cast<size_t>(packets[i + 1].pos) : all.size();
        answer.insert(answer.end(), all.begin() + from, all.begin() + to);
    }
    return answer;
}

uint32_t videoPid(const std::string& file)
{
    // Base 0 lets strtoul read the id in hexadecimal when it has a 0x prefix: "0x100" gives 256.
    // Parsing ends at the newline.
    return static_cast<uint32_t>(std::strtoul(
        output("ffprobe -v error -select_streams v -show_entries stream=id -of csv=p=0 " + file).c_str(), nullptr, 0));
}

// Nearest rank in ascending order, on a copy, so the caller's values keep their run order. For 200
// values, p = 0.5 picks index 100 and p = 0.01 index 2 (1.99 + 0.5, cut). The values must not be
// empty, as size() - 1 is unsigned.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
    char folder[] = "/tmp/trickfilter-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string file = std::string(folder) + "/a.ts";
    // A key frame comes at least every 12 pictures: 60 s at 25 pictures a second are 1500
    // pictures, so at least 125 I-frames.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine "
                             "-t " + std::to_string(seconds) + " -c:v mpeg2video -b:v 6M -g 12 -c:a mp2 -f mpegts " + file;
    if (std::system(make.c_str()) != 0) {
        fprintf(stderr, "ffmpeg could not make the stream\n");
        return 1;
    }
    const Bytes answer = trickAnswer(file);
    pavo_rendering::StreamDefinition definition;
    definition.TsType = pavo_rendering::kTsMpeg;
    definition.VideoMode = pavo_rendering::kVideoMpeg2;
    definition.VideoPid = videoPid(file);
    // The answer and the PID are in memory by now; both were read from the file, so the folder can
    // go only after them.
    std::system(("rm -rf " + std::string(folder)).c_str());
    if (answer.empty()) {
        fprintf(stderr, "no I-frames found\n");
        return 1;
    }

    // Rounded up: an answer of 150000 bytes takes 3 buffers, the last filled with 150000 - 131072
    // = 18928 bytes.
    const size_t buffers = (answer.size() + kFill - 1) / kFill;
    std::vector<Bytes> work(buffers, Bytes(kBufferSize));
    Bytes copy(kBufferSize);
    Tolvane::Selector selector("TrickBench", 0);
    std::vector<double> filterRates, copyRates;
    size_t keptBytes = 0;
    for (int run = 0; run < runs; ++run) {
        // The filter works in place and may change the buffers, so each run starts from the
        // untouched answer again, outside the timed part.
        for (size_t b = 0; b < buffers; ++b) {
            const size_t length = std::min(kFill, answer.size() - b * kFill);
            memcpy(work[b].data(), answer.data() + b * kFill, length);
        }
        {
            // A new stage for each run, set up before the clock starts, so that no pass inherits
            // state from the one before.
            pavo_mediatransfer::MpegPtsTrickSink stage(&selector, 5);
            stage.setStreamDefinition(definition);
            stage.play(4000);
            stage.isFrameQueueEmpty();   // synchronous: the speed is stored
            // Reset each run, so the figure printed at the end is that of one pass, the last.
            keptBytes = 0;
            const auto start = std::chrono::steady_clock::now();
            for (size_t b = 0; b < buffers; ++b) {
                const size_t length = std::min(kFill, answer.size() - b * kFill);
                keptBytes += static_cast<size_t>(
                    stage.filterInPlace(work[b].data(), static_cast<int>(length), static_cast<int>(kBufferSize)));
            }
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The rate counts the bytes fed in, not those kept, which gives it the same numerator
            // as the memcpy rate.
            filterRates.push_back(static_cast<double>(answer.size()) / s / 1e6);
        }
        const auto start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < buffers; ++b) {
            const size_t length = std::min(kFill, answer.size() - b * kFill);
            memcpy(copy.data(), work[b].data(), length);
            // Tells the compiler that the copied bytes may be read here; otherwise it could drop a
            // memcpy whose result goes unused.
            asm volatile("" : : "r"(copy.data()) : "memory");
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        copyRates.push_back(static_cast<double>(answer.size()) / s / 1e6);
    }
    const double filterMedian = percentile(filterRates, 0.5);
    const double copyMedian = percentile(copyRates, 0.5);
    printf("trick answer: %zu bytes in %zu buffers of %zu (%zu filled), %zu bytes kept, %d runs\n", answer.size(),
           buffers, kBufferSize, kFill, keptBytes, runs);
    printf("I-frame filter in place: median %.0f MB/s, slowest 1%% %.0f MB/s\n", filterMedian,
           percentile(filterRates, 0.01));
    printf("memcpy of the same buffers: median %.0f MB/s, slowest 1%% %.0f MB/s\n", copyMedian,
           percentile(copyRates, 0.01));
    // Below 1 the filter is slower than a plain copy; 0.5 means it takes twice as long.
    printf("filter / memcpy (medians): %.3f\n", filterMedian / copyMedian);
    return 0;
}
