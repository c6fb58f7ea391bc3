// The HTTP streamer's throughput on loopback beside curl: the same file from
// the same DLNA test server, the streamer with the player's two buffers into
// a sink that gives each back at once, curl writing to /dev/null. Runs
// alternate, so both see the same machine; reports MB/s medians and the
// slowest percentile of each, and their ratio.
//
//   build/bench/bin/httpstreamer_bench [megabytes] [runs]
//
// Defaults: a 256 MB file of random bytes, 15 runs each.

#include "DlnaServer.h"
#include "HttpStreamer.h"
#include "TestSink.h"

#include "kz/BoxPath.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using mediatransfer_test::DlnaServer;
using mediatransfer_test::HeapDmaBuffer;
using pavo_mediatransfer::HttpStreamer;

// Size in bytes of both HeapDmaBuffers handed to the streamer. It is smaller than a default file,
// so one transfer sends the same two buffers round many times.
constexpr size_t kBufferSize = 98343;

// Counts the bytes and gives every buffer straight back.
class ReturningSink final : public pavo_mediatransfer::DmaBufferSink
{
public:
    // Called for each filled buffer. The flags are read before notifyDataConsumed because from
    // that call on the buffer belongs to the source again and may be refilled. Bit 0 set marks the
    // last buffer of the transfer, and only then is the waiting main thread woken.
    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int) override
    {
        mBytes += static_cast<uint64_t>(length);
        const bool end = buffer->getFlags() & 1;
        mSource->notifyDataConsumed(this, buffer);
        if (end) {
            // Taking the lock here also publishes mBytes: the count was raised before it, and
            // waitEnd takes the same lock before main reads bytes().
            std::lock_guard<std::mutex> guard(mLock);
            mEnded = true;
            mDone.notify_all();
        }
    }
    void queueFrameMap(const std::string&, int) override {}
    void flush() override {}
    void setBufferSource(pavo_mediatransfer::DmaBufferSource* source) override { mSource = source; }

    // To be called before each start: an mEnded left over from the previous run would let waitEnd
    // return at once, and the old bytes would be added to the new ones.
    void reset()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEnded = false;
        mBytes = 0;
    }
    // Returns true at once if the end came before the wait began, since the predicate is tested
    // first; false after two minutes without an end.
    bool waitEnd()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mDone.wait_for(lock, std::chrono::minutes(2), [&] { return mEnded; });
    }
    uint64_t bytes() const { return mBytes; }

private:
    pavo_mediatransfer::DmaBufferSource* mSource = nullptr;
    std::mutex mLock;
    std::condition_variable mDone;
    bool mEnded = false;
    uint64_t mBytes = 0;   // written on the streamer's thread, read after the end
};

class NoErrors final : public pavo_mediatransfer::HttpStreamerListener
{
public:
    // Only prints. It does not end the wait, so a failed run is recognised by waitEnd's timeout or
    // by the byte count.
    void notifyHttpError(HttpStreamer*, int status, uint32_t) override { fprintf(stderr, "HTTP error %d\n", status); }
    void notifyTimeSeekRange(HttpStreamer*, uint32_t) override {}
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Picks the nearest rank, without interpolating; the values come by copy, so the caller's order
// stays. With 15 values, p = 0.5 gives 0.5 * 14 + 0.5 = 7.5, cut to index 7, the middle one; p =
// 0.01 gives 0.64, cut to index 0, the lowest.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned megabytes = argc > 1 ? static_cast<unsigned>(atoi(argv[1])) : 256;
    const int runs = argc > 2 ? atoi(argv[2]) : 15;

    // A writable array, because mkdtemp replaces the X's in place and returns a pointer to it.
    char pattern[] = "/tmp/httpstreamer-bench-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root)
        return 1;
    const std::string folder = root;
    Tolvane::setBoxRoot(folder);
    const std::string file = folder + "/media.bin";
    // The M suffix of head means 1024 * 1024 bytes, which must agree with size below: 256 gives
    // 268,435,456.
    if (!mediatransfer_test::run("head -c " + std::to_string(megabytes) + "M /dev/urandom > " + file)) {
        fprintf(stderr, "could not make %s\n", file.c_str());
        return 1;
    }
    const double size = static_cast<double>(megabytes) * 1024 * 1024;

    int result = 0;
    {
        DlnaServer server;
        std::string why;
        if (!server.start(folder, why)) {
            fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        const std::string url = server.url("media.bin");

        // Listener and sink are declared before the streamer that holds their addresses, so they
        // are destroyed after it.
        NoErrors listener;
        ReturningSink sink;
        HttpStreamer streamer(&listener, nullptr, "HttpStreamer");
        streamer.setBufferSink(&sink);
        // Must precede the first start, as queueData calls through this pointer.
        sink.setBufferSource(&streamer);
        streamer.addBuffer(new HeapDmaBuffer(kBufferSize));
        streamer.addBuffer(new HeapDmaBuffer(kBufferSize));
        streamer.setUri(url, HttpStreamer::kModeDlna);

        std::vector<double> streamerRates, curlRates;
        for (int run = 0; run < runs; ++run) {
            auto start = std::chrono::steady_clock::now();
            // The time taken for curl includes starting the program, while the streamer is already
            // set up when its clock starts.
            if (!mediatransfer_test::run("curl -s -o /dev/null " + url)) {
                fprintf(stderr, "curl failed\n");
                result = 1;
                break;
            }
            curlRates.push_back(size / seconds(start) / 1e6);

            sink.reset();
            start = std::chrono::steady_clock::now();
            streamer.startNormalTime(0, 0);
            // An end alone is not enough: the count must match the file too, so a transfer that
            // was cut short is not taken for a fast one.
            if (!sink.waitEnd() || sink.bytes() != static_cast<uint64_t>(size)) {
                fprintf(stderr, "streamer run %d: %llu of %.0f bytes\n", run,
                        static_cast<unsigned long long>(sink.bytes()), size);
                result = 1;
                break;
            }
            streamerRates.push_back(size / seconds(start) / 1e6);
        }
        // Reached after a failed run as well, while the sink and the listener still exist.
        streamer.shutdown();
        if (result == 0) {
            // The slowest percentile is the lowest rate.
            const double streamerMedian = percentile(streamerRates, 0.5);
            const double curlMedian = percentile(curlRates, 0.5);
            printf("%u MB, %d runs each (MB = 10^6 bytes per second)\n", megabytes, runs);
            printf("  streamer  median %8.1f MB/s   p99 (slowest) %8.1f MB/s\n", streamerMedian,
                   percentile(streamerRates, 0.01));
            printf("  curl      median %8.1f MB/s   p99 (slowest) %8.1f MB/s\n", curlMedian,
                   percentile(curlRates, 0.01));
            printf("  ratio streamer/curl (medians) %.2f\n", streamerMedian / curlMedian);
        }
    }
    // The server's scope has closed by now, so the folder is no longer being served when it goes.
    mediatransfer_test::run("rm -rf " + folder);
    return result;
}
