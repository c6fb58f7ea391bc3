#pragma once

#include "directcdi/StreamDefinition.h"

#include <string>

namespace pavo_mediatransfer {

// The media-transfer service. Here: the translation of what a server tells
// of a stream (the MIME type and the fourth protocolInfo field of its
// metadata) into the stream definition the player builds its pipeline from,
// publishing on the way the stream's audio languages and subtitle streams as
// statuses for the caption and audio-selection code.
//
// Threads: these run on the caller's thread and touch no member of the
// service; the statuses go out through the process's status manager.
class MediaTransfer
{
public:
    // Never fails: what cannot be read keeps the default of a new definition
    // (transport type 5 when nothing describes the stream at all).
    // `dlnaRequest` as given with the transport URI.
    static pavo_rendering::StreamDefinition getStreamDefinition(const std::string& parameters,
                                                                const std::string& mimeType,
                                                                bool dlnaRequest);
    // From the definition's DLNA profile name: HD, TTS, TTS pacing, video and
    // audio types and, for a known video type, the transport type.
    static void parseProfileName(pavo_rendering::StreamDefinition& definition);
    // "lang-DVB|SBTVD-pid" entries separated by '/': caption entries, one per
    // language, and the status "Display.CC.Subtitle.PIDs" after each
    // accepted entry. Malformed entries are logged and skipped.
    static void parseSubtitleInfo(const std::string& subInfo, pavo_rendering::StreamDefinition& definition);
};

} // namespace pavo_mediatransfer
