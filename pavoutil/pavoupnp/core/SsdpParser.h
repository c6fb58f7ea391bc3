#pragma once

#include <cstdint>
#include <string>

#include "kz/URI.h"

namespace pavo_http {
class WebHeaderBase;
}

namespace pavo_upnp {

// What another host told us over SSDP: an announcement or an answer to one
// of our searches.
struct SsdpNotice
{
    enum Kind { kIgnored, kAlive, kByebye };

    Kind kind = kIgnored;
    Tolvane::URI location;      // alive and answers
    std::string usn;
    unsigned int maxAge = 0;    // seconds, from Cache-Control
};

// Seconds of a Cache-Control value: the number after the first '=' read in
// any base strtoul knows (not a number: 0); without '=' 1800; null text 0.
unsigned int extractTimeout(const char* cacheControl);

// A NOTIFY received on the SSDP port. False (and logged) when it is not an
// announcement the stack can use.
bool readNotify(pavo_http::WebHeaderBase& request, SsdpNotice& notice);

// The search target and wait of an M-SEARCH; false without ST or MX. The
// wait is read as a number of seconds, 0 for anything negative.
bool readSearch(pavo_http::WebHeaderBase& request, std::string& target, unsigned int& mx);

// Parses one datagram as an HTTP header into `header` (a request or a
// response). False when it holds no complete first line.
bool parseDatagram(const uint8_t* data, int size, pavo_http::WebHeaderBase& header);

// An answer to one of our M-SEARCH requests, as one datagram. False (and
// logged) when it is not an answer the stack can use.
bool readSearchAnswer(const uint8_t* data, int size, SsdpNotice& notice);

} // namespace pavo_upnp
