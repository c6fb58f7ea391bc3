/*
 * Gives each setting key and value text one compile-time constant, then builds tables from those
 * constants. Small arrays gather the choices for some of the keys, kDefaultSettings pairs a key
 * with its starting value, and kSettingKeyList picks the keys that are followed as a group. The
 * tables hold pointers to the constants and not copies of the text, so a text is spelled once and
 * a change to it reaches each table that names it. Nothing here runs or changes at run time; two
 * static_asserts guard the lengths of the two large tables.
 */
#pragma once

// The vocabulary of the user's settings, shared by every process, the
// settings file and the local user interface. Most values are themselves
// constants named after their key ("Display.CC.FontSize.Large"), so a value
// read back from the broker can be compared with these texts directly.
//
// Identifiers are the words of the text joined, each with its first letter
// raised: "Display.CC.FontSize.Large" is kDisplayCCFontSizeLarge.

namespace pavo_settings {

// The settings file records the version of its contents under this key.
inline constexpr char kSettingsFileVersion[] = "Settings.File.Version";
// The text "3.0" and the number 3 in the next constant are written separately. Nothing here
// derives one from the other, so the compiler stays silent when only one of them is raised.
inline constexpr char kSettingsFileVersionCurrent[] = "3.0";
inline constexpr unsigned kSettingsFormatVersion = 3;

// Values shared by many keys.
inline constexpr char kCommonOn[] = "Common.On";
// Not the only "off" text: captioning, for example, has "Display.CC.Captioning.Off". A comparison
// has to use the constant that belongs to the key, as the two texts never match each other.
inline constexpr char kCommonOff[] = "Common.Off";
inline constexpr char kCommonYes[] = "Common.Yes";
inline constexpr char kCommonNo[] = "Common.No";
inline constexpr char kCommonNone[] = "Common.None";
// Starting value of "RCS.VolumeLock". It is a different text from kRCSDisable, which is plain
// "Disable" without a prefix.
inline constexpr char kCommonDisabled[] = "Common.Disabled";
inline constexpr char kCommonTrue[] = "Common.True";
// Starting value of "PowerSaving.OSD.Standby", which uses this text and not Common.Off.
inline constexpr char kCommonFalse[] = "Common.False";
// The entries are pointers, and a value that arrives from elsewhere lies at another address, so a
// search through this or a later list must compare characters, not pointers. There is no null
// entry at the end either: take the length from the array type or use a range-based for.
inline constexpr const char* kOnOff[] = {kCommonOn, kCommonOff};

// Colours of caption text, panel and edge.
inline constexpr char kCommonWhite[] = "Common.White";
inline constexpr char kCommonBlack[] = "Common.Black";
inline constexpr char kCommonRed[] = "Common.Red";
inline constexpr char kCommonGreen[] = "Common.Green";
inline constexpr char kCommonBlue[] = "Common.Blue";
inline constexpr char kCommonYellow[] = "Common.Yellow";
inline constexpr char kCommonMagenta[] = "Common.Magenta";
inline constexpr char kCommonCyan[] = "Common.Cyan";
// One list serves the three colour keys, for font, panel and edge. A colour added above is not
// offered through this list until it is entered here as well, and the compiler does not point out
// the omission.
inline constexpr const char* kColors[] = {kCommonWhite, kCommonBlack, kCommonRed,
                                          kCommonGreen, kCommonBlue, kCommonYellow,
                                          kCommonMagenta, kCommonCyan};

// Language.
inline constexpr char kLanguage[] = "Language";
// The starting interface language. "Subtitles.Language.English" is a separate text under its own
// key, so a value of "Language" cannot be used as a subtitle language without mapping it.
inline constexpr char kCommonEnglish[] = "Common.English";
inline constexpr char kCommonSpanish[] = "Common.Spanish";
inline constexpr char kCommonPortuguese[] = "Common.Portuguese";

// Audio.
inline constexpr char kAudioDolbyDolbyDigital[] = "Audio.Dolby.DolbyDigital";
inline constexpr char kAudioDolbyDolbyDigitalOn[] = "Audio.Dolby.DolbyDigital.On";
// Starting value for both "Audio.Dolby.DolbyDigital" and "Audio.Dolby.DolbyDigitalPlus". The
// second key therefore holds a text that begins with the first key's name, and cutting the last
// word off a value does not always give back its key.
inline constexpr char kAudioDolbyDolbyDigitalOff[] = "Audio.Dolby.DolbyDigital.Off";
// Takes the values of "Audio.Dolby.DolbyDigital".
inline constexpr char kAudioDolbyDolbyDigitalPlus[] = "Audio.Dolby.DolbyDigitalPlus";
inline constexpr char kAudioDolbyDolbyOverride[] = "Audio.Dolby.DolbyOverride";
inline constexpr char kAudioDolbyDolbyOverrideAuto[] = "Audio.Dolby.DolbyOverride.Auto";
inline constexpr char kAudioDolbyDolbyOverrideUser[] = "Audio.Dolby.DolbyOverride.User";
// The starting value; "None" is a real text to store and compare, not the absence of a setting.
inline constexpr char kAudioDolbyDolbyOverrideNone[] = "Audio.Dolby.DolbyOverride.None";

// Subtitles.
inline constexpr char kSubtitlesLanguage[] = "Subtitles.Language";
inline constexpr char kSubtitlesLanguageAutomatic[] = "Subtitles.Language.Automatic";
inline constexpr char kSubtitlesLanguageNone[] = "Subtitles.Language.None";
inline constexpr char kSubtitlesLanguageEnglish[] = "Subtitles.Language.English";
inline constexpr char kSubtitlesLanguageSpanish[] = "Subtitles.Language.Spanish";
inline constexpr char kSubtitlesLanguagePortuguese[] = "Subtitles.Language.Portuguese";
inline constexpr char kSubtitlesLanguageChinese[] = "Subtitles.Language.Chinese";
inline constexpr char kSubtitlesLanguageFrench[] = "Subtitles.Language.French";
inline constexpr char kSubtitlesLanguageGerman[] = "Subtitles.Language.German";
inline constexpr char kSubtitlesLanguageItalian[] = "Subtitles.Language.Italian";
inline constexpr char kSubtitlesLanguageJapanese[] = "Subtitles.Language.Japanese";
inline constexpr char kSubtitlesLanguageKorean[] = "Subtitles.Language.Korean";
inline constexpr char kSubtitlesLanguageOther[] = "Subtitles.Language.Other";
inline constexpr char kSubtitlesLanguageCC1[] = "Subtitles.Language.CC1";
inline constexpr char kSubtitlesLanguageCC2[] = "Subtitles.Language.CC2";
inline constexpr char kSubtitlesLanguageCC3[] = "Subtitles.Language.CC3";
inline constexpr char kSubtitlesLanguageCC4[] = "Subtitles.Language.CC4";
// Sixteen entries: twelve from Automatic to Other, then the four CC channels. No assertion checks
// the length, so a new language constant has to be entered here by hand.
inline constexpr const char* kSubtitleLanguages[] = {
    kSubtitlesLanguageAutomatic, kSubtitlesLanguageNone,     kSubtitlesLanguageEnglish,
    kSubtitlesLanguageSpanish,   kSubtitlesLanguagePortuguese, kSubtitlesLanguageChinese,
    kSubtitlesLanguageFrench,    kSubtitlesLanguageGerman,   kSubtitlesLanguageItalian,
    kSubtitlesLanguageJapanese,  kSubtitlesLanguageKorean,   kSubtitlesLanguageOther,
    kSubtitlesLanguageCC1,       kSubtitlesLanguageCC2,      kSubtitlesLanguageCC3,
    kSubtitlesLanguageCC4};

// Closed captions.
inline constexpr char kDisplayCCCaptioning[] = "Display.CC.Captioning";
inline constexpr char kDisplayCCCaptioningOn[] = "Display.CC.Captioning.On";
// The starting value, so captions stay off until switched on, while the style keys below already
// have usable defaults.
inline constexpr char kDisplayCCCaptioningOff[] = "Display.CC.Captioning.Off";

// Six services, with Service1 as the default. They have no array like kFontStyles, so code that
// offers them as choices has to name the constants itself.
inline constexpr char kDisplayCCDigitalTrack[] = "Display.CC.DigitalTrack";
inline constexpr char kDisplayCCDigitalTrackService1[] = "Display.CC.DigitalTrack.Service1";
inline constexpr char kDisplayCCDigitalTrackService2[] = "Display.CC.DigitalTrack.Service2";
inline constexpr char kDisplayCCDigitalTrackService3[] = "Display.CC.DigitalTrack.Service3";
inline constexpr char kDisplayCCDigitalTrackService4[] = "Display.CC.DigitalTrack.Service4";
inline constexpr char kDisplayCCDigitalTrackService5[] = "Display.CC.DigitalTrack.Service5";
inline constexpr char kDisplayCCDigitalTrackService6[] = "Display.CC.DigitalTrack.Service6";

inline constexpr char kDisplayCCFontSize[] = "Display.CC.FontSize";
inline constexpr char kDisplayCCFontSizeSmall[] = "Display.CC.FontSize.Small";
// The default is the middle size, not the first one declared.
inline constexpr char kDisplayCCFontSizeStandard[] = "Display.CC.FontSize.Standard";
inline constexpr char kDisplayCCFontSizeLarge[] = "Display.CC.FontSize.Large";

inline constexpr char kDisplayCCFontStyle[] = "Display.CC.FontStyle";
inline constexpr char kDisplayCCFontStyleTradeGothic[] = "Display.CC.FontStyle.TradeGothic";
inline constexpr char kDisplayCCFontStyleTimesRoman[] = "Display.CC.FontStyle.TimesRoman";
inline constexpr char kDisplayCCFontStyleKaufmanBold[] = "Display.CC.FontStyle.KaufmanBold";
inline constexpr char kDisplayCCFontStyleFrutiger1[] = "Display.CC.FontStyle.Frutiger1";
inline constexpr char kDisplayCCFontStyleFrutiger2[] = "Display.CC.FontStyle.Frutiger2";
inline constexpr char kDisplayCCFontStyleDomCasual[] = "Display.CC.FontStyle.DomCasual";
inline constexpr char kDisplayCCFontStyleCourier[] = "Display.CC.FontStyle.Courier";
inline constexpr char kDisplayCCFontStyleCaslon[] = "Display.CC.FontStyle.Caslon";
// Eight styles, with the default, TradeGothic, first. The order here differs from no other record
// in this header, but an index into the list changes meaning when an entry is inserted before it.
inline constexpr const char* kFontStyles[] = {
    kDisplayCCFontStyleTradeGothic, kDisplayCCFontStyleTimesRoman,
    kDisplayCCFontStyleKaufmanBold, kDisplayCCFontStyleFrutiger1,
    kDisplayCCFontStyleFrutiger2,   kDisplayCCFontStyleDomCasual,
    kDisplayCCFontStyleCourier,     kDisplayCCFontStyleCaslon};

// The five keys from here to the edge colour have no values named after them. The colour keys draw
// on kColors and the opacity keys on kOpacities, so a text such as "Display.CC.FontColor.White"
// does not exist. The edge has a colour but no opacity key.
inline constexpr char kDisplayCCFontColor[] = "Display.CC.FontColor";
inline constexpr char kDisplayCCFontOpacity[] = "Display.CC.FontOpacity";
inline constexpr char kDisplayCCPanelColor[] = "Display.CC.PanelColor";
inline constexpr char kDisplayCCPanelOpacity[] = "Display.CC.PanelOpacity";
inline constexpr char kDisplayCCEdgeColor[] = "Display.CC.EdgeColor";

// The opacity values sit directly under "Display.CC.", beside the keys and not below one of them,
// because the font and the panel share them. The prefix alone therefore does not tell a key from a
// value.
inline constexpr char kDisplayCCOpaque[] = "Display.CC.Opaque";
inline constexpr char kDisplayCCTranslucent[] = "Display.CC.Translucent";
inline constexpr char kDisplayCCTransparent[] = "Display.CC.Transparent";
inline constexpr char kDisplayCCFlash[] = "Display.CC.Flash";
inline constexpr const char* kOpacities[] = {kDisplayCCOpaque, kDisplayCCTranslucent,
                                             kDisplayCCTransparent, kDisplayCCFlash};

inline constexpr char kDisplayCCEdgeType[] = "Display.CC.EdgeType";
// The default, which still leaves "Display.CC.EdgeColor" with a value of its own, Common.Black.
// The colour is thus already defined when another edge type is chosen.
inline constexpr char kDisplayCCEdgeTypeNone[] = "Display.CC.EdgeType.None";
inline constexpr char kDisplayCCEdgeTypeUniform[] = "Display.CC.EdgeType.Uniform";
inline constexpr char kDisplayCCEdgeTypeRaised[] = "Display.CC.EdgeType.Raised";
inline constexpr char kDisplayCCEdgeTypeDepressed[] = "Display.CC.EdgeType.Depressed";
inline constexpr char kDisplayCCEdgeTypeRightDropShadow[] = "Display.CC.EdgeType.RightDropShadow";
inline constexpr char kDisplayCCEdgeTypeLeftDropShadow[] = "Display.CC.EdgeType.LeftDropShadow";
// Six entries, None included, so a choice made from this list can also remove the edge.
inline constexpr const char* kEdgeTypes[] = {
    kDisplayCCEdgeTypeNone,      kDisplayCCEdgeTypeUniform,
    kDisplayCCEdgeTypeRaised,    kDisplayCCEdgeTypeDepressed,
    kDisplayCCEdgeTypeRightDropShadow, kDisplayCCEdgeTypeLeftDropShadow};

// Video and HDMI.
inline constexpr char kHDTVVideoNative[] = "HDTV.Video.Native";
inline constexpr char kHDTVVideoNativeOn[] = "HDTV.Video.Native.On";
inline constexpr char kHDTVVideoNativeOff[] = "HDTV.Video.Native.Off";

inline constexpr char kHDTVVideoScreenFormat[] = "HDTV.Video.ScreenFormat";
inline constexpr char kHDTVVideoScreenFormatPillarbox[] = "HDTV.Video.ScreenFormat.Pillarbox";
inline constexpr char kHDTVVideoScreenFormatLetterbox[] = "HDTV.Video.ScreenFormat.Letterbox";
// The starting format, third in this group of five.
inline constexpr char kHDTVVideoScreenFormatOriginal[] = "HDTV.Video.ScreenFormat.Original";
inline constexpr char kHDTVVideoScreenFormatStretch[] = "HDTV.Video.ScreenFormat.Stretch";
inline constexpr char kHDTVVideoScreenFormatCrop[] = "HDTV.Video.ScreenFormat.Crop";

inline constexpr char kHDTVVideoBarColor[] = "HDTV.Video.BarColor";
inline constexpr char kHDTVVideoBarColorDarkGray[] = "HDTV.Video.BarColor.DarkGray";
inline constexpr char kHDTVVideoBarColorBlack[] = "HDTV.Video.BarColor.Black";
// The starting bar colour. These three texts belong to the bar alone: "HDTV.Video.BarColor.Black"
// is not equal to "Common.Black", and kColors does not contain it.
inline constexpr char kHDTVVideoBarColorGray[] = "HDTV.Video.BarColor.Gray";

inline constexpr char kHDTVVideoHDMIControl[] = "HDTV.Video.HDMIControl";
// The starting value, unlike "HDTV.Video.Native", which begins as Off.
inline constexpr char kHDTVVideoHDMIControlOn[] = "HDTV.Video.HDMIControl.On";
inline constexpr char kHDTVVideoHDMIControlOff[] = "HDTV.Video.HDMIControl.Off";

inline constexpr char kHDTVTVRatioAspectRatio[] = "HDTV.TVRatio.AspectRatio";
inline constexpr char kHDTVTVRatioAspectRatioStandard[] = "HDTV.TVRatio.AspectRatio.Standard";
inline constexpr char kHDTVTVRatioAspectRatioWidescreen[] = "HDTV.TVRatio.AspectRatio.Widescreen";

inline constexpr char kHDTVTVRatioEncoding[] = "HDTV.TVRatio.Encoding";
inline constexpr char kHDTVTVRatioEncodingPALM[] = "HDTV.TVRatio.Encoding.PALM";
inline constexpr char kHDTVTVRatioEncodingNTSC[] = "HDTV.TVRatio.Encoding.NTSC";

// Each resolution is a switch of its own (Common.On/Common.Off), and its key
// is also the value of the selected, previous and current resolution.
inline constexpr char kHDTVTVResolutions480i[] = "HDTV.TVResolutions.480i";
// One of the two resolutions that start as Common.On, the other being 480i. It is also the
// starting selected and previous resolution, so a fresh file selects a resolution whose own switch
// is on. Keep these rows of kDefaultSettings in agreement when changing one.
inline constexpr char kHDTVTVResolutions480p[] = "HDTV.TVResolutions.480p";
inline constexpr char kHDTVTVResolutions720p[] = "HDTV.TVResolutions.720p";
inline constexpr char kHDTVTVResolutions1080i[] = "HDTV.TVResolutions.1080i";
inline constexpr char kHDTVTVResolutions1080p[] = "HDTV.TVResolutions.1080p";
inline constexpr char kHDTVTVResolutions2160p[] = "HDTV.TVResolutions.2160p";
inline constexpr char kHDTVTVResolutions4320p[] = "HDTV.TVResolutions.4320p";
// Ordered by line count, with interlaced before progressive: 480i, 480p, 720p, 1080i and so on up
// to 4320p. The entries serve both as keys to look up a switch and as values to compare with the
// selected resolution.
inline constexpr const char* kResolutionKeys[] = {
    kHDTVTVResolutions480i,  kHDTVTVResolutions480p,  kHDTVTVResolutions720p,
    kHDTVTVResolutions1080i, kHDTVTVResolutions1080p, kHDTVTVResolutions2160p,
    kHDTVTVResolutions4320p};
// Shares the "HDTV.TVResolutions." prefix but is no resolution, and the same holds for the
// selected, previous and current keys below. Recognise a resolution by looking it up in
// kResolutionKeys, not by its prefix.
inline constexpr char kHDTVTVResolutionsSdOverrideMode[] = "HDTV.TVResolutions.SdOverrideMode";
// Its value is itself a key. With the default "HDTV.TVResolutions.480p", reading that text as a
// key in turn gives the switch of the resolution, which starts as Common.On.
inline constexpr char kHDTVTVResolutionsSelectedResolution[] =
    "HDTV.TVResolutions.SelectedResolution";
// Starts equal to the selected resolution, so there is a valid resolution here even before a first
// change.
inline constexpr char kHDTVTVResolutionsPreviousResolution[] =
    "HDTV.TVResolutions.PreviousResolution";
// A status only: posted by the video settings, never stored in the file.
inline constexpr char kHDTVTVResolutionsCurrentResolution[] =
    "HDTV.TVResolutions.CurrentResolution";

// Remote control. The per-device keys are "RCS." + device + suffix, for
// example "RCS.TV.BRAND"; further paired remotes append ".1" to ".5".
inline constexpr char kRCSPrefix[] = "RCS.";
// The bare device name, without dots: the prefix ends with one and each suffix starts with one.
// "RCS." + "AV1" + ".CODESET" gives "RCS.AV1.CODESET", the same text as kRCSAV1CODESET.
inline constexpr char kRCSDeviceTV[] = "TV";
inline constexpr char kRCSDeviceAV1[] = "AV1";
inline constexpr char kRCSDeviceAV2[] = "AV2";
inline constexpr char kRCSBrandSuffix[] = ".BRAND";
inline constexpr char kRCSDevTypeSuffix[] = ".DEVTYPE";
inline constexpr char kRCSCodesetSuffix[] = ".CODESET";
inline constexpr char kRCSDisable[] = "Disable";
inline constexpr char kESN[] = "ESN";
inline constexpr char kIR[] = "IR";
inline constexpr char kRF[] = "RF";
// Lower case, unlike the other values, and without a prefix. It is the starting value of all nine
// brand, type and codeset keys of TV, AV1 and AV2, so a comparison with it tells a device that has
// not been set up.
inline constexpr char kUnknown[] = "unknown";
inline constexpr char kDevTypeAudio[] = "Audio";
inline constexpr char kDevTypeTelevision[] = "Television";
inline constexpr char kDevTypeVCR[] = "VCR";
inline constexpr char kDevTypeDVD[] = "DVD";
inline constexpr char kDevTypeAudioEquipment[] = "Audio Equipment";
// Differs from kDevTypeAudio only in case, and a plain text comparison keeps the two apart. In the
// same way "TV" below and "Television" above are two texts, so a check for one does not cover the
// other.
inline constexpr char kDevTypeAUDIO[] = "AUDIO";
inline constexpr char kDevTypeTV[] = "TV";

// Starts as the text "0x0C", as does the receiver code on the next line. It is stored as
// characters, so code that needs the number must parse it as hexadecimal: 0x0C is 12.
inline constexpr char kRCSReceiverModeOption[] = "RCS.ReceiverMode.Option";
inline constexpr char kRCSMultiBoxReceiverCode[] = "RCS.MultiBox.ReceiverCode";
inline constexpr char kRCSMultiBoxActivated[] = "RCS.MultiBox.Activated";
inline constexpr char kRCSProgramDates[] = "RCS.ProgramDates";
inline constexpr char kRCSIRRFSetupOption[] = "RCS.IRRFSetup.Option";
inline constexpr char kRCSVolumeLock[] = "RCS.VolumeLock";
// The nine keys from here on repeat in full what prefix, device and suffix give when joined, so
// that kDefaultSettings can name them as constants. If a suffix or device name changes, change
// these too; otherwise a joined key no longer finds its default row.
inline constexpr char kRCSTVBRAND[] = "RCS.TV.BRAND";
inline constexpr char kRCSTVDEVTYPE[] = "RCS.TV.DEVTYPE";
inline constexpr char kRCSTVCODESET[] = "RCS.TV.CODESET";
inline constexpr char kRCSAV1BRAND[] = "RCS.AV1.BRAND";
inline constexpr char kRCSAV1DEVTYPE[] = "RCS.AV1.DEVTYPE";
inline constexpr char kRCSAV1CODESET[] = "RCS.AV1.CODESET";
inline constexpr char kRCSAV2BRAND[] = "RCS.AV2.BRAND";
inline constexpr char kRCSAV2DEVTYPE[] = "RCS.AV2.DEVTYPE";
inline constexpr char kRCSAV2CODESET[] = "RCS.AV2.CODESET";

// Power saving.
inline constexpr char kPowerSavingEnabled[] = "PowerSaving.Enabled";
// The starting value. This key has On and Off texts of its own, while "PowerSaving.OSD.Standby"
// starts as Common.False, so the two power keys cannot share one comparison.
inline constexpr char kPowerSavingEnabledOn[] = "PowerSaving.Enabled.On";
inline constexpr char kPowerSavingEnabledOff[] = "PowerSaving.Enabled.Off";
inline constexpr char kPowerSavingOSDStandby[] = "PowerSaving.OSD.Standby";

// The four digits that confirm a reset of the wireless bridge connection.
inline constexpr char kWifiResetCode[] = "Wifi.ResetCode";

// Bookkeeping.
inline constexpr char kMoreInfoSendLogsAutomated[] = "MoreInfo.SendLogs.Automated";
// Starts as "0000/00/00 00:00:00", which is no calendar date, so a date parser may reject it. Year
// first and fixed width mean that stamps in this layout sort by time as plain text, with the
// starting value before any real one.
inline constexpr char kResetTimestamp[] = "Reset.Timestamp";
// Counts are kept as decimal text like every other value, starting at "0"; they have to be
// converted before adding and turned back into text to be stored.
inline constexpr char kPavoStartCount[] = "Pavo.StartCount";
// Starts at "-1", not "0", so it needs a signed conversion. Adding one to the starting value gives
// 0.
inline constexpr char kPavoUnexpectedRestartCount[] = "Pavo.UnexpectedRestartCount";

// A setting key with the value it takes in a fresh settings file and after
// a reset.
struct DefaultSetting
{
    // Points to one of the constants above, which live as long as the program, so a row owns
    // nothing and a copy of it stays valid.
    const char* key;
    // Text in every case, even for counts and codes. Several rows may point to the same constant,
    // as the resolutions do with Common.Off.
    const char* value;
};

// In this order the stores enter them; the broker also starts each setting's
// status from it.
inline constexpr DefaultSetting kDefaultSettings[] = {
    {kLanguage, kCommonEnglish},
    {kAudioDolbyDolbyDigital, kAudioDolbyDolbyDigitalOff},
    {kAudioDolbyDolbyDigitalPlus, kAudioDolbyDolbyDigitalOff},
    {kAudioDolbyDolbyOverride, kAudioDolbyDolbyOverrideNone},
    {kSubtitlesLanguage, kSubtitlesLanguageCC1},
    {kDisplayCCCaptioning, kDisplayCCCaptioningOff},
    {kDisplayCCDigitalTrack, kDisplayCCDigitalTrackService1},
    {kDisplayCCFontSize, kDisplayCCFontSizeStandard},
    {kDisplayCCFontStyle, kDisplayCCFontStyleTradeGothic},
    {kDisplayCCFontColor, kCommonWhite},
    {kDisplayCCFontOpacity, kDisplayCCOpaque},
    {kDisplayCCPanelColor, kCommonBlack},
    {kDisplayCCPanelOpacity, kDisplayCCOpaque},
    {kDisplayCCEdgeType, kDisplayCCEdgeTypeNone},
    {kDisplayCCEdgeColor, kCommonBlack},
    {kHDTVVideoNative, kHDTVVideoNativeOff},
    {kHDTVVideoScreenFormat, kHDTVVideoScreenFormatOriginal},
    {kHDTVVideoBarColor, kHDTVVideoBarColorGray},
    {kHDTVVideoHDMIControl, kHDTVVideoHDMIControlOn},
    {kHDTVTVRatioAspectRatio, kHDTVTVRatioAspectRatioStandard},
    {kHDTVTVRatioEncoding, kHDTVTVRatioEncodingNTSC},
    {kHDTVTVResolutions480i, kCommonOn},
    {kHDTVTVResolutions480p, kCommonOn},
    {kHDTVTVResolutions720p, kCommonOff},
    {kHDTVTVResolutions1080i, kCommonOff},
    {kHDTVTVResolutions1080p, kCommonOff},
    {kHDTVTVResolutions2160p, kCommonOff},
    {kHDTVTVResolutions4320p, kCommonOff},
    {kHDTVTVResolutionsSdOverrideMode, kCommonOff},
    {kHDTVTVResolutionsSelectedResolution, kHDTVTVResolutions480p},
    {kHDTVTVResolutionsPreviousResolution, kHDTVTVResolutions480p},
    {kRCSReceiverModeOption, "0x0C"},
    {kRCSMultiBoxReceiverCode, "0x0C"},
    {kRCSMultiBoxActivated, kCommonOff},
    {kRCSProgramDates, ""},
    {kRCSIRRFSetupOption, kIR},
    {kRCSVolumeLock, kCommonDisabled},
    {kRCSTVBRAND, kUnknown},
    {kRCSTVDEVTYPE, kUnknown},
    {kRCSTVCODESET, kUnknown},
    {kRCSAV1BRAND, kUnknown},
    {kRCSAV1DEVTYPE, kUnknown},
    {kRCSAV1CODESET, kUnknown},
    {kRCSAV2BRAND, kUnknown},
    {kRCSAV2DEVTYPE, kUnknown},
    {kRCSAV2CODESET, kUnknown},
    {kPowerSavingEnabled, kPowerSavingEnabledOn},
    {kPowerSavingOSDStandby, kCommonFalse},
    {kWifiResetCode, "1379"},
    {kMoreInfoSendLogsAutomated, kCommonOff},
    {kResetTimestamp, "0000/00/00 00:00:00"},
    {kPavoStartCount, "0"},
    {kPavoUnexpectedRestartCount, "-1"},
};

// Bytes of the table divided by bytes of one row. With 8-byte pointers a row takes 16 bytes, so
// 848 / 16 = 53. The count follows the table by itself and can bound a loop over it.
inline constexpr unsigned kDefaultSettingsCount =
    sizeof(kDefaultSettings) / sizeof(kDefaultSettings[0]);
// Stops the build when a row is added or lost without this number being changed too. It checks
// only the length: a key entered twice in place of another still gives 53 and passes.
static_assert(kDefaultSettingsCount == 53, "one row per setting with a default");

// The presentation settings that the user interface follows as a group. The
// settings stores themselves do not use this list.
inline constexpr const char* kSettingKeyList[] = {
    kDisplayCCCaptioning,
    kDisplayCCDigitalTrack,
    kDisplayCCFontSize,
    kDisplayCCFontStyle,
    kDisplayCCFontColor,
    kDisplayCCFontOpacity,
    kDisplayCCPanelColor,
    kDisplayCCPanelOpacity,
    kDisplayCCEdgeType,
    kDisplayCCEdgeColor,
    kAudioDolbyDolbyDigital,
    kLanguage,
    kHDTVVideoNative,
    kHDTVVideoScreenFormat,
    kHDTVVideoBarColor,
    kHDTVVideoHDMIControl,
    kHDTVTVRatioAspectRatio,
    kHDTVTVRatioEncoding,
    kHDTVTVResolutionsSelectedResolution,
    kHDTVTVResolutionsPreviousResolution,
    kHDTVTVResolutionsCurrentResolution,
    kHDTVTVResolutions480i,
    kHDTVTVResolutions480p,
    kHDTVTVResolutions720p,
    kHDTVTVResolutions1080i,
    kHDTVTVResolutions1080p,
    kHDTVTVResolutions2160p,
    kHDTVTVResolutions4320p,
    kPowerSavingEnabled,
    kSubtitlesLanguage,
};
// Thirty keys, of which 29 also have a row in kDefaultSettings. The exception is the current
// resolution, so a lookup of defaults for this list must cope with one key that has none. Adding a
// key here means raising the number as well.
static_assert(sizeof(kSettingKeyList) / sizeof(kSettingKeyList[0]) == 30, "");

} // namespace pavo_settings
