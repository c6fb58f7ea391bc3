// The graphics provider's pixel data, queues and profiling in the probe's
// session with the test server: the server writes raw, zlib, PNG and JPEG
// payloads and reads them back; the screen that cdictl dumps shows what was
// drawn; ffmpeg makes and decodes the JPEG the decoder is checked against;
// Python reads the blit profile.

#include "ProbeBox.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include <zlib.h>

using namespace probe_box;

namespace {

// The id under which the server addresses the screen's own buffer. What is written there shows in
// a screen dump, while an allocated buffer has to be copied to it first.
const std::string kDisplay = "2147483647";

std::string hexOf(const std::vector<uint8_t>& bytes)
{
    // High digit first, so 0xA5 becomes a5, which is the form the test server takes after "hex:".
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The value of one attribute in a logged command line ("" when absent).
std::string attributeOf(const std::string& line, const std::string& key)
{
    // The marker holds the quotes around the key and the opening quote of the value, so a key that
    // merely ends the same way does not match. In ["errCode", "ERR_FAIL"] the value runs from
    // there to the next quote. An absent attribute and an empty one look alike to the caller.
    const std::string marker = "[\"" + key + "\", \"";
    const size_t at = line.find(marker);
    if (at == std::string::npos)
        return "";
    const size_t start = at + marker.size();
    return line.substr(start, line.find('"', start) - start);
}

bool runShell(const std::string& line, std::string& out)
{
    FILE* pipe = popen((line + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    // True only when the whole line exits with 0, so for two commands joined by && a failure of
    // either one counts.
    return pclose(pipe) == 0;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, so a missing dump shows up as a failed
    // comparison. The extra parentheses keep the line from being read as a function declaration.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// Each test talks to the client only through the test server: commands go out on channel 2,
// payloads on channel 3, and answers are found in the server's log by their token. Pixels are
// checked through a dump of the screen or a Read.
class GraphicsDataProbeTest : public ProbeBox
{
protected:
    std::string platformJson() override
    {
        // The update features are on here because the profiling and command-buffer commands answer
        // only with them; the derived fixture turns just that flag off.
        return "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, "
               "\"supportsUIUpdateFeatures\": true}";
    }

    void SetUp() override
    {
        ProbeBox::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // Starting the probe also gives the screen's size in mWidth and mHeight, which the
        // clipping test needs.
        ASSERT_TRUE(startProbe(mWidth, mHeight)) << mServer.log();
        // The channel numbers are fixed for the whole fixture: every "send 2" and every
        // channelId=3 in the tests relies on these two being open.
        ASSERT_TRUE(mServer.run("open command 2"));
        ASSERT_TRUE(mServer.run("open data 3"));
    }

    // Sends a command on channel 2 with its own token.
    int send(const std::string& name, const std::string& attributes = "")
    {
        // The token is returned without waiting for an answer, because a queued or recorded
        // command gets none until later. Callers that expect one at once wrap the call in
        // answer().
        const int token = ++mToken;
        EXPECT_TRUE(mServer.run("send 2 " + name + " commandToken=" + std::to_string(token) +
                                (attributes.empty() ? "" : " " + attributes)));
        return token;
    }

    // The answer to a token: its whole log line.
    std::string answerLine(int token)
    {
        std::string line;
        // The token is matched with its quotes, so 100 does not match 1001. On a timeout the
        // failure is noted and the line stays empty, which makes the caller's errCode empty as
        // well.
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"name\": \"Response\"",
                                     "[\"commandToken\", \"" + std::to_string(token) + "\"]"},
                                    rui_test::kWaitMs, &line))
            << "no answer to " << token;
        return line;
    }

    std::string answer(int token) { return attributeOf(answerLine(token), "errCode"); }

    // The channel's end reaches the client some time after the server closed
    // it: asks again until the answer is the one expected.
    bool eventuallyAnswered(const std::string& name, const std::string& attributes, const std::string& code)
    {
        // Each round sends the command anew with its own token, so it must be one that may be
        // repeated. The pauses add up to at most 30 seconds.
        for (int round = 0; round < 300; ++round) {
            if (answer(send(name, attributes)) == code)
                return true;
            usleep(100000);
        }
        return false;
    }

    int answers(int token)
    {
        // Counts what is in the log now and waits for nothing. A count of zero means something
        // only after a later command has been answered, which is why the tests put one in between.
        return int(mServer.matching({"\"event\": \"received\"", "\"name\": \"Response\"",
                                     "[\"commandToken\", \"" + std::to_string(token) + "\"]"})
                       .size());
    }

    // A "write" line of the test server; the token it gave the Write.
    int write(const std::string& arguments)
    {
        EXPECT_TRUE(mServer.run("write 2 3 " + arguments));
        std::string line;
        // The server chooses the token for a "write" itself, so it has to be read from its log.
        // mWritesSeen remembers how far the log was searched; without it the second write would
        // find the first one's line again.
        EXPECT_TRUE(mServer.waitFor({"\"event\": \"sent\"", "\"name\": \"Write\""}, rui_test::kWaitMs, &line,
                                    &mWritesSeen));
        return atoi(attributeOf(line, "commandToken").c_str());
    }

    std::string allocate(unsigned width, unsigned height, const char* format)
    {
        // The id comes back as text, ready to be put into the next command, and is empty if the
        // allocation failed.
        const int token = send("AllocateBuffer", "width=" + std::to_string(width) + " height=" +
                                                     std::to_string(height) + " pixelFormat=" + format + " color=0");
        const std::string line = answerLine(token);
        EXPECT_EQ("ERR_SUCCESS", attributeOf(line, "errCode"));
        return attributeOf(line, "bufId");
    }

    PngImage screen()
    {
        std::string out, why;
        // Each dump gets its own number, so a test that looks twice never reads the earlier
        // picture.
        const std::string path = mBox + "/screen-" + std::to_string(++mDumps) + ".png";
        EXPECT_TRUE(cdictl(mBox, "blenderdump 1 " + path, out)) << out;
        PngImage image;
        EXPECT_TRUE(readPng(path, image, why)) << why;
        return image;
    }

    static uint32_t rgbAt(const PngImage& image, uint32_t x, uint32_t y)
    {
        const uint8_t* p = image.at(x, y);
        // Leaves alpha out and packs the rest with red on top: 0x70, 0xFF, 0x00 becomes 0x70FF00.
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }

    unsigned mWidth = 0, mHeight = 0;
    // Counting from 1001 leaves the tokens 997 to 999, which tests give by hand on the core
    // channel, free of collisions.
    int mToken = 1000;
    int mDumps = 0;
    size_t mWritesSeen = 0;
};

TEST_F(GraphicsDataProbeTest, ARawWriteInTwoPartsIsAnsweredOnceAfterTheSecond)
{
    // 4 x 2 opaque pixels, alpha first as the buffer keeps them.
    std::vector<uint8_t> pixels;
    // The three colour bytes follow different patterns, so a swapped channel or a shifted pixel
    // shows. Pixel 3 is FF 30 83 C0 and must appear as 3083C0.
    for (unsigned i = 0; i < 8; ++i)
        for (uint8_t byte : {uint8_t(0xFF), uint8_t(0x10 * i), uint8_t(0x80 + i), uint8_t(0xF0 - 0x10 * i)})
            pixels.push_back(byte);
    // The final 20 splits the 32 bytes of the payload; the remainder goes out with "rest 2" below.
    const int token = write(kDisplay + " 10 20 4 2 PixelData hex:" + hexOf(pixels) + " 20");
    // A command behind it on the core channel is answered while the rest of
    // the payload is still out: the write has not been.
    EXPECT_TRUE(mServer.run("send core GetMemInfo commandToken=999"));
    EXPECT_NE("", answer(999));
    EXPECT_EQ(0, answers(token));
    ASSERT_TRUE(mServer.run("rest 2"));
    EXPECT_EQ("ERR_SUCCESS", answer(token));
    // A second command gives a doubled answer time to arrive before the answers are counted.
    EXPECT_TRUE(mServer.run("send core GetMemInfo commandToken=998"));
    answer(998);
    EXPECT_EQ(1, answers(token));

    const PngImage shown = screen();
    for (unsigned i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* p = &pixels[i * 4];
        // Four pixels make a row, so pixel 6 is looked up at 12, 21.
        EXPECT_EQ(uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], rgbAt(shown, 10 + i % 4, 20 + i / 4));
    }
}

TEST_F(GraphicsDataProbeTest, ACompressedWriteReadsBackCompressedAsWritten)
{
    std::vector<uint8_t> pixels;
    // For 32 pixels neither product passes 255, the largest being 31 * 7 = 217, so every pixel is
    // different and a misplaced one cannot go unnoticed.
    for (unsigned i = 0; i < 8 * 4; ++i)
        for (uint8_t byte : {uint8_t(0xFF), uint8_t(i * 7), uint8_t(0x40), uint8_t(255 - i * 5)})
            pixels.push_back(byte);
    const int token = write(kDisplay + " 40 40 8 4 CompressedPixelData zlib:hex:" + hexOf(pixels));
    EXPECT_EQ("ERR_SUCCESS", answer(token));

    // The folder has to be named before the Read, as the received payload is saved there under its
    // type and token.
    ASSERT_TRUE(mServer.run("keep " + mBox + "/kept"));
    const int read = send("Read", "bufId=" + kDisplay +
                                      " x=40 y=40 width=8 height=4 dataType=CompressedPixelData channelId=3");
    EXPECT_EQ("ERR_SUCCESS", answer(read));
    std::string line;
    // The answer and the data come on different channels, so having the one does not mean the
    // other has arrived; the file is opened only after both.
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"kind\": \"data\"", "\"CompressedPixelData\"",
                                 "\"token\": " + std::to_string(read)},
                                rui_test::kWaitMs, &line));
    const std::string kept = mBox + "/kept/CompressedPixelData-" + std::to_string(read) + ".bin";
    std::string out;
    // Python's zlib does the inflating, so the client's compressed output is checked by another
    // reader. It raises an error on an incomplete stream, and the shell line then fails.
    ASSERT_TRUE(runShell("python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1], "
                         "\"rb\").read()))' " + kept + " > " + mBox + "/read.raw",
                         out))
        << out;
    EXPECT_EQ(pixels, readFile(mBox + "/read.raw"));

    // A stream that ends early fails and leaves the pixels as they were.
    std::vector<uint8_t> other(pixels.size(), 0xFF), stream(compressBound(uLong(other.size())));
    uLongf length = uLongf(stream.size());
    ASSERT_EQ(Z_OK, compress(stream.data(), &length, other.data(), uLong(other.size())));
    // Half the stream lacks its end and its checksum, so the decoder cannot finish it however much
    // it has produced by then.
    stream.resize(length / 2);
    const int cut = write(kDisplay + " 40 40 8 4 CompressedPixelData hex:" + hexOf(stream));
    EXPECT_EQ("ERR_FAIL", answer(cut));
    // Read back raw this time, which compares the alpha bytes too and needs no decoder.
    const int again = send("Read", "bufId=" + kDisplay + " x=40 y=40 width=8 height=4 dataType=PixelData channelId=3");
    EXPECT_EQ("ERR_SUCCESS", answer(again));
    ASSERT_TRUE(mServer.waitFor({"\"event\": \"received\"", "\"kind\": \"data\"", "\"token\": " + std::to_string(again)}));
    EXPECT_EQ(pixels, readFile(mBox + "/kept/PixelData-" + std::to_string(again) + ".bin"));
}

