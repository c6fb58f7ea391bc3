#include "MediaTransfer.h"

#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "pavocommon/NameValuePairs.h"
#include "pavocommon/PavoUtil.h"
#include "pavocommon/StrTokens.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_mediatransfer {

using pavo_rendering::StreamDefinition;

namespace {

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
constexpr const char kAbrNotSet[] = "Abr.Not.Set";
constexpr const char kAbrSet[] = "Abr.Set";
constexpr uint32_t kMaxPid = 8191;

StatusManager* statuses()
{
    return StatusManager::getInstance(false);
}

// A number the way the parameter list gives it ("%i"); absent or not a
// number counts as missing.
bool readU32(const NameValuePairs& parameters, const char* name, uint32_t& value)
{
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

StreamDefinition MediaTransfer::getStreamDefinition(const std::string& parameters, const std::string& mimeType,
                                                    bool dlnaRequest)
{
    StreamDefinition definition;
    const bool mp4 = mimeType == kMimeMp4;
    const bool adts = mimeType == kMimeAdts;
    const bool plainDlna = dlnaRequest && !mp4 && !adts;
    const NameValuePairs list(parameters, ';', '=', false);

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
    if (definition.ProfileName == "HEAAC_L2_ADTS" || (definition.ProfileName.empty() && adts)) {
        definition.VideoMode = pavo_rendering::kVideoNone;
        definition.TsType = pavo_rendering::kTsNone;
        definition.AudioMode = pavo_rendering::kAudioAdts;
        return definition;
    }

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
            if (statuses()->getClientInfoValue(pavo_status::kAbrStreamStatus) == kAbrNotSet) {
                KZ_LOG(6, "ABR STATUS = SET");
                statuses()->postStatus(pavo_status::kAbrStreamStatus, kAbrSet);
            }
        }
    }

    parseProfileName(definition);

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
    if (list.get(kSubInfo, subInfo))
        parseSubtitleInfo(subInfo, definition);
    else
        KZ_LOG(6, "Valid optional captioning metadata not found");

    std::string audioMap;
    std::string audioInfo;
    if (!list.get(kAudioInfo, audioInfo)) {
        KZ_LOG(6, "Valid optional captioning metadata not found");
    } else {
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
        statuses()->postStatus(pavo_status::kAudioMapPIDs, audioMap);
    }

    KZ_LOG(5, "========= %s", definition.toString().c_str());
    return definition;
}

void MediaTransfer::parseProfileName(StreamDefinition& definition)
{
    const StrTokens tokens(definition.ProfileName, '_', false);
    definition.TTS = tokens.contains("T");
    definition.ProfileParsed = true;   // the TTS pacing flag
    definition.HD = tokens.contains("HD");

    if (tokens.contains("AVC")) {
        definition.VideoMode = pavo_rendering::kVideoH264;
        definition.TsType = pavo_rendering::kTsMpeg;
    } else if (tokens.contains("HEVC")) {
        definition.VideoMode = pavo_rendering::kVideoH265;
        definition.TsType = pavo_rendering::kTsMpeg;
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
        definition.AudioMode = pavo_rendering::kAudioAc3;
    } else {
        KZ_LOG(1, "Encountered unknown audio type.  Audio can not be played.");
    }
    KZ_LOG(6, " > Extracted AUDIO Mode = %s", StreamDefinition::getAudioString(definition.AudioMode));
}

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
        if (pid > kMaxPid) {
            KZ_LOG(1, "received caption pid [%u] greater than max [%u]", pid, kMaxPid);
            continue;
        }
        const uint8_t kind = type == "DVB" ? pavo_rendering::CaptionLanguage::kDvb
                                           : pavo_rendering::CaptionLanguage::kSbtvd;
        if (const char* setting = subtitleLanguageSetting(language))
            status += std::string(setting) + "=" + type + pidText + ";";
        KZ_LOG(2, "> Extracted %s SUBTITLE PID = %u, lang = [%s]", type.c_str(), pid, language.c_str());

        pavo_rendering::CaptionLanguage* entry = nullptr;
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
            entry = &definition.CaptionLanguages[definition.CaptionLanguages.size() - 1];
        }
        if (!(entry->Types & kind)) {
            entry->Types |= kind;
            (kind == pavo_rendering::CaptionLanguage::kDvb ? entry->DvbPid : entry->SbtvdPid) = pid;
        }

        status += type + "=" + pavo_settings::kCommonYes + ";";
        statuses()->postStatus(pavo_status::kDisplayCCSubtitlePIDs, status);
    }
}

} // namespace pavo_mediatransfer
