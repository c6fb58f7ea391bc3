// The image file as the update client holds it, mapped or copied: the
// file's bytes, kept after the file is gone; a copy's bytes also kept when
// the file is changed or cut short; and what cannot be taken.

#include "MappedImage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using pavo_boot::MappedImage;

namespace {

class MappedImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/mapped-image-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mDir = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + mDir).c_str()); }

    // A file of `length` bytes that differ from their neighbours; its path.
    std::string makeFile(const char* name, size_t length)
    {
        mBytes.resize(length);
        for (size_t i = 0; i < length; ++i)
            mBytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        const std::string path = mDir + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, file);
        if (file) {
            EXPECT_EQ(length, fwrite(mBytes.data(), 1, length, file));
            fclose(file);
        }
        return path;
    }

    std::string mDir;
    std::vector<uint8_t> mBytes;
};

TEST_F(MappedImageTest, HoldsTheFilesBytesAfterTheFileIsGone)
{
    const size_t length = 3 * 1024 * 1024 + 5;   // not a whole number of pages
    const std::string path = makeFile("image", length);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MappedImage image;
    ASSERT_TRUE(image.map(fd, length));
    close(fd);
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_TRUE(image.isMapped());
    ASSERT_EQ(length, image.length());
    EXPECT_EQ(0, memcmp(mBytes.data(), image.data(), length));
    image.unmap();
    EXPECT_FALSE(image.isMapped());
    EXPECT_EQ(nullptr, image.data());
    EXPECT_EQ(0u, image.length());
}

TEST_F(MappedImageTest, ACopyKeepsTheBytesReadWhateverHappensToTheFile)
{
    const size_t length = 5 * 1024 * 1024 + 7;   // large pages and a tail of small ones
    const std::string path = makeFile("image", length);
    const std::vector<uint8_t> bytes = mBytes;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MappedImage image;
    ASSERT_TRUE(image.copy(fd, length));
    ASSERT_EQ(1, pwrite(fd, "x", 1, 4096));
    ASSERT_EQ(0, ftruncate(fd, 100));
    close(fd);
    ASSERT_EQ(length, image.length());
    EXPECT_EQ(0, memcmp(bytes.data(), image.data(), length));
}

// Each refusal leaves nothing held, also when something was held before.
TEST_F(MappedImageTest, RefusesWhatCannotBeTaken)
{
    const std::string path = makeFile("image", 10000);
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    const int writeOnly = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    const struct {
        const char* name;
        int fd;
        size_t length;
        bool mapped;   // refused by map() too, not only by copy()
    } cases[] = {
        {"no descriptor", -1, 10000, true},
        {"nothing to take", file, 0, true},
        {"more than 4 GiB", file, size_t(UINT32_MAX) + 1, true},
        {"a pipe", pipeEnds[0], 10000, true},
        {"open only for writing", writeOnly, 10000, true},
        {"a byte more than the file has", file, 10001, false},
    };
    for (const auto& c : cases) {
        for (const bool copied : {false, true}) {
            if (!copied && !c.mapped)
                continue;
            SCOPED_TRACE(std::string(c.name) + (copied ? ", copied" : ", mapped"));
            MappedImage image;
            ASSERT_TRUE(copied ? image.copy(file, 10000) : image.map(file, 10000));
            errno = 0;
            EXPECT_FALSE(copied ? image.copy(c.fd, c.length) : image.map(c.fd, c.length));
            EXPECT_NE(0, errno);
            EXPECT_FALSE(image.isMapped());
            EXPECT_EQ(nullptr, image.data());
            EXPECT_EQ(0u, image.length());
        }
    }
    close(file);
    close(writeOnly);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

} // namespace