TEST_F(GraphicsDataProbeTest, APngLandsPixelExactAndAJpegCloseToFfmpegsDecode)
{
    // Here alpha comes last, as PNG stores it, while raw payloads carry it first. A client that
    // confused the two orders would show wrong colours.
    std::vector<uint8_t> rgba;
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x)
            for (uint8_t byte : {uint8_t(x * 16), uint8_t(y * 16), uint8_t((x ^ y) * 16), uint8_t(0xFF)})
                rgba.push_back(byte);
    const int png = write(kDisplay + " 100 100 16 16 PNGPixelData png:16:" + hexOf(rgba));
    EXPECT_EQ("ERR_SUCCESS", answer(png));

    std::string out;
    const std::string jpeg = mBox + "/picture.jpg", decoded = mBox + "/picture.rgb";
    // Full colour resolution and a high quality keep the picture's own loss small. The reference
    // is ffmpeg's decode of the same JPEG and not the source picture, so only the difference
    // between the two decoders counts.
    ASSERT_TRUE(runShell("ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=1 -frames:v 1 -pix_fmt yuvj444p "
                         "-q:v 2 -y " + jpeg + " && ffmpeg -v error -i " + jpeg +
                             " -f rawvideo -pix_fmt rgb24 -y " + decoded,
                         out))
        << out;
    const int jpg = write(kDisplay + " 200 100 32 32 JPEGPixelData file:" + jpeg);
    EXPECT_EQ("ERR_SUCCESS", answer(jpg));

    const PngImage shown = screen();
    int wrong = 0;
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x) {
            const uint8_t* p = &rgba[(y * 16 + x) * 4];
            // The counter moves only for a pixel that differs, because the comparison stands
            // before it. The first three are reported with their place and the total is checked
            // after the loop.
            if (rgbAt(shown, 100 + x, 100 + y) != (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) && ++wrong <= 3) {
                ADD_FAILURE() << "PNG pixel " << x << "," << y;
            }
        }
    EXPECT_EQ(0, wrong);

    const std::vector<uint8_t> oracle = readFile(decoded);
    // Fatal, because the loop below indexes up to 3072 bytes and a failed decode would leave
    // fewer.
    ASSERT_EQ(32u * 32 * 3, oracle.size());
    double squares = 0;
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 32; ++x)
            for (unsigned c = 0; c < 3; ++c) {
                const double d = double(shown.at(200 + x, 100 + y)[c]) - oracle[(y * 32 + x) * 3 + c];
                squares += d * d;
            }
    const double mse = squares / (32 * 32 * 3);
    // Identical pictures would divide by zero, so they get a fixed 99. The limit of 40 dB allows a
    // mean square error of about 6.5, or some 2.5 levels of 255 for a typical sample.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 40.0);
}

