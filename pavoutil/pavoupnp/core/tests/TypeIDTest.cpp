/*
 * Checks how a TypeID is read from URN text, how it turns back into text and when one id satisfies
 * a request for another. The parsing table runs its rows through two entry points, the text
 * constructor and parseString, because they treat bad text differently. The compatibility table
 * likewise asks the same question once with text and once with a parsed TypeID, and expects equal
 * answers. SCOPED_TRACE puts the current row into a failure message.
 */
#include <gtest/gtest.h>

#include "TypeID.h"

using pavo_upnp::TypeID;

namespace {

TEST(TypeID, ParsesOnlyFivePartUrnsOfDevicesAndServices)
{
    struct Case {
        const char* text;
        bool ok;
        const char* type;
        const char* domain;
        unsigned int version;
        bool isDevice;
        // Expected getTypeIdString after construction. Accepted text comes back exactly as given,
        // so "01" stays "01" although the version number is 1; refused text leaves an empty
        // string.
        const char* textAfter;
    };
    // Splitting is on colons: a missing version gives four parts and "1:2" gives six, and both are
    // refused. A trailing colon still makes a fifth, empty part, which is accepted as version 0.
    // The version may hold digits only, so "1a" and "-1" fail.
    const Case cases[] = {
        {"urn:schemas-upnp-org:service:AVTransport:1", true, "AVTransport", "schemas-upnp-org", 1,
         false, "urn:schemas-upnp-org:service:AVTransport:1"},
        {"urn:rvualliance-org:device:RVUServer:2", true, "RVUServer", "rvualliance-org", 2, true,
         "urn:rvualliance-org:device:RVUServer:2"},
        {"urn:d:device:A:01", true, "A", "d", 1, true, "urn:d:device:A:01"},   // written as given
        {"urn:d:device:A:", true, "A", "d", 0, true, "urn:d:device:A:"},       // empty version is 0
        {"urn:schemas-upnp-org:device:MediaRenderer", false, "", "", 0, true, ""},
        {"uuid:x:device:A:1", false, "", "", 0, true, ""},
        {"urn:d:other:A:1", false, "", "", 0, true, ""},
        {"urn:d:device:A:1a", false, "", "", 0, true, ""},
        {"urn:d:device:A:-1", false, "", "", 0, true, ""},
        {"urn:d:device:A:1:2", false, "", "", 0, true, ""},
        {"", false, "", "", 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TypeID parsed(c.text);
        EXPECT_EQ(c.type, parsed.getType());
        EXPECT_EQ(c.domain, parsed.getDomain());
        EXPECT_EQ(c.version, parsed.getVersionNumber());
        EXPECT_EQ(c.isDevice, parsed.isDevice());
        EXPECT_EQ(!c.isDevice, parsed.isService());
        EXPECT_EQ(c.textAfter, parsed.getTypeIdString());

        // A failed parse leaves an existing id alone.
        TypeID existing("Basic", "schemas-upnp-org", 3, false);
        // The existing id is a service with version 3, unlike the device with version 0 that a
        // failed construction yields, so a parse that cleared the id before failing would show up
        // below.
        EXPECT_EQ(c.ok, existing.parseString(c.text));
        if (!c.ok) {
            EXPECT_EQ("urn:schemas-upnp-org:service:Basic:3", existing.getTypeIdString());
        }
    }
}

TEST(TypeID, BuildsTextFromParts)
{
    EXPECT_EQ("urn:schemas-upnp-org:device:Basic:1", TypeID().getTypeIdString());
    EXPECT_EQ("urn:schemas-upnp-org:service:Basic:1",
              TypeID("Basic", "schemas-upnp-org", 1, false).getTypeIdString());
    EXPECT_EQ("urn:rvualliance-org:device:RVUServer:2",
              TypeID("RVUServer", "rvualliance-org", 2, true).getTypeIdString());
}

// Domain, kind and name must be equal, and the version held must be at least the one wanted:
// version 2 serves a request for 1 or 2, but version 1 does not serve 2.
TEST(TypeID, HigherVersionSatisfiesLowerRequestOfSameKind)
{
    const TypeID server2("RVUServer", "rvualliance-org", 2, true);
    const TypeID server1("RVUServer", "rvualliance-org", 1, true);
    struct Case {
        const TypeID* have;
        const char* wanted;
        bool compatible;
    };
    const Case cases[] = {
        {&server2, "urn:rvualliance-org:device:RVUServer:1", true},
        {&server2, "urn:rvualliance-org:device:RVUServer:2", true},
        {&server1, "urn:rvualliance-org:device:RVUServer:2", false},
        {&server2, "urn:rvualliance-org:service:RVUServer:1", false},   // kind differs
        {&server2, "urn:other-org:device:RVUServer:1", false},
        {&server2, "urn:rvualliance-org:device:RVUserver:1", false},    // name is case sensitive
        {&server2, "not a urn", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.have->getTypeIdString()) + " wants " + c.wanted);
        EXPECT_EQ(c.compatible, c.have->isCompatibleWith(std::string(c.wanted)));
        // Text that does not parse becomes an id with empty name and domain and version 0. The
        // version test alone would let it through, since 2 is at least 0, so the name and domain
        // must refuse it.
        EXPECT_EQ(c.compatible, c.have->isCompatibleWith(TypeID(c.wanted)));
    }
}

} // namespace
