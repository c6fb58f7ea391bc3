// The two transcode stages on whole files, lent in the streamer's buffers
// and drained by a last stage that gives every buffer back at once, beside
// ffmpeg remuxing the same content to a pipe with -c copy: QRT to TS beside
// the MPEG-2 video and layer II audio it was made from remuxed to MPEG-TS,
// MP4 to PES beside the MP4 remuxed to MPEG-TS with h264_mp4toannexb. Reports
// input MB/s (medians of the runs) and the ratio stage / ffmpeg.
//
//   build/bench/bin/transcode_bench [seconds of media] [runs]
//
// Defaults: 60 s of 720x576 video (MPEG-2 at 6 Mbit/s for QRT, H.264 for
// MP4) with audio, 5 runs.

#include "Mp4TranscodeSink.h"
#include "QrtToTsTranscodeSink.h"

#include "IDmaMemService.h"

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
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBufferSize = 98343;
typedef std::chrono::steady_clock Clock;

class Buffer final : public pavo_rendering::IDmaBuffer
{
public:
    explicit Buffer(size_t size) : mData(size) {}
    uint8_t* getBuffer() const override { return const_cast<uint8_t*>(mData.data()); }
    size_t getSize() const override { return mData.size(); }
    bool isValid() const override { return true; }
    uint32_t getFlags() const override { return mFlags; }
    void setFlags(uint32_t flags) override { mFlags = flags; }
    void clearFlags() override { mFlags = 0; }
    uint32_t getStreamToken() const override { return 0; }
    void setStreamToken(uint32_t) override {}
    void clearStreamToken() override {}

private:
    std::vector<uint8_t> mData;
    uint32_t mFlags = 0;
};

// Lends the file in a pool of buffers, refilling each as it comes back, and
// drains the stage's output, noting its end.
class Ends final : public pavo_mediatransfer::DmaBufferSource, public pavo_mediatransfer::DmaBufferSink
{
public:
    Ends(pavo_mediatransfer::DmaBufferSink& stage, pavo_mediatransfer::DmaBufferSource& stageSource,
         const std::string& file)
        : mStage(stage), mStageSource(stageSource), mFile(file)
    {
        for (int i = 0; i < 6; ++i) {
            Buffer* buffer = new Buffer(kBufferSize);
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
    // DmaBufferSink: the stage's output, given back at once.
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            mOut += static_cast<size_t>(length);
            if (buffer->getFlags() & 1)
                mEnded = true;
            mChanged.notify_all();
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
            memcpy(buffer->getBuffer(), mFile.data() + at, n);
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
    const std::string& mFile;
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

double seconds(const std::string& command)
{
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Stage>
double timeStage(Stage& stage, const std::string& file, const pavo_rendering::StreamDefinition& definition,
                 int runs, std::vector<double>& times)
{
    Ends ends(stage, stage, file);
    stage.setBufferSource(&ends);
    stage.setBufferSink(&ends);
    stage.setStreamDefinition(definition);
    for (int i = 0; i < runs; ++i) {
        stage.flush();
        times.push_back(ends.run());
    }
    stage.setBufferSink(nullptr);
    printf("%zu input bytes, %zu output bytes a run\n", file.size(), ends.out() / static_cast<size_t>(runs));
    return median(times);
}

void report(const char* name, double bytes, double stage, double ffmpeg)
{
    const double mb = bytes / 1e6;
    printf("%-12s stage %8.1f MB/s   ffmpeg -c copy %8.1f MB/s   ratio stage/ffmpeg %.2f\n", name, mb / stage, mb / ffmpeg,
           ffmpeg / stage);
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
    const std::string qrt = readFile(dir + "/s.qrt");
    const std::string mp4 = readFile(dir + "/clip.mp4");

    std::vector<double> qrtTimes, mp4Times, ffQrt, ffMp4;
    {
        pavo_mediatransfer::QrtToTsTranscodeSink stage(nullptr);
        for (int i = 0; i < 2; ++i)
            stage.addBuffer(new Buffer(kBufferSize));
        pavo_rendering::StreamDefinition d;
        d.TsType = pavo_rendering::kTsQrt;
        d.VideoPid = 0x31;
        d.AudioPid = 0x34;
        timeStage(stage, qrt, d, runs, qrtTimes);
    }
    {
        pavo_mediatransfer::Mp4TranscodeSink stage(nullptr);
        for (int i = 0; i < 2; ++i)
            stage.addBuffer(new Buffer(kBufferSize));
        pavo_rendering::StreamDefinition d;
        d.TsType = pavo_rendering::kTsMp4;
        timeStage(stage, mp4, d, runs, mp4Times);
    }
    for (int i = 0; i < runs; ++i) {
        ffQrt.push_back(seconds("ffmpeg -v error -fflags +genpts -i " + dir + "/v.m2v -i " + dir + "/a.mp2 -c copy -f mpegts - "
                                "> /dev/null"));
        ffMp4.push_back(seconds("ffmpeg -v error -i " + dir + "/clip.mp4 -c copy -bsf:v h264_mp4toannexb "
                                "-f mpegts - > /dev/null"));
    }
    std::system(("rm -rf " + dir).c_str());
    printf("%d s of media, %d runs, medians\n", length, runs);
    report("QRT -> TS", static_cast<double>(qrt.size()), median(qrtTimes), median(ffQrt));
    report("MP4 -> PES", static_cast<double>(mp4.size()), median(mp4Times), median(ffMp4));
    return 0;
}
