// The simulated HDMI transmitter and its CEC bus as the driver's client
// sees them.

#include "SimBox.h"

#include "cdi/cdi_hdmi.h"
#include "cdi/cdi_sys.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/RequestInfo.h"

#include <fcntl.h>

#include <cerrno>

namespace {

// Exercises the simulated HDMI transmitter from both sides: ioctls on the opened node, and direct
// calls or text commands on the model behind it. A test changes the sink or the bus through mNode
// and then checks what reaches mFd as events, EDID blocks, frames or error codes. The helper send
// reduces a transmission to 0 or an errno, and received drains the frames waiting for the client,
// so what one check has read is gone for the next.
class HdmiModelTest : public OneNodeBox<cdisim::HdmiNode>
{
protected:
    HdmiModelTest() : OneNodeBox("/dev/vaz/digitaloutput0/hdmi") {}

    // The header carries the sender in its high nibble and the destination in its low one, so 0x34
    // is logged as 3->4. Empty data makes a poll. The data has to fit m.data, as its size alone
    // sets how much is copied.
    int send(uint8_t header, std::vector<uint8_t> data)
    {
        DVIHDMICECMessage m{};
        m.header = header;
        m.length = uint8_t(data.size());
        std::copy(data.begin(), data.end(), m.data);
        return cdi_ioctl(mFd, DVIHDMI_CEC_SEND, &m) == 0 ? 0 : errno;
    }

    std::vector<std::string> received()
    {
        std::vector<std::string> lines;
        DVIHDMICECMessage m{};
        // The request points at m, so each read overwrites the message before; the line is built
        // before the next read.
        DVIHDMICECReadRequest_cdi ask{&m, 1, 0, {0, 0}};
        while (cdi_ioctl(mFd, DVIHDMI_CEC_READ, &ask) == 0) {
            std::string line = cdisim::hexBytes(&m.header, 1) + ":";
            for (unsigned i = 0; i < m.length; ++i)
                line += " " + cdisim::hexBytes(&m.data[i], 1);
            lines.push_back(line);
        }
        // Only an empty queue may end the loop; another errno would be a failed read posing as the
        // end.
        EXPECT_EQ(EAGAIN, errno);
        return lines;
    }
};

TEST_F(HdmiModelTest, SinkAnswersItsEdidBlockByBlock)
{
    // 256 bytes make two blocks of 128. Block 1 starts at byte 128, which holds 384 mod 256 =
    // 0x80, while block 0 starts with 0, so a mixed-up block would show.
    std::vector<uint8_t> edid(256);
    for (size_t i = 0; i < edid.size(); ++i)
        edid[i] = uint8_t(i * 3);
    ASSERT_EQ(0, cdi_ioctl_value(mFd, DVIHDMI_SUBSCRIBE_EVENTS, DVIHDMI_EVENT_ATTACH | DVIHDMI_EVENT_DETACH));
    EEDIDBlock_cdi block{};
    EXPECT_EQ(-1, cdi_ioctl(mFd, DVIHDMI_GET_EEDID_BLOCK, &block));   // nothing plugged
    EXPECT_EQ(EIO, errno);

    ASSERT_TRUE(mNode->plug(edid));
    EXPECT_TRUE(events(mFd) & POLLPRI);
    uint32_t word = 0;
    ASSERT_EQ(0, cdi_ioctl(mFd, DVIHDMI_GET_EVENTS, &word));
    EXPECT_EQ(DVIHDMI_EVENT_ATTACH, word);
    // Fetching the events cleared them, so the descriptor no longer signals.
    EXPECT_FALSE(events(mFd) & POLLPRI);

    block.number = 1;
    ASSERT_EQ(0, cdi_ioctl(mFd, DVIHDMI_GET_EEDID_BLOCK, &block));
    EXPECT_EQ(uint8_t(128 * 3), block.data[0]);
    // Blocks count from 0, so 2 is the first one past the end. That is EINVAL, unlike the EIO of a
    // missing sink.
    block.number = 2;
    EXPECT_EQ(-1, cdi_ioctl(mFd, DVIHDMI_GET_EEDID_BLOCK, &block));
    EXPECT_EQ(EINVAL, errno);

    mNode->unplug();
    ASSERT_EQ(0, cdi_ioctl(mFd, DVIHDMI_GET_EVENTS, &word));
    EXPECT_EQ(DVIHDMI_EVENT_DETACH, word);
}

TEST_F(HdmiModelTest, TvAnswersOnTheBusAndSilenceIsATimeOut)
{
    ASSERT_TRUE(mNode->plug(std::vector<uint8_t>(128, 0)));
    ASSERT_EQ(0, cdi_ioctl_value(mFd, DVIHDMI_SUBSCRIBE_EVENTS, DVIHDMI_EVENT_CEC_MESSAGE));
    ASSERT_EQ(0, cdi_ioctl_value(mFd, DVIHDMI_CEC_SET_LOGICAL_ADDRESS, 3));
    mNode->occupy(4);

    EXPECT_EQ(ETIMEDOUT, send(0x33, {}));          // nobody holds 3 but us
    EXPECT_EQ(0, send(0x34, {}));                  // 4 is held
    EXPECT_EQ(0, send(0x30, {}));                  // the TV answers its poll
    EXPECT_EQ(ETIMEDOUT, send(0x35, {0x9F}));      // nobody at 5
    mNode->setTvPower(cdisim::CecBus::Standby);
    EXPECT_EQ(0, send(0x30, {0x8F}));
    EXPECT_EQ(0, send(0x30, {0x04}));              // Image View On
    EXPECT_EQ(cdisim::CecBus::On, mNode->tvPower());
    EXPECT_EQ(0, send(0x30, {0x9F}));
    EXPECT_EQ(0, send(0x30, {0x44, 0x41}));        // unknown to the TV
    EXPECT_TRUE(events(mFd) & POLLPRI);

    // 8f brings 90 01 in standby, 9f brings 9e 05, and the unknown 44 comes back behind 00. The 04
    // only changes the power state and queues nothing.
    EXPECT_EQ((std::vector<std::string>{"03: 90 01", "03: 9e 05", "03: 00 44 00"}), received());
    EXPECT_EQ((std::vector<std::string>{"3->3 poll nack", "3->4 poll", "3->0 poll", "3->5 9f nack", "3->0 8f",
                                        "0->3 90 01", "3->0 04", "3->0 9f", "0->3 9e 05", "3->0 44 41",
                                        "0->3 00 44 00"}),
              mNode->frameLines());

    // A device that talks to somebody else is not heard by the box.
    EXPECT_TRUE(mNode->deviceSends(0, 4, {0x8F}));
    EXPECT_FALSE(mNode->deviceSends(0, 5, {0x8F}));
    // Destination 15 addresses everyone, so the box hears this frame although it holds 3.
    EXPECT_TRUE(mNode->deviceSends(4, 15, {0x85}));
    EXPECT_EQ(std::vector<std::string>{"4f: 85"}, received());

    DVIHDMICECMessage tooLong{};
    tooLong.header = 0x30;
    tooLong.length = 17;
    EXPECT_EQ(-1, cdi_ioctl(mFd, DVIHDMI_CEC_SEND, &tooLong));
    EXPECT_EQ(EINVAL, errno);
}

} // namespace

