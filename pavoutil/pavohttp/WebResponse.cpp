/*
 * Builds a status line from code, reason and protocol, or takes these three from a received one.
 * Both ways end in generateFirstLine, which caches the line and marks the header text as out of
 * date. For a response made from a code alone, the reason comes from a fixed table shared by the
 * whole process.
 */
#include "WebResponse.h"

#include "HeaderScanner.h"

#include "kz/Log.h"
#include "kz/Map.h"

#include <cstdio>

KZ_LOG_MODULE()

namespace pavo_http {

namespace {

bool sameCode(const unsigned& a, const unsigned& b)
{
    return a == b;
}

// Filled once, on the first coded response of the process; several threads
// may build their first one at the same moment, which a function-local static
// survives. Only read from then on.
const Tolvane::map<unsigned, std::string>& reasonTable()
{
    // The table is never freed, so a response built while the process is exiting still finds it.
    static const Tolvane::map<unsigned, std::string>* table = [] {
        auto* t = new Tolvane::map<unsigned, std::string>(&sameCode);
        t->add(100, "Continue");
        t->add(101, "Switching Protocols");
        t->add(200, "OK");
        t->add(201, "Created");
        t->add(202, "Accepted");
        t->add(203, "Non-Authoritative Information");
        t->add(204, "No Content");
        t->add(205, "Reset Content");
        t->add(206, "Partial Content");
        t->add(400, "Bad Request");
        t->add(401, "Unauthorized");
        t->add(403, "Forbidden");
        t->add(404, "Not Found");
        t->add(405, "Method Not Allowed");
        t->add(412, "Precondition Failed");
        t->add(413, "Request Entity Too Large");
        t->add(500, "Internal Server Error");
        t->add(501, "Not Implemented");
        t->add(503, "Service Unavailable");
        return t;
    }();
    return *table;
}

} // namespace

// There is no first line until parseFirstLine has read a status line; until then the code is 0.
WebResponse::WebResponse() : mCode(0) {}

WebResponse::WebResponse(unsigned int code) : mCode(code), mProtocol("HTTP/1.1")
{
    const std::string* reason = reasonTable().getValue(code);
    if (reason) {
        mReason = *reason;
        if (code >= 400)
            KZ_LOG(2, "UPnP error [%d]:  %s", static_cast<int>(code), mReason.c_str());
    } else {
        // An unknown code is still sent, with an empty reason: 302 gives "HTTP/1.1 302 " with the
        // space kept.
        KZ_LOG(2, "we were given a response code we don't know about? - %u", code);
    }
    generateFirstLine();
}

// The text is taken as given and the table is not consulted, so a code missing there can still
// carry a reason.
WebResponse::WebResponse(unsigned int code, std::string text, std::string protocol)
    : mCode(code), mReason(text), mProtocol(protocol)
{
    generateFirstLine();
}

int WebResponse::parseFirstLine(const Tolvane::CircularBuffer& buffer)
{
    Tolvane::AutoLock lock(mLock);
    const ByteView bytes = HeaderScanner::view(buffer);
    std::string protocol, reason;
    unsigned code = 0;
    const int used = HeaderScanner::parseStatusLine(bytes, protocol, code, reason);
    if (used < 0)
        return -1;
    // The parser has filled nothing in here, so going on would blank the protocol and set the code
    // to 0. The caller drops the two bytes and parses again for the real status line.
    if (bytes.at(0) == '\r' && bytes.at(1) == '\n')
        return used;   // an empty line before the status line
    mProtocol.swap(protocol);
    mCode = code;
    mReason.swap(reason);
    generateFirstLine();
    return used;
}

std::string& WebResponse::getFirstLine()
{
    return mFirstLine;
}

void WebResponse::generateFirstLine()
{
    // parseFirstLine already holds this lock when it calls, which works because the lock is
    // recursive.
    Tolvane::AutoLock lock(mLock);
    char line[512];
    // The line is cut at 511 characters while mReason keeps its full text. After "HTTP/1.1 200 ",
    // which takes 13, there is room for 498 characters of reason.
    snprintf(line, sizeof line, "%s %d %s", mProtocol.c_str(), static_cast<int>(mCode), mReason.c_str());
    mFirstLine = line;
    mHasFirstLine = true;
    mDirty = true;
}

} // namespace pavo_http
