/*
 * Tests a simulated decoder that buffers a written MPEG-2 still, decodes it on start and draws it
 * into the attached target. The stills are made with ffmpeg while the test runs and pass through
 * the fixture's decode, which writes, starts and waits for the event word. The outcome is then
 * read from a stub target, from a surface model or from the node's own counters. A decode succeeds
 * only after the stream format was configured and a target with a drawable format was attached.
 */
#include "PictureTargetStub.h"
#include "SimBox.h"
#include "StreamTools.h"

#include "cdi/cdi_iframedecoder.h"
#include "cdi/cdi_surface.h"
#include "cdi/cdi_sys.h"
#include "cdisim/IFrameDecoderNode.h"
#include "cdisim/SurfaceNode.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>

using cdisim::IFrameDecoderNode;

class IFrameDecoderNodeTest : public OneNodeBox<IFrameDecoderNode>
{
protected:
    IFrameDecoderNodeTest() : OneNodeBox(CDI_NODE_IFRAME_DECODER "0") {}

    // A fatal failure in the base SetUp only leaves that function, so it has to be checked here
    // before mFd is used.
    void SetUp() override
    {
        OneNodeBox::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0, cdi_ioctl_value(mFd, IFRAME_DECODER_SUBSCRIBE_EVENTS, 0x3));
    }

    // Hands back the plain ioctl result, so a test can also try a refused format and look at
    // errno.
    int configure(uint32_t format = IFRAME_STREAM_FORMAT_MPEG2)
    {
        return cdi_ioctl(mFd, IFRAME_DECODER_CONFIGURE, &format);
    }

    // Writes the picture, starts the decode and answers the events it raised.
    uint32_t decode(const std::vector<uint8_t>& picture)
    {
        EXPECT_EQ(ssize_t(picture.size()), cdi_write(mFd, picture.data(), picture.size()));
        EXPECT_EQ(0, cdi_ioctl_value(mFd, IFRAME_DECODER_START, 0));
        pollfd p{mFd, POLLPRI, 0};
        // Waits ten seconds at most. The 0 returned without an event matches neither the decoded
        // nor the error bit, so the caller's comparison fails instead of the test hanging.
        if (poll(&p, 1, 10000) != 1)
            return 0;
        uint32_t events = 0;
        EXPECT_EQ(0, cdi_ioctl(mFd, IFRAME_DECODER_GET_EVENTS, &events));
        return events;
    }
};

TEST_F(IFrameDecoderNodeTest, DrawsTheStillInTheTargetsFormatAndSize)
{
    const std::string file = root() + "/still.m2v";
    // In a picture of one colour every pixel has the same value, so scaling cannot shift what the
    // middle pixel should be.
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i color=c=0x2040C0:size=720x480 -frames:v 1 "
                                 "-c:v mpeg2video -q:v 2 " + file));
    const std::vector<uint8_t> still = streamtools::readFile(file);
    ASSERT_EQ(0, configure());

    // The pixel in the middle as the target stores it: red 0x20, green
    // 0x40, blue 0xC0, opaque (the formats' layouts of DecodeTarget::layoutOf).
    struct Case { uint32_t format; bool bigEndian; std::vector<uint8_t> bytes; };
    // The expected bytes stand in memory order. Word 0xFF2040C0 of format 0x2 lies as C0 40 20 FF
    // in little-endian and as FF 20 40 C0 in big-endian memory.
    const Case cases[] = {
        {0x2, false, {0xC0, 0x40, 0x20, 0xFF}},        // word 0xAARRGGBB, little-endian
        {0x2, true, {0xFF, 0x20, 0x40, 0xC0}},
        {0x800, false, {0xC0, 0x40, 0x20, 0xFF}},      // decoded-picture format: the same words
        {0x200000, false, {0xFF, 0x20, 0x40, 0xC0}},   // word 0xBBGGRRAA, little-endian
        {0x200, false, {0x20, 0x40, 0xC0}},            // bytes red, green, blue
    };
    PictureTargetStub target;
    target.attach(CDI_NODE_IFRAME_DECODER "0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.bigEndian ? " big" : " little"));
        // Only the target changes between the cases; the decoder stays configured and has to take
        // up the new format at the next decode.
        target.configure(360, 240, c.format, c.bigEndian);   // scaled to half
        ASSERT_EQ(IFRAME_DECODER_EVENT_DECODED, decode(still));
        const std::vector<uint8_t> pixels = target.pixels();
        // Row 120, column 180 is pixel 43380, which is byte 173520 at four bytes a pixel and byte
        // 130140 at three.
        const size_t at = (120 * 360 + 180) * target.bytesPerPixel();
        // The colour went through lossy coding and a colour conversion, so a few steps of
        // difference are allowed.
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_NEAR(c.bytes[i], pixels[at + i], 6) << i;
    }
    // The parameters describe the coded picture, not the 360x240 it was scaled to.
    IframeParameters_cdi parameters{};
    ASSERT_EQ(0, cdi_ioctl(mFd, IFRAME_DECODER_GET_PARAMETERS, &parameters));
    EXPECT_EQ(720u, parameters.width);
    EXPECT_EQ(480u, parameters.height);
    EXPECT_EQ(5u, mNode->status().decoded);

    // Everything written is captured, each still after the last.
    std::vector<uint8_t> all;
    for (int i = 0; i < 5; ++i)
        all.insert(all.end(), still.begin(), still.end());
    EXPECT_EQ(all, streamtools::readFile(mNode->captureFile()));
}

