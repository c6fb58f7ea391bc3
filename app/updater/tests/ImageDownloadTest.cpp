// The image download against the test media server: what it takes, what
// it refuses (a status other than 200, a redirect, a body that ends short
// of its length or is longer than an image may be), and that a server that
// stops sending cannot hold it for longer than the stall time.

#include "DlnaServer.h"

#include "ImageDownload.h"

#include "pavotest/Eventually.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using mediatransfer_test::DlnaServer;
using pavo_boot::ImageDownload;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
constexpr uint32_t kStallMs = 1500;

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ImageDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/imagedownload-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mFolder = pattern;
        mImage.resize(3 * MiB + 123);
        for (size_t i = 0; i < mImage.size(); ++i)
            mImage[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        write("image.bin", mImage);
        std::string why;
        ASSERT_TRUE(mServer.start(mFolder, why)) << why;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(mFolder, ignored);
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(mFolder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A file of that size whose bytes do not matter: a hole.
    void sparse(const std::string& name, uint64_t size)
    {
        const std::string path = mFolder + "/" + name;
        std::ofstream(path).flush();
        std::filesystem::resize_file(path, size);
    }

    std::string target(const std::string& name) { return mFolder + "/" + name + ".download"; }

    std::string mFolder;
    std::vector<uint8_t> mImage;
    DlnaServer mServer;
};

} // namespace

TEST_F(ImageDownloadTest, TakesAWholeBodyOfAtMostTheLimitAndRefusesTheRest)
{
    sparse("limit.bin", ImageDownload::kMaxImageBytes);
    sparse("over.bin", ImageDownload::kMaxImageBytes + 1);
    const std::string size = std::to_string(mImage.size());
    const struct {
        const char* name;
        std::string path;
        bool ok;
        uint64_t bytes;   // of a download taken
    } cases[] = {
        {"whole", "image.bin", true, mImage.size()},
        {"no length: until the end of the connection", "nolength/image.bin", true, mImage.size()},
        {"exactly the limit", "limit.bin", true, ImageDownload::kMaxImageBytes},
        {"a shorter length: that much is the body", "length/1000/image.bin", true, 1000},
        {"not found", "status/404/image.bin", false, 0},
        {"server error", "status/500/image.bin", false, 0},
        {"redirect", "redirect/302/image.bin", false, 0},
        {"cut short", "short/100000/image.bin", false, 0},
        {"a longer length", "length/" + std::to_string(mImage.size() + 10) + "/image.bin", false, 0},
        {"announced over the limit", "over.bin", false, 0},
        {"over the limit without a length", "nolength/over.bin", false, 0},
        {"empty", "length/0/image.bin", false, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = target(std::to_string(++n));
        mServer.clearLog();
        ImageDownload download(kStallMs);
        EXPECT_EQ(c.ok, download.fetch(mServer.url(c.path), path));
        if (!c.ok) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            const std::vector<uint8_t> got = readBytes(path);
            ASSERT_EQ(c.bytes, got.size());
            if (c.path.find("image.bin") != std::string::npos) {
                EXPECT_TRUE(std::equal(got.begin(), got.end(), mImage.begin()));
            }
            // Only the updater may read or change what it is about to flash.
            EXPECT_TRUE((std::filesystem::status(path).permissions() & std::filesystem::perms::all) ==
                        (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));
        }
        // One request: a redirect is not followed.
        EXPECT_EQ(1u, mServer.requests().size());
    }
}

// A server that stops sending is given up after the stall time, also
// before it answered at all; one that keeps sending within it is waited for.
TEST_F(ImageDownloadTest, AStalledServerFailsTheDownloadAfterTheStallTime)
{
    for (const char* path : {"hold/image.bin", "drip/1048576/image.bin"}) {
        SCOPED_TRACE(path);
        const std::string file = target(path[0] == 'h' ? "held" : "dripped");
        const auto start = std::chrono::steady_clock::now();
        ImageDownload download(kStallMs);
        EXPECT_FALSE(download.fetch(mServer.url(path), file));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(kStallMs));
        EXPECT_LT(waited, std::chrono::milliseconds(kStallMs * 10));
        EXPECT_FALSE(std::filesystem::exists(file));
        mServer.release();   // the server's held answer may end now
    }

    // Pieces closer together than the stall time, the whole longer than it.
    std::thread pacer([&] {
        for (int i = 0; i < 4; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs / 3));
            mServer.release();
        }
    });
    ImageDownload download(kStallMs);
    const bool ok = download.fetch(mServer.url("drip/1048576/image.bin"), target("paced"));
    pacer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(mImage, readBytes(target("paced")));
}

TEST_F(ImageDownloadTest, NeverWritesThroughAFileThatIsAlreadyThere)
{
    const std::string path = target("existing");
    std::ofstream(path) << "mine";
    ImageDownload download(kStallMs);
    EXPECT_FALSE(download.fetch(mServer.url("image.bin"), path));
    EXPECT_EQ(4u, readBytes(path).size());
    EXPECT_TRUE(mServer.requests().empty());

    // Nobody listens there: the download ends at once.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length));
    close(probe);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(download.fetch("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/image.bin",
                                target("refused")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kStallMs));
}
