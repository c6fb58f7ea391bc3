// Clip decoders over the simulated audio decoders and mixer: their index,
// formats, attenuation, the programme audio they stop and let go, and
// writing a clip that is larger than the decoder's buffer.

#include "RenderingBox.h"

#include "AudioDecoder.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/AvOutputNodes.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/Decode.h"
#include "kz/SmartPtr.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

constexpr uint32_t kAc3 = 0x8;        // encodedFormat bit 3
constexpr uint32_t kPcm = 0x4;        // encodedFormat bit 2
constexpr uint32_t kElementary = 0x1;  // streamFormat bit 0

std::vector<uint8_t> readFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector,
    // not an error, so a comparison with expected bytes is what reveals it.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Notes the buffer reports a clip decoder passes on.
class BufferListener final : public AudioBufferListener
{
public:
    // Keeps only a reference, so the journal has to outlive the listener; the test declares the
    // journal first for that reason.
    explicit BufferListener(Journal& journal) : mJournal(journal) {}
    void supplyAudioData() override { mJournal.note("low"); }
    void audioBufferEmpty() override { mJournal.note("empty"); }

private:
    Journal& mJournal;
};

} // namespace

// Gives each test a fresh rendering service on the simulated box. Clip index n is played by
// hardware decoder n + 1, because decoder 0 carries the programme audio.
class AudioClipDecoderTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        // Asks for the stub before the service exists, so that devices created by init already
        // find it.
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
    }

    void TearDown() override
    {
        // Lets go of the service while the simulated box is still up, so that whatever it closes
        // on the way out still finds its devices.
        mService = nullptr;
        RenderingBox::TearDown();
    }

    // Takes the hardware number, not the clip index: node(0) is the programme decoder, node(1)
    // belongs to clip 0.
    cdisim::AudioDecoderNode* node(int index)
    {
        return sim().model<cdisim::AudioDecoderNode>("audiodecoder" + std::to_string(index));
    }

    // The programme audio playing, as the decode manager runs it for a stream.
    void startProgrammeAudio()
    {
        // A failed ASSERT in here leaves only this helper and the calling test runs on, so the
        // first message reported is the one to look at.
        DirectCDI::AudioDecoder* programme = mService->getDecode()->getAudioDecoder();
        ASSERT_NE(nullptr, programme);
        AudioDecoderConfiguration_cdi config{};
        config.streamFormat = 2;
        config.encodedFormat = 0x8;
        config.streamId = 0xBD;
        ASSERT_TRUE(programme->configure(config));
        ASSERT_TRUE(programme->start());
        ASSERT_TRUE(node(0)->status().running);
    }

    // Counts the buffer state requests for one decoder in the present trace. Callers clear the
    // trace first, or requests from setting up would be counted too.
    size_t stateReads(int index)
    {
        size_t reads = 0;
        // The whole chain of comparisons is worked out before the +=, so a matching entry adds 1
        // and another adds 0.
        for (const cdisim::TraceEntry& entry : sim().trace())
            reads += entry.node == "/dev/vaz/audiodecoder" + std::to_string(index) && entry.op == Op::Ioctl &&
                     entry.request == AUDIO_DECODER_GET_RATE_BUFFER_STATE;
        return reads;
    }

    Tolvane::SmartPtr<RenderingService> mService;
};

