/*
 * Runs raw HTTP bytes through HeaderScanner and checks the first lines, fields and byte counts
 * that come out. The first four tests go through parseHeader, which asks searchForLine whether a
 * line is finished, hands it to the parser for a first line or a field, and moves its offset on by
 * what that parser used. They feed it captured messages whole, split in two, cut short and edited.
 * The last four tests call one scanner function each, with tables that fix the return value and
 * the outputs, including what a failed call leaves alone.
 */
#include "HeaderScanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using pavo_http::ByteView;
using pavo_http::HeaderScanner;

namespace {

// Loads a capture in binary mode, so its CR LF pairs reach the scanner as stored. A missing or
// empty file is recorded as a failure but still returns an empty string, because gtest's ASSERT
// macros cannot be used in a function that returns a value.
std::string readCapture(const char* name)
{
    std::ifstream in(std::string(PAVOHTTP_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

// Replaces every occurrence, and returns the text unchanged when there is none. `from` must not be
// empty: an empty string matches at every position, so the loop would never end.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A vector of pairs rather than a map, so comparisons also cover the order of the fields and
// repeated names.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// A whole header read line by line the way a connection reads it: scan with
// continuation, first line, field lines, the empty line.
struct Header {
    enum Status { Complete, Incomplete, Failed } status = Incomplete;
    // Method, target and protocol of a request. A response fills only slots 0 and 2, protocol and
    // reason, and its number goes to `code`.
    std::string first[3];
    unsigned code = 0;
    Fields fields;
    int used = 0;   // bytes up to and including the empty line
};

// Loops until the empty line, a failure or the end of the usable bytes. Whatever was parsed before
// that stays in the result, which lets the truncation test compare partial headers.
Header parseHeader(const ByteView& all, bool request)
{
    Header h;
    bool firstDone = false;
    for (;;) {
        // The view runs to the end of the input, not just of the line, since the scanner must see
        // the byte after a CR LF to tell whether the line is folded.
        const ByteView rest = all.from(h.used);
        const int n = HeaderScanner::searchForLine(rest, true);
        // No finished line yet: the status is still Incomplete, its initial value.
        if (n < 0)
            return h;
        if (n == 0) {
            h.used += 2;
            // An empty line ends the header only after a first line; input that starts with CR LF
            // is Failed.
            h.status = firstDone ? Header::Complete : Header::Failed;
            return h;
        }
        int used;
        if (!firstDone) {
            used = request ? HeaderScanner::parseRequestLine(rest, h.first[0], h.first[1], h.first[2])
                           : HeaderScanner::parseStatusLine(rest, h.first[0], h.code, h.first[2]);
            firstDone = true;
        } else {
            std::string name, value;
            used = HeaderScanner::parseField(rest, name, value);
            if (used > 0)
                h.fields.emplace_back(name, value);
        }
        // Zero counts as a failure too, because without progress the loop would read the same line
        // again forever.
        if (used < 1) {
            h.status = Header::Failed;
            return h;
        }
        // Advances by what the parser used, not by `n`: parseField can run past the scanned line,
        // as in FieldLine, where "NoColon\r\nHost: h\r\n" is used up as one field of 18 bytes.
        h.used += used;
    }
}

// The result holds strings of its own, so `bytes` may be a temporary, as in the truncation test.
Header parseHeader(const std::string& bytes, bool request)
{
    return parseHeader(ByteView(bytes.data(), static_cast<int>(bytes.size())), request);
}

// CaptureVariants picks entries by index, so their order matters: 3 must stay X-Folded, the field
// most of its edits touch.
const Fields kCurlGetFields = {
    {"Host", "127.0.0.1:18081"},
    {"User-Agent", "curl/7.88.1"},
    {"Accept", "*/*"},
    {"X-Folded", "one"},
};

} // namespace

TEST(HeaderScanner, CapturesParseIntoTheirParts)
{
    struct Case {
        const char* file;
        bool request;
        const char* first[3];
        unsigned code;
        Fields fields;
        const char* bodyStart;   // how the bytes after the empty line begin; "": none
    };
    const Case cases[] = {
        {"curl_get.http", true, {"GET", "/dir/file.txt?x=1&y=two", "HTTP/1.1"}, 0, kCurlGetFields, ""},
        {"curl_post.http", true, {"POST", "/ctl/AVTransport", "HTTP/1.1"}, 0,
         {{"Host", "127.0.0.1:18082"},
          {"User-Agent", "curl/7.88.1"},
          {"Accept", "*/*"},
          {"Content-Type", "text/xml; charset=\"utf-8\""},
          {"SOAPACTION", "\"urn:schemas-upnp-org:service:AVTransport:1#Play\""},
          {"Content-Length", "13"}},
         "<s:Envelope/>"},
        {"python_200.http", false, {"HTTP/1.0", "", "OK"}, 200,
         {{"Server", "SimpleHTTP/0.6 Python/3.11.2"},
          {"Date", "Sat, 12 Dec 2026 18:20:10 GMT"},
          {"Content-type", "text/plain"},
          {"Content-Length", "12"},
          {"Last-Modified", "Sat, 12 Dec 2026 18:20:09 GMT"}},
         "hello world\n"},
        {"python_404.http", false, {"HTTP/1.0", "", "File not found"}, 404,
         {{"Server", "SimpleHTTP/0.6 Python/3.11.2"},
          {"Date", "Sat, 12 Dec 2026 18:20:12 GMT"},
          {"Connection", "close"},
          {"Content-Type", "text/html;charset=utf-8"},
          {"Content-Length", "335"}},
         "<!DOCTYPE HTML>\n"},
        {"python_501.http", false, {"HTTP/1.0", "", "Unsupported method ('get')"}, 501,
         {{"Server", "SimpleHTTP/0.6 Python/3.11.2"},
          {"Date", "Sat, 12 Dec 2026 18:20:14 GMT"},
          {"Connection", "close"},
          {"Content-Type", "text/html;charset=utf-8"},
          {"Content-Length", "356"}},
         "<!DOCTYPE HTML>\n"},
        {"ssdp_msearch.http", true, {"M-SEARCH", "*", "HTTP/1.1"}, 0,
         {{"Host", "239.255.255.250:1900"},
          {"Man", "\"ssdp:discover\""},
          {"ST", "ssdp:all"},
          {"MX", "3"},
          {"User-Agent", "Linux/6.18.44-fc-v1607 UPnP/1.0 GSSDP/1.6.2"}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = readCapture(c.file);
        const Header h = parseHeader(bytes, c.request);
        ASSERT_EQ(Header::Complete, h.status);
        EXPECT_EQ(c.first[0], h.first[0]);
        if (c.request) {
            EXPECT_EQ(c.first[1], h.first[1]);
        }
        EXPECT_EQ(c.first[2], h.first[2]);
        EXPECT_EQ(c.code, h.code);
        EXPECT_EQ(c.fields, h.fields);
        const std::string body = bytes.substr(h.used);
        // An empty prefix would match any body, so "" is handled apart and demands that nothing
        // follows the header.
        if (*c.bodyStart) {
            EXPECT_EQ(c.bodyStart, body.substr(0, strlen(c.bodyStart)));
        } else {
            EXPECT_EQ("", body);
        }
    }
}

// A ring buffer hands its bytes out in two pieces once they wrap; the split
// may fall anywhere, even inside a CR LF.
TEST(HeaderScanner, SplitBytesParseAlike)
{
    for (const char* file : {"curl_post.http", "python_404.http", "ssdp_msearch.http"}) {
        SCOPED_TRACE(file);
        const std::string bytes = readCapture(file);
        // A response starts with its protocol, a request with its method, so the first five bytes
        // tell them apart.
        const bool request = bytes.compare(0, 5, "HTTP/") != 0;
        const Header whole = parseHeader(bytes, request);
        ASSERT_EQ(Header::Complete, whole.status);
        // Both ends are included, so the first or the second piece is empty once each.
        for (int split = 0; split <= static_cast<int>(bytes.size()); ++split) {
            const ByteView view(bytes.data(), split, bytes.data() + split,
                                static_cast<int>(bytes.size()) - split);
            const Header h = parseHeader(view, request);
            ASSERT_EQ(Header::Complete, h.status) << split;
            EXPECT_EQ(whole.fields, h.fields) << split;
            EXPECT_EQ(whole.used, h.used) << split;
        }
    }
}

// Every prefix of a header is "not yet": never a failure, never a header that
// claims to be complete, and what was parsed so far agrees with the whole.
TEST(HeaderScanner, TruncatedInputWaitsForMore)
{
    for (const char* file : {"curl_get.http", "curl_post.http", "python_200.http", "ssdp_msearch.http"}) {
        SCOPED_TRACE(file);
        const std::string bytes = readCapture(file);
        const bool request = bytes.compare(0, 5, "HTTP/") != 0;
        const Header whole = parseHeader(bytes, request);
        ASSERT_EQ(Header::Complete, whole.status);
        // Stops one byte short of the whole header, where only the LF of the empty line is
        // missing.
        for (int cut = 0; cut < whole.used; ++cut) {
            const Header h = parseHeader(bytes.substr(0, cut), request);
            ASSERT_EQ(Header::Incomplete, h.status) << cut;
            // Guards the index below. A capture with a folded field would not pass here: cut right
            // after its first CR LF, the field counts as finished and comes out with a shorter
            // value.
            ASSERT_LE(h.fields.size(), whole.fields.size());
            for (size_t i = 0; i < h.fields.size(); ++i)
                EXPECT_EQ(whole.fields[i], h.fields[i]) << cut;
        }
    }
}

TEST(HeaderScanner, CaptureVariants)
{
    const std::string get = readCapture("curl_get.http");
    // 256 characters with the slash, one too many. The passing case drops the slash and keeps 255.
    const std::string longTarget = "/" + std::string(255, 'p');
    struct Case {
        const char* what;
        std::string bytes;
        Header::Status status;
        Fields fields;   // checked when complete
    };
    // Edits of one good request. Failed means a line was finished but refused; Incomplete means no
    // usable line end was found, so more bytes are awaited. Folded lines are joined with a single
    // space, whatever blanks they began with, and an empty first part adds none.
    const Case cases[] = {
        {"folded with tab and blanks",
         replaced(get, "X-Folded: one\r\n", "X-Folded: one\r\n\t  two\r\n   three\r\n"), Header::Complete,
         {kCurlGetFields[0], kCurlGetFields[1], kCurlGetFields[2], {"X-Folded", "one two three"}}},
        {"fold of an empty value", replaced(get, "X-Folded: one\r\n", "X-Folded:\r\n two\r\n"),
         Header::Complete,
         {kCurlGetFields[0], kCurlGetFields[1], kCurlGetFields[2], {"X-Folded", "two"}}},
        {"repeated field kept twice", replaced(get, "Accept: */*\r\n", "Accept: */*\r\nAccept: text/xml\r\n"),
         Header::Complete,
         {kCurlGetFields[0], kCurlGetFields[1], kCurlGetFields[2], {"Accept", "text/xml"}, kCurlGetFields[3]}},
        {"bare LF lines never end", replaced(get, "\r\n", "\n"), Header::Incomplete, {}},
        {"bare CR lines never end", replaced(get, "\r\n", "\r"), Header::Incomplete, {}},
        {"CR CR LF is data", replaced(get, "\r\n\r\n", "\r\r\n\r\r\n"), Header::Incomplete, {}},
        {"target of 256 characters", replaced(get, "/dir/file.txt?x=1&y=two", longTarget), Header::Failed, {}},
        {"target of 255 characters", replaced(get, "/dir/file.txt?x=1&y=two", longTarget.substr(1)),
         Header::Complete, kCurlGetFields},
        {"method of 128 characters", replaced(get, "GET ", std::string(128, 'G') + " "), Header::Failed, {}},
        {"protocol of 64 characters", replaced(get, "HTTP/1.1", "HTTP/" + std::string(59, '1')),
         Header::Failed, {}},
        {"request line without protocol", replaced(get, " HTTP/1.1\r\n", "\r\n"), Header::Failed, {}},
        {"field line of 4000 bytes", replaced(get, "one\r\n", std::string(4000, 'v') + "\r\n"), Header::Complete,
         {kCurlGetFields[0], kCurlGetFields[1], kCurlGetFields[2], {"X-Folded", std::string(4000, 'v')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Header h = parseHeader(c.bytes, true);
        EXPECT_EQ(c.status, h.status);
        if (c.status == Header::Complete) {
            EXPECT_EQ(c.fields, h.fields);
        }
    }
}

TEST(HeaderScanner, LineScan)
{
    struct Case {
        std::string bytes;
        bool continuation;
        int result;
    };
    // The result counts the bytes of the line with its CR LF: "Host: a" is 7, so 9. Zero is an
    // empty line, -1 no finished line. Two CRs before the LF do not end the line, but three do,
    // giving 4 + 4 = 8.
    const Case cases[] = {
        {"\r\nHost: a\r\n", true, 0},
        {"Host: a\r\nX", false, 9},
        {"Host: a\r\n", true, 9},              // no further byte: the line ends here
        {"A: a\r\n b\r\nC", true, 10},          // the folded line runs on
        {"A: a\r\n b\r\nC", false, 6},
        {"A: a\r\n b", true, -1},               // folded and not finished
        {"A: a\nB: b\n", true, -1},             // bare LF
        {"A: a\r\r\n", true, -1},               // CR CR LF
        {"A: a\r\r\r\nX", true, 8},
        {"", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(c.result, HeaderScanner::searchForLine(ByteView(c.bytes.data(), c.bytes.size()),
                                                         c.continuation));
    }
}

TEST(HeaderScanner, FieldLine)
{
    struct Case {
        std::string bytes;
        int used;
        const char* name;
        std::string value;
    };
    // `used` covers the folded lines as well: "X: a\r\n" is 6 bytes and "\tb\r\n" 4, so 10. Blanks
    // before the value are dropped, while one before the colon stays in the name.
    const Case cases[] = {
        {"X-Name:   a b  \r\nNext", 17, "X-Name", "a b  "},   // trailing blanks kept
        {"X: a\r\n\tb\r\n", 10, "X", "a b"},
        {"X:\r\nY: 1\r\n", 4, "X", ""},
        {"X: a\r\n \r\nY", 9, "X", "a"},                    // a blank continuation adds nothing
        {"Content-Length : 5\r\n", 20, "Content-Length ", "5"},
        {"X: a\rb\r\n", 8, "X", "a\rb"},                     // lone CR is data
        {"NoColon\r\nHost: h\r\n", 18, "NoColon\r\nHost", "h"},
        {"X: a", -1, "", ""},
        {"X: a\r", -1, "", ""},
        {"X: a\r\n b", -1, "", ""},
        {"NoColon\r\n", -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Preset values show that a failed call writes neither output.
        std::string name = "untouched", value = "untouched";
        EXPECT_EQ(c.used, HeaderScanner::parseField(ByteView(c.bytes.data(), c.bytes.size()), name, value));
        EXPECT_EQ(c.used < 0 ? "untouched" : c.name, name);
        EXPECT_EQ(c.used < 0 ? "untouched" : c.value, value);
    }
}

TEST(HeaderScanner, RequestLine)
{
    struct Case {
        std::string bytes;
        int used;
        const char* method;
        const char* target;
        const char* protocol;
    };
    // A method may have 127 characters but not 128: 127 plus " / P" plus CR LF makes 133. A CR
    // without LF still ends the line and is counted alone, 15 + 1 = 16.
    const Case cases[] = {
        {"GET   /a?b HTTP/1.1\r\nHost: x\r\n", 21, "GET", "/a?b", "HTTP/1.1"},
        {"M-SEARCH * HTTP/1.1\r\n", 21, "M-SEARCH", "*", "HTTP/1.1"},
        {"GET /a HTTP/1.1 extra\r\n", 23, "GET", "/a", "HTTP/1.1 extra"},
        {"GET /a HTTP/1.1\rX\r\n", 16, "GET", "/a", "HTTP/1.1"},   // no LF after the CR
        {std::string(127, 'M') + " / P\r\n", 133, "", "/", "P"},
        {std::string(128, 'M') + " / P\r\n", -1, "", "", ""},
        {"GET /a HTTP/1.1", -1, "", "", ""},
        {"GET /\r\n", -1, "", "", ""},
        {"GET\r\n", -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string method = "untouched", target = "untouched", protocol = "untouched";
        EXPECT_EQ(c.used, HeaderScanner::parseRequestLine(ByteView(c.bytes.data(), c.bytes.size()), method,
                                                          target, protocol));
        if (c.used < 0) {
            EXPECT_EQ("untouched untouched untouched", method + " " + target + " " + protocol);
            continue;
        }
        // An empty method in the table means it is not compared, as in the row with 127
        // characters.
        if (*c.method) {
            EXPECT_EQ(c.method, method);
        }
        EXPECT_EQ(c.target, target);
        EXPECT_EQ(c.protocol, protocol);
    }
}

TEST(HeaderScanner, StatusLine)
{
    struct Case {
        std::string bytes;
        int used;
        const char* protocol;
        unsigned code;
        std::string reason;
    };
    // An empty line right after a 100 is used up with it, 23 + 2 = 25, while a field after it is
    // left, giving 23. A leading empty line returns 2 and sets nothing. The code stops at the
    // first non-digit, so "2x" gives 2. A reason of 511 characters fits, 13 + 511 + 2 = 526, and
    // 512 fails.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nX", 17, "HTTP/1.1", 200, "OK"},
        {"HTTP/1.0 404 File  not found \r\n", 31, "HTTP/1.0", 404, "File  not found "},
        {"HTTP/1.1   204 \r\n", 17, "HTTP/1.1", 204, ""},
        {"HTTP/1.1 200\r\n", 14, "HTTP/1.1", 200, ""},                         // no reason at all
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 25, "HTTP/1.1", 100, "Continue"},
        {"HTTP/1.1 100 Continue\r\nX: y\r\n", 23, "HTTP/1.1", 100, "Continue"},
        {"\r\nHTTP/1.1 200 OK\r\n", 2, "untouched", 7, "untouched"},
        {"HTTP/1.1 2x OK\r\n", 16, "HTTP/1.1", 2, "OK"},
        {"HTTP/1.1 " + std::string(20, '9') + " OK\r\n", -1, "", 0, ""},
        {std::string(40, 'P') + " 200 OK\r\n", -1, "", 0, ""},
        {"HTTP/1.1 200 " + std::string(512, 'r') + "\r\n", -1, "", 0, ""},
        {"HTTP/1.1 200 " + std::string(511, 'r') + "\r\n", 526, "HTTP/1.1", 200, std::string(511, 'r')},
        {"HTTP/1.1 200 OK", -1, "", 0, ""},
        {"HTTP/1.1\r\n", -1, "", 0, ""},
    };
    for (const Case& c : cases) {
        // Shortened because some rows run to hundreds of bytes.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        std::string protocol = "untouched", reason = "untouched";
        // No row's status line carries a 7, so finding it afterwards shows the code was not
        // written.
        unsigned code = 7;
        EXPECT_EQ(c.used, HeaderScanner::parseStatusLine(ByteView(c.bytes.data(), c.bytes.size()), protocol,
                                                         code, reason));
        if (c.used < 0) {
            EXPECT_EQ("untouched", protocol);
            EXPECT_EQ(7u, code);
            continue;
        }
        EXPECT_EQ(c.protocol, protocol);
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.reason, reason);
    }
}
