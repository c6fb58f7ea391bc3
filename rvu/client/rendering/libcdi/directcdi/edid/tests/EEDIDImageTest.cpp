/*
 * Tests the parsing of whole E-EDID images and the block checksum. Fixtures must parse as they
 * are; the broken images are mostly copies of one fixture with a byte changed, and each must give
 * its own error and an empty object. The remaining tests cover images that are accepted although
 * they hold padding or an extension the parser does not read.
 */
#include "directcdi/edid/EEDIDImage.h"
#include "directcdi/edid/EEDIDInformation.h"

#include "EdidTestSupport.h"

#include <gtest/gtest.h>

using namespace edidtest;
using DirectCDI::EEDIDInformation;

namespace {

TEST(EEDIDImage, WholeImagesOfEveryFixture)
{
    for (const char* file : {"hd_tv.bin", "uhd_hdr_tv.bin", "tv_3d.bin", "dvi_monitor.bin", "rvu_tv.bin"}) {
        SCOPED_TRACE(file);
        TempBox box;
        const Bytes image = readFixture(file);
        EEDIDInformation edid;
        EXPECT_TRUE(DirectCDI::parseEEDIDImage(edid, image.data(), image.size()));
        EXPECT_TRUE(edid.isParsed());
        EXPECT_FALSE(box.loggedError());
    }
}

// Broken images: each is refused with an error and leaves the object empty,
// also when it held a sink before.
TEST(EEDIDImage, MalformedImagesLeaveNothing)
{
    const Bytes hd = readFixture("hd_tv.bin");
    // The cases below count on one base block and one extension, 256 bytes in all, so a length of
    // 200 ends inside the extension.
    ASSERT_EQ(2 * kBlock, hd.size());

    Bytes badBase = hd;
    // The sum is left unmended here and in badExtension, so the checksum is what fails. The other
    // copies go through fixChecksum() to get past it to the count or version check.
    badBase[20] ^= 0x01;
    Bytes badExtension = hd;
    badExtension[kBlock + 10] ^= 0x40;
    Bytes moreExtensions = hd;
    moreExtensions[126] = 2;
    fixChecksum(moreExtensions);
    Bytes manyExtensions = hd;
    manyExtensions[126] = 255;
    fixChecksum(manyExtensions);
    Bytes oldVersion = hd;
    oldVersion[19] = 2;
    fixChecksum(oldVersion);
    Bytes noVersion = hd;
    noVersion[18] = 0;
    fixChecksum(noVersion);

    struct Case {
        const char* what;
        Bytes image;
        size_t length;   // of the image handed over
        const char* error;
    };
    // A changed byte leaves its partner alone: version 0 keeps revision 3 and is reported as 0.3,
    // while revision 2 under version 1 gives 1.2.
    const Case cases[] = {
        {"empty", Bytes(1, 0), 0, "E-EDID of 0 bytes is shorter than its base block"},
        {"short base block", hd, 100, "E-EDID of 100 bytes is shorter than its base block"},
        {"truncated extension", hd, 200, "E-EDID announces 1 extension blocks but holds 200 bytes"},
        {"bad base checksum", badBase, badBase.size(),
         "E-EDID block 0 checksum does not pass, invalid EDID detected"},
        {"bad extension checksum", badExtension, badExtension.size(),
         "E-EDID block 1 checksum does not pass, invalid EDID detected"},
        {"more extensions announced than read", moreExtensions, moreExtensions.size(),
         "E-EDID announces 2 extension blocks but holds 256 bytes"},
        {"255 extensions announced", manyExtensions, manyExtensions.size(),
         "E-EDID announces 255 extension blocks but holds 256 bytes"},
        {"E-EDID 1.2", oldVersion, oldVersion.size(),
         "EDID version (1.2) less than minimum supported (1.3)"},
        {"version 0", noVersion, noVersion.size(),
         "EDID version (0.3) less than minimum supported (1.3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempBox box;
        EEDIDInformation edid;
        const Bytes previous = readFixture("uhd_hdr_tv.bin");
        // This sink has a version, resolutions, a CEC address and a hash, so the empty values
        // checked below show that they were cleared and not merely never set.
        ASSERT_TRUE(DirectCDI::parseEEDIDImage(edid, previous.data(), previous.size()));
        // An exact-size copy: a read past the handed length trips the
        // address sanitizer.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.length ? c.length : 1]);
        // The empty case copies nothing but still hands over a valid pointer, since one byte is
        // allocated for it.
        std::copy(c.image.begin(), c.image.begin() + c.length, data.get());

        EXPECT_FALSE(DirectCDI::parseEEDIDImage(edid, data.get(), c.length));
        EXPECT_TRUE(box.logged(0, c.error));
        EXPECT_FALSE(edid.isParsed());
        EXPECT_EQ(0, edid.getVersion());
        EXPECT_EQ(0u, edid.getSupportedVideoResolutions());
        EXPECT_FALSE(edid.hasCECSourceAddress());
        EXPECT_EQ("", edid.getHash());
    }
}

TEST(EEDIDImage, ExtraBytesAndForeignExtensions)
{
    TempBox box;
    EEDIDInformation edid;

    // A dump padded past its blocks reads like the blocks alone.
    Bytes padded = readFixture("dvi_monitor.bin");
    // The filler would fail as a block of its own: 128 bytes of 0xFF add up to 32640, which is
    // 0x80 modulo 256.
    padded.resize(3 * kBlock, 0xFF);
    EXPECT_TRUE(DirectCDI::parseEEDIDImage(edid, padded.data(), padded.size()));
    EXPECT_TRUE(edid.isParsed());
    EXPECT_EQ("DVI Monitor", edid.getMonitorName());

    // A block map before the CEA block: read, dropped, and the object says
    // it holds fewer blocks than announced.
    Bytes hd = readFixture("hd_tv.bin");
    Bytes image(hd.begin(), hd.begin() + kBlock);
    // The count has to match the two blocks appended below, the map and the CEA block, or the
    // image would be refused as too short.
    image[126] = 2;
    fixChecksum(image);
    Bytes blockMap(kBlock, 0);
    blockMap[0] = 0xF0;
    blockMap[1] = 0x02;
    fixChecksum(blockMap);
    image.insert(image.end(), blockMap.begin(), blockMap.end());
    image.insert(image.end(), hd.begin() + kBlock, hd.end());
    // A foreign extension does not make the image fail, but it is not counted either, so the call
    // returns true while isParsed() stays false.
    EXPECT_TRUE(DirectCDI::parseEEDIDImage(edid, image.data(), image.size()));
    EXPECT_TRUE(box.logged(0, "E-EDID block is not a CEA E-EDID"));
    EXPECT_FALSE(edid.isParsed());
    // The CEA block after the map is still read: 0x1E is 480p, 720p, 1080i and 1080p.
    EXPECT_EQ(0x1Eu, edid.getSupportedVideoResolutions());
}

TEST(EEDIDImage, ChecksumIsTheByteSum)
{
    Bytes block(kBlock, 0);
    EXPECT_TRUE(DirectCDI::isEEDIDBlockChecksumValid(block.data()));
    // Two bytes of 0x80 add up to 0x100, which is 0 modulo 256 and passes; with 0x7F the sum is
    // 0xFF and fails.
    block[5] = 0x80;
    block[127] = 0x80;
    EXPECT_TRUE(DirectCDI::isEEDIDBlockChecksumValid(block.data()));
    block[127] = 0x7F;
    EXPECT_FALSE(DirectCDI::isEEDIDBlockChecksumValid(block.data()));
}

} // namespace
