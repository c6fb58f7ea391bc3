/*
 * Tests the back end's audio mixer, encoder, DAC, S/PDIF formatter and audio output one by one,
 * then the Backend that runs them together, against simulated driver nodes. A test acts through
 * the real classes and checks the outcome on the node's model, in the trace of system calls or in
 * the log. Clearing the trace just before the step of interest keeps earlier opens and requests
 * out of the comparison. Where whole trace lines are compared, the order of the requests and their
 * argument bytes are part of what is checked.
 */
#include "DisplayTest.h"

#include "directcdi/backend/AVMixer.h"
#include "directcdi/backend/AudioMixer.h"
#include "directcdi/backend/AudioOutput.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/backend/DENC.h"
#include "directcdi/backend/DVIHDMI.h"
#include "directcdi/backend/HDDAC.h"
#include "directcdi/backend/Outlets.h"
#include "directcdi/backend/SPDIF.h"

#include "cdi/cdi_avoutput.h"
#include "cdisim/AvOutputNodes.h"
#include "cdisim/HdmiNode.h"

#include <cerrno>

using namespace DirectCDI;
using namespace pavo_rendering;
using cdisim::Op;

class BackendTest : public DisplayTest
{
protected:
    // The back end's opens, in order, as the trace shows them.
    static std::vector<std::string> opens()
    {
        std::vector<std::string> nodes;
        for (const std::string& line : traced("open"))
            nodes.push_back(line.substr(5, line.find(' ', 5) - 5));
        return nodes;
    }
};

// Attenuation goes up to the next multiple of the step, so 7 with step 4 is sent as 8, but not
// past the maximum. With a maximum of 255, 253 would round up to 256, so 252 is expected, the
// largest multiple of 4 that fits.
TEST_F(BackendTest, AttenuationIsRoundedUpToTheStepAndCapped)
{
    struct Case { uint32_t step, maximum; uint8_t asked; int sent; };
    const Case cases[] = {
        {4, 40, 7, 8},
        {4, 40, 41, 40},
        {4, 40, 8, 8},
        {0, 40, 7, 7},        // no step: sent unrounded, never divided by
        {4, 255, 253, 252},   // rounding past a byte must not wrap to 0
        {4, 255, 255, 252},
    };
    auto* node = sim().model<cdisim::AudioMixerNode>("audiomixer0");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + "/" + std::to_string(c.maximum) + " " + std::to_string(c.asked));
        // The capabilities are set before the mixer is opened and initialised, and each case has a
        // mixer of its own, so no step or maximum carries over.
        node->setCaps(AudioMixerCaps_cdi{0, c.maximum, c.step, 0});
        AudioMixer mixer;
        ASSERT_TRUE(mixer.open(0, O_RDWR));
        ASSERT_TRUE(mixer.initialize());
        EXPECT_TRUE(mixer.setAttenuation(2, c.asked));
        EXPECT_EQ(c.sent, node->attenuation(2));
    }
}

// The driver is told the decoder's index, here 2, and not its path. A null decoder is refused,
// unlike in the S/PDIF formatter, where it stands for none.
TEST_F(BackendTest, MixerNamesDecodersByTheirIndex)
{
    AudioMixer mixer;
    ASSERT_TRUE(mixer.open(0, O_RDWR));
    Device decoder("/dev/vaz/audiodecoder", 2);
    EXPECT_TRUE(mixer.attach(1, &decoder));
    EXPECT_EQ(2, sim().model<cdisim::AudioMixerNode>("audiomixer0")->attached(1));
    EXPECT_FALSE(mixer.attach(1, nullptr));
    // Changed after the mixer was opened: initialising it must be enough for the new limits to
    // show.
    sim().model<cdisim::AudioMixerNode>("audiomixer0")->setCaps(AudioMixerCaps_cdi{0, 60, 3, 0});
    ASSERT_TRUE(mixer.initialize());
    AudioMixerCaps_cdi caps{};
    EXPECT_TRUE(mixer.getCaps(caps));
    EXPECT_EQ(60u, caps.maxAttenuation);
    EXPECT_EQ(3u, caps.attenuationStep);
}

