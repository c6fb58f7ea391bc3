// The two transcode stages on whole files, lent in the streamer's buffers
// and drained by a last stage that gives every buffer back at once, beside
// FFmpeg's libraries remuxing the same content in this process, from memory
// through a custom reader as the MP4 stage feeds them, to an MPEG-TS muxer
// writing into a sink that drops the bytes: QRT to TS beside the MPEG-2
// video and layer II audio it was made from, MP4 to PES beside the MP4 with
// h264_mp4toannexb. The runs of the four take turns, so that a busy moment
// of the machine falls on all of them alike. Reports input MB/s and the CPU
// time of the process (user + system, every thread) a run, medians of the
// runs, and the ratios stage / FFmpeg with the goal; for the CPU time also
// the range of the runs' own ratios. Pinned to fewer CPUs (taskset -c 0,1)
// the stage's threads share them with the feeder, as on a box.
//
//   build/bench/bin/transcode_bench [seconds of media] [runs]
//
// Defaults: 60 s of 720x576 video (MPEG-2 at 6 Mbit/s for QRT, H.264 for
// MP4) with audio, 5 runs.

#include "Mp4TranscodeSink.h"
#include "QrtToTsTranscodeSink.h"

#include "IDmaMemService.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBufferSize = 98343;
typedef std::chrono::steady_clock Clock;

class Buffer final : public pavo_rendering::IDmaBuffer
{
public:
    explicit Buffer(size_t size) : mOwn(size), mData(mOwn.data()), mSize(size) {}
    // An input buffer: lent pieces of the file (lend).
    Buffer() = default;

    // The next piece of the file, in place: the bytes the streamer would have
    // received into the buffer, without the copy that FFmpeg's side, reading
    // the file from memory, does not make either.
    void lend(uint8_t* data, size_t size)
    {
        mData = data;
        mSize = size;
    }

    uint8_t* getBuffer() const override { return mData; }
    size_t getSize() const override { return mSize; }
    bool isValid() const override { return true; }
    uint32_t getFlags() const override { return mFlags; }
    void setFlags(uint32_t flags) override { mFlags = flags; }
    void clearFlags() override { mFlags = 0; }
    uint32_t getStreamToken() const override { return 0; }
    void setStreamToken(uint32_t) override {}
    void clearStreamToken() override {}

private:
    std::vector<uint8_t> mOwn;
    uint8_t* mData = nullptr;
    size_t mSize = 0;
    uint32_t mFlags = 0;
};

// Lends the file in a pool of buffers, each with the file's next piece as it
// comes back, and drains the stage's output, noting its end. The feeder runs
// on a thread of its own, as the streamer does on its selector.
class Ends final : public pavo_mediatransfer::DmaBufferSource, public pavo_mediatransfer::DmaBufferSink
{
public:
    Ends(pavo_mediatransfer::DmaBufferSink& stage, pavo_mediatransfer::DmaBufferSource& stageSource,
         std::string& file)
        : mStage(stage), mStageSource(stageSource), mFile(file)
    {
        for (int i = 0; i < 6; ++i) {
            Buffer* buffer = new Buffer();
            buffer->AddRef();   // ours for the whole run; the stages only borrow
            mAll.push_back(buffer);
            mFree.push_back(buffer);
        }
    }
    ~Ends()
    {
        for (Buffer* b : mAll)
            b->Release();
    }