TEST_F(AudioClipDecoderTest, IndexNUsesHardwareDecoderNPlusOneAndIsOpenedOnce)
{
    IAudioDecoder* clip = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(0u, clip->getIndex());
    // A second open hands back the same decoder, and the device's open count below stays at 1.
    EXPECT_EQ(clip, mService->openAudioDecoder(0));
    EXPECT_EQ(1, sim().openCount("/dev/vaz/audiodecoder1"));
    EXPECT_EQ(1, sim().model<cdisim::AudioMixerNode>("audiomixer0")->attached(1));

    // Starts from ones, so the zeros expected below prove that the call wrote each of the seven
    // values of a decoder not yet configured.
    uint32_t v[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_TRUE(clip->getConfiguration(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
    for (uint32_t value : v)
        EXPECT_EQ(0u, value);

    uint32_t codecs = 0, streams = 0, flags = 0, rates = 0, sizes = 0;
    ASSERT_TRUE(clip->getCapabilities(codecs, streams, flags, rates, sizes));
    EXPECT_EQ(0xFFu, codecs);
    EXPECT_EQ(0xFu, streams);   // the four formats, and bit 3 always
    EXPECT_EQ(0x3u, flags);
    EXPECT_EQ(0x1FFu, rates);
    EXPECT_EQ(0x3u, sizes);
}

TEST_F(AudioClipDecoderTest, ConfigureTranslatesMasksAndScalesAttenuation)
{
    IAudioDecoder* clip = mService->openAudioDecoder(1);   // hardware decoder 2
    ASSERT_NE(nullptr, clip);
    // Opened out of order, each index still gets its own decoder.
    IAudioDecoder* first = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(clip, first);
    EXPECT_EQ(0u, first->getIndex());
    EXPECT_EQ(1u, clip->getIndex());
    EXPECT_EQ(nullptr, mService->openAudioDecoder(2));   // no hardware decoder 3
    auto* mixer = sim().model<cdisim::AudioMixerNode>("audiomixer0");
    struct Case {
        uint32_t streamFormat, encodedFormat, pcmFlags, rate, size, attenuation;
        bool ok;
        uint32_t wantStream, wantCodec, wantFlags;
        int wantAttenuation;   // the mixer's, of 90
    };
    // Stream format bits are translated, not copied: 0x8 arrives as 0x10000. Attenuation goes from
    // a scale of 255 to one of 90, so 128 gives 128 * 90 / 255 = 45, rounded down. In the refused
    // rows the wanted values are fillers that are not compared.
    const Case cases[] = {
        {0x8, kPcm, 0x3, 0x4, 0x2, 255, true, 0x10000, 0x4, 0x3, 90},
        {kElementary, kAc3, 0, 0, 0, 0, true, 0x1, 0x8, 0, 0},
        {0x2, 0x20, 0x3F, 0, 0, 128, true, 0x2, 0x20, 0, 45},   // PCM values unused
        {kElementary, 0x100, 0, 0, 0, 0, false, 0, 0, 0, -1},    // no such codec
        {kElementary, 0x18, 0, 0, 0, 0, false, 0, 0, 0, -1},     // two codecs
        {0x10, kAc3, 0, 0, 0, 0, false, 0, 0, 0, -1},            // no such format
        {kElementary, kPcm, 0x1, 0x1000, 0x1, 0, false, 0, 0, 0, -1},   // rate beyond 12 bits
        {kElementary, kPcm, 0x1, 0x3, 0x1, 0, false, 0, 0, 0, -1},      // two rates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encodedFormat) + "/" + std::to_string(c.streamFormat));
        // Clears the trace for each row, so the check for refused rows sees only the requests of
        // this call.
        sim().clearTrace();
        EXPECT_EQ(c.ok, clip->configure(c.streamFormat, c.encodedFormat, c.pcmFlags, c.rate, c.size, 7,
                                        c.attenuation, false));
        uint32_t v[7] = {};
        clip->getConfiguration(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        EXPECT_EQ(c.streamFormat, v[0]);   // kept, also when refused
        EXPECT_EQ(c.encodedFormat, v[1]);
        EXPECT_EQ(c.attenuation, v[6]);
        if (!c.ok) {
            // A refusal has to come before the device is touched: no ioctl may reach decoder 2,
            // although the values given are remembered.
            EXPECT_TRUE(traced("ioctl", "/dev/vaz/audiodecoder2").empty());
            continue;
        }
        const cdisim::AudioDecoderNode::Status s = node(2)->status();
        EXPECT_EQ(1, s.config.memoryInput);
        EXPECT_EQ(c.wantStream, s.config.streamFormat);
        EXPECT_EQ(c.wantCodec, s.config.encodedFormat);
        EXPECT_EQ(c.wantFlags, s.config.pcmFlags);
        EXPECT_EQ(7, s.config.streamId);
        // The mixer counts inputs by hardware decoder, hence 2 for clip index 1.
        EXPECT_EQ(c.wantAttenuation, mixer->attenuation(2));
        EXPECT_EQ(7u, node(2)->subscription());   // listening to its levels
    }
}

TEST_F(AudioClipDecoderTest, Ac3ClipStopsProgrammeAudioAndFlushLetsItPlay)
{
    const std::string clipPath = root() + "/clip.ac3";
    // Ten seconds at 192 kbit/s: several times the decoder's buffer.
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=10 "
                             "-c:a ac3 -b:a 192k -f ac3 " + clipPath;
    // Needs an ffmpeg on the path that can encode AC3; without one the exit status is not 0 and
    // the test stops here.
    ASSERT_EQ(0, std::system(make.c_str()));
    const std::vector<uint8_t> clipBytes = readFile(clipPath);
    // The clip must be larger than the buffer several times over. Otherwise one write could take
    // it all and the waiting for room would not be tested.
    ASSERT_GT(clipBytes.size(), 3 * cdisim::AudioDecoderNode::kDefaultRateBuffer);

    startProgrammeAudio();
    IAudioDecoder* clip = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, clip);
    Journal journal;
    BufferListener listener(journal);
    // The buffer listener is set through the concrete decoder class, hence the cast from the
    // interface.
    static_cast<AudioDecoder*>(clip)->setAudioBufferListener(&listener);
    ASSERT_TRUE(clip->configure(kElementary, kAc3, 0, 0, 0, 0, 0, false));
    // Played ten times faster than real time, so the test waits a second.
    node(1)->setDrainRate(240000);
    sim().clearTrace();

    // Handed over with a leading byte that is not part of the clip.
    std::vector<uint8_t> handed(1, 0xEE);
    handed.insert(handed.end(), clipBytes.begin(), clipBytes.end());
    // The last argument is the offset of the first byte to play. The length counts from there, so
    // it is the clip's size and not that of the handed buffer, which is one byte longer.
    ASSERT_TRUE(clip->playBuffer(handed.data(), static_cast<uint32_t>(clipBytes.size()), 1));
    EXPECT_FALSE(node(0)->status().running);   // the programme audio made way
    EXPECT_TRUE(node(1)->status().running);
    EXPECT_TRUE(journal.waitForNote("low"));
    // Room came by the buffer's reports, not by asking without pause:
    // about one read per low-threshold crossing, never hundreds.
    EXPECT_LT(stateReads(1), 60u);

    // Comparing all bytes shows that the leading 0xEE was skipped and that nothing was lost,
    // repeated or reordered while the writer waited for room.
    EXPECT_EQ(clipBytes, readFile(node(1)->captureFile()));
    EXPECT_TRUE(journal.waitForNote("empty"));
    // Flushing is what ends the clip's hold on the programme audio; having played out is not shown
    // to be enough, so a client has to flush.
    EXPECT_TRUE(clip->flush(false));
    EXPECT_FALSE(node(1)->status().running);
    EXPECT_TRUE(node(0)->status().running);   // back once the clip is flushed
}

TEST_F(AudioClipDecoderTest, PcmClipLeavesProgrammeAudioAlone)
{
    startProgrammeAudio();
    IAudioDecoder* clip = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, clip);
    ASSERT_TRUE(clip->configure(kElementary, kPcm, 0x1, 0x4, 0x2, 0, 0, false));
    const std::vector<uint8_t> pcm(4096, 0x11);
    ASSERT_TRUE(clip->playBuffer(pcm.data(), static_cast<uint32_t>(pcm.size()), 0));
    // PCM is played beside the programme, where AC3 stops it. The check is repeated after the
    // flush, which must not disturb a programme that was not stopped.
    EXPECT_TRUE(node(0)->status().running);
    EXPECT_TRUE(clip->flush(false));
    EXPECT_TRUE(node(0)->status().running);
    EXPECT_EQ(pcm, readFile(node(1)->captureFile()));
}

TEST_F(AudioClipDecoderTest, NonBlockingWriteIntoFullBufferTakesNothing)
{
    IAudioDecoder* clip = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, clip);
    ASSERT_TRUE(clip->configure(kElementary, kAc3, 0, 0, 0, 0, 0, true));
    // Sets the level to the full buffer size, so no byte fits. The non-blocking write must then
    // return 0, meaning try again later, and keep -1 for real errors such as the EIO below.
    node(1)->setLevel(cdisim::AudioDecoderNode::kDefaultRateBuffer);
    std::vector<uint8_t> bytes(100, 0x0B);
    EXPECT_EQ(0, clip->write(bytes.data(), static_cast<int>(bytes.size())));
    node(1)->setLevel(0);
    EXPECT_EQ(100, clip->write(bytes.data(), static_cast<int>(bytes.size())));
    // Another error is one.
    sim().failRequest("audiodecoder1", Op::Write, 0, EIO);
    EXPECT_EQ(-1, clip->write(bytes.data(), static_cast<int>(bytes.size())));
}

TEST_F(AudioClipDecoderTest, WithoutClientListenerTheFirstLowReportStopsReports)
{
    IAudioDecoder* clip = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, clip);
    ASSERT_TRUE(clip->configure(kElementary, kAc3, 0, 0, 0, 0, 0, false));
    // Configuring subscribes to the reports even though no client listener was set.
    EXPECT_EQ(7u, node(1)->subscription());
    node(1)->raise(AUDIO_DECODER_EVENT_LOW);
    // The report is handled some time after it is raised, so the test waits for the request that
    // subscribes with an empty mask before it looks at the node.
    EXPECT_TRUE(sim().waitForTrace(
        [](const cdisim::TraceEntry& e) {
            return e.node == "/dev/vaz/audiodecoder1" && e.op == Op::Ioctl &&
                   e.request == AUDIO_DECODER_SUBSCRIBE_EVENTS && e.line.find(" 0x0 ") != std::string::npos;
        },
        10000));
    EXPECT_EQ(0u, node(1)->subscription());
}

TEST_F(AudioClipDecoderTest, StoppedDecoderEndsTheWriteLoop)
{
    IAudioDecoder* clip = mService->openAudioDecoder(0);
    ASSERT_NE(nullptr, clip);
    ASSERT_TRUE(clip->configure(kElementary, kAc3, 0, 0, 0, 0, 0, false));
    // A buffer of size 0 can never offer room. A loop that only waited would hang here, so
    // playBuffer has to give up and return false.
    node(1)->setRateBufferSize(0);
    const std::vector<uint8_t> bytes(10, 1);
    EXPECT_FALSE(clip->playBuffer(bytes.data(), 10, 0));
    EXPECT_TRUE(logged(2, "Audio decoder might be stopped, no avalialbe frames, quit the loop "));
}
