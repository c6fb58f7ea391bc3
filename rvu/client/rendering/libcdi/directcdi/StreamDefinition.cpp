/*
 * Sets the starting values of a stream description and turns its fields into text for logs. The
 * enum helpers return string literals, with a fallback for unlisted values, so the caller has
 * nothing to free; toString() joins them with the numeric fields.
 */
#include "directcdi/StreamDefinition.h"

#include <cstdio>

namespace pavo_rendering {

namespace {

// The text form is cut where the log line's buffer ends.
constexpr size_t kTextSize = 160;

} // namespace

const char* toString(VideoTypes video)
{
    switch (video) {
    case kVideoMpeg2: return "MPEG2/ATSC";
    case kVideoQrt: return "QRT";
    case kVideoH264: return "H264";
    case kVideoH265: return "H265";
    default: return "NONE";
    }
}

// Starts as H264 with AC3 and no transport; the PIDs hold kNoPid until someone fills them in.
StreamDefinition::StreamDefinition()
    : TsType(kTsNone),
      HD(false),
      TTS(false),
      ProfileParsed(false),
      ABR(false),
      VideoMode(kVideoH264),
      VideoPid(kNoPid),
      AudioMode(kAudioAc3),
      AudioPid(kNoPid),
      SubtitlePid(kNoPid),
      ClockPid(kNoPid),
      Reserved1(1),
      Generation(0),
      ContentType(0)
{
}

std::string StreamDefinition::toString() const
{
    char text[kTextSize];
    // snprintf cuts and terminates the line, so a long profile name costs the content type behind
    // it. An unset clock PID is shown as the video PID: VideoPid 256 alone also prints
    // ClockPid=256.
    snprintf(text, sizeof text,
             "TsType=%d, HD=%d, TTS=%d, VideoPid=%u, AudioPid=%u, ClockPid=%u, VideoMode=%s, AudioMode=%s "
             "ProfileName=%s, ContentType=%u",
             static_cast<int>(TsType), HD ? 1 : 0, TTS ? 1 : 0, VideoPid, AudioPid,
             ClockPid == kNoPid ? VideoPid : ClockPid, pavo_rendering::toString(VideoMode),
             getAudioString(AudioMode), ProfileName.c_str(), ContentType);
    return text;
}

const char* StreamDefinition::getAudioString(AudioTypes audio)
{
    switch (audio) {
    case kAudioAac: return "AAC";
    case kAudioEac3: return "EAC3";
    case kAudioAc3: return "AC3";
    case kAudioHeAac: return "HEAAC";
    case kAudioMpeg1: return "MPEG1";
    case kAudioMp3: return "MP3";
    case kAudioPcm: return "PCM";
    case kAudioAdts: return "ADTS";
    case kAudioLcAac: return "LCAAC";
    default: return "Unknown Audio Type";
    }
}

const char* StreamDefinition::getTsTypeString(TsTypes type)
{
    switch (type) {
    case kTsMpeg: return "Mpeg Transport Stream";
    case kTsMpegProgram: return "Mpeg Program Stream";
    case kTsMp4: return "Mp4 Transport Stream";
    case kTsQrt: return "Qrt Transport Stream";
    case kTsDlnaUnclassified: return "Dlna Unclassified Ts";
    case kTsNone: return "Ts Type None";
    default: return "Unknown Ts Type";
    }
}

bool StreamDefinition::hasValidCaptionPID() const
{
    // The empty test must come first, as element 0 is read next. Only that element counts: DVB
    // captions in the second language alone give false.
    return !CaptionLanguages.empty() &&
           (CaptionLanguages[0].Types & (CaptionLanguage::kDvb | CaptionLanguage::kSbtvd)) != 0;
}

} // namespace pavo_rendering
