#pragma once

#include <string>

namespace pavo_http {

// Turns the path of a received request into the one providers see: percent
// escapes decoded, then "." and ".." segments resolved and repeated slashes
// folded, so that "/a/%2e%2e/b" and "/b" are the same request. A path whose
// ".." would climb above its start, a broken escape or an escaped NUL has no
// such form and is refused.
class RequestPath
{
public:
    // False (out untouched) when the path must not reach a provider.
    static bool normalise(const std::string& raw, std::string& out);
};

} // namespace pavo_http
