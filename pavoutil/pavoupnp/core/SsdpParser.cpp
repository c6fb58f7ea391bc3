/*
 * Reads SSDP traffic from other hosts into plain values. An announcement arrives as an already
 * parsed header, while a search answer arrives as raw bytes and goes through parseDatagram first.
 * Both end in an SsdpNotice, so that the user of the notices can handle a found server and an
 * announced one alike. Input that lacks a needed field is logged and refused with false.
 */
#include "SsdpParser.h"

#include <cstdlib>
#include <cstring>

#include "UpnpProtocol.h"
#include "WebHeaderBase.h"
#include "WebResponse.h"
#include "kz/CircularBuffer.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

KZ_LOG_MODULE()

namespace pavo_upnp {

unsigned int extractTimeout(const char* cacheControl)
{
    if (!cacheControl)
        return 0;
    // "max-age=1800" gives 1800, and base 0 lets "max-age=0x10" give 16.
    const char* equals = strchr(cacheControl, '=');
    if (!equals) {
        KZ_LOG(5, "Malformed timeout string: %s", cacheControl);
        return kSsdpMaxAge;
    }
    const unsigned int seconds = static_cast<unsigned int>(strtoul(equals + 1, nullptr, 0));
    KZ_LOG(7, "Returning device timeout value of: %u", seconds);
    return seconds;
}

bool readNotify(pavo_http::WebHeaderBase& request, SsdpNotice& notice)
{
    // Reset first, so that a refused message leaves kIgnored and no values from an earlier one.
    notice = SsdpNotice();
    if (!request.hasField("NTS")) {
        KZ_LOG(6, "No NTS field - invalid SSDP notify");
        return false;
    }
    const std::string& nts = request.getField("NTS");
    if (nts == kSsdpByebye) {
        // The USN is all that a byebye tells about who is leaving, so without it the notice is of
        // no use.
        if (!request.hasField("USN")) {
            KZ_LOG(6, "No USN field - ignoring byebye");
            return false;
        }
        notice.kind = SsdpNotice::kByebye;
        notice.usn = request.getField("USN");
        return true;
    }
    if (nts == kSsdpAlive) {
        // Without a location there is no description to fetch, and without Cache-Control no
        // lifetime to go by.
        if (!request.hasField("Location") || !request.hasField("Cache-Control")) {
            KZ_LOG(6, "No Location or Cache-Control field - ignoring alive");
            return false;
        }
        notice.kind = SsdpNotice::kAlive;
        notice.usn = request.getField("USN");
        if (notice.usn.find("RVUServer") != std::string::npos)
            KZ_LOG(6, "received device advertisement from RVU server");
        notice.location = Tolvane::URI(request.getField("Location"));
        notice.maxAge = extractTimeout(request.getField("Cache-Control").c_str());
        return true;
    }
    KZ_LOG(6, "got an unexpected header: ");
    request.printHeader();
    return false;
}

bool readSearch(pavo_http::WebHeaderBase& request, std::string& target, unsigned int& mx)
{
    int wait = 0;
    if (!request.hasField("ST") || !request.getFieldInt("MX", wait)) {
        KZ_LOG(0, "Didn't get ST or MX fields");
        return false;
    }
    target = request.getField("ST");
    // A negative wait would turn into a huge number in the unsigned result, so it becomes 0.
    mx = wait < 0 ? 0 : static_cast<unsigned int>(wait);
    return true;
}

bool parseDatagram(const uint8_t* data, int size, pavo_http::WebHeaderBase& header)
{
    if (!data || size <= 0)
        return false;
    Tolvane::CircularBuffer ring(kSsdpMaxDatagram);
    // Bytes beyond the size limit are dropped, and parsing goes on with what fits.
    ring.write(data, size < kSsdpMaxDatagram ? size : kSsdpMaxDatagram);
    bool first = true;
    for (;;) {
        const int line = pavo_http::WebHeaderBase::searchForLine(ring, true);
        if (line < 0)
            return !first;   // a datagram may end without the empty line
        if (line == 0) {
            // Drops the two bytes of the CR LF that make up the empty line.
            ring.read(nullptr, 2);
            if (first)
                continue;    // empty lines before the first line are skipped
            // The empty line after the fields ends the header; whatever follows it in the datagram
            // is not read.
            return true;
        }
        // A first line that cannot be parsed fails the datagram. A later bad line only ends the
        // reading, and the fields before it are kept.
        const int used = first ? header.parseFirstLine(ring) : header.parseLine(ring);
        if (used < 1)
            return !first;
        ring.read(nullptr, used);
        first = false;
    }
}

bool readSearchAnswer(const uint8_t* data, int size, SsdpNotice& notice)
{
    notice = SsdpNotice();
    Tolvane::SmartPtr<pavo_http::WebResponse> response(new pavo_http::WebResponse());
    if (!parseDatagram(data, size, *response)) {
        KZ_LOG(7, "Bogus response!");
        return false;
    }
    if (!response->hasField("Location") || !response->hasField("Cache-Control")) {
        KZ_LOG(7, "No Location or Cache-Control field - ignoring response");
        return false;
    }
    KZ_LOG(2, "search response received, st [%s] location [%s]", response->getField("ST").c_str(),
           response->getField("Location").c_str());
    // An answer to a search means the same as an alive announcement: the server is there.
    notice.kind = SsdpNotice::kAlive;
    notice.location = Tolvane::URI(response->getField("Location"));
    notice.usn = response->getField("USN");
    notice.maxAge = extractTimeout(response->getField("Cache-Control").c_str());
    return true;
}

} // namespace pavo_upnp
