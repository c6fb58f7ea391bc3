/*
 * Splits an absolute URI or a bare request target into scheme, host, port, path and query. parse
 * clears the former result first and fills in the parts after its checks, so a refused text leaves
 * them empty and keeps just mText. User info and fragment are dropped.
 */
#include "kz/URI.h"

#include "kz/Log.h"

#include <cctype>
#include <strings.h>

KZ_LOG_MODULE()

namespace Tolvane {

namespace {

bool schemeChar(char c)
{
    // The cast matters: isalnum is undefined for the negative values a plain char can have.
    return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Characters a host name or IPv4 literal may hold (with percent escapes and
// the sub-delimiters of the syntax). Anything else is refused rather than
// carried into a HOST field or a log line.
bool hostChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
           c == '%';
}

int defaultPort(const std::string& scheme)
{
    if (strcasecmp(scheme.c_str(), "http") == 0)
        return 80;
    if (strcasecmp(scheme.c_str(), "https") == 0)
        return 443;
    return 0;
}

} // namespace

void URI::invalidate()
{
    mScheme.clear();
    mHost.clear();
    mPort = 0;
    mExplicitPort = false;
    mPath.clear();
    mQuery.clear();
    mHasQuery = false;
    mValid = false;
}

bool URI::parse(const std::string& text)
{
    invalidate();
    mText = text;
    if (text.empty())
        return false;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            KZ_LOG(6, "refusing URI with blank or control character");
            return false;
        }
    }

    std::string rest;   // path, query and fragment
    const size_t sep = text.find("://");
    if (text[0] == '/' || text == "*") {
        rest = text;   // a request target
    } else if (sep != std::string::npos) {
        const std::string scheme = text.substr(0, sep);
        if (scheme.empty() || !isalpha(static_cast<unsigned char>(scheme[0])))
            return false;
        for (char c : scheme)
            if (!schemeChar(c))
                return false;
        const size_t authStart = sep + 3;
        size_t authEnd = text.find_first_of("/?#", authStart);
        if (authEnd == std::string::npos)
            authEnd = text.size();
        std::string authority = text.substr(authStart, authEnd - authStart);
        // User info goes before the port is looked for, as it may hold a colon itself:
        // "me:pw@box:81" becomes "box:81", which gives host "box" and port 81.
        const size_t at = authority.rfind('@');
        if (at != std::string::npos)
            authority.erase(0, at + 1);
        std::string host = authority;
        int port = defaultPort(scheme);
        bool explicitPort = false;
        // Splitting at the first colon means that bracketed IPv6 literals are refused.
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            host = authority.substr(0, colon);
            const std::string digits = authority.substr(colon + 1);
            // Five digits at most keep the sum below 100000, so it cannot overflow before the
            // range check. A colon without digits is refused.
            if (digits.empty() || digits.size() > 5)
                return false;
            long value = 0;
            for (char c : digits) {
                if (!isdigit(static_cast<unsigned char>(c)))
                    return false;
                value = value * 10 + (c - '0');
            }
            if (value > 65535)
                return false;
            port = static_cast<int>(value);
            explicitPort = true;
        }
        if (host.empty())
            return false;
        for (char c : host)
            if (!hostChar(c))
                return false;
        mScheme = scheme;
        mHost = host;
        mPort = port;
        mExplicitPort = explicitPort;
        rest = text.substr(authEnd);
        if (rest.empty() || rest[0] != '/')
            rest.insert(0, "/");
    } else {
        return false;
    }

    // The fragment is cut first, because a '?' after the '#' belongs to it: "/a#b?c" has path "/a"
    // and no query.
    const size_t hash = rest.find('#');
    if (hash != std::string::npos)
        rest.erase(hash);
    const size_t q = rest.find('?');
    if (q != std::string::npos) {
        mQuery = rest.substr(q + 1);
        // Keeps "/a?" apart from "/a", in getPathAndQuery and in comparisons.
        mHasQuery = true;
        rest.erase(q);
    }
    mPath = rest.empty() ? "/" : rest;
    mValid = true;
    return true;
}

std::string URI::getPathAndQuery() const
{
    return mHasQuery ? mPath + "?" + mQuery : mPath;
}

bool URI::operator==(const URI& other) const
{
    // Invalid URIs have no parts to compare, so their texts decide; a valid one never equals an
    // invalid one.
    if (!mValid || !other.mValid)
        return mValid == other.mValid && mText == other.mText;
    return strcasecmp(mScheme.c_str(), other.mScheme.c_str()) == 0 &&
           strcasecmp(mHost.c_str(), other.mHost.c_str()) == 0 && mPort == other.mPort &&
           mPath == other.mPath && mHasQuery == other.mHasQuery && mQuery == other.mQuery;
}

} // namespace Tolvane
