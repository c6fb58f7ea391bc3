/*
 * Turns the parameter text that comes with a stream into a StreamDefinition and stands between the
 * application and the player, which does the playing. A new stream passes through
 * setAVTransportURI: the text is parsed, the previous content's ads are dropped, the pipeline is
 * set up from the definition, and only then is the URI handed over. Parsing also publishes PIDs,
 * languages and ABR state through the status manager. Play control mostly goes straight on to
 * mPlayer, while media state, bookmark and splice news come back through the inform calls, which
 * reach the registered listeners under the recursive mListenerLock.
 */
#include "MediaTransfer.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "pavocommon/NameValuePairs.h"
#include "pavocommon/PavoUtil.h"
#include "pavocommon/StrTokens.h"

#include "NptTime.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "kz/Mutex.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

#include <sys/time.h>

#include <algorithm>
#include <cstdio>

namespace pavo_mediatransfer {

using pavo_rendering::StreamDefinition;

namespace {

// Queried while parsing for the locale and for H.265 and E-AC-3 support.
Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr const char kMimeMp4[] = "video/mp4";
constexpr const char kMimeAdts[] = "audio/vnd.dlna.adts";
constexpr const char kProfileName[] = "DLNA.ORG_PN";
constexpr const char kVideoPid[] = "RVUALLIANCE.ORG_VPID";
constexpr const char kAudioPid[] = "RVUALLIANCE.ORG_APID";
constexpr const char kClockPid[] = "RVUALLIANCE.ORG_CPID";
constexpr const char kAbr[] = "RVUALLIANCE.ORG_ABR";
constexpr const char kSubInfo[] = "RVUALLIANCE.ORG_SUB_INFO";
constexpr const char kAudioInfo[] = "RVUALLIANCE.ORG_AUDIO_INFO";
// Also compared with the stored status, to tell whether a stream with ABR changes anything.
constexpr const char kAbrNotSet[] = "Abr.Not.Set";
constexpr const char kAbrSet[] = "Abr.Set";
// The largest value the 13-bit PID field of a transport stream packet can hold.
constexpr uint32_t kMaxPid = 8191;

StatusManager* statuses()
{
    return StatusManager::getInstance(false);
}

// A number the way the parameter list gives it ("%i"); absent or not a
// number counts as missing.
bool readU32(const NameValuePairs& parameters, const char* name, uint32_t& value)
{
    // The assignment happens only when getU32 returns, so on failure value keeps what it held and
    // the caller must supply a default. Anything thrown other than a const char* passes through to
    // the caller.
    try {
        value = parameters.getU32(name);
        return true;
    } catch (const char*) {
        return false;
    }
}

// The setting name under which a language's subtitles are offered; null for
// languages the menus do not offer.
const char* subtitleLanguageSetting(const std::string& language)
{
    // The codes are compared exactly, so only the lower-case three-letter forms match.
    if (language == "eng")
        return pavo_settings::kSubtitlesLanguageEnglish;
    if (language == "spa")
        return pavo_settings::kSubtitlesLanguageSpanish;
    if (language == "por")
        return pavo_settings::kSubtitlesLanguagePortuguese;
    return nullptr;
}

bool isMenuLanguage(const std::string& language)
{
    return subtitleLanguageSetting(language) != nullptr;
}

} // namespace

// Streams that need no PIDs leave early, before any status is posted: those with no usable profile
// name, plain DLNA streams, MP4 and audio-only ADTS. The rest get PIDs, ABR flag, modes, clock PID
// and language lists in that order, where later steps build on earlier ones.
StreamDefinition MediaTransfer::getStreamDefinition(const std::string& parameters, const std::string& mimeType,
                                                    bool dlnaRequest)
{
    StreamDefinition definition;
    const bool mp4 = mimeType == kMimeMp4;
    const bool adts = mimeType == kMimeAdts;
    // The MIME type outranks the DLNA flag: a DLNA request for "video/mp4" is treated as MP4,
    // while one for "video/mpeg" is plain DLNA and left to the classifier.
    const bool plainDlna = dlnaRequest && !mp4 && !adts;
    const NameValuePairs list(parameters, ';', '=', false);

    // The lookup stands first in the condition so that it runs for each stream and fills
    // ProfileName where there is one. A missing name ends the parse only when neither the MIME
    // type nor a plain DLNA request says what the stream is.
    if (!list.get(kProfileName, definition.ProfileName) && !mp4 && !adts && !plainDlna) {
        KZ_LOG(1, "Cannot get kDlnaProfileNameFlag String. Cannot create StreamDefinition.");
        return definition;
    }
    if (plainDlna) {
        // Classified later from the stream's first bytes.
        definition.TsType = pavo_rendering::kTsDlnaUnclassified;
        return definition;
    }
    if (mp4) {
        definition.TsType = pavo_rendering::kTsMp4;
        return definition;
    }
    // Audio without a transport stream: TsType and VideoMode are set to none and no PIDs are read.
    // The ADTS MIME type decides only when no profile name was given; with another name the full
    // parse below goes on.
    if (definition.ProfileName == "HEAAC_L2_ADTS" || (definition.ProfileName.empty() && adts)) {
        definition.VideoMode = pavo_rendering::kVideoNone;
        definition.TsType = pavo_rendering::kTsNone;
        definition.AudioMode = pavo_rendering::kAudioAdts;
        return definition;
    }

    // A missing PID does not reject the stream. kNoPid marks the absent half, so that a stream
    // with only audio or only video still gets a definition.
    if (!readU32(list, kVideoPid, definition.VideoPid)) {
        KZ_LOG(1, "Encountered missing video PID.  Video can not be displayed.");
        definition.VideoPid = StreamDefinition::kNoPid;
    }
    if (!readU32(list, kAudioPid, definition.AudioPid)) {
        KZ_LOG(1, "Encountered missing audio PID.  Audio can not be played");
        definition.AudioPid = StreamDefinition::kNoPid;
    }
    KZ_LOG(6, " > Extracted VIDEO PID = %u", definition.VideoPid);
    KZ_LOG(6, " > Extracted AUDIO PID = %u", definition.AudioPid);

    definition.Reserved1 = 1;   // frames per trick-play request

    // Absent and 0 both clear the flag and post kAbrNotSet. A value that cannot be read as a
    // number clears the flag but leaves the status alone.
    if (!list.contains(kAbr)) {
        KZ_LOG(6, "ABR STATUS = NOT SET");
        statuses()->postStatus(pavo_status::kAbrStreamStatus, kAbrNotSet);
        definition.ABR = false;
    } else {
        uint32_t abr = 0;
        if (!readU32(list, kAbr, abr)) {
            KZ_LOG(6, "Stream is not ABR enabled");
            definition.ABR = false;
        } else if (abr == 0) {
            definition.ABR = false;
            KZ_LOG(6, "ABR STATUS = NOT SET");
            statuses()->postStatus(pavo_status::kAbrStreamStatus, kAbrNotSet);
        } else {
            definition.ABR = true;
            // Posted only on the change from not set to set, so a run of ABR streams does not
            // repeat the same status.
            if (statuses()->getClientInfoValue(pavo_status::kAbrStreamStatus) == kAbrNotSet) {
                KZ_LOG(6, "ABR STATUS = SET");
                statuses()->postStatus(pavo_status::kAbrStreamStatus, kAbrSet);
            }
        }
    }

    // Needs ProfileName, filled at the top, and sets the video, audio and transport stream modes.
    parseProfileName(definition);

    // The clock PID falls back to the PID most likely to carry the PCR. With video PID 49, audio
    // PID 52 and no clock PID given, the clock is 49; with a video PID of 8192 or more, outside
    // the valid range, it is 52.
    if (readU32(list, kClockPid, definition.ClockPid)) {
        KZ_LOG(6, " > Extracted CLOCK PID = %u", definition.ClockPid);
    } else if (definition.VideoPid < 8192) {
        definition.ClockPid = definition.VideoPid;
        KZ_LOG(6, "> PCR is on VIDEO PID, CLOCK PID = %u", definition.ClockPid);
    } else {
        definition.ClockPid = definition.AudioPid;
        KZ_LOG(6, "> PCR is on AUDIO PID, CLOCK PID = %u", definition.ClockPid);
    }

    // What the previous stream published must not outlive it.
    statuses()->postStatus(pavo_status::kDisplayCCSubtitlePIDs, "");
    statuses()->postStatus(pavo_status::kAudioMapPIDs, "");
    statuses()->postStatus(pavo_status::kAudioCurrentLanguage, "");
    statuses()->postStatus(pavo_status::kDisplayCCAvailableCCServices, "");
    if (gPlatform.getLocale() != 0) {
        statuses()->postStatus(pavo_status::kSubtitlesType, "");
        KZ_LOG(5, "Sending reset supported CC types event");
        statuses()->postEvent(pavo_status::kClearSubtitleMapEvent, "", 0);
    }

    std::string subInfo;
    // Has to come after the clearing above: parseSubtitleInfo posts kDisplayCCSubtitlePIDs itself,
    // and a later empty post would wipe it.
    if (list.get(kSubInfo, subInfo))
        parseSubtitleInfo(subInfo, definition);
    else
        KZ_LOG(6, "Valid optional captioning metadata not found");

    std::string audioMap;
    std::string audioInfo;
    if (!list.get(kAudioInfo, audioInfo)) {
        KZ_LOG(6, "Valid optional captioning metadata not found");
    } else {
        // Entries are language and PID pairs. "eng-50,spa-51,fra-52" gives the map
        // "eng-50;spa-51;", as fra is not a menu language. A malformed entry is skipped and the
        // rest still count.
        const StrTokens entries(audioInfo, ',', false);
        for (unsigned i = 0; i < entries.size(); ++i) {
            const StrTokens parts(entries[i], '-', false);
            if (parts.size() != 2) {
                KZ_LOG(1, "invalid subtitle token format");
                continue;
            }
            const std::string& language = parts[0];
            if (language.size() != 3) {
                KZ_LOG(1, "invalid lang string[%s]", language.c_str());
                continue;
            }
            unsigned pid = 0;
            if (!pavo_util::fromString(pid, parts[1])) {
                KZ_LOG(1, "can not parse pid from string[%s]", parts[1].c_str());
                continue;
            }
            if (isMenuLanguage(language))
                audioMap += language + "-" + parts[1] + ";";
            else
                KZ_LOG(1, "Received %s", language.c_str());
            KZ_LOG(2, "> Extracted %s AUDIO_INFO PIDs = %u, lang = [%s]", parts[1].c_str(), pid,
                   language.c_str());
        }
        // Posted once, after the loop, and empty when no entry qualified. Without the audio
        // parameter the cleared value from above stands.
        statuses()->postStatus(pavo_status::kAudioMapPIDs, audioMap);
    }

    KZ_LOG(5, "========= %s", definition.toString().c_str());
    return definition;
}

// Works on the parts of the profile name between underscores. "AVC_TS_HD_AC3_T" gives H.264 in an
// MPEG transport stream, HD, AC-3 audio and TTS set. Where no part is known, the mode keeps the
// value the definition came with. Ads use this too, so it must not rely on anything but
// ProfileName.
void MediaTransfer::parseProfileName(StreamDefinition& definition)
{
    const StrTokens tokens(definition.ProfileName, '_', false);
    definition.TTS = tokens.contains("T");
    definition.ProfileParsed = true;   // the TTS pacing flag
    definition.HD = tokens.contains("HD");

    // The first match wins, so the order matters: the MPEG test comes last because it is the
    // broadest, and a name that also holds AVC or HEVC must not be taken for MPEG-2.
    if (tokens.contains("AVC")) {
        definition.VideoMode = pavo_rendering::kVideoH264;
        definition.TsType = pavo_rendering::kTsMpeg;
    } else if (tokens.contains("HEVC")) {
        definition.VideoMode = pavo_rendering::kVideoH265;
        definition.TsType = pavo_rendering::kTsMpeg;
        // Missing support is only logged; the definition still says H.265 and goes on to the
        // player.
        if (!gPlatform.hasH265Support())
            KZ_LOG(1, "Encountered unsupported video type. Video can not be displayed.");
    } else if (tokens.contains("VEXACOM")) {
        definition.VideoMode = pavo_rendering::kVideoQrt;
        definition.TsType = pavo_rendering::kTsQrt;
    } else if (tokens.contains("MPEG") && tokens.contains("TS")) {
        definition.VideoMode = pavo_rendering::kVideoMpeg2;
        definition.TsType = pavo_rendering::kTsMpeg;
    } else {
        KZ_LOG(1, "Encountered unknown video type.  Video can not be displayed.");
    }
    KZ_LOG(6, " > Extracted VIDEO Mode = %s", pavo_rendering::toString(definition.VideoMode));

    // Again the first match wins. "MPEG_TS_SD_MPEG1_L2" fails both AC-3 tests and becomes MPEG-1
    // audio, because that case wants MPEG1 and L2 together.
    if (tokens.contains("EAC3")) {
        definition.AudioMode = pavo_rendering::kAudioEac3;
        if (!gPlatform.hasEac3Support())
            KZ_LOG(1, "Encountered unsupported audio type.  Audio can not be played.");
    } else if (tokens.contains("AC3")) {
        definition.AudioMode = pavo_rendering::kAudioAc3;
    } else if (tokens.contains("MPEG1") && tokens.contains("L2")) {
        definition.AudioMode = pavo_rendering::kAudioMpeg1;
    } else if (tokens.contains("HEAAC")) {
        definition.AudioMode = pavo_rendering::kAudioHeAac;
    } else if (tokens.contains("AAC")) {
        definition.AudioMode = pavo_rendering::kAudioAac;
    } else if (tokens.contains("LCAAC")) {
        definition.AudioMode = pavo_rendering::kAudioLcAac;
    } else if (tokens.contains("ADTS")) {
        definition.AudioMode = pavo_rendering::kAudioAdts;
    } else if (tokens.contains("NA")) {
        // A name with NA gets the AC-3 mode, the same as one with AC3, and so does not end in the
        // unknown case.
        definition.AudioMode = pavo_rendering::kAudioAc3;
    } else {
        KZ_LOG(1, "Encountered unknown audio type.  Audio can not be played.");
    }
    KZ_LOG(6, " > Extracted AUDIO Mode = %s", StreamDefinition::getAudioString(definition.AudioMode));
}

// Reads entries of the form language-type-PID, split by slashes, as in
// "eng-DVB-101/eng-SBTVD-102". Each valid one goes two ways: into CaptionLanguages of the
// definition, and into a status text that grows over the loop. An entry that fails a check is
// skipped without harm to the others.
void MediaTransfer::parseSubtitleInfo(const std::string& subInfo, StreamDefinition& definition)
{
    std::string status;
    const StrTokens entries(subInfo, '/', false);
    for (unsigned i = 0; i < entries.size(); ++i) {
        const StrTokens parts(entries[i], '-', false);
        if (parts.size() != 3) {
            KZ_LOG(1, "invalid subtitle token format");
            continue;
        }
        const std::string& language = parts[0];
        const std::string& type = parts[1];
        const std::string& pidText = parts[2];
        if (language.size() != 3) {
            KZ_LOG(1, "invalid lang string[%s]", language.c_str());
            continue;
        }
        if (type != "DVB" && type != "SBTVD") {
            KZ_LOG(1, "invalid type caption type string[%s]", type.c_str());
            continue;
        }
        unsigned pid = 0;
        if (!pavo_util::fromString(pid, pidText)) {
            KZ_LOG(1, "can not parse pid from string[%s]", pidText.c_str());
            continue;
        }
        // Checked here because fromString accepts larger numbers, which could not name a stream.
        if (pid > kMaxPid) {
            KZ_LOG(1, "received caption pid [%u] greater than max [%u]", pid, kMaxPid);
            continue;
        }
        const uint8_t kind = type == "DVB" ? pavo_rendering::CaptionLanguage::kDvb
                                           : pavo_rendering::CaptionLanguage::kSbtvd;
        // For menu languages the text gets a pair such as the English setting name with "DVB101".
        // Other languages add no such pair but still enter the definition below.
        if (const char* setting = subtitleLanguageSetting(language))
            status += std::string(setting) + "=" + type + pidText + ";";
        KZ_LOG(2, "> Extracted %s SUBTITLE PID = %u, lang = [%s]", type.c_str(), pid, language.c_str());

        pavo_rendering::CaptionLanguage* entry = nullptr;
        // One entry per language holds both caption kinds. In the example above, eng ends with one
        // entry, DvbPid 101, SbtvdPid 102 and both bits set in Types.
        for (unsigned c = 0; c < definition.CaptionLanguages.size(); ++c) {
            if (definition.CaptionLanguages[c].Language == language) {
                entry = &definition.CaptionLanguages[c];
                break;
            }
        }
        if (!entry) {
            pavo_rendering::CaptionLanguage added;
            added.Language = language;
            definition.CaptionLanguages.push_back(added);
            // Taken only after push_back, since growing the list may move its elements and leave
            // an earlier pointer dangling.
            entry = &definition.CaptionLanguages[definition.CaptionLanguages.size() - 1];
        }
        // The bit in Types tells whether this kind already has a PID, so the first one wins:
        // "eng-DVB-101/eng-DVB-105" keeps 101 in the definition.
        if (!(entry->Types & kind)) {
            entry->Types |= kind;
            (kind == pavo_rendering::CaptionLanguage::kDvb ? entry->DvbPid : entry->SbtvdPid) = pid;
        }

        status += type + "=" + pavo_settings::kCommonYes + ";";
        // Posts the text collected so far after each valid entry, so the last post holds them all.
        // If no entry is valid, nothing is posted.
        statuses()->postStatus(pavo_status::kDisplayCCSubtitlePIDs, status);
    }
}

// ---------------------------------------------------------------------------
// The service

namespace {

struct StateName {
    const char* text;        // the status "Media State"
    const char* transport;   // the UPnP transport state, for the log
};

// Indexed by MediaState, so the rows must stay in the order of the enum's values, and a new state
// needs a row at its own position.
const StateName kStateNames[] = {
    {"No Media", "NO_MEDIA_PRESENT"},
    {"Stopped", "STOPPED"},
    {"Paused", "PAUSED_PLAYBACK"},
    {"Playing Slow", "PLAYING"},
    {"Playing Normal", "PLAYING"},
    {"Playing Fast", "PLAYING"},
    {"DLNA Header Finished", "ROUTE_OK"},
    {"Update Speed", ""},
    {"No Data Timeout", "NO_DATA_TIMEOUT"},
};

bool inTable(MediaState state)
{
    // Must be asked before kStateNames is indexed. The test for negative values comes first, as
    // the cast to size_t would turn them into huge numbers.
    return static_cast<int>(state) >= 0 && static_cast<size_t>(state) < sizeof(kStateNames) / sizeof(kStateNames[0]);
}

// The marker is looked for once per process.
bool logTimeEnabled()
{
    // A static local is initialised once, even with several threads arriving together. A marker
    // created later has no effect until the process restarts.
    static const bool enabled = [] {
        FILE* marker = fopen(Tolvane::boxPath("/tmp/EnableLogTime").c_str(), "r");
        if (!marker)
            return false;
        fclose(marker);
        return true;
    }();
    return enabled;
}

} // namespace

const char* MediaTransfer::mediaStateText(MediaState state)
{
    // The text is a literal and is not to be freed; null means the state has no row.
    return inTable(state) ? kStateNames[state].text : nullptr;
}

// The count starts at 0, so an owner must call AddRef before the first Release; a Release without
// it would take the count to -1 and never delete the object.
MediaTransfer::MediaTransfer() : mRefCount(0), mBookmarkListener(nullptr), mSpliceListener(nullptr)
{
    // Room for the usual number of listeners, not a limit; the list grows beyond it.
    mStateListeners.reserve(32);
}

MediaTransfer::~MediaTransfer()
{
    // Closes the player while the listener lists and their lock still exist, because the player
    // holds a pointer to this object and reports through it.
    shutdown();
}

int MediaTransfer::AddRef()
{
    Tolvane::Mutex::EnterCriticalSection();
    const int count = ++mRefCount;
    // The new count is copied inside the critical section, so the value returned belongs to this
    // call even if another thread changes the count right after.
    Tolvane::Mutex::ExitCriticalSection();
    return count;
}

int MediaTransfer::Release()
{
    Tolvane::Mutex::EnterCriticalSection();
    const int count = --mRefCount;
    Tolvane::Mutex::ExitCriticalSection();
    // Decided on the local copy, outside the critical section: only the call that took the count
    // to 0 sees 0. After the delete, members must not be touched, so the return uses the copy as
    // well.
    if (count == 0)
        delete this;
    return count;
}

void* MediaTransfer::QueryInterface(KZCOM::ComId iid, KZCOM::ErrorCode* error)
{
    if (iid == IMediaTransfer::GetIID() || iid == KZCOM::ISupports::GetIID()) {
        // The pointer handed out carries a reference, which the caller must give back with
        // Release.
        AddRef();
        if (error)
            *error = KZCOM::kOk;
        return static_cast<IMediaTransfer*>(this);
    }
    if (error)
        *error = KZCOM::kNoInterface;
    return nullptr;
}

bool MediaTransfer::init(pavo_rendering::IRenderingService* renderingService)
{
    KZ_LOG(6, "-> init");
    // The player's failure is the service's: the application cannot start
    // without a pipeline.
    const bool result = mPlayer.init(this, renderingService);
    if (!result)
        KZ_LOG(1, "the media player did not initialise");
    // Sent whether or not the player came up, so that listeners and the status start from a known
    // point. Only listeners registered before init get these first calls, and the splice listener
    // must cope with an empty text.
    informNewSpliceActivity("");
    informStateChange(kMediaStateNoMedia);
    KZ_LOG(6, "<- init %s", result ? "true" : "false");
    return result;
}

void MediaTransfer::getSinkProtocolInfo(std::string& info)
{
    info = "http-get:*:video/mp4:*";
}

void MediaTransfer::setAVTransportURI(const std::string& uri, const std::string& dlnaParameters,
                                      const std::string& mimeType, bool dlnaRequest)
{
    KZ_LOG(6, "-> setAVTransportURI");
    const bool timed = logTimeEnabled();
    if (timed) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // Milliseconds cut to 32 bits, which wrap after about 49.7 days, so only differences
        // between log lines mean anything.
        KZ_LOG(2, "time=%u", static_cast<uint32_t>(now.tv_sec * 1000ULL + now.tv_usec / 1000));
    }
    KZ_LOG(4, "** AVTransportURI **");
    size_t from = 0;
    // Logs one parameter per line with its semicolon; what follows the last semicolon is logged
    // after the loop. "a=1;b=2" gives "a=1;" and then "[b=2]".
    for (size_t semicolon; (semicolon = dlnaParameters.find(';', from)) != std::string::npos; from = semicolon + 1)
        KZ_LOG(6, "  %s", dlnaParameters.substr(from, semicolon + 1 - from).c_str());
    KZ_LOG(6, "[%s]", dlnaParameters.substr(from).c_str());
    KZ_LOG(timed ? 2 : 5, "URI=%s, URIMeta=%s", uri.c_str(), dlnaParameters.c_str());

