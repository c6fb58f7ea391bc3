// The audio module on the simulated decoders, mixer, S/PDIF formatter and
// analogue output: what set-up finds and links, tones, transport-stream and
// elementary-stream playback with its feeder, muting and the volume, as the
// requests in the simulator's trace show them.

#include "SimulatedDisplay.h"

#include "server/hal/hal_audio.h"

#include "library/bist_status.h"

#include "cdisim/AudioDecoderNode.h"
#include "cdisim/AvOutputNodes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace selftest_test;

namespace {

class AudioHal : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, HAL_AUDIO_Init());
    }

    void TearDown() override
    {
        HAL_AUDIO_Term();
        SimulatedDisplay::TearDown();
    }

    // How many traced requests carry exactly this name.
    static size_t traced(const std::string& name)
    {
        size_t n = 0;
        for (const std::string& line : sim().traceLines()) {
            const size_t at = line.find(name);
            if (at == std::string::npos)
                continue;
            const char after = line.c_str()[at + name.size()];
            if (after != '_' && !(after >= 'A' && after <= 'Z'))
                ++n;
        }
        return n;
    }

    static cdisim::AudioDecoderNode* decoder(unsigned i)
    {
        return sim().model<cdisim::AudioDecoderNode>("audiodecoder" + std::to_string(i));
    }
    static cdisim::AudioOutputNode* output() { return sim().model<cdisim::AudioOutputNode>("avoutput0/audiooutput0"); }
    static cdisim::AudioMixerNode* mixer() { return sim().model<cdisim::AudioMixerNode>("audiomixer0"); }
    static cdisim::SpdifNode* spdif() { return sim().model<cdisim::SpdifNode>("digitaloutput0/spdifformatter0"); }
};

} // namespace

TEST_F(AudioHal, SetUpLinksTheOutputsAndTheFirstDecoderToSpdif)
{
    EXPECT_EQ("/dev/vaz/audiomixer0", output()->source());
    EXPECT_EQ(0u, spdif()->attachment().decoder);
    EXPECT_EQ(SPDIF_FORMAT_PCM, spdif()->mode().format);
    EXPECT_FALSE(spdif()->muted());
    EXPECT_EQ(3u, traced("AUDIO_DECODER_GET_CAPS_EX"));
    EXPECT_EQ(1u, traced("AUDIO_DECODER_GET_TRANSCODE_CAPS"));   // only decoder 0 transcodes
    EXPECT_EQ(1u, traced("AVOUTLET_GET_CAPS"));
    EXPECT_EQ(1u, traced("AV_MIXER_GET_STATE"));
    EXPECT_EQ(0u, HAL_AUDIO_Init());   // once is enough
    EXPECT_EQ(0u, HAL_AUDIO_Term());
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_AUDIO_PlayStop(0));
    EXPECT_EQ(0u, HAL_AUDIO_Init());
}

TEST_F(AudioHal, TonesStayOnTheGeneratorsSteps)
{
    sim().clearTrace();
    EXPECT_EQ(HAL_AUDIO_ERR_UNSUPPORTED, HAL_AUDIO_ToneStart(1025, 0));   // 100 + n * 50 only
    EXPECT_EQ(HAL_AUDIO_ERR_UNSUPPORTED, HAL_AUDIO_ToneStart(10050, 0));
    EXPECT_EQ(0u, traced("AUDIO_DECODER_START_TONE"));
    EXPECT_EQ(0u, decoder(0)->status().tone);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_AUDIO_ToneStart(1000, 4));

    ASSERT_EQ(0u, HAL_AUDIO_ToneStart(1000, 0));
    EXPECT_EQ(1000u, decoder(0)->status().tone);
    EXPECT_EQ(AUDIO_ENCODED_FORMAT_PCM, decoder(0)->status().config.encodedFormat);
    EXPECT_EQ(0, mixer()->attenuation(0));
    // Only decoder 0 has a generator.
    EXPECT_EQ(BIST_ERR_BUSY, HAL_AUDIO_ToneStart(2000, 0));
    EXPECT_EQ(1u, traced("AUDIO_DECODER_START_TONE"));

    ASSERT_EQ(0u, HAL_AUDIO_ToneStop());
    EXPECT_EQ(0u, decoder(0)->status().tone);
    EXPECT_EQ(90, mixer()->attenuation(0));   // a port let go of gets the mixer's own attenuation
    EXPECT_EQ(0u, HAL_AUDIO_ToneStop());      // nothing plays
    ASSERT_EQ(0u, HAL_AUDIO_ToneStart(2000, 0));
    EXPECT_EQ(2000u, decoder(0)->status().tone);
}