TEST_F(GraphicsDataProbeTest, ColoursPastTheLastEntryWrapToTheFirst)
{
    const std::string clut = allocate(8, 1, "CLUT-8");
    ASSERT_NE("", clut);
    // Colour n (from 1) is opaque with red and green from n.
    std::vector<uint8_t> colours;
    // 260 colours for 256 entries: colours 257 to 260 land on entries 0 to 3. The green byte tells
    // the two rounds apart, 0x40 below 256 and 0xC0 from there on, since red alone repeats.
    for (unsigned n = 1; n <= 260; ++n)
        for (uint8_t byte : {uint8_t(0xFF), uint8_t(n & 0xFF), uint8_t(n >> 8 ? 0xC0 : 0x40), uint8_t(0x20)})
            colours.push_back(byte);
    const int set = ++mToken;
    // The command names the data channel and the colours follow there in a frame with the same
    // token, which is how the two are brought together.
    ASSERT_TRUE(mServer.run("send 2 SetCLUT commandToken=" + std::to_string(set) + " bufId=" + clut +
                            " firstIndex=0 channelId=3"));
    ASSERT_TRUE(mServer.run("data 3 SetCLUT " + std::to_string(set) + " hex:" + hexOf(colours)));
    EXPECT_EQ("ERR_SUCCESS", answer(set));

    const int indices = write(clut + " 0 0 8 1 PixelData hex:0001020304050607");
    EXPECT_EQ("ERR_SUCCESS", answer(indices));
    // The indexed buffer is not on the screen itself; copying it to the display turns each index
    // into its colour, and that is what the dump can show.
    const int copy = send("CopyBlit", "dstBufId=" + kDisplay + " dstX=300 dstY=200 srcBufId=" + clut +
                                          " srcX=0 srcY=0 width=8 height=1");
    EXPECT_EQ("ERR_SUCCESS", answer(copy));
    const PngImage shown = screen();
    for (unsigned entry = 0; entry < 8; ++entry) {
        SCOPED_TRACE(entry);
        // Entry 2 holds colour 259, so 03C020, while entry 4 still holds colour 5, so 054020.
        const unsigned n = entry < 4 ? 257 + entry : entry + 1;
        EXPECT_EQ(uint32_t(n & 0xFF) << 16 | uint32_t(n >> 8 ? 0xC0 : 0x40) << 8 | 0x20, rgbAt(shown, 300 + entry, 200));
    }

    // From entry 6 on: the table is given whole, so the entries before stay empty.
    const int from = ++mToken;
    ASSERT_TRUE(mServer.run("send 2 SetCLUT commandToken=" + std::to_string(from) + " bufId=" + clut +
                            " firstIndex=6 channelId=3"));
    ASSERT_TRUE(mServer.run("data 3 SetCLUT " + std::to_string(from) + " hex:ff0a0b0cff0d0e0f"));
    EXPECT_EQ("ERR_SUCCESS", answer(from));
    EXPECT_EQ("ERR_SUCCESS", answer(send("CopyBlit", "dstBufId=" + kDisplay + " dstX=300 dstY=210 srcBufId=" + clut +
                                                         " srcX=0 srcY=0 width=8 height=1")));
    const PngImage again = screen();
    EXPECT_EQ(0x000000u, rgbAt(again, 300, 210));
    EXPECT_EQ(0x0A0B0Cu, rgbAt(again, 306, 210));
    EXPECT_EQ(0x0D0E0Fu, rgbAt(again, 307, 210));
}