    // DmaBufferSource: the stage gives an input buffer back.
    void notifyDataConsumed(pavo_mediatransfer::DmaBufferSink*, pavo_rendering::IDmaBuffer* buffer) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mFree.push_back(static_cast<Buffer*>(buffer));
        mChanged.notify_all();
    }
    void setBufferSink(pavo_mediatransfer::DmaBufferSink*) override {}
    // DmaBufferSink: the stage's output, given back at once. The feeder is
    // woken only by the end: waking it for every output buffer, when it waits
    // for an input buffer, would charge the stage's worker for a wake-up that
    // a real next stage does not make on the streamer's thread.
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mOut += static_cast<size_t>(length);
            if (buffer->getFlags() & 1) {
                mEnded = true;
                mChanged.notify_all();
            }
        }
        mStageSource.notifyDataConsumed(this, buffer);
    }
    void queueFrameMap(const std::string&, int) override {}
    void flush() override {}
    void setBufferSource(pavo_mediatransfer::DmaBufferSource*) override {}

    // Feeds the whole file and waits for the end; the seconds it took.
    double run()
    {
        const Clock::time_point start = Clock::now();
        size_t at = 0;
        while (at < mFile.size()) {
            Buffer* buffer;
            {
                std::unique_lock<std::mutex> lock(mLock);
                mChanged.wait(lock, [&] { return !mFree.empty(); });
                buffer = mFree.back();
                mFree.pop_back();
            }
            const size_t n = std::min(kBufferSize, mFile.size() - at);
            buffer->lend(reinterpret_cast<uint8_t*>(&mFile[at]), n);
            at += n;
            buffer->setFlags(at == mFile.size() ? 1 : 0);
            mStage.queueData(buffer, static_cast<int>(n), 0);
        }
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait(lock, [&] { return mEnded; });
        mChanged.wait(lock, [&] { return mFree.size() == 6; });
        mEnded = false;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    size_t out() const { return mOut; }

private:
    pavo_mediatransfer::DmaBufferSink& mStage;
    pavo_mediatransfer::DmaBufferSource& mStageSource;
    std::string& mFile;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Buffer*> mFree;
    std::vector<Buffer*> mAll;
    size_t mOut = 0;
    bool mEnded = false;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// CPU time (user + system) of the whole process so far, in seconds.
double processCpu()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The stages are no slower than FFmpeg's own remux of the same content.
constexpr double kGoal = 1.0;

// One input of an FFmpeg remux: the file's bytes read from memory through a
// custom reader, as the MP4 stage hands FFmpeg its input.
struct MemoryInput {
    const std::string* bytes = nullptr;
    size_t at = 0;
    AVFormatContext* format = nullptr;
    AVBSFContext* bsf = nullptr;   // video to Annex B, when the input needs it
    AVPacket* pending = nullptr;   // read, not yet written
    bool ended = false;
    int first = 0;                 // index of its first stream in the output
};

int readMemory(void* opaque, uint8_t* into, int size)
{
    MemoryInput& in = *static_cast<MemoryInput*>(opaque);
    const size_t n = std::min(static_cast<size_t>(size), in.bytes->size() - in.at);
    if (n == 0)
        return AVERROR_EOF;
    memcpy(into, in.bytes->data() + in.at, n);
    in.at += n;
    return static_cast<int>(n);
}

int dropBytes(void* opaque, uint8_t*, int size)
{
    *static_cast<size_t*>(opaque) += static_cast<size_t>(size);
    return size;
}

AVIOContext* memoryIo(void* opaque, bool writing)
{
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    return avio_alloc_context(buffer, static_cast<int>(kBufferSize), writing ? 1 : 0, opaque,
                              writing ? nullptr : &readMemory, writing ? &dropBytes : nullptr, nullptr);
}

void freeIo(AVIOContext* io)
{
    if (!io)
        return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

bool openInput(MemoryInput& in, const char* format, bool genPts)
{
    in.format = avformat_alloc_context();
    AVIOContext* io = memoryIo(&in, false);
    io->seekable = 0;
    in.format->pb = io;
    in.format->flags |= AVFMT_FLAG_CUSTOM_IO | (genPts ? AVFMT_FLAG_GENPTS : 0);
    if (avformat_open_input(&in.format, "memory", av_find_input_format(format), nullptr) < 0) {
        freeIo(io);
        return false;
    }
    in.pending = av_packet_alloc();
    return avformat_find_stream_info(in.format, nullptr) >= 0;
}

void closeInput(MemoryInput& in)
{
    if (in.format) {
        AVIOContext* io = in.format->pb;
        avformat_close_input(&in.format);
        freeIo(io);
    }
    av_bsf_free(&in.bsf);
    av_packet_free(&in.pending);
}

// The next packet of an input, through its filter; false at its end.
bool readPacket(MemoryInput& in)
{
    for (;;) {
        if (in.bsf && av_bsf_receive_packet(in.bsf, in.pending) == 0)
            return true;
        if (av_read_frame(in.format, in.pending) < 0)
            return false;
        const AVStream* stream = in.format->streams[in.pending->stream_index];
        if (!in.bsf || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            return true;
        if (av_bsf_send_packet(in.bsf, in.pending) < 0)
            av_packet_unref(in.pending);
    }
}

// One remux of the files (each with its demuxer's name) into MPEG-TS; the
// seconds it took, set-up and find_stream_info included as the stage pays
// them, or a negative number on a failure.
double libavRemux(const std::vector<std::pair<const std::string*, const char*>>& files, bool toAnnexB,
                  size_t& written)
{
    const Clock::time_point start = Clock::now();
    std::vector<MemoryInput> inputs(files.size());
    AVFormatContext* out = nullptr;
    bool ok = avformat_alloc_output_context2(&out, nullptr, "mpegts", nullptr) >= 0;
    if (ok)
        out->pb = memoryIo(&written, true);
    for (size_t i = 0; ok && i < files.size(); ++i) {
        MemoryInput& in = inputs[i];
        in.bytes = files[i].first;
        ok = openInput(in, files[i].second, !toAnnexB);
        in.first = ok ? static_cast<int>(out->nb_streams) : 0;
        for (unsigned s = 0; ok && s < in.format->nb_streams; ++s) {
            const AVStream* from = in.format->streams[s];
            AVStream* to = avformat_new_stream(out, nullptr);
            const AVCodecParameters* parameters = from->codecpar;
            if (toAnnexB && parameters->codec_id == AV_CODEC_ID_H264) {
                ok = av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &in.bsf) >= 0 &&
                     avcodec_parameters_copy(in.bsf->par_in, parameters) >= 0 &&
                     (in.bsf->time_base_in = from->time_base, av_bsf_init(in.bsf) >= 0);
                parameters = ok ? in.bsf->par_out : parameters;
            }
            ok = ok && to && avcodec_parameters_copy(to->codecpar, parameters) >= 0;
            if (ok) {
                to->codecpar->codec_tag = 0;
                to->time_base = from->time_base;
            }
        }
    }
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    while (ok) {
        // The input whose next packet comes first in time goes next.
        MemoryInput* next = nullptr;
        for (MemoryInput& in : inputs) {
            if (!in.ended && in.pending->size == 0 && !readPacket(in))
                in.ended = true;
            if (in.ended)
                continue;
            const AVRational base = in.format->streams[in.pending->stream_index]->time_base;
            if (!next || av_compare_ts(in.pending->dts, base, next->pending->dts,
                                       next->format->streams[next->pending->stream_index]->time_base) < 0)
                next = &in;
        }
        if (!next)
            break;
        AVPacket* packet = next->pending;
        const AVStream* from = next->format->streams[packet->stream_index];
        packet->stream_index += next->first;
        av_packet_rescale_ts(packet, from->time_base, out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        ok = av_interleaved_write_frame(out, packet) >= 0;   // takes the packet's data
        av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(out) >= 0;
    const double taken = std::chrono::duration<double>(Clock::now() - start).count();
    for (MemoryInput& in : inputs)
        closeInput(in);
    if (out) {
        freeIo(out->pb);
        avformat_free_context(out);
    }
    return ok ? taken : -1;
}

void report(const char* name, double bytes, double stage, double ffmpeg)
{
    const double mb = bytes / 1e6;
    printf("%-12s stage %8.1f MB/s   FFmpeg remux in process %8.1f MB/s   ratio stage/FFmpeg %.2f (goal: at "
           "least %.1f)\n",
           name, mb / stage, mb / ffmpeg, ffmpeg / stage, kGoal);
}

// The CPU time of the runs: medians, the ratio of the medians, and the range
// of each run's own ratio with the runs below the goal.
void reportCpu(const char* name, const std::vector<double>& stage, const std::vector<double>& ffmpeg)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < stage.size(); ++i)
        ratios.push_back(ffmpeg[i] / stage[i]);
    const auto range = std::minmax_element(ratios.begin(), ratios.end());
    printf("%-12s stage %8.1f ms CPU  FFmpeg remux in process %8.1f ms CPU  ratio FFmpeg/stage %.2f (runs %.2f to "
           "%.2f, %zu of %zu below %.1f)\n",
           name, median(stage) * 1e3, median(ffmpeg) * 1e3, median(ffmpeg) / median(stage), *range.first,
           *range.second, static_cast<size_t>(std::count_if(ratios.begin(), ratios.end(), [](double r) {
               return r < kGoal;
           })),
           ratios.size(), kGoal);
}

} // namespace

int main(int argc, char** argv)
{
    const int length = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    char folder[] = "/tmp/transcode-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string dir = folder;
    const std::string t = " -t " + std::to_string(length) + " ";
    const std::string video = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 ";
    const std::string audio = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 ";
    if (std::system((video + t + "-c:v mpeg2video -bf 0 -b:v 6M -g 12 -f mpeg2video " + dir + "/v.m2v").c_str()) ||
        std::system((audio + t + "-c:a mp2 -b:a 192k -f mp2 " + dir + "/a.mp2").c_str()) ||
        std::system(("python3 " QRTGEN " --video " + dir + "/v.m2v --audio " + dir + "/a.mp2 --out " + dir +
                     "/s.qrt").c_str()) ||
        std::system((video + "-f lavfi -i sine=frequency=440:sample_rate=48000" + t +
                     "-c:v libx264 -preset veryfast -b:v 6M -g 25 -pix_fmt yuv420p -c:a aac -movflags +faststart " +
                     dir + "/clip.mp4").c_str())) {
        fprintf(stderr, "ffmpeg or qrtgen could not make the content\n");
        return 1;
    }
    std::string qrt = readFile(dir + "/s.qrt");
    std::string mp4 = readFile(dir + "/clip.mp4");

    const std::string video2 = readFile(dir + "/v.m2v");
    const std::string audio2 = readFile(dir + "/a.mp2");
    av_log_set_level(AV_LOG_ERROR);

    pavo_mediatransfer::QrtToTsTranscodeSink qrtStage(nullptr);
    pavo_mediatransfer::Mp4TranscodeSink mp4Stage(nullptr);
    for (int i = 0; i < 2; ++i) {
        qrtStage.addBuffer(new Buffer(kBufferSize));
        mp4Stage.addBuffer(new Buffer(kBufferSize));
    }
    pavo_rendering::StreamDefinition qrtDefinition;
    qrtDefinition.TsType = pavo_rendering::kTsQrt;
    qrtDefinition.VideoPid = 0x31;
    qrtDefinition.AudioPid = 0x34;
    pavo_rendering::StreamDefinition mp4Definition;
    mp4Definition.TsType = pavo_rendering::kTsMp4;
    Ends qrtEnds(qrtStage, qrtStage, qrt);
    Ends mp4Ends(mp4Stage, mp4Stage, mp4);
    const auto attach = [](auto& stage, Ends& ends, const pavo_rendering::StreamDefinition& definition) {
        stage.setBufferSource(&ends);
        stage.setBufferSink(&ends);
        stage.setStreamDefinition(definition);
    };
    attach(qrtStage, qrtEnds, qrtDefinition);
    attach(mp4Stage, mp4Ends, mp4Definition);

    std::vector<double> qrtTimes, mp4Times, ffQrt, ffMp4;
    std::vector<double> qrtCpu, mp4Cpu, ffQrtCpu, ffMp4Cpu;
    size_t ffQrtOut = 0, ffMp4Out = 0;
    // The CPU time of one side's run: the process has no other work then.
    const auto timed = [](std::vector<double>& cpu, const auto& side) {
        const double before = processCpu();
        const double seconds = side();
        cpu.push_back(processCpu() - before);
        return seconds;
    };
    for (int i = 0; i < runs; ++i) {
        qrtTimes.push_back(timed(qrtCpu, [&] {
            qrtStage.flush();
            return qrtEnds.run();
        }));
        ffQrt.push_back(
            timed(ffQrtCpu, [&] { return libavRemux({{&video2, "mpegvideo"}, {&audio2, "mp3"}}, false, ffQrtOut); }));
        mp4Times.push_back(timed(mp4Cpu, [&] {
            mp4Stage.flush();
            return mp4Ends.run();
        }));
        ffMp4.push_back(timed(ffMp4Cpu, [&] { return libavRemux({{&mp4, "mp4"}}, true, ffMp4Out); }));
    }
    qrtStage.setBufferSink(nullptr);
    mp4Stage.setBufferSink(nullptr);
    if (std::count_if(ffQrt.begin(), ffQrt.end(), [](double t) { return t < 0; }) ||
        std::count_if(ffMp4.begin(), ffMp4.end(), [](double t) { return t < 0; })) {
        fprintf(stderr, "FFmpeg's remux failed\n");
        return 1;
    }
    const size_t perRun = static_cast<size_t>(runs);
    printf("QRT: %zu input bytes, %zu out of the stage, %zu out of FFmpeg a run\n", qrt.size(),
           qrtEnds.out() / perRun, ffQrtOut / perRun);
    printf("MP4: %zu input bytes, %zu out of the stage, %zu out of FFmpeg a run\n", mp4.size(),
           mp4Ends.out() / perRun, ffMp4Out / perRun);
    std::system(("rm -rf " + dir).c_str());
    printf("%d s of media, %d runs, medians\n", length, runs);
    report("QRT -> TS", static_cast<double>(qrt.size()), median(qrtTimes), median(ffQrt));
    report("MP4 -> PES", static_cast<double>(mp4.size()), median(mp4Times), median(ffMp4));
    reportCpu("QRT -> TS", qrtCpu, ffQrtCpu);
    reportCpu("MP4 -> PES", mp4Cpu, ffMp4Cpu);
    return 0;
}