TEST_F(AudioHal, TransportStreamPlaybackChoosesADecoderThatCoversIt)
{
    struct Case {
        u32 codec;
        u32 type;
        u32 expected;
    };
    const Case refused[] = {
        {1, 3, BIST_ERR_PARAMETER},   // the memory input is not a transport stream
        {9, 1, BIST_ERR_PARAMETER},
        {1, 6, BIST_ERR_PARAMETER},
        {0, 1, BIST_ERR_BUSY},        // codecs 0 and 3 are never played
        {3, 1, BIST_ERR_BUSY},
        {8, 1, BIST_ERR_BUSY},        // no decoder has the codec
    };
    sim().clearTrace();
    for (const Case& c : refused)
        EXPECT_EQ(c.expected, HAL_AUDIO_PlayTS(0, c.codec, c.type, 0, 1, 0, 0)) << c.codec << " " << c.type;
    EXPECT_EQ(0u, traced("AUDIO_DECODER_CONFIGURE"));
    EXPECT_EQ(0u, traced("AUDIO_DECODER_START"));
    // A clock sync no decoder is connected to.
    EXPECT_EQ(BIST_ERR_BUSY, HAL_AUDIO_PlayTS(0, 1, 1, 0, 7, 0, 0));

    // The main input's clock sync, which the video decoder keeps time with.
    ASSERT_EQ(0u, HAL_AUDIO_PlayTS(0, 4, 1, 0, 0, 0, 0));
    const cdisim::AudioDecoderNode::Status s = decoder(0)->status();
    EXPECT_TRUE(s.running);
    EXPECT_EQ(0, s.clockSync);
    EXPECT_EQ(AUDIO_ENCODED_FORMAT_AC3, s.config.encodedFormat);
    EXPECT_EQ(0x2u, s.config.streamFormat);
    EXPECT_EQ(0xFFu, s.config.streamId);
    EXPECT_EQ(1, s.dolbyOption);   // dynamic range on, at 100 % boost and cut
    EXPECT_EQ(100u, s.dynamicRange.boost);
    EXPECT_EQ(100u, s.dynamicRange.cut);
    EXPECT_EQ(0, s.heavyCompression);
    EXPECT_EQ(0, mixer()->attached(0));
    // Decoder 0 plays: the next stream gets another decoder of its clock sync.
    u32 instance = 99;
    EXPECT_EQ(0u, HAL_AUDIO_FindDecoder(0, HAL_AUDIO_MODE_TS, 1, 1, 0, &instance));
    EXPECT_EQ(2u, instance);
    EXPECT_EQ(0u, HAL_AUDIO_FindDecoder(0, HAL_AUDIO_MODE_TS, 1, 1, 1, &instance));
    EXPECT_EQ(1u, instance);

    EXPECT_EQ(0u, HAL_AUDIO_PlayStop(1));   // idle
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_AUDIO_PlayStop(3));
    ASSERT_EQ(0u, HAL_AUDIO_PlayStop(0));
    EXPECT_FALSE(decoder(0)->status().running);
    EXPECT_EQ(AUDIO_ENCODED_FORMAT_MPEG1, decoder(0)->status().config.encodedFormat);   // ready again
    EXPECT_EQ(90, mixer()->attenuation(0));
}

TEST_F(AudioHal, VolumeWaitsWhileMutedAndMutingSendsOnlyChanges)
{
    ASSERT_EQ(0u, HAL_AUDIO_SetAnalogVolume(50, 25));
    EXPECT_EQ(50u, output()->attenuation().first);
    EXPECT_EQ(75u, output()->attenuation().second);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_AUDIO_SetAnalogVolume(101, 0));

    ASSERT_EQ(0u, HAL_AUDIO_SetMuteState(HAL_AUDIO_OUTPUT_ALL, 1));
    EXPECT_TRUE(output()->muted());
    EXPECT_TRUE(spdif()->muted());
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_AUDIO_SetAnalogVolume(100, 100));
    EXPECT_EQ(0u, HAL_AUDIO_SetMuteState(HAL_AUDIO_OUTPUT_ALL, 1));
    EXPECT_TRUE(sim().traceLines().empty());
    EXPECT_EQ(50u, output()->attenuation().first);

    ASSERT_EQ(0u, HAL_AUDIO_SetMuteState(HAL_AUDIO_OUTPUT_SPDIF, 0));
    EXPECT_FALSE(spdif()->muted());
    EXPECT_TRUE(output()->muted());
    ASSERT_EQ(0u, HAL_AUDIO_SetMuteState(HAL_AUDIO_OUTPUT_ANALOG, 0));
    EXPECT_FALSE(output()->muted());
    ASSERT_EQ(0u, HAL_AUDIO_SetAnalogVolume(100, 0));
    EXPECT_EQ(0u, output()->attenuation().first);
    EXPECT_EQ(100u, output()->attenuation().second);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_AUDIO_SetMuteState(3, 0));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_AUDIO_SetMuteState(0, 2));
}

// An elementary-stream file is written to a clip decoder from memory, and
// again from its start when its end is reached.
TEST_F(AudioHal, AnElementaryStreamFilePlaysInALoop)
{
    std::filesystem::create_directories(boxFile("/tmp"));
    const std::string path = boxFile("/tmp/tone.mp2");
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 "
                                "-c:a mp2 -b:a 64k -f mp2 " + path;
    ASSERT_EQ(0, std::system(command.c_str()));
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 100u);

    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_AUDIO_PlayES(0, 1, nullptr));
    EXPECT_EQ(BIST_ERR_BUSY, HAL_AUDIO_PlayES(0, 3, "/tmp/tone.mp2"));
    ASSERT_EQ(0u, HAL_AUDIO_PlayES(0, 1, "/tmp/tone.mp2"));
    EXPECT_EQ(1u, decoder(1)->status().config.memoryInput);
    EXPECT_EQ(10240u, decoder(1)->status().lowThreshold);
    // One feeder at a time.
    EXPECT_EQ(BIST_ERR_BUSY, HAL_AUDIO_PlayES(0, 1, "/tmp/tone.mp2"));

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (decoder(1)->status().fed < 2 * file.size() + 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(0u, HAL_AUDIO_PlayStop(1));
    EXPECT_FALSE(decoder(1)->status().running);
    const std::string captured = decoder(1)->captureFile();
    std::ifstream capture(captured, std::ios::binary);
    const std::string played((std::istreambuf_iterator<char>(capture)), std::istreambuf_iterator<char>());
    ASSERT_GT(played.size(), 2 * file.size());
    EXPECT_EQ(file + file, played.substr(0, 2 * file.size()));
    EXPECT_EQ(0u, decoder(1)->status().level);   // flushed
}