    // All three signs of a stream must be absent. An empty URI that comes with parameters or a
    // DLNA request is still parsed and set up as a stream.
    if (!dlnaRequest && uri.empty() && dlnaParameters.empty()) {
        mPlayer.setNoMedia();
    } else {
        const StreamDefinition definition = getStreamDefinition(dlnaParameters, mimeType, dlnaRequest);
        // The previous content's breaks must not outlive it: an ad playing
        // now would otherwise end in the old stream's PIDs.
        if (!mCurrentUri.empty())
            mPlayer.removeAdsFromPlaylist();
        // On refusal mCurrentUri keeps its value and setUri is not called, so the player is not
        // given a URI it has no pipeline for.
        if (!mPlayer.setupPipeline(definition)) {
            KZ_LOG(6, "<- setAVTransportURI (refused)");
            return;
        }
    }
    mCurrentUri = uri;
    // Comes last because the player may start fetching a plain DLNA stream at once, and the stages
    // must be linked by then. The no-media path gets here too, with an empty URI.
    mPlayer.setUri(uri, mimeType, dlnaRequest);
    KZ_LOG(6, "<- setAVTransportURI");
}

// Maps the encoding name by exact match. "eac3" on a platform without E-AC-3 support fails its own
// test, matches none of the others and ends in the AC-3 default, like an unknown name.
pavo_rendering::AudioTypes MediaTransfer::audioTypeOf(uint32_t pid, const std::string& encoding)
{
    pavo_rendering::AudioTypes type;
    if (encoding == "eac3" && gPlatform.hasEac3Support())
        type = pavo_rendering::kAudioEac3;
    else if (encoding == "ac3")
        type = pavo_rendering::kAudioAc3;
    else if (encoding == "mpeg1layer2")
        type = pavo_rendering::kAudioMpeg1;
    else if (encoding == "aac")
        type = pavo_rendering::kAudioAac;
    else if (encoding == "heaac")
        type = pavo_rendering::kAudioHeAac;
    else {
        KZ_LOG(1, "Cannot recognizing audio mode [%s] of pid [%u] using AC3 as default", encoding.c_str(), pid);
        return pavo_rendering::kAudioAc3;
    }
    KZ_LOG(2, "APid=%u, AMode=%s", pid, StreamDefinition::getAudioString(type));
    return type;
}