TEST_F(GraphicsDataProbeTest, QueuedFillsAreAnsweredAtTheDispatchWithOneWindowUpdate)
{
    // The frame counter runs from here to FPSProfileEnd, so it has to be started before the queue
    // is filled.
    EXPECT_EQ("ERR_SUCCESS", answer(send("FPSProfileStart")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("BlitQueue", "queuing=1")));
    std::vector<int> fills;
    for (unsigned i = 0; i < 3; ++i)
        fills.push_back(send("FillBlit", "dstBufId=" + kDisplay + " dstX=" + std::to_string(10 + 20 * i) +
                                             " dstY=300 width=10 height=10 color=FF00FF00"));
    // Answered at once by the informer, so every fill before it has been seen.
    answer(send("GetGraphicsCaps"));
    for (int fill : fills)
        EXPECT_EQ(0, answers(fill));
    const int dispatch = send("Dispatch");
    EXPECT_EQ("ERR_SUCCESS", answer(dispatch));
    size_t seen = 0;
    // The shared position moves past each match, so an answer that came too early is already
    // behind it and the wait fails. The order must be the three fills and then the dispatch.
    for (int token : {fills[0], fills[1], fills[2], dispatch})
        EXPECT_TRUE(mServer.waitFor({"\"name\": \"Response\"", "[\"commandToken\", \"" + std::to_string(token) + "\"]"},
                                    rui_test::kWaitMs, nullptr, &seen))
            << "answer to " << token << " out of order";
    const std::string frames = answerLine(send("FPSProfileEnd"));
    // Three fills make a single frame: the window is updated once for the whole dispatch.
    EXPECT_EQ("1", attributeOf(frames, "Frames"));
    const PngImage shown = screen();
    // The third fill starts at 10 + 20 * 2 = 50, so 55, 305 lies in its middle. In a fill's colour
    // alpha comes first, so FF00FF00 is opaque green.
    EXPECT_EQ(0x00FF00u, rgbAt(shown, 55, 305));

    // Absent "queuing" changes nothing: the queue still collects.
    EXPECT_EQ("ERR_MISSING_PARAM", answer(send("BlitQueue")));
    const int held = send("FillBlit", "dstBufId=" + kDisplay + " dstX=0 dstY=0 width=4 height=4 color=FF0000FF");
    // Turning the queue off flushes it, so the held fill is answered without a dispatch. After
    // that there is no queue left, and Dispatch fails.
    EXPECT_EQ("ERR_SUCCESS", answer(send("BlitQueue", "queuing=0")));
    EXPECT_EQ("ERR_SUCCESS", answer(held));
    EXPECT_EQ("ERR_FAIL", answer(send("Dispatch")));
}

