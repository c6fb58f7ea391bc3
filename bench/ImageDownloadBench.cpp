// The updater's image download on loopback beside curl: the same 32 MiB
// image from the same DLNA test server into a file, curl writing its own
// file too. Runs alternate, so both see the same machine; reports MB/s
// medians and the slowest of each, and their ratio (the target is at
// least 0.5).
//
//   build/bench/bin/imagedownload_bench [runs]
//
// Default: 9 runs each.

#include "DlnaServer.h"
#include "ImageDownload.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes the upper middle value: index 4 of 9, or index 2 of 4, with no averaging. It needs at
// least one value, which main ensures by doing at least one run and by reporting only when all
// succeeded.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number reads as 0 and is raised to 1, so the medians have a value to work
    // on.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    char pattern[] = "/tmp/imagedownload-bench-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root)
        return 1;
    const std::string folder = root;
    // The file is exactly as long as the downloader's limit. The "32 MiB" in the report is fixed
    // text and has to be changed along with that constant.
    const uint64_t size = pavo_boot::ImageDownload::kMaxImageBytes;
    if (!mediatransfer_test::run("head -c " + std::to_string(size) + " /dev/urandom > " + folder + "/image.bin")) {
        fprintf(stderr, "could not make the image\n");
        return 1;
    }

    int result = 0;
    {
        mediatransfer_test::DlnaServer server;
        std::string why;
        if (!server.start(folder, why)) {
            fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        const std::string url = server.url("image.bin");
        const std::string target = folder + "/download";
        std::vector<double> ours, curls;
        for (int run = 0; run < runs && result == 0; ++run) {
            // Removed outside the timed part, so that curl and the downloader each create a new
            // file and neither pays for truncating the other's. In the first run there is nothing
            // to remove, and the failure is ignored.
            unlink(target.c_str());
            auto start = std::chrono::steady_clock::now();
            if (!mediatransfer_test::run("curl -s -o " + target + " " + url)) {
                fprintf(stderr, "curl failed\n");
                result = 1;
                break;
            }
            curls.push_back(static_cast<double>(size) / seconds(start) / 1e6);

            unlink(target.c_str());
            // A new object for each run, made before the clock starts, so only fetch is timed.
            pavo_boot::ImageDownload download(30000);
            start = std::chrono::steady_clock::now();
            if (!download.fetch(url, target)) {
                fprintf(stderr, "download run %d failed\n", run);
                result = 1;
                break;
            }
            // Bytes per second over 10^6: 33,554,432 bytes in 0.1 s count as 335.5 MB/s. The
            // slowest run is therefore the smallest value.
            ours.push_back(static_cast<double>(size) / seconds(start) / 1e6);
        }
        if (result == 0) {
            printf("32 MiB image, %d runs each (MB = 10^6 bytes per second)\n", runs);
            printf("  download  median %8.1f MB/s   slowest %8.1f MB/s\n", median(ours),
                   *std::min_element(ours.begin(), ours.end()));
            printf("  curl      median %8.1f MB/s   slowest %8.1f MB/s\n", median(curls),
                   *std::min_element(curls.begin(), curls.end()));
            printf("  ratio download/curl (medians) %.2f (target: at least 0.5)\n", median(ours) / median(curls));
        }
    }
    // Comes after the server's scope, so nothing is served from the folder while it is deleted.
    mediatransfer_test::run("rm -rf " + folder);
    return result;
}
