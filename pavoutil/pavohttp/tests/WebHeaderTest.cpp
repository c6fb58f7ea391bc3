/*
 * Checks request and response headers from three sides: built in memory and compared as whole
 * text, parsed out of a ring buffer, and sent to a stream. For parsing, fillWrapped places
 * captured bytes across the ring's end and parseFromRing then takes them out line by line, leaving
 * the body behind. For sending, Recorder plays the stream and decides how much of a write
 * succeeds. LogCapture has to be alive before the call whose log line is checked.
 */
#include "WebRequest.h"
#include "WebResponse.h"

#include "kz/CircularBuffer.h"
#include "kz/IReaderWriter.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "pavotest/LogCapture.h"

using pavo_http::WebHeaderBase;
using pavo_http::WebRequest;
using pavo_http::WebResponse;
using Tolvane::SmartPtr;

namespace {

std::string readCapture(const char* name)
{
    // Binary mode keeps the CR LF pairs as stored. A file that cannot be opened gives an empty
    // string here, so the failure shows in the caller's checks.
    std::ifstream in(std::string(PAVOHTTP_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Collects the log lines printed while it lives.
using pavo_test::LogCapture;

// A stream that takes at most `chunk` bytes per write, or fails, or stalls.
class Recorder : public Tolvane::IReaderWriter
{
public:
    explicit Recorder(int chunk) : mChunk(chunk) {}
    int read(void*, int) override { return 0; }
    int write(const void* data, int length) override
    {
        ++mCalls;
        // A chunk of zero or less is itself the result: 0 plays a stalled stream and -5 a failing
        // one. The call is counted, but no text is recorded.
        if (mChunk <= 0)
            return mChunk;
        // With a chunk of 3, a write of 10 bytes takes 3 and says so, which leaves the sender to
        // come back with the other 7.
        const int n = length < mChunk ? length : mChunk;
        mText.append(static_cast<const char*>(data), n);
        return n;
    }
    int close() override { return 0; }

    std::string mText;
    int mCalls = 0;

private:
    int mChunk;
};

// A ring whose contents wrap round its end, as they do on a busy connection.
void fillWrapped(Tolvane::CircularBuffer& ring, const std::string& bytes)
{
    // Writing and then dropping this filler leaves the ring empty with its positions 40 bytes
    // short of the end, so a longer message has to wrap. A ring of 2048 gets 2008 filler bytes;
    // the ring must start empty and be larger than 40.
    const std::string filler(ring.getSize() - 40, 'z');
    ASSERT_EQ(static_cast<int>(filler.size()), ring.write(filler.data(), filler.size()));
    ASSERT_EQ(static_cast<int>(filler.size()), ring.read(nullptr, filler.size()));
    ASSERT_EQ(static_cast<int>(bytes.size()), ring.write(bytes.data(), bytes.size()));
}

// Reads a header out of the ring the way a connection does.
bool parseFromRing(WebHeaderBase& header, Tolvane::CircularBuffer& ring)
{
    bool first = true;
    for (;;) {
        // A negative result ends the parse as a failure, zero is the empty line that closes the
        // header, and a positive one means a line is ready.
        const int n = WebHeaderBase::searchForLine(ring, true);
        if (n < 0)
            return false;
        if (n == 0) {
            // Drops the CR LF of the empty line, so that the ring now starts at the body.
            ring.read(nullptr, 2);
            return true;
        }
        // The first line is a request or status line and needs its own parser. Both parsers report
        // the bytes they used but leave them in the ring; unless they are dropped below, the next
        // search would find the same line again.
        const int used = first ? header.parseFirstLine(ring) : header.parseLine(ring);
        // Zero is refused along with errors, because a parser that used nothing would keep this
        // loop on one line.
        if (used < 1)
            return false;
        ring.read(nullptr, used);
        first = false;
    }
}

} // namespace

TEST(WebHeader, FieldNamesIgnoreCaseAndRepeatsAreAllSent)
{
    SmartPtr<WebResponse> response(new WebResponse(200));
    // Two spellings of one name stay two entries. Lookups give the first, 10, while the header
    // text carries both, in the order and spelling they were added.
    response->addFieldInt("content-length", 10);
    response->addField("Content-Length", "20");
    EXPECT_TRUE(response->hasField("Content-Length"));
    EXPECT_TRUE(response->hasField("CONTENT-LENGTH"));
    EXPECT_EQ("10", response->getField("CONTENT-length"));
    EXPECT_EQ("10", (*response)["Content-Length"]);
    // The start of a stored name is no match, and an absent field reads as an empty string.
    EXPECT_EQ("", response->getField("Content-Len"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\ncontent-length: 10\r\nContent-Length: 20\r\n\r\n",
              response->getHeaderString());
}

TEST(WebHeader, CodedResponsesAndTheirStatusLines)
{
    struct Case {
        unsigned code;
        const char* text;
        const char* logged;   // "" when nothing is logged
    };
    const Case cases[] = {
        {404, "HTTP/1.1 404 Not Found\r\n\r\n", "UPnP error [404]:  Not Found"},
        {200, "HTTP/1.1 200 OK\r\n\r\n", ""},
        {203, "HTTP/1.1 203 Non-Authoritative Information\r\n\r\n", ""},
        {501, "HTTP/1.1 501 Not Implemented\r\n\r\n", "UPnP error [501]:  Not Implemented"},
        {413, "HTTP/1.1 413 Request Entity Too Large\r\n\r\n", "UPnP error [413]:  Request Entity Too Large"},
        {503, "HTTP/1.1 503 Service Unavailable\r\n\r\n", "UPnP error [503]:  Service Unavailable"},
        {299, "HTTP/1.1 299 \r\n\r\n", "we were given a response code we don't know about? - 299"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Opened before the response is built, so that lines logged during construction are caught
        // too.
        LogCapture log;
        SmartPtr<WebResponse> response(new WebResponse(c.code));
        EXPECT_EQ(c.text, response->getHeaderString());
        EXPECT_EQ(c.code, response->getResponseCode());
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
    // An explicit phrase and protocol take the place of the "OK" and "HTTP/1.1" that the code
    // alone gives.
    SmartPtr<WebResponse> custom(new WebResponse(200, "Fine", "HTTP/1.0"));
    EXPECT_EQ("HTTP/1.0 200 Fine\r\n\r\n", custom->getHeaderString());
}

TEST(WebHeader, RequestFromUrlAndMovedToAnother)
{
    SmartPtr<WebRequest> request(new WebRequest("http://H:8080/a/b?x=1", "GET", "HTTP/1.1"));
    EXPECT_EQ("/a/b?x=1", request->getPath());
    EXPECT_EQ("GET /a/b?x=1 HTTP/1.1\r\nHOST: H:8080\r\n\r\n", request->getHeaderString());

    request->addField("Accept", "*/*");
    request->addField("Range", "bytes=0-");
    // The HOST field is replaced, not repeated, and moves behind the fields added since. This URL
    // names no port, so 80 is written out.
    request->setURI("http://10.0.0.2/c");
    // Current at once: setURI builds the text itself.
    EXPECT_EQ("GET /c HTTP/1.1\r\nAccept: */*\r\nRange: bytes=0-\r\nHOST: 10.0.0.2:80\r\n\r\n",
              request->getHeaderString());

    SmartPtr<WebRequest> subscribe(new WebRequest("http://10.0.0.3:49152/", "SUBSCRIBE", "HTTP/1.1"));
    // Only the request line changes; HOST still names the host and port of the URL given at
    // construction.
    subscribe->setPath("/evt/AVTransport");
    EXPECT_EQ("SUBSCRIBE /evt/AVTransport HTTP/1.1\r\nHOST: 10.0.0.3:49152\r\n\r\n",
              subscribe->getHeaderString());
}

TEST(WebHeader, ReceivedMessagesParseFromAWrappedRing)
{
    {
        Tolvane::CircularBuffer ring(2048);
        fillWrapped(ring, readCapture("curl_get.http"));
        SmartPtr<WebRequest> request(new WebRequest());
        ASSERT_TRUE(parseFromRing(*request, ring));
        EXPECT_EQ("GET", request->getMethod());
        EXPECT_EQ("/dir/file.txt", request->getPath());   // the query stays in the URI
        EXPECT_EQ("x=1&y=two", request->getURI().getQuery());
        EXPECT_EQ("HTTP/1.1", request->getProtocol());
        EXPECT_EQ("127.0.0.1:18081", request->getField("host"));
        // The text is rebuilt from the parsed parts: its request line has the path without the
        // query, and field names keep the spelling they arrived with.
        EXPECT_EQ("GET /dir/file.txt HTTP/1.1\r\nHost: 127.0.0.1:18081\r\nUser-Agent: curl/7.88.1\r\n"
                  "Accept: */*\r\nX-Folded: one\r\n\r\n",
                  request->getHeaderString());
    }
    {
        Tolvane::CircularBuffer ring(2048);
        // The cut keeps the whole header but less body than the 335 bytes it announces, so parsing
        // the header cannot depend on a complete body.
        fillWrapped(ring, readCapture("python_404.http").substr(0, 300));
        SmartPtr<WebResponse> response(new WebResponse());
        EXPECT_EQ(0u, response->getResponseCode());
        ASSERT_TRUE(parseFromRing(*response, ring));
        EXPECT_EQ(404u, response->getResponseCode());
        EXPECT_EQ("File not found", response->getResponseString());
        EXPECT_EQ("HTTP/1.0", response->getProtocol());
        EXPECT_EQ("HTTP/1.0 404 File not found", response->getFirstLine());
        unsigned long long length = 0;
        EXPECT_TRUE(response->getFieldUnsigned64("content-length", length));
        EXPECT_EQ(335u, length);
        EXPECT_EQ('<', ring.byteAt(0));   // the body is left in the ring
    }
    {
        // A stray empty line before the status line is reported and left alone.
        Tolvane::CircularBuffer ring(64);
        // The 19 bytes are 2 for the stray CR LF and 17 for the status line with its own.
        ring.write("\r\nHTTP/1.1 200 OK\r\n", 19);
        SmartPtr<WebResponse> response(new WebResponse());
        // The 2 is the size of the stray CR LF. It is not an error, and the response keeps code 0
        // and an empty first line.
        EXPECT_EQ(2, response->parseFirstLine(ring));
        EXPECT_EQ(0u, response->getResponseCode());
        EXPECT_EQ("", response->getFirstLine());
    }
}

TEST(WebHeader, NumericFieldsReadLikeStrtol)
{
    SmartPtr<WebResponse> response(new WebResponse(200));
    response->addField("A", "10");
    // Leading blanks are skipped and reading stops at the first character that is no digit, which
    // gives 42. With no digits at all, as in C, the value is 0 but the field still counts as
    // present.
    response->addField("B", "  42abc");
    response->addField("C", "abc");
    response->addField("D", "-7");
    // Too big for a 32-bit int: getFieldInt is expected to give the narrowed value, 5000000000 -
    // 4294967296 = 705032704, while the 64-bit readers keep it whole.
    response->addField("E", "5000000000");

    struct Case {
        const char* name;
        bool present;
        long long asInt;             // getFieldInt
        long long asInt64;           // getFieldInt64
        unsigned long long asU64;    // getFieldUnsigned64
    };
    const Case cases[] = {
        {"A", true, 10, 10, 10},
        {"b", true, 42, 42, 42},
        {"C", true, 0, 0, 0},
        {"D", true, -7, -7, static_cast<unsigned long long>(-7LL)},
        {"E", true, static_cast<int>(5000000000LL), 5000000000LL, 5000000000ULL},
        {"F", false, 99, 99, 99},   // absent: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No field holds 99, so a variable left alone (F) can be told from one set to 0 (C).
        int i = 99;
        long long ll = 99;
        unsigned u = 99;
        unsigned long long ull = 99;
        EXPECT_EQ(c.present, response->getFieldInt(c.name, i));
        EXPECT_EQ(c.present, response->getFieldInt64(c.name, ll));
        EXPECT_EQ(c.present, response->getFieldUnsigned(c.name, u));
        EXPECT_EQ(c.present, response->getFieldUnsigned64(c.name, ull));
        EXPECT_EQ(c.asInt, i);
        EXPECT_EQ(c.asInt64, ll);
        EXPECT_EQ(c.asU64, ull);
    }
    // The first argument is the number of names that follow; asking for none succeeds.
    EXPECT_TRUE(response->hasAllFields(0));
    EXPECT_TRUE(response->hasAllFields(3, "a", "B", "e"));
    EXPECT_FALSE(response->hasAllFields(2, "A", "Z"));
    LogCapture log;
    // Variable arguments carry no type of their own, so the null is cast to the pointer type of
    // the other names. It counts as a missing field and is logged.
    EXPECT_FALSE(response->hasAllFields(2, "A", static_cast<const char*>(nullptr)));
    EXPECT_TRUE(log.contains("va_args returning NULL?"));
}

TEST(WebHeader, SendWritesEverythingAndReportsFailures)
{
    SmartPtr<WebRequest> request(new WebRequest("http://10.1.1.1:49000/ctl", "POST", "HTTP/1.1"));
    request->addField("SOAPACTION", "\"urn:x#Play\"");
    // Taken before any send, so the later comparison shows that a failed or stalled send leaves
    // the header text as it was.
    const std::string text = request->getHeaderString();

    Recorder slow(3);
    // The stream takes 3 bytes a call, yet the result is the total over the calls, not the last
    // piece.
    EXPECT_EQ(static_cast<int>(text.size()), request->send(&slow));
    EXPECT_EQ(text, slow.mText);

    Recorder failing(-5);
    // The stream's own error code comes back unchanged.
    EXPECT_EQ(-5, request->send(&failing));
    Recorder stalled(0);
    EXPECT_EQ(0, request->send(&stalled));   // no spinning on a stream that moves nothing
    EXPECT_EQ(1, stalled.mCalls);
    EXPECT_EQ(text, request->getHeaderString());

    LogCapture log;
    Tolvane::Socket::Address to;
    EXPECT_EQ(-1, request->sendto(nullptr, to));
    EXPECT_TRUE(log.contains("null socket, not sending header to"));
}

TEST(WebHeader, DateFieldAndClearing)
{
    SmartPtr<WebResponse> response(new WebResponse(200));
    response->addDateField();
    const std::string date = response->getField("DATE");
    struct tm parsed = {};
    // strptime returns null on a mismatch and otherwise the first character it did not use, so the
    // checks below ask for a full match with nothing left over.
    const char* end = strptime(date.c_str(), "%a, %b %e %T %Y", &parsed);
    ASSERT_NE(nullptr, end) << date;
    EXPECT_EQ('\0', *end) << date;
    // tm_year counts from 1900, so 120 means the year 2020 or later.
    EXPECT_GE(parsed.tm_year, 120) << date;
    // Weekday 3, comma and blank 2, month 3, blank 1, day 2, blank 1, time 8, blank 1 and year 4
    // make 25.
    EXPECT_EQ(25u, date.size()) << date;   // the day always takes two places

    // Clearing removes the first line as well as the fields, which is why printHeader then has
    // nothing to print.
    response->clearHeader();
    EXPECT_FALSE(response->hasField("Date"));
    LogCapture log;
    response->printHeader();
    EXPECT_TRUE(log.contains("No first line - nothing to print"));
}
