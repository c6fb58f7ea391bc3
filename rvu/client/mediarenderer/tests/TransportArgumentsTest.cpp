// The readers of what a server sends the AVTransport service: speeds, seek
// targets and stream metadata arrive from another host and must be read
// exactly or refused.

#include <gtest/gtest.h>

#include "TransportArguments.h"

using pavo_rvu_upnp::TransportArguments;

namespace {

// An element opened `depth` times within itself: far deeper than the XML
// reader's stack allows.
std::string nested(const std::string& element, int depth)
{
    // The elements are opened and never closed: nested("<item>", 2) gives "<item><item>".
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += element;
    return text;
}

} // namespace

// A speed is the number or fraction times 1000, cut toward zero: 1/3 gives 333 and -1/3 gives
// -333, not -334.
TEST(TransportArguments, SpeedsInThousandths)
{
    struct Case { const char* text; bool ok; int32_t value; };
    // Trailing text is tolerated after a whole number, but a slash must be followed by a usable
    // denominator, so "2x" passes and "1/x" does not. 3000000 is itself a valid 32-bit number; it
    // is refused because the scaled 3000000000 exceeds 2147483647.
    const Case cases[] = {
        {"1", true, 1000},
        {"2", true, 2000},
        {"-2", true, -2000},
        {"+4", true, 4000},
        {"1/2", true, 500},
        {"1/3", true, 333},
        {"-1/2", true, -500},
        {"-1/3", true, -333},
        {"2x", true, 2000},           // text after the number is ignored
        {"1/x", false, 0},
        {"1/0", false, 0},            // no division by zero
        {"-1/0", false, 0},
        {"1/", false, 0},
        {"fast", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"3000000", false, 0},        // beyond 32 bits in thousandths
        {"99999999999999999999", false, 0},
        {"1/99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t out = 12345;           // a refused text must leave it alone
        EXPECT_EQ(c.ok, TransportArguments::parseSpeed(c.text, out));
        EXPECT_EQ(c.ok ? c.value : 12345, out);
    }
}

TEST(TransportArguments, SeekTargetsInMilliseconds)
{
    struct Case { const char* text; bool ok; int32_t value; };
    // All three fields are required, so "1:30" is refused rather than read as minutes and seconds.
    // The upper limit is exact: 596 hours are 2145600000 ms, 31 minutes add 1860000 and 23.647
    // seconds add 23647, which makes 2147483647. Fraction digits after the third are dropped, so
    // .123456 counts as 123 ms.
    const Case cases[] = {
        {"0:01:30", true, 90000},
        {"1:00:00.250", true, 3600250},
        {"0:00:05.5", true, 5500},      // a fraction is scaled by its digits
        {"0:00:05.05", true, 5050},
        {"0:00:05.123456", true, 5123},
        {"0:00:05.", true, 5000},
        {"00:00:00.000", true, 0},
        {"596:31:23.647", true, 2147483647},
        {"596:31:23.648", false, 0},    // beyond 32 bits
        {"99999999999:00:00", false, 0},
        {"12", false, 0},
        {"1:30", false, 0},
        {"-1:00:00", false, 0},
        {"0:-1:00", false, 0},
        {"a:b:c", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t out = 12345;
        EXPECT_EQ(c.ok, TransportArguments::parseSeekTarget(c.text, out));
        EXPECT_EQ(c.ok ? c.value : 12345, out);
    }
}

TEST(TransportArguments, ProtocolInfoSplitsAtItsLastTwoColons)
{
    struct Case { const char* text; const char* mime; const char* additional; };
    // The text after the last colon is the additional part, and the MIME type runs from there back
    // to the previous colon or to the start. With no colon at all, both outputs receive the whole
    // text.
    const Case cases[] = {
        {"http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01", "video/mpeg",
         "DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=01"},
        {"http-get:*:video/mp4:*", "video/mp4", "*"},
        {"video/mpeg:DLNA.ORG_PN=X", "video/mpeg", "DLNA.ORG_PN=X"},
        {"video/mpeg", "video/mpeg", "video/mpeg"},
        {":x", "", "x"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string mime, additional;
        TransportArguments::splitProtocolInfo(c.text, mime, additional);
        EXPECT_EQ(c.mime, mime);
        EXPECT_EQ(c.additional, additional);
    }
}

TEST(TransportArguments, MetadataKinds)
{
    // A complete document with the resource nested inside an item, as opposed to the bare res
    // element tried below.
    const std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><item id=\"1\" parentID=\"0\" restricted=\"1\">"
        "<dc:title>Show</dc:title><res protocolInfo=\"http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA\">"
        "http://192.0.2.20/show.ts</res></item></DIDL-Lite>";
    // `protocolInfo` is the output expected after the call; "unchanged" means that the reader must
    // not write to it.
    struct Case { std::string text; TransportArguments::MetadataKind kind; const char* protocolInfo; };
    // Text that yields no resource is handed back whole as the protocol info. That covers plain
    // protocol info, broken XML, a document holding only a container, and a multi-byte character
    // cut short. A resource without the attribute, or nesting beyond the reader's limit, leaves
    // the output alone.
    const Case cases[] = {
        {didl, TransportArguments::kDidlLite, "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA"},
        {"<res protocolInfo=\"http-get:*:video/mp4:*\">http://h/a.mp4</res>", TransportArguments::kDlnaRes,
         "http-get:*:video/mp4:*"},
        {"<res>http://h/a.mp4</res>", TransportArguments::kNoProtocolInfo, "unchanged"},
        {"<DIDL-Lite><item><res>http://h/a</res></item></DIDL-Lite>", TransportArguments::kNoProtocolInfo,
         "unchanged"},
        {"http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS", TransportArguments::kNotXml,
         "http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS"},
        {"<DIDL-Lite><container/></DIDL-Lite>", TransportArguments::kNotXml, "<DIDL-Lite><container/></DIDL-Lite>"},
        {"<DIDL-Lite><item>", TransportArguments::kNotXml, "<DIDL-Lite><item>"},
        {std::string("<res protocolInfo=\"\xE2\x82"), TransportArguments::kNotXml, "<res protocolInfo=\"\xE2\x82"},
        {"<DIDL-Lite>" + nested("<item>", 60000), TransportArguments::kRefused, "unchanged"},
    };
    for (const Case& c : cases) {
        // Clipped because the nested case runs to 360000 characters and more.
        SCOPED_TRACE(c.text.substr(0, 80));
        // A marker rather than an empty string, so that an output wrongly cleared is told apart
        // from one left alone.
        std::string protocolInfo = "unchanged";
        EXPECT_EQ(c.kind, TransportArguments::readMetadata(c.text, protocolInfo));
        EXPECT_EQ(c.protocolInfo, protocolInfo);
    }
}

TEST(TransportArguments, OnlyHttpUrisAreFetched)
{
    EXPECT_TRUE(TransportArguments::isHttpUri("http://192.0.2.20:8080/a.ts"));
    // The scheme is compared without regard to case.
    EXPECT_TRUE(TransportArguments::isHttpUri("HTTP://host/a"));
    for (const char* uri : {"", "http://", "https://h/a", "file:///etc/passwd", "rtsp://h/a", "ftp://h/a", "/a.ts"})
        EXPECT_FALSE(TransportArguments::isHttpUri(uri)) << uri;
}