void MediaTransfer::updateAudioSelection(uint32_t pid, const std::string& encoding)
{
    const pavo_rendering::AudioTypes type = audioTypeOf(pid, encoding);
    // Ample for a 32-bit PID, which has at most 10 digits plus the terminating null.
    char text[35];
    snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(pid));
    statuses()->postStatus(pavo_status::kAudioCurrentLanguage, text);
    mPlayer.updateAudioSelection(pid, type);
}

void MediaTransfer::updateVideoSelection(uint32_t pid, const std::string& encoding)
{
    KZ_LOG(5, "VPid=%u, VMode=%s", pid, encoding.c_str());
    mPlayer.updateVideoPid(pid);
}

void MediaTransfer::pause()
{
    // Pausing is playing at speed 0, so it takes the same path through the player as any speed
    // change.
    play(0);
}

void MediaTransfer::play(int32_t speed)
{
    KZ_LOG(4, "Speed=%d", speed);
    mPlayer.play(speed);
}

void MediaTransfer::seek(bool isAbsolute, int32_t positionMsec)
{
    KZ_LOG(4, "Absolute=%d, Position=%d", isAbsolute, positionMsec);
    mPlayer.seek(isAbsolute, positionMsec);
}

void MediaTransfer::stop()
{
    KZ_LOG(4, "MediaTransfer::stop");
    mPlayer.stop(false, false);
}