TEST_F(GraphicsDataProbeTest, ACommandBufferDrawsAtItsPositionEachDispatch)
{
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferBegin")));
    // Between begin and end the fill is recorded, not drawn, and its answer stays out. Waiting for
    // it here would only run into the timeout.
    const int fill = send("FillBlit", "dstBufId=" + kDisplay + " dstX=0 dstY=0 width=6 height=6 color=FFFF0000");
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferEnd", "requestedBufId=10")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferSetPosition", "objectId=10 x=100 y=50")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferDispatch", "objectId=10")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferSetPosition", "objectId=10 x=300 y=60")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferDispatch", "objectId=10")));
    answer(send("GetGraphicsCaps"));
    // The one recorded fill is answered at each dispatch under the same token, so two dispatches
    // give two answers.
    EXPECT_EQ(2, answers(fill));
    const PngImage shown = screen();
    // The position is added to the recorded place: 0, 0 drawn at 100, 50 covers 100 to 105 by 50
    // to 55. The origin itself must stay untouched, which the last check shows.
    EXPECT_EQ(0xFF0000u, rgbAt(shown, 102, 52));
    EXPECT_EQ(0xFF0000u, rgbAt(shown, 302, 62));
    EXPECT_NE(0xFF0000u, rgbAt(shown, 2, 2));

    // The next automatic id follows the requested one.
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferBegin")));
    send("FillBlit", "dstBufId=" + kDisplay + " dstX=0 dstY=0 width=2 height=2 color=FF0000FF");
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferEnd")));
    // The requested id was 10, so the buffer just ended must be 11; trying 12 first proves that no
    // number was skipped.
    EXPECT_EQ("ERR_FAIL", answer(send("CommandBufferDispatch", "objectId=12")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferDispatch", "objectId=11")));
    EXPECT_EQ("ERR_SUCCESS", answer(send("DeleteCommandBuffer", "objectId=11")));
    // Deleting an id that does not exist counts as success, while dispatching one is a failure.
    EXPECT_EQ("ERR_SUCCESS", answer(send("DeleteCommandBuffer", "objectId=77")));
    EXPECT_EQ("ERR_FAIL", answer(send("CommandBufferDispatch", "objectId=11")));

    // A buffer made on a channel that then closes goes with it.
    ASSERT_TRUE(mServer.run("open command 4"));
    for (const char* name : {"CommandBufferBegin", "FillBlit", "CommandBufferEnd"}) {
        const int token = ++mToken;
        ASSERT_TRUE(mServer.run(std::string("send 4 ") + name + " commandToken=" + std::to_string(token) +
                                (std::string(name) == "FillBlit"
                                     ? " dstBufId=" + kDisplay + " dstX=0 dstY=0 width=2 height=2 color=FF0000FF"
                                     : std::string(name) == "CommandBufferEnd" ? " requestedBufId=20" : "")));
        // The fill is being recorded and has no answer yet, so only begin and end are waited for.
        if (std::string(name) != "FillBlit") {
            EXPECT_EQ("ERR_SUCCESS", answer(token)) << name;
        }
    }
    // The buffer is reached from channel 2 although it was made on channel 4: the id is shared,
    // and only the lifetime is tied to the channel that made it.
    EXPECT_EQ("ERR_SUCCESS", answer(send("CommandBufferSetPosition", "objectId=20 x=1 y=1")));
    ASSERT_TRUE(mServer.run("close 4"));
    EXPECT_TRUE(eventuallyAnswered("CommandBufferDispatch", "objectId=20", "ERR_FAIL"));
}

TEST_F(GraphicsDataProbeTest, ABlitProfileCountsTheServersCopies)
{
    const std::string source = allocate(16, 16, "ARGB-32");
    EXPECT_EQ("ERR_SUCCESS", answer(send("BLITProfileStart")));
    // A second start is refused and must leave the running profile alone, since the counts below
    // come from the first.
    EXPECT_EQ("ERR_INVALID_STATE", answer(send("BLITProfileStart")));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ("ERR_SUCCESS", answer(send("CopyBlit", "dstBufId=" + kDisplay + " dstX=" + std::to_string(20 * i) +
                                                             " dstY=400 srcBufId=" + source +
                                                             " srcX=0 srcY=0 width=16 height=16")));
    // Three queued fills flushed by a vertical sync count as one queue flush.
    EXPECT_EQ("ERR_SUCCESS", answer(send("BlitQueue", "queuing=1")));
    for (int i = 0; i < 3; ++i)
        send("FillBlit", "dstBufId=" + kDisplay + " dstX=0 dstY=0 width=8 height=8 color=FF202020");
    // The sync empties the queue, so the Dispatch after it finds nothing to flush. Counting it as
    // well would give SERVER_BLIT_QUEUE=2.
    send("WaitVSync", "syncs=0");
    EXPECT_EQ("ERR_SUCCESS", answer(send("Dispatch")));
    const std::string end = answerLine(send("BLITProfileEnd"));
    EXPECT_EQ("ERR_SUCCESS", attributeOf(end, "errCode"));
    const std::string url = attributeOf(end, "URL");
    EXPECT_EQ(mBox + "/var/log/blit_profile.xml", url);
    std::string counts;
    // Only the entries for the server's own commands are printed, as name=count in file order and
    // without a newline, so that one string can be compared.
    ASSERT_TRUE(runShell("python3 -c 'import sys, xml.etree.ElementTree as E; "
                         "print(\" \".join(e.get(\"command\") + \"=\" + e.get(\"count\") "
                         "for e in E.parse(sys.argv[1]).getroot() if e.get(\"command\").startswith(\"SERVER_\")), "
                         "end=\"\")' " + url,
                         counts))
        << counts;
    EXPECT_EQ("SERVER_COPY_BLIT=2 SERVER_BLIT_QUEUE=1", counts);
    EXPECT_EQ("ERR_INVALID_STATE", answer(send("BLITProfileEnd")));
    EXPECT_EQ("ERR_INVALID_STATE", answer(send("BlitStatProfiling", "enable=0")));
    EXPECT_EQ("ERR_INVALID_STATE", answer(send("FPSProfileEnd")));
    EXPECT_EQ("ERR_MISSING_PARAM", answer(send("FramesPerSecondCounter")));
    // No command buffer was made in this test, yet the answer is about the absent y: attributes
    // are checked first.
    EXPECT_EQ("ERR_MISSING_PARAM", answer(send("CommandBufferSetPosition", "objectId=1 x=2")));
}

TEST_F(GraphicsDataProbeTest, PayloadsThatCannotBeWrittenAreRefused)
{
    const std::string argb = allocate(8, 8, "ARGB-32");
    // 32 bytes in hex are 64 digits. The first 16 digits are two pixels, enough for 2 x 1, and the
    // first 40 are five pixels, short of the eight that 4 x 2 needs.
    const std::string opaque = hexOf(std::vector<uint8_t>(8 * 4, 0xFF));
    struct Case {
        const char* what;
        std::string command;   // "send 2 <command>" without its token
        std::string frame;     // data frame name, or "" for none
        std::string payload;
        const char* errCode;
    };
    // A short raw payload is the one case accepted. The write at 4, 4 would reach 12 in a buffer
    // of 8. Both SetCLUT cases use the same ARGB-32 buffer but get different codes, so the first
    // index is checked before the format.
    const std::vector<Case> cases = {
        {"frame named otherwise", "Write bufId=" + argb + " x=0 y=0 width=2 height=1 dataType=PNGPixelData channelId=3",
         "PixelData", "hex:" + opaque.substr(0, 16), "ERR_BAD_CONFIG"},
        {"unknown format", "Write bufId=" + argb + " x=0 y=0 width=2 height=1 dataType=BMPPixelData channelId=3",
         "BMPPixelData", "hex:00", "ERR_BAD_CONFIG"},
        {"unknown buffer", "Write bufId=4711 x=0 y=0 width=2 height=1 dataType=PixelData channelId=3", "PixelData",
         "hex:" + opaque.substr(0, 16), "ERR_BAD_ID"},
        {"outside the buffer", "Write bufId=" + argb + " x=4 y=4 width=8 height=8 dataType=PixelData channelId=3",
         "PixelData", "hex:" + opaque, "ERR_BOUNDING"},
        {"short raw payload", "Write bufId=" + argb + " x=0 y=0 width=4 height=2 dataType=PixelData channelId=3",
         "PixelData", "hex:" + opaque.substr(0, 40), "ERR_SUCCESS"},
        {"no PNG", "Write bufId=" + argb + " x=0 y=0 width=4 height=2 dataType=PNGPixelData channelId=3",
         "PNGPixelData", "text:not a picture at all", "ERR_FAIL"},
        {"no JPEG", "Write bufId=" + argb + " x=0 y=0 width=4 height=2 dataType=JPEGPixelData channelId=3",
         "JPEGPixelData", "hex:ffd8ffe000104a46494600", "ERR_FAIL"},
        {"no zlib stream", "Write bufId=" + argb + " x=0 y=0 width=4 height=2 dataType=CompressedPixelData channelId=3",
         "CompressedPixelData", "text:plain text, not deflated", "ERR_FAIL"},
        {"colours for ARGB-32", "SetCLUT bufId=" + argb + " firstIndex=0 channelId=3", "SetCLUT", "hex:ff102030",
         "ERR_BAD_CONFIG"},
        {"first index past the table", "SetCLUT bufId=" + argb + " firstIndex=100 channelId=3", "SetCLUT",
         "hex:ff102030", "ERR_INVALID_PARAM"},
        {"read as PNG", "Read bufId=" + argb + " x=0 y=0 width=2 height=2 dataType=PNGPixelData channelId=3", "", "",
         "ERR_BAD_CONFIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int token = ++mToken;
        ASSERT_TRUE(mServer.run("send 2 " + c.command + " commandToken=" + std::to_string(token)));
        // The Read is refused without any payload. The others all share channel 3, so the client
        // must take a refused payload off it completely, or the next case would start in the
        // middle of old bytes.
        if (!c.frame.empty()) {
            ASSERT_TRUE(mServer.run("data 3 " + c.frame + " " + std::to_string(token) + " " + c.payload));
        }
        EXPECT_EQ(c.errCode, answer(token));
    }
}

TEST_F(GraphicsDataProbeTest, WritesAreCutToTheirRectangleAndRowsStayInStep)
{
    // One pixel too wide and too high: accepted one smaller both ways, the
    // payload's rows still read at the width the server sent.
    const unsigned width = mWidth + 1;
    std::vector<uint8_t> rows;
    // Red names the row, 30, 70 or B0, green the column, and a blue of 77 marks only the first
    // pixel of a row, so any slip between rows shows in the colour.
    for (unsigned y = 0; y < 3; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (uint8_t byte : {uint8_t(0xFF), uint8_t(0x30 + 0x40 * y), uint8_t(x & 0xFF), uint8_t(x == 0 ? 0x77 : 0)})
                rows.push_back(byte);
    const int raw = write(kDisplay + " 0 " + std::to_string(mHeight - 2) + " " + std::to_string(width) +
                          " 3 PixelData hex:" + hexOf(rows));
    EXPECT_EQ("ERR_SUCCESS", answer(raw));

    // A 16 x 16 picture into an 8 x 8 rectangle draws 8 x 8.
    std::vector<uint8_t> rgba(16 * 16 * 4, 0xFF);
    const int png = write(kDisplay + " 100 200 8 8 PNGPixelData png:16:" + hexOf(rgba));
    EXPECT_EQ("ERR_SUCCESS", answer(png));

    const PngImage shown = screen();
    EXPECT_EQ(0x300077u, rgbAt(shown, 0, mHeight - 2));
    EXPECT_EQ(0x700077u, rgbAt(shown, 0, mHeight - 1));   // the second row, not the first one's surplus
    // If rows were stepped at the screen's width, this place would show the pixel before it,
    // 70FE00.
    EXPECT_EQ(0x70FF00u, rgbAt(shown, 255, mHeight - 1));
    // The last pixel inside the 8 x 8 rectangle, followed by the first ones outside it to the
    // right and below.
    EXPECT_EQ(0xFFFFFFu, rgbAt(shown, 107, 207));
    EXPECT_NE(0xFFFFFFu, rgbAt(shown, 108, 200));
    EXPECT_NE(0xFFFFFFu, rgbAt(shown, 100, 208));
}

// Without the user-interface update features the profiling and command-buffer
// commands do not exist.
class PlainPlatformProbeTest : public GraphicsDataProbeTest
{
protected:
    std::string platformJson() override
    {
        // Only the last flag differs from the base fixture, so a different answer can be due to
        // nothing else.
        return "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367, "
               "\"supportsUIUpdateFeatures\": false}";
    }
};

TEST_F(PlainPlatformProbeTest, ProfilingAndCommandBuffersNeedTheUpdateFeatures)
{
    for (const char* name : {"FPSProfileStart", "BLITProfileStart", "BlitStatProfiling", "CommandBufferBegin",
                             "CommandBufferSetPosition"}) {
        SCOPED_TRACE(name);
        // The commands are sent without their attributes, and still the answer is that they are
        // not implemented: the feature check comes before the parameters are looked at.
        EXPECT_EQ("ERR_COMMAND_NOT_IMPLEMENTED", answer(send(name)));
    }
    // Queuing is not one of the update features and must go on working without them.
    EXPECT_EQ("ERR_SUCCESS", answer(send("BlitQueue", "queuing=1")));
}

TEST_F(GraphicsDataProbeTest, ABlitProfileThatCannotBeSavedIsAFailure)
{
    // A folder where the file goes: nothing can be written there.
    std::filesystem::create_directories(mBox + "/var/log/blit_profile.xml");
    EXPECT_EQ("ERR_SUCCESS", answer(send("BLITProfileStart")));
    const std::string end = answerLine(send("BLITProfileEnd"));
    EXPECT_EQ("ERR_INTERNAL", attributeOf(end, "errCode"));
    // With nothing saved there must be no URL either, or the server would go looking for a file
    // that does not exist.
    EXPECT_EQ("", attributeOf(end, "URL"));
    // Profiling is off all the same and can start again.
    EXPECT_EQ("ERR_SUCCESS", answer(send("BLITProfileStart")));
}

TEST_F(GraphicsDataProbeTest, BytesAfterACompressedPictureDoNotHoldOtherCommandsWhileTheyAreOut)
{
    std::vector<uint8_t> pixels;
    for (unsigned i = 0; i < 8 * 4; ++i)
        for (uint8_t byte : {uint8_t(0xFF), uint8_t(0x30), uint8_t(i * 6), uint8_t(0x90)})
            pixels.push_back(byte);
    std::vector<uint8_t> stream(compressBound(uLong(pixels.size())));
    uLongf length = uLongf(stream.size());
    ASSERT_EQ(Z_OK, compress(stream.data(), &length, pixels.data(), uLong(pixels.size())));
    // Cut to the exact length, so that the extra bytes begin right where the stream ends.
    stream.resize(length);
    // The payload is the stream and 100 bytes more, which come late and in
    // two parts.
    const int token = send("Write", "bufId=" + kDisplay +
                                        " x=60 y=10 width=8 height=4 dataType=CompressedPixelData channelId=3");
    ASSERT_TRUE(mServer.run("header 3 CompressedPixelData " + std::to_string(token) + " " +
                            std::to_string(stream.size() + 100)));
    ASSERT_TRUE(mServer.run("raw 3 hex:" + hexOf(stream)));
    // Commands of another channel go on meanwhile.
    ASSERT_TRUE(mServer.run("send core GetMemInfo commandToken=997"));
    EXPECT_NE("", answer(997));
    ASSERT_TRUE(mServer.run("raw 3 zeros:10"));
    // By now the picture is complete and part of the surplus has come. A client that sat waiting
    // for the remaining bytes would not answer this.
    ASSERT_TRUE(mServer.run("send core GetMemInfo commandToken=998"));
    const std::string behind = answer(998);
    if (behind.empty())
        mServer.run("close 3");   // lets a blocked client go, so the test can end
    ASSERT_NE("", behind);
    // The picture could already be drawn, but the write is answered only after the whole announced
    // length has arrived.
    EXPECT_EQ(0, answers(token));
    // 10 and 90 make up the 100 announced bytes; the two bytes after them close the frame.
    ASSERT_TRUE(mServer.run("raw 3 zeros:90"));
    ASSERT_TRUE(mServer.run("raw 3 hex:0d0a"));
    EXPECT_EQ("ERR_SUCCESS", answer(token));

    const PngImage shown = screen();
    // Steps of 5 touch all four rows at changing columns with just seven checks: pixel 10, for
    // example, is at 62, 11.
    for (unsigned i = 0; i < 8 * 4; i += 5) {
        SCOPED_TRACE(i);
        const uint8_t* p = &pixels[i * 4];
        EXPECT_EQ(uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], rgbAt(shown, 60 + i % 8, 10 + i / 8));
    }
}
