#pragma once

#include <string>

namespace Tolvane {

// A parsed URL: scheme "://" [user "@"] host [":" port] [path] ["?" query]
// ["#" fragment], or the path form of a request target ("/a/b?x=1", "*").
// Text from the network is parsed here, so anything else (no host, a port
// that is not a number from 0 to 65535, blanks or control characters, a
// bracketed literal) leaves the URI invalid: every part empty, port 0,
// getString() still the text as given.
class URI
{
public:
    URI() : mPort(0), mExplicitPort(false), mHasQuery(false), mValid(false) {}
    URI(const std::string& text) { parse(text); }
    URI(const char* text) { parse(text ? text : ""); }

    bool parse(const std::string& text);   // true when the text is a URI
    bool isValid() const { return mValid; }

    const std::string& getString() const { return mText; }
    const std::string& getScheme() const { return mScheme; }
    const std::string& getHost() const { return mHost; }
    // The explicit port, else 80 for http, 443 for https, 0 for others.
    int getPort() const { return mPort; }
    bool hasPort() const { return mExplicitPort; }
    // "/" for an absolute URL without a path; without query and fragment.
    const std::string& getPath() const { return mPath; }
    const std::string& getQuery() const { return mQuery; }
    std::string getPathAndQuery() const;

    // Valid URIs are equal when scheme and host (both without regard to
    // case), port, path and query are; otherwise the texts must be.
    bool operator==(const URI& other) const;
    bool operator!=(const URI& other) const { return !(*this == other); }

private:
    void invalidate();

    std::string mText;
    std::string mScheme;
    std::string mHost;
    int mPort;
    bool mExplicitPort;
    std::string mPath;
    std::string mQuery;
    bool mHasQuery;
    bool mValid;
};

} // namespace Tolvane