void MediaTransfer::mute(bool on)
{
    mPlayer.mute(on);
}

// At the end of the media absTime holds the marker text instead of a time, so callers must test
// for it before parsing. The duration is cleared first and stays empty unless the player fills it.
void MediaTransfer::getAbsTime(std::string& absTime, std::string& duration)
{
    uint32_t timeMs = 0;
    bool endOfMedia = false;
    duration.clear();
    mPlayer.getAbsolutePosition(timeMs, endOfMedia, duration);
    if (endOfMedia)
        absTime = "END_OF_MEDIA";
    else
        pavo_streaming::NptTime::getTimeString(timeMs, absTime);
}

void MediaTransfer::getMediaState(bool& hasUri, MediaState& state)
{
    // State and URI are fetched by two separate calls, each waiting for the player's thread, so
    // they may stem from slightly different moments.
    state = mPlayer.getMediaState();
    // Starts empty because a closed player leaves it untouched; hasUri is then false.
    std::string uri;
    mPlayer.getUri(uri);
    hasUri = !uri.empty();
}

void MediaTransfer::addMediaStateListener(IMediaStateListener* listener)
{
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    // The list holds plain pointers and does not own them, so a listener must be removed before it
    // is destroyed. One added twice is called twice and needs two removals, as each removal erases
    // only the first match.
    mStateListeners.push_back(listener);
}

