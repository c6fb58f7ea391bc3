/*
 * Decodes the percent escapes of the whole path first and splits it at slashes only afterwards, so
 * an escaped slash or dot counts like a plain one. The segments go on a stack that ".." pops, and
 * the result is put together from what is left on it. The caller's string is swapped in as the
 * last step, after every check has passed.
 */
#include "RequestPath.h"

#include <vector>

namespace pavo_http {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool decode(const std::string& raw, std::string& out)
{
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // An escape needs two characters after the percent sign: in "/a/%2" it stands at index 3,
        // so six characters are required and five are there.
        if (raw.size() < i + 3)
            return false;
        const int h = hexValue(raw[i + 1]);
        const int l = hexValue(raw[i + 2]);
        if (h < 0 || l < 0)
            return false;
        // The decoded byte is not looked at again, so "%252e" becomes "%2e" and not a dot.
        out += static_cast<char>(h * 16 + l);
        i += 2;
    }
    return true;
}

} // namespace

bool RequestPath::normalise(const std::string& raw, std::string& out)
{
    std::string decoded;
    // A NUL would cut a file name short wherever the path ends up.
    if (!decode(raw, decoded) || decoded.find('\0') != std::string::npos)
        return false;

    const bool absolute = !decoded.empty() && decoded[0] == '/';
    std::vector<std::string> segments;
    bool trailingSlash = false;
    size_t start = absolute ? 1 : 0;
    // The bound includes the size itself so that a path ending in a slash gives one last, empty
    // segment. For "/a/" the second round starts at 3, equal to the size, and sets trailingSlash.
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        const std::string segment = decoded.substr(start, end - start);
        const bool last = (end == decoded.size());
        if (segment == "..") {
            if (segments.empty())
                return false;
            // What remains is a folder, hence the slash: "/a/b/.." becomes "/a/".
            segments.pop_back();
            trailingSlash = true;
        } else if (segment == "." || segment.empty()) {
            // A "." names the folder it is in; an empty segment is a doubled
            // slash, or the end of a path that ends in one.
            trailingSlash = !segments.empty() || segment == ".";
        } else {
            segments.push_back(segment);
            trailingSlash = false;
        }
        if (last)
            break;
        start = end + 1;
    }

    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            result += '/';
        result += segments[i];
    }
    // With no segments left an absolute path is already "/", as for "/a/..", and a second slash
    // would make it "//".
    if (trailingSlash && !segments.empty())
        result += '/';
    out.swap(result);
    return true;
}

} // namespace pavo_http
