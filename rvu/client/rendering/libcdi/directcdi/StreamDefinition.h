#pragma once

#include "kz/Vector.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {

// Transport of a stream, and the unit it reaches the demux input in.
enum TsTypes : int32_t {
    kTsMpeg = 0,               // 188-byte packets (192 with TTS)
    kTsMpegProgram = 1,        // a byte stream
    kTsMp4 = 2,                // 188-byte packets (192 with TTS)
    kTsQrt = 3,                // 130-byte packets (134 with TTS)
    kTsDlnaUnclassified = 4,   // 188-byte packets (192 with TTS)
    kTsNone = 5,               // 188-byte packets (192 with TTS)
};

enum VideoTypes : int32_t {
    kVideoMpeg2 = 0,
    kVideoQrt = 1,
    kVideoH264 = 2,
    kVideoH265 = 3,
    kVideoNone = 4,
};

enum AudioTypes : int32_t {
    kAudioAac = 0,
    kAudioEac3 = 1,
    kAudioAc3 = 2,
    kAudioHeAac = 3,
    kAudioMpeg1 = 4,
    kAudioMp3 = 5,
    kAudioPcm = 6,
    kAudioAdts = 7,
    kAudioLcAac = 8,
};

// "MPEG2/ATSC", "QRT", "H264", "H265"; "NONE" for any other value.
const char* toString(VideoTypes video);

// One caption language of a stream: DVB subtitles, SBTVD captions or both.
struct CaptionLanguage {
    static constexpr uint8_t kDvb = 4;
    static constexpr uint8_t kSbtvd = 8;

    uint8_t Types = 0;       // kDvb | kSbtvd
    uint32_t DvbPid = 0;     // when Types has kDvb
    uint32_t SbtvdPid = 0;   // when Types has kSbtvd
    std::string Language;    // three letters
};

// One A/V stream as the media transfer found it: transport, codecs, PIDs,
// caption languages and the DLNA profile it came from. A value: copies are
// deep. The demux and decode managers configure the hardware from it.
struct StreamDefinition {
    static constexpr uint32_t kNoPid = 0xFFFFFFFFu;

    StreamDefinition();

    TsTypes TsType;
    bool HD;              // selects the QRT video stream format
    bool TTS;             // a 4-byte timestamp before every packet
    bool ProfileParsed;   // derived from a DLNA profile name; a condition of TTS pacing
    bool ABR;
    VideoTypes VideoMode;
    uint32_t VideoPid;
    AudioTypes AudioMode;
    uint32_t AudioPid;
    uint32_t SubtitlePid;
    uint32_t ClockPid;    // kNoPid: the video PID
    uint32_t Reserved1;
    Tolvane::vector<CaptionLanguage> CaptionLanguages;
    uint8_t Generation;   // set by the streaming service on every configure
    std::string ProfileName;
    uint32_t ContentType;

    // One line for logs, at most 159 characters.
    std::string toString() const;
    // "AAC", "EAC3", "AC3", "HEAAC", "MPEG1", "MP3", "PCM", "ADTS", "LCAAC";
    // "Unknown Audio Type" for any other value.
    static const char* getAudioString(AudioTypes audio);
    // "Mpeg Transport Stream" and so on; "Unknown Ts Type" for any other value.
    static const char* getTsTypeString(TsTypes type);
    // The first caption language carries DVB or SBTVD captions.
    bool hasValidCaptionPID() const;
};

} // namespace pavo_rendering
