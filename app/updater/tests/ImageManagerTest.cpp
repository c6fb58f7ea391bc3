#include "ImageManager.h"

#include "kz/BoxPath.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("pavo_boot");

void writeRecord(const std::string& text)
{
    const std::string path = Tolvane::boxPath(pavo_boot::ImageManager::kRecordFile);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

void removeRecord()
{
    std::filesystem::remove(Tolvane::boxPath(pavo_boot::ImageManager::kRecordFile));
}

} // namespace

TEST(ImageManager, AnswersFromTheImageRecord)
{
    writeRecord("{\"majorVersion\": 3, \"minorVersion\": 31, \"buildDate\": \"2016:07:04-13:05\", "
                "\"buildId\": \"b-1234\", \"bootedImage\": true, \"lastDownload\": [3, 32, 7], "
                "\"downloadIgnored\": true}");
    std::unique_ptr<pavo_boot::ImageManager> images = pavo_boot::ImageManagerFactory::createImageManager();
    pavo_boot::ImageHeader* header = nullptr;
    ASSERT_TRUE(images->getBootedImageHeader(header));
    std::unique_ptr<pavo_boot::ImageHeader> owned(header);
    EXPECT_EQ(3u, header->getSoftwareMajorVersion());
    EXPECT_EQ(0x1fu, header->getSoftwareMinorVersion());
    EXPECT_EQ("2016:07:04-13:05", header->getSoftwareBuildDate());
    EXPECT_EQ("b-1234", header->getSoftwareBuildId());
    EXPECT_TRUE(images->getBootedImage());
    EXPECT_TRUE(images->getSoftwareDownloadIgnored());
    int major = -1, minor = -1, count = -1;
    images->getLastDownloadVersion(major, minor, count);
    EXPECT_EQ(3, major);
    EXPECT_EQ(32, minor);
    EXPECT_EQ(7, count);
}

TEST(ImageManager, AMissingOrBrokenRecordHasNoHeaderAndZeros)
{
    struct Case { const char* text; bool header; };
    const Case cases[] = {
        {nullptr, false},   // no record at all
        {"", false},
        {"{\"majorVersion\": ", false},
        {"[1, 2]", false},
        // An object is a record; its members of the wrong kind read as absent.
        {"{\"lastDownload\": [1, 2], \"bootedImage\": \"yes\", \"minorVersion\": -4}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        if (c.text)
            writeRecord(c.text);
        else
            removeRecord();
        std::unique_ptr<pavo_boot::ImageManager> images = pavo_boot::ImageManagerFactory::createImageManager();
        pavo_boot::ImageHeader* header = nullptr;
        EXPECT_EQ(c.header, images->getBootedImageHeader(header));
        std::unique_ptr<pavo_boot::ImageHeader> owned(header);
        if (header) {
            EXPECT_EQ(0u, header->getSoftwareMinorVersion());
            EXPECT_EQ("", header->getSoftwareBuildDate());
        }
        EXPECT_FALSE(images->getBootedImage());
        EXPECT_FALSE(images->getSoftwareDownloadIgnored());
        int major = -1, minor = -1, count = -1;
        images->getLastDownloadVersion(major, minor, count);
        EXPECT_EQ(0, major);
        EXPECT_EQ(0, minor);
        EXPECT_EQ(0, count);
    }
}
