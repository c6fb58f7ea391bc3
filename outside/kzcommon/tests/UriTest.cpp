/*
 * Checks how URI text is split into parts, which texts are refused, and how two URIs compare. A
 * table drives the parsing checks, with the same getters read for valid and refused text. The
 * comparison test then covers case, default ports, invalid values and the reuse of one object for
 * a second parse.
 */
#include "kz/URI.h"

#include <gtest/gtest.h>

TEST(URI, ParsesPartsAndRefusesMalformedText)
{
    // Refused rows expect empty parts and port 0, so a parse that fails halfway may not leave a
    // host or path behind.
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
        const char* path;
        const char* pathAndQuery;
    };
    // Port 0 has two sources here: a scheme without a known default, as with rtsp, and an explicit
    // ":0". The upper bound is tested by 65536, one above the largest 16-bit port.
    const Case cases[] = {
        {"http://192.168.1.10:8080/desc.xml?x=1#top", true, "192.168.1.10", 8080, "/desc.xml",
         "/desc.xml?x=1"},
        {"http://server/a/b", true, "server", 80, "/a/b", "/a/b"},   // no port: the scheme's
        {"https://server", true, "server", 443, "/", "/"},
        {"rtsp://server/s", true, "server", 0, "/s", "/s"},
        {"http://h:0/", true, "h", 0, "/", "/"},
        {"http://h?q=1", true, "h", 80, "/", "/?q=1"},
        {"http://user@h:81/x", true, "h", 81, "/x", "/x"},
        {"/a?b", true, "", 0, "/a", "/a?b"},                          // a request target
        {"/redirect?to=http://x/y", true, "", 0, "/redirect", "/redirect?to=http://x/y"},
        {"*", true, "", 0, "*", "*"},
        {"", false, "", 0, "", ""},
        {"http://", false, "", 0, "", ""},
        {"http://:80/x", false, "", 0, "", ""},
        {"http://h:/x", false, "", 0, "", ""},
        {"http://h:8o/x", false, "", 0, "", ""},
        {"http://h:65536/x", false, "", 0, "", ""},
        {"http://h:123456/x", false, "", 0, "", ""},
        {"http://[::1]:80/x", false, "", 0, "", ""},
        {"host:80/x", false, "", 0, "", ""},
        {"://h/x", false, "", 0, "", ""},
        {"1http://h/x", false, "", 0, "", ""},
        {"http://h/a b", false, "", 0, "", ""},
        {"http://h/x\r\nX-Injected: 1", false, "", 0, "", ""},
        {"http://h\tx/", false, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Tolvane::URI uri(c.text);
        EXPECT_EQ(c.valid, uri.isValid());
        EXPECT_EQ(c.text, uri.getString());
        EXPECT_EQ(c.host, uri.getHost());
        EXPECT_EQ(c.port, uri.getPort());
        EXPECT_EQ(c.path, uri.getPath());
        EXPECT_EQ(c.pathAndQuery, uri.getPathAndQuery());
    }
}

TEST(URI, EqualityComparesPartsOfValidURIs)
{
    // Scheme and host ignore case, and a missing port equals the scheme's default written out; the
    // path below does keep its case.
    EXPECT_TRUE(Tolvane::URI("http://Server:80/x") == Tolvane::URI("HTTP://server/x"));
    EXPECT_FALSE(Tolvane::URI("http://server/x") == Tolvane::URI("http://server/X"));
    EXPECT_FALSE(Tolvane::URI("http://server/x?a") == Tolvane::URI("http://server/x"));
    EXPECT_TRUE(Tolvane::URI("http://server/x") != Tolvane::URI("http://server:8080/x"));
    EXPECT_TRUE(Tolvane::URI() == Tolvane::URI(""));
    // Being invalid does not make two URIs equal when their texts differ, whereas two empty ones
    // are.
    EXPECT_FALSE(Tolvane::URI("bad text") == Tolvane::URI("other bad"));

    Tolvane::URI uri;
    EXPECT_FALSE(uri.isValid());
    EXPECT_TRUE(uri.parse("http://h:1/p"));
    EXPECT_FALSE(uri.parse("nonsense"));   // a failed parse leaves nothing of the old one
    EXPECT_EQ("", uri.getHost());
}
