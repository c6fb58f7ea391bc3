// The self test's HTTP client beside curl, both downloading the same 64 MiB
// file from the DLNA test server on loopback (the client through "lo"):
// throughput of each and the client's share of curl's (target: 0.5 or more).
//   cmake --build build/bench --target bist_http_bench && build/bench/bin/bist_http_bench [runs]

#include "DlnaServer.h"

#include "server/bist_http.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Writes the test file, starts the server on its folder, then alternates one curl download with
// one client download per run, so both meet similar conditions. A failed download sets the result
// and leaves the loop, and the folder is still removed at the end. The best throughput of each
// side is kept separately, so the printed ratio may pair different runs.
constexpr size_t kFileBytes = 64u << 20;

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    if (runs <= 0) {
        fprintf(stderr, "usage: bist_http_bench [runs]\n");
        return 2;
    }
    char folder[] = "/tmp/bist_http_bench.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    {
        // Whole 1 MiB blocks are written, 64 in all, so the file matches kFileBytes only while
        // that is a multiple of the block. The scope closes and flushes the file before the server
        // starts.
        std::vector<char> block(1u << 20, 'x');
        std::ofstream file(std::string(folder) + "/big.ts", std::ios::binary);
        for (size_t written = 0; written < kFileBytes; written += block.size())
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    int result = 0;
    {
        // Declared in this scope so that the server is destroyed before its folder is removed.
        mediatransfer_test::DlnaServer server;
        std::string why;
        if (!server.start(folder, why)) {
            fprintf(stderr, "bist_http_bench: %s\n", why.c_str());
            std::filesystem::remove_all(folder);
            return 1;
        }
        const std::string url = server.url("big.ts");
        // Takes the digits after the last colon, and atoi stops at the slash: ":8080/big.ts" gives
        // 8080. The URL must therefore carry an explicit port.
        const u32 port = static_cast<u32>(std::atoi(url.c_str() + url.rfind(':') + 1));
        const std::string curl = "curl -sf -o /dev/null " + url;
        double best = 0, bestCurl = 0;
        std::vector<u8> buffer(586560);   // the demux's largest chunk
        for (int run = 0; run < runs && result == 0; ++run) {
            // curl's time includes starting the shell and the process; the client's covers
            // connecting, reading and disconnecting.
            auto start = std::chrono::steady_clock::now();
            if (std::system(curl.c_str()) != 0) {
                fprintf(stderr, "bist_http_bench: curl failed\n");
                result = 1;
                break;
            }
            const double curlSeconds = seconds(start);
            start = std::chrono::steady_clock::now();
            HTTPCLIENT* client = nullptr;
            u32 length = 0;
            if (HTTPCLIENT_Connect("lo", "127.0.0.1", port, "/big.ts", 0, &client, &length) != 0) {
                fprintf(stderr, "bist_http_bench: the client could not connect\n");
                result = 1;
                break;
            }
            size_t total = 0;
            for (;;) {
                // Capacity going in, bytes received coming out, so it must be reset before each
                // read.
                u32 n = static_cast<u32>(buffer.size());
                if (HTTPCLIENT_Read(client, buffer.data(), &n) != 0 || n == 0)
                    break;
                total += n;
            }
            HTTPCLIENT_Disconnect(&client);
            const double clientSeconds = seconds(start);
            // A read error and the end of the file both leave the loop above; only the byte total
            // tells them apart.
            if (total != kFileBytes) {
                fprintf(stderr, "bist_http_bench: the client read %zu bytes of %zu\n", total, kFileBytes);
                result = 1;
                break;
            }
            const double mb = kFileBytes / 1e6;
            best = std::max(best, mb / clientSeconds);
            bestCurl = std::max(bestCurl, mb / curlSeconds);
        }
        if (result == 0) {
            printf("%d runs of %zu MiB, best of each\n", runs, kFileBytes >> 20);
            printf("%-20s %8.1f MB/s\n", "curl", bestCurl);
            printf("%-20s %8.1f MB/s   %5.2f x curl\n", "self-test client", best, best / bestCurl);
        }
    }
    std::filesystem::remove_all(folder);
    return result;
}