void MediaTransfer::removeMediaStateListener(IMediaStateListener* listener)
{
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    const auto it = std::find(mStateListeners.begin(), mStateListeners.end(), listener);
    if (it == mStateListeners.end()) {
        KZ_LOG(2, "Couldn't find listener [%p] to remove", static_cast<void*>(listener));
        return;
    }
    mStateListeners.erase(it);
}

void MediaTransfer::informStateChange(MediaState state)
{
    KZ_LOG(6, "MediaStateUpdate to state [%s]", inTable(state) ? kStateNames[state].transport : "?");
    {
        // A listener may add or remove listeners from its call: the calls go
        // to the list as it was.
        std::lock_guard<std::recursive_mutex> guard(mListenerLock);
        // The lock stays held during the calls, so a removal from another thread waits until the
        // round is over. It is recursive, so a listener may change the list from its own call; one
        // removed that way can still be called once more in this round.
        const std::vector<IMediaStateListener*> listeners = mStateListeners;
        for (IMediaStateListener* listener : listeners)
            if (listener)
                listener->mediaStateUpdate(state);
    }
    // A state without a row still reaches the listeners but posts no status.
    if (!inTable(state))
        return;
    statuses()->postStatus(pavo_status::kMediaState, kStateNames[state].text);
    KZ_LOG(5, "Media state is now [%s]", kStateNames[state].text);
}

