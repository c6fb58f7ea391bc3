/*
 * Parses the text arguments of transport actions into plain values: speeds in thousandths, seek
 * targets in milliseconds, the parts of a protocolInfo and the kind of metadata received. The
 * functions keep no state. The numeric parsers share readDigits and write their result just before
 * returning true, so a caller's value survives a failed parse. The protocolInfo that readMetadata
 * finds has the form splitProtocolInfo takes apart.
 */
#include "TransportArguments.h"

#include <strings.h>

#include <cctype>
#include <climits>

#include <tinyxml.h>

#include "XmlText.h"

namespace pavo_rvu_upnp {

namespace {

// Reads decimal digits at `pos` into `value`; false when there are none or
// the number passes `limit`.
bool readDigits(const std::string& text, size_t& pos, int64_t limit, int64_t& value)
{
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + (text[pos] - '0');
        // Tested after each digit, so `value` stays far below the int64_t range however long the
        // text is.
        if (value > limit)
            return false;
        ++pos;
    }
    return pos > start;
}

} // namespace

bool TransportArguments::parseSpeed(const std::string& text, int32_t& thousandths)
{
    size_t pos = 0;
    while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    int64_t n = 0;
    // Slow speeds come as fractions: "1/2" gives 500 and "-1/4" gives -250. Zero is refused before
    // it can become the divisor.
    if (text.compare(pos, 2, "1/") == 0) {
        pos += 2;
        if (!readDigits(text, pos, INT32_MAX, n) || n == 0)
            return false;
        n = 1000 / n;
    } else {
        // The lower limit leaves room for the multiplication: 2147483 becomes 2147483000, which
        // still fits an int32_t.
        if (!readDigits(text, pos, INT32_MAX / 1000, n))
            return false;
        n *= 1000;
    }
    thousandths = static_cast<int32_t>(negative ? -n : n);
    return true;
}

bool TransportArguments::parseSeekTarget(const std::string& text, int32_t& positionMs)
{
    size_t pos = 0;
    int64_t parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':')
                return false;
            ++pos;
        }
        if (!readDigits(text, pos, INT32_MAX, parts[i]))
            return false;
    }
    int64_t fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The first digit is worth 100 ms, so ".5" is 500 and ".1239" is 123. From the fourth
        // digit on the scale is 0 and digits are skipped.
        int64_t scale = 100;
        while (pos < text.size() && isdigit(static_cast<unsigned char>(text[pos]))) {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
    }
    // "1:02:03.5" gives 500 + 1000 * (3600 + 120 + 3) = 3723500. Minutes and seconds above 59 are
    // accepted and simply add up.
    const int64_t ms = fraction + 1000 * (3600 * parts[0] + 60 * parts[1] + parts[2]);
    if (ms > INT32_MAX)
        return false;
    positionMs = static_cast<int32_t>(ms);
    return true;
}

void TransportArguments::splitProtocolInfo(const std::string& protocolInfo, std::string& mimeType,
                                           std::string& additionalInfo)
{
    const size_t last = protocolInfo.rfind(':');
    if (last == std::string::npos) {
        mimeType = protocolInfo;
        additionalInfo = protocolInfo;
        return;
    }
    additionalInfo = protocolInfo.substr(last + 1);
    // With the colon at 0, last - 1 would wrap round and the search would find the same colon
    // again.
    const size_t before = last == 0 ? std::string::npos : protocolInfo.rfind(':', last - 1);
    mimeType = before == std::string::npos ? protocolInfo.substr(0, last)
                                           : protocolInfo.substr(before + 1, last - before - 1);
}

TransportArguments::MetadataKind TransportArguments::readMetadata(const std::string& metadata,
                                                                  std::string& protocolInfo)
{
    TiXmlDocument document;
    if (!pavo_upnp::parseReceivedXml(document, metadata, "transport metadata"))
        return kRefused;
    // Text that fails to parse as XML is no error here: without a root it falls through to the
    // plain-text case below.
    const TiXmlElement* root = document.Error() ? nullptr : document.FirstChildElement();
    const TiXmlElement* res = nullptr;
    MetadataKind kind = kNotXml;
    if (root && root->ValueStr() == "res") {
        res = root;
        kind = kDlnaRes;
    } else if (root) {
        const TiXmlElement* item = root->FirstChildElement("item");
        res = item ? item->FirstChildElement("res") : nullptr;
        kind = kDidlLite;
    }
    // XML without a res element ends here too, and the whole text is returned as the protocolInfo.
    if (!res) {
        protocolInfo = metadata;
        return kNotXml;
    }
    const char* attribute = res->Attribute("protocolInfo");
    if (!attribute)
        return kNoProtocolInfo;
    protocolInfo = attribute;
    return kind;
}

bool TransportArguments::isHttpUri(const std::string& uri)
{
    return uri.size() > 7 && strncasecmp(uri.c_str(), "http://", 7) == 0;
}

} // namespace pavo_rvu_upnp
