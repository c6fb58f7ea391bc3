#pragma once

#include <stdint.h>

#include <string>

namespace pavo_rvu_upnp {

// Readers of the texts a server sends to the AVTransport service: play
// speeds, seek targets and the stream's metadata. All of them take outside
// input and refuse what they cannot read rather than guess.
class TransportArguments
{
public:
    // "1", "2", "-4" (N × 1000) or "1/2", "-1/3" (1000 / N, rounded towards
    // zero), with an optional sign; text after the number is ignored. False
    // for no number, "1/0", and speeds beyond 32 bits.
    static bool parseSpeed(const std::string& text, int32_t& thousandths);

    // "H:MM:SS" with an optional fraction of a second ("0:00:05.5" is
    // 5500 ms, ".25" 250 ms, digits past the third are dropped). False for
    // fewer than three numbers, negative parts and positions beyond 32 bits.
    static bool parseSeekTarget(const std::string& text, int32_t& positionMs);

    // The MIME type (third field) and additional information (fourth field)
    // of "protocol:network:mime:additional", split at the last two ':'. With
    // a single ':' the MIME type is the text before it; with none, both are
    // the whole text.
    static void splitProtocolInfo(const std::string& protocolInfo, std::string& mimeType,
                                  std::string& additionalInfo);

    enum MetadataKind {
        kDlnaRes,           // a bare <res protocolInfo="..."> element: a plain DLNA request
        kDidlLite,          // DIDL-Lite: <res> under the first <item> under the root
        kNotXml,            // the whole text is the protocolInfo
        kNoProtocolInfo,    // a <res> element without its protocolInfo attribute
        kRefused,           // XML nested too deeply to be read
    };
    // Reads the protocolInfo out of a SetAVTransportURI's metadata.
    static MetadataKind readMetadata(const std::string& metadata, std::string& protocolInfo);

    // Whether the URI is one the renderer can fetch: it announces http-get only.
    static bool isHttpUri(const std::string& uri);
};

} // namespace pavo_rvu_upnp