void MediaTransfer::setBookmarkActivityListener(IBookmarkActivityListener* listener)
{
    // The same lock is held while the listener is called, so when this returns, no other thread is
    // still inside the former listener. Null turns the reports off.
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    mBookmarkListener = listener;
}

void MediaTransfer::setBookmark(const BookmarkTrigger& trigger)
{
    mPlayer.setBookmark(trigger);
}

void MediaTransfer::clearBookmarks()
{
    mPlayer.clearBookmarks();
}

void MediaTransfer::setNewSpliceActivityListener(INewSpliceActivityListener* listener)
{
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    mSpliceListener = listener;
}

void MediaTransfer::setBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                              const std::string& expirationTime,
                                              Tolvane::vector<Tolvane::SmartPtr<AuxStreamPlaylist>>& playlist)
{
    // Each ad's definition travels beside it, by position.
    std::vector<StreamDefinition> definitions(playlist.size());
    for (size_t i = 0; i < playlist.size(); ++i) {
        const AuxStreamPlaylist* ad = playlist[i].get();
        if (!ad) {
            KZ_LOG(1, "AuxStreamPlaylist[%zu] is NULL, continuing to next playlist in vector", i);
            continue;
        }
        StreamDefinition& d = definitions[i];
        d.ContentType = 1;
        d.ProfileName = ad->profileName;
        parseProfileName(d);
        // Must come after parseProfileName, which sets the flag to true for each name it parses.
        d.ProfileParsed = false;   // ads are not paced
        d.VideoPid = ad->auxStreamVideoPid;
        d.AudioPid = ad->auxStreamAudioPid;
        // A clock PID of 0 counts as not given, and the video PID takes its place: clock 0 with
        // video 49 gives 49.
        d.ClockPid = ad->clockPid != 0 ? ad->clockPid : ad->auxStreamVideoPid;
        if (!ad->subtitleInfo.empty())
            parseSubtitleInfo(ad->subtitleInfo, d);
    }
    mPlayer.setBreakAuxStreamPlaylist(breakId, spliceOutPosition, expirationTime, playlist, definitions);
}