TEST_F(BackendTest, EncoderAndDacRefuseWhatTheyCannotShowWithoutARequest)
{
    HDDAC dac;
    DENC denc;
    ASSERT_TRUE(dac.open(0, O_RDWR));
    ASSERT_TRUE(denc.open(0, O_RDWR));
    // Drops the two opens, so that an empty trace below proves that neither refusal sent a
    // request.
    sim().clearTrace();
    EXPECT_FALSE(dac.setResolution(kVideoResolution_2160p));
    EXPECT_FALSE(denc.setCvbsStandard(kAnalogStandard_None));
    EXPECT_TRUE(logged(1, "Unsupported standard 0"));
    EXPECT_TRUE(sim().traceLines().empty());

    EXPECT_TRUE(denc.setCvbsStandard(kAnalogStandard_PAL_M));
    EXPECT_EQ(4, sim().model<cdisim::DencNode>("avoutput0/denc0")->standard());
    // The driver's code for each resolution the DAC accepts; the node must hold exactly this value
    // after the call.
    const std::pair<VideoResolution, uint32_t> codes[] = {
        {kVideoResolution_480i, 0x8}, {kVideoResolution_480p, 0x2}, {kVideoResolution_720p, 0x4000},
        {kVideoResolution_1080i, 0x2000000}, {kVideoResolution_1080p, 0x20000}};
    for (const auto& code : codes) {
        EXPECT_TRUE(dac.setResolution(code.first));
        EXPECT_EQ(code.second, sim().model<cdisim::HdDacNode>("avoutput0/hddac0")->standard());
    }
}

// Setting a new standard closes and reopens the encoder, which would lose the caption setting. The
// last expected request, DENC_SET_VBI_CONTROL, is the one that turns captions on again after
// signal, standard and output have been set.
TEST_F(BackendTest, NewAnalogueStandardKeepsTheCaptions)
{
    DENC denc;
    ASSERT_TRUE(denc.open(0, O_RDWR));
    ASSERT_TRUE(denc.initialize());
    ASSERT_TRUE(denc.enableVBICC(true));
    sim().clearTrace();
    ASSERT_TRUE(denc.setAnalogStandard(kAnalogStandard_NTSC_M));
    const std::vector<std::string> expected = {
        "close /dev/vaz/avoutput0/denc0 = 0",
        "open /dev/vaz/avoutput0/denc0 O_RDWR = fd",
        "ioctl /dev/vaz/avoutput0/denc0 DENC_SET_SIGNAL('J' 3, write, 2) {0, 0} = 0",
        "ioctl /dev/vaz/avoutput0/denc0 DENC_SET_CVBS_STANDARD('J' 6, write, 4) {code=0x1, 1} = 0",
        "ioctl /dev/vaz/avoutput0/denc0 DENC_SET_OUTPUT('J' 5, write, 1) {0} = 0",
        "ioctl /dev/vaz/avoutput0/denc0 DENC_SET_VBI_CONTROL('J' 8, write, 12) {0, 16, 1} = 0",
    };
    EXPECT_EQ(expected, sim().traceLines());

    // A driver error in the middle of the sequence has to come back as false and be logged.
    sim().failRequest("avoutput0/denc0", Op::Ioctl, DENC_SET_CVBS_STANDARD, EIO);
    EXPECT_FALSE(denc.setAnalogStandard(kAnalogStandard_NTSC_M));
    EXPECT_TRUE(logged(1, "Error setting cvbs standard"));
}

// The formatter takes both sources as index bytes: 255 for the absent decoder and 0 for mixer 0.
// The audio output at the end is told its source by path instead.
TEST_F(BackendTest, FormatterAttachesByIndexAnd255ForNone)
{
    AudioMixer mixer;
    ASSERT_TRUE(mixer.open(0, O_RDWR));
    SPDIF spdif;
    ASSERT_TRUE(spdif.open(0, O_RDWR));
    ASSERT_TRUE(spdif.attach(nullptr, &mixer));
    auto* node = sim().model<cdisim::SpdifNode>("digitaloutput0/spdifformatter0");
    EXPECT_EQ(255, node->attachment().decoder);
    EXPECT_EQ(0, node->attachment().mixer);
    SPDIFAudioConfiguration encoded{SPDIF_FORMAT_ENCODED, 0};
    ASSERT_TRUE(spdif.setAudioMode(encoded));

    // After a reopen the driver is told both again.
    ASSERT_TRUE(spdif.close());
    ASSERT_TRUE(spdif.open(0, O_RDWR));
    sim().clearTrace();
    // Neither source nor mode is passed again here, so both requests must come from what the
    // object remembered across the close: {255, 0} for the sources and {2, 0} for the encoded
    // mode.
    ASSERT_TRUE(spdif.reattach());
    EXPECT_EQ((std::vector<std::string>{
                  "ioctl /dev/vaz/digitaloutput0/spdifformatter0 SPDIF_ATTACH('P' 34, write, 2) {255, 0} = 0",
                  "ioctl /dev/vaz/digitaloutput0/spdifformatter0 SPDIF_SET_AUDIO_MODE('P' 35, write, 2) {2, 0} = 0",
              }),
              sim().traceLines());
    EXPECT_TRUE(spdif.useTranscodeDecoderOutput(true));
    EXPECT_EQ(2, node->source());

    AudioOutput output;
    ASSERT_TRUE(output.open(0, O_RDWR));
    ASSERT_TRUE(output.attach(&mixer));
    EXPECT_EQ("/dev/vaz/audiomixer0", sim().model<cdisim::AudioOutputNode>("avoutput0/audiooutput0")->source());
}

