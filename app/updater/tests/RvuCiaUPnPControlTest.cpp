// The server's answer to CheckImage as the updater's control point reads it:
// an answer with a value that is not of its type is no offer at all.

#include "RvuCiaUPnPControl.h"

#include <gtest/gtest.h>

using pavo_rvu_cia_upnp::CheckImageOutputs;
using pavo_rvu_cia_upnp::RvuCiaUPnPControl;

TEST(RvuCiaUPnPControl, TheCheckImageAnswerIsReadStrictly)
{
    const struct {
        const char* available;
        const char* urgent;
        const char* major;
        const char* minor;
        bool ok;
    } cases[] = {
        {"1", "0", "12", "3", true},
        {"true", "false", "12", "3", true},
        {"yes", "no", "-1", "65535", true},
        {"", "0", "12", "3", false},
        {"2", "0", "12", "3", false},
        {"1", "maybe", "12", "3", false},
        {"1", "0", "12x", "3", false},
        {"1", "0", "12", "", false},
        {"1", "0", "99999999999", "3", false},
        {"1", "0", " 12", "3 ", true},   // blanks around a value, as XML may have them
        {"1", "0", "1 2", "3", false},
        {"1", "0", "+12", "3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.available) + "/" + c.urgent + "/" + c.major + "/" + c.minor);
        CheckImageOutputs out;
        out.offeredMajorVersion = 77;
        EXPECT_EQ(c.ok, RvuCiaUPnPControl::readCheckImageAnswer("10.0.0.2:pavo.img", c.available, "FULL", c.urgent,
                                                               c.major, c.minor, out));
        if (!c.ok) {
            EXPECT_EQ(77, out.offeredMajorVersion);   // untouched
            EXPECT_FALSE(out.updateAvailable);
        }
    }
    CheckImageOutputs out;
    ASSERT_TRUE(RvuCiaUPnPControl::readCheckImageAnswer("http://10.0.0.2/p.img", "1", "FULL", "1", "12", "4", out));
    EXPECT_EQ("http://10.0.0.2/p.img", out.imageLocation.getString());
    EXPECT_TRUE(out.updateAvailable);
    EXPECT_TRUE(out.urgent);
    EXPECT_EQ(12, out.offeredMajorVersion);
    EXPECT_EQ(4, out.offeredMinorVersion);
    EXPECT_EQ("FULL", out.imageType);
}