void MediaTransfer::setBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow)
{
    mPlayer.setBreakAuxStreamTrigger(breakId, triggerHigh, triggerLow);
}

bool MediaTransfer::shutdown()
{
    KZ_LOG(6, "-> shutdown");
    // Waits for the player's thread, so it must run before mListenerLock is taken. If that thread
    // were waiting for the lock in one of the inform calls, holding it here would deadlock.
    mPlayer.close();
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    mSpliceListener = nullptr;
    KZ_LOG(6, "<- shutdown");
    return true;
}

void MediaTransfer::setDefaultAudio(const std::string& language)
{
    statuses()->postStatus(pavo_status::kAudioDefaultLanguage, language);
}

void MediaTransfer::setVideoAutoBlind(bool on)
{
    mPlayer.setVODAutoBlind(on);
}

void MediaTransfer::informBookmarkActivity(const std::string& json)
{
    // Runs on the thread that reports, with the lock held; the listener may replace itself from
    // the call, as the lock is recursive. With no listener the text is dropped, not kept for a
    // later one.
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    if (mBookmarkListener)
        mBookmarkListener->handleBookmarkActivity(json);
}

void MediaTransfer::informNewSpliceActivity(const std::string& json)
{
    std::lock_guard<std::recursive_mutex> guard(mListenerLock);
    if (mSpliceListener)
        mSpliceListener->handleNewSpliceActivity(json);
}

} // namespace pavo_mediatransfer