TEST_F(IFrameDecoderNodeTest, WhatCannotBeDrawnEndsInAnError)
{
    const std::string file = root() + "/still.m2v";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144 -frames:v 1 -c:v mpeg2video " +
                                 file));
    const std::vector<uint8_t> still = streamtools::readFile(file);
    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl_value(mFd, IFRAME_DECODER_START, 0));   // not configured
    EXPECT_EQ(ENXIO, errno);
    EXPECT_EQ(-1, configure(2));
    EXPECT_EQ(EINVAL, errno);
    ASSERT_EQ(0, configure());

    PictureTargetStub target;
    // START itself still succeeds inside decode; a picture that cannot be drawn is reported by the
    // event alone.
    EXPECT_EQ(IFRAME_DECODER_EVENT_ERROR, decode(still));   // nothing attached
    target.attach(CDI_NODE_IFRAME_DECODER "0");
    target.configure(176, 144, 0x1);
    EXPECT_EQ(IFRAME_DECODER_EVENT_ERROR, decode(still));   // a colour table: not drawn
    // From here the target can be drawn to, so the next two errors come from the data.
    target.configure(176, 144, 0x4000);
    std::vector<uint8_t> garbage(5000);
    // Neighbouring bytes differ by 31 modulo 256, so two zeros never meet and no start code can
    // arise by chance.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 31 + 7);
    EXPECT_EQ(IFRAME_DECODER_EVENT_ERROR, decode(garbage));
    EXPECT_EQ(IFRAME_DECODER_EVENT_ERROR, decode({}));     // nothing written

    // An abort drops what was written; the next still decodes alone.
    ASSERT_EQ(ssize_t(garbage.size()), cdi_write(mFd, garbage.data(), garbage.size()));
    ASSERT_EQ(0, cdi_ioctl_value(mFd, IFRAME_DECODER_ABORT, 0));
    EXPECT_EQ(0u, mNode->status().buffered);
    EXPECT_EQ(IFRAME_DECODER_EVENT_DECODED, decode(still));
    EXPECT_EQ(1u, mNode->status().decoded);
    // The four are the missing target, the colour table, the garbage and the empty write. The
    // aborted write counts neither as decoded nor as failed.
    EXPECT_EQ(4u, mNode->status().failed);
}

TEST_F(IFrameDecoderNodeTest, AStillOnTheIFrameSurfaceLooksLikeTheSource)
{
    const std::string file = root() + "/still.m2v";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480 -frames:v 1 -c:v mpeg2video "
                                 "-q:v 2 " + file));
    // The reference is decoded from the same coded file, so the coding loss is in both pictures
    // and only decoding and drawing are compared.
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + file + " -f rawvideo -pix_fmt rgb24 " + root() +
                                 "/reference.rgb"));
    const std::vector<uint8_t> reference = streamtools::readFile(root() + "/reference.rgb");
    ASSERT_EQ(720u * 480 * 3, reference.size());

    // The second I-frame surface, configured after the first: it gets the picture.
    const int first = cdi_open(path(CDI_NODE_SURFACE "4").c_str(), O_RDWR);
    const int second = cdi_open(path(CDI_NODE_SURFACE "5").c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const char decoder[] = CDI_NODE_IFRAME_DECODER "0";
    // The size passed includes the terminating zero of the path.
    CDIAttachSource_cdi source{decoder, sizeof decoder};
    SurfaceConfiguration_cdi config{CDI_FORMAT_PICTURE_0x800, 0x4000, 720, 480};
    // The order of this loop makes surface5 the later one; swapped, the picture would land in
    // surface4 and the checks below would fail.
    for (int fd : {first, second}) {
        ASSERT_EQ(0, cdi_ioctl(fd, SURFACE_ATTACH_DECODER, &source));
        ASSERT_EQ(0, cdi_ioctl(fd, SURFACE_CONFIGURE, &config));
    }
    ASSERT_EQ(0, configure());
    ASSERT_EQ(IFRAME_DECODER_EVENT_DECODED, decode(streamtools::readFile(file)));

    const std::vector<uint8_t> pixels = sim().model<cdisim::SurfaceNode>("surface5")->pixels();
    ASSERT_EQ(720u * 480 * 4, pixels.size());
    std::vector<uint8_t> rgb;   // 0xAARRGGBB words, little-endian graphics memory
    // Each word lies as blue, green, red, alpha, so bytes 2, 1, 0 give the red-first order of
    // rgb24 and the alpha is dropped.
    for (size_t i = 0; i < pixels.size(); i += 4)
        rgb.insert(rgb.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});
    const double psnr = streamtools::psnr(reference, rgb);
    // By the usual formula with a peak of 255, 30 dB is a mean squared error of about 65, or some
    // 8 steps a channel.
    EXPECT_GE(psnr, 30.0) << psnr;
    const std::vector<uint8_t> untouched = sim().model<cdisim::SurfaceNode>("surface4")->pixels();
    EXPECT_EQ(std::vector<uint8_t>(untouched.size(), 0), untouched);
    cdi_close(first);
    cdi_close(second);
}