// Takes one Backend through its life: open, initialise, then each pair of switches off and on. The
// states build on each other, so the order of the steps matters.
TEST_F(BackendTest, OpensInitialisesAndSwitchesInOrder)
{
    Backend backend(nullptr);
    ASSERT_TRUE(backend.open());
    EXPECT_EQ((std::vector<std::string>{
                  "/dev/vaz/avoutput0/hddac0", "/dev/vaz/avoutput0/denc0", "/dev/vaz/avoutput0/cvbscinch0",
                  "/dev/vaz/avoutput0/yuvcinch0", "/dev/vaz/avoutput0/stereoaudiocinch0",
                  "/dev/vaz/avoutput0/audiooutput0", "/dev/vaz/avoutput0/avmixer0",
                  "/dev/vaz/digitaloutput0/spdifformatter0", "/dev/vaz/digitaloutput0/hdmi"}),
              opens());
    ASSERT_TRUE(backend.initialize());
    // 0x2 is the DAC's code for 480p, the resolution it starts with.
    EXPECT_EQ(0x2u, sim().model<cdisim::HdDacNode>("avoutput0/hddac0")->standard());
    // A missing display at start is logged and does not make initialize() fail.
    EXPECT_TRUE(logged(2, "HDMI not present initially"));
    auto* cvbs = sim().model<cdisim::OutletNode>("avoutput0/cvbscinch0");
    auto* hdmi = sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi");
    auto* spdif = sim().model<cdisim::SpdifNode>("digitaloutput0/spdifformatter0");
    EXPECT_TRUE(cvbs->driving());

    backend.disableAVOutputs();
    EXPECT_FALSE(cvbs->driving());
    // Disabling closes the two digital nodes altogether, while the composite outlet just stops
    // driving.
    EXPECT_EQ(0, sim().openCount("digitaloutput0/spdifformatter0"));
    EXPECT_EQ(0, sim().openCount("digitaloutput0/hdmi"));
    EXPECT_TRUE(logged(2, "Disabling HDMI"));

    sim().clearTrace();
    backend.enableAVOutputs();
    EXPECT_TRUE(cvbs->driving());
    EXPECT_FALSE(spdif->muted());
    // The HDMI node comes back under the path it was first opened with.
    EXPECT_EQ(1, sim().openCount("digitaloutput0/hdmi"));
    EXPECT_TRUE(hdmi->state().attached);

    // Blinding mutes S/PDIF and stops HDMI; unblinding must bring back both.
    backend.blindAVOutputs();
    EXPECT_TRUE(spdif->muted());
    EXPECT_FALSE(hdmi->state().started);
    backend.unblindAVOutputs();
    EXPECT_FALSE(spdif->muted());
    EXPECT_TRUE(hdmi->state().started);

    backend.disableAnalogOutputs();
    EXPECT_FALSE(cvbs->driving());
    backend.enableAnalogOutputs();
    EXPECT_TRUE(cvbs->driving());
    backend.shutdown();
}

// On a box with digital outputs alone, open() touches two nodes and initialize() sends requests to
// HDMI alone. The platform is set before the Backend is made.
TEST_F(BackendTest, DigitalOnlyBoxLeavesTheAnalogueDevicesAlone)
{
    setPlatform("\"hasOnlyDigitalOutputs\": true");
    Backend backend(nullptr);
    ASSERT_TRUE(backend.open());
    EXPECT_EQ((std::vector<std::string>{"/dev/vaz/digitaloutput0/spdifformatter0", "/dev/vaz/digitaloutput0/hdmi"}),
              opens());
    sim().clearTrace();
    ASSERT_TRUE(backend.initialize());
    for (const std::string& line : sim().traceLines())
        EXPECT_NE(std::string::npos, line.find("/dev/vaz/digitaloutput0/hdmi")) << line;
    sim().clearTrace();
    backend.enableAnalogOutputs();
    // Enabling the analogue outputs succeeds in doing nothing: not even an open is tried.
    EXPECT_TRUE(sim().traceLines().empty());
    backend.enableAVOutputs();
    EXPECT_EQ("/dev/vaz/avoutput0/cvbscinch0", opens().at(0));   // still tried
    backend.shutdown();
}

// The missing audio output is the sixth node in the opening order, so five are already open when
// it fails. All of them have to be closed again, and the getters must answer null rather than give
// out deleted devices.
TEST_F(BackendTest, FailedOpenDestroysEveryDevice)
{
    sim().setNodePresent("avoutput0/audiooutput0", false);
    Backend backend(nullptr);
    EXPECT_FALSE(backend.open());
    EXPECT_TRUE(logged(1, "Couldn't open analog audio outputs!"));
    EXPECT_EQ(nullptr, backend.getDVIHDMI());
    EXPECT_EQ(nullptr, backend.getOutlets());
    for (const std::string& node : sim().nodes())
        EXPECT_EQ(0, sim().openCount(node)) << node;
}
