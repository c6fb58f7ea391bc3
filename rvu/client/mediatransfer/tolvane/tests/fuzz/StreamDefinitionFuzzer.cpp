// Fuzz entry for the stream definition the media transfer builds from what
// a server says of a stream: the MIME type and the parameters of the fourth
// protocolInfo field. Whatever the text, a definition comes back whose text
// form fits its line, whose transport is one of the six, whose caption
// entries are one per three-letter language with known kinds and PIDs in
// range, and the audio map it publishes names only the menus' languages.
// The same text gives the same definition again.
//
// Input: byte 0 bit 0 the DLNA flag, bits 1-2 the MIME type ("video/mpeg",
// "video/mp4", "audio/vnd.dlna.adts", or the text up to the first line feed
// of the rest); the rest is the parameter list.

#include "MediaTransfer.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

using pavo_mediatransfer::MediaTransfer;
using pavo_rendering::CaptionLanguage;
using pavo_rendering::StreamDefinition;

namespace {

constexpr const char kUntouched[] = "fuzz.untouched";

void check(bool condition)
{
    if (!condition)
        abort();
}

bool sameDefinition(const StreamDefinition& a, const StreamDefinition& b)
{
    if (a.toString() != b.toString() || a.ABR != b.ABR || a.ProfileParsed != b.ProfileParsed ||
        a.Reserved1 != b.Reserved1 || a.CaptionLanguages.size() != b.CaptionLanguages.size())
        return false;
    for (unsigned i = 0; i < a.CaptionLanguages.size(); ++i) {
        const CaptionLanguage& x = a.CaptionLanguages[i];
        const CaptionLanguage& y = b.CaptionLanguages[i];
        if (x.Types != y.Types || x.DvbPid != y.DvbPid || x.SbtvdPid != y.SbtvdPid || x.Language != y.Language)
            return false;
    }
    return true;
}

// "lang-pid;" entries of the menus' languages; the PID text as received,
// which the list's own separators cannot be part of.
bool validAudioMap(const std::string& map)
{
    size_t at = 0;
    while (at < map.size()) {
        const size_t end = map.find(';', at);
        if (end == std::string::npos)
            return false;
        const std::string entry = map.substr(at, end - at);
        const std::string language = entry.substr(0, 4);
        if (language != "eng-" && language != "spa-" && language != "por-")
            return false;
        if (entry.find_first_of("-,", 4) != std::string::npos)
            return false;
        at = end + 1;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Quiet: millions of inputs, and errors print whatever the level.
    static const bool quiet = (logging_set_file(nullptr), logging_set_level("all", -1) >= 0);
    (void)quiet;
    static StatusManager* const statuses = StatusManager::getInstance(false);
    if (size < 1 || size > 8192)
        return 0;
    const bool dlna = data[0] & 1;
    std::string parameters(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string mime;
    switch ((data[0] >> 1) & 3) {
    case 0:
        mime = "video/mpeg";
        break;
    case 1:
        mime = "video/mp4";
        break;
    case 2:
        mime = "audio/vnd.dlna.adts";
        break;
    default: {
        const size_t feed = parameters.find('\n');
        mime = parameters.substr(0, feed);
        parameters = feed == std::string::npos ? std::string() : parameters.substr(feed + 1);
    }
    }

    statuses->postStatus(pavo_status::kAudioMapPIDs, kUntouched);
    const StreamDefinition definition = MediaTransfer::getStreamDefinition(parameters, mime, dlna);

    check(definition.toString().size() <= 159);
    check(definition.TsType >= pavo_rendering::kTsMpeg && definition.TsType <= pavo_rendering::kTsNone);
    check(definition.ContentType == 0);
    if (mime == "video/mp4")
        check(definition.TsType == pavo_rendering::kTsMp4 && definition.CaptionLanguages.empty());
    else if (dlna && mime != "audio/vnd.dlna.adts")
        check(definition.TsType == pavo_rendering::kTsDlnaUnclassified && definition.CaptionLanguages.empty());

    std::set<std::string> languages;
    for (const CaptionLanguage& caption : definition.CaptionLanguages) {
        check(caption.Language.size() == 3 && languages.insert(caption.Language).second);
        check(caption.Types != 0 && (caption.Types & ~(CaptionLanguage::kDvb | CaptionLanguage::kSbtvd)) == 0);
        check(!(caption.Types & CaptionLanguage::kDvb) || caption.DvbPid <= 8191);
        check(!(caption.Types & CaptionLanguage::kSbtvd) || caption.SbtvdPid <= 8191);
    }

    // Published only by a definition read to its end; an empty map is a
    // reset.
    const std::string audioMap = statuses->getClientInfoValue(pavo_status::kAudioMapPIDs);
    check(audioMap == kUntouched || validAudioMap(audioMap));

    check(sameDefinition(definition, MediaTransfer::getStreamDefinition(parameters, mime, dlna)));
    return 0;
}