namespace {

TEST_F(HdmiModelTest, ControlToolPlugsTheSinkAndDrivesTheBus)
{
    const std::string file = root() + "/sink.bin";
    writeBoxFile("/sink.bin", std::string(256, '\x01'));
    std::string out;
    ASSERT_TRUE(sim().runCommand("hdmiplug " + file, out)) << out;
    EXPECT_TRUE(mNode->plugged());
    EXPECT_FALSE(sim().runCommand("hdmiplug " + root() + "/missing.bin", out));
    EXPECT_NE(std::string::npos, out.find("missing.bin"));

    ASSERT_TRUE(sim().runCommand("cecoccupy 4", out)) << out;
    ASSERT_TRUE(sim().runCommand("cecsend 4 0 8f", out)) << out;
    EXPECT_FALSE(sim().runCommand("cecsend 4 5 8f", out));   // nobody at 5
    EXPECT_EQ("not acknowledged", out);
    // A frame without data and a device at the broadcast address are both refused, and neither
    // leaves a line in the log below.
    EXPECT_FALSE(sim().runCommand("cecsend 4 0", out));
    EXPECT_FALSE(sim().runCommand("cecoccupy 15", out));
    out.clear();
    ASSERT_TRUE(sim().runCommand("ceclog", out));
    EXPECT_EQ("4->0 8f\n4->5 8f nack\n", out);   // the TV answers only the box
    ASSERT_TRUE(sim().runCommand("tvpower standby", out));
    out.clear();
    ASSERT_TRUE(sim().runCommand("tvpower", out));
    EXPECT_EQ("standby\n", out);
    ASSERT_TRUE(sim().runCommand("hdmiunplug", out));
    EXPECT_FALSE(mNode->plugged());
}

} // namespace
