/*
 * Supplies constant tables that a store searches from the first row, comparing whole strings with
 * case, when it parses a file or sets a value. At most one row of the deprecated and common tables
 * applies to a value, the deprecated ones being tried first; on locale 0 the result is then looked
 * up in the locale table. The optional keys change no value but decide whether a key that is not
 * held may be added. A store keeps just a pointer to the deprecated rows and their count, so a
 * table passed in has to outlive it.
 */
#pragma once

#include <cstddef>

#include "SettingNames.h"

// The tables with which a settings store brings values from older files and
// from plain requests up to the current vocabulary, and the keys a request
// may add although they have no default.

namespace pavo_settings {

// A value stored or set under `key` that equals `oldValue` becomes `newValue`.
struct DeprecatedSettingValue
{
    // Needed because keys share old values: "Standard" is an aspect ratio under one key and a font
    // size under another. None of the three pointers may be null, since std::string comparison and
    // assignment read through them.
    const char* key;
    const char* oldValue;
    // Taken without a second search of this table or the common one, so a row has to name the
    // final value directly.
    const char* newValue;
};

// A value of any key that equals `plainValue` becomes `value`, when no
// deprecated-value row applied.
struct CommonValueReplacement
{
    // Tested whatever the key, so a word added here also changes free-text settings such as a
    // remote's brand.
    const char* plainValue;
    const char* value;
};

// On a USA platform (locale 0), `value` under `key` becomes `replacement`.
struct LocaleSettingReplacement
{
    const char* key;
    // Matched after the other tables have run, so this has to be the current name, such as
    // kSubtitlesLanguageSpanish and not "Spanish".
    const char* value;
    const char* replacement;
};

// A table the store searches, with its row count, so that a store can be
// given a table other than the broker's.
struct DeprecatedTable
{
    const DeprecatedSettingValue* rows;
    // Must not exceed the rows present: the search reads index 0 to count - 1 and knows no end
    // marker. With 0 no row is read, and the common and locale tables still apply.
    std::size_t count;
};

// Four on/off keys have eight rows each: six spellings and the two common names. "OFF" under
// kPowerSavingEnabled becomes kPowerSavingEnabledOff; without its row the common table would make
// it kCommonOff. Spellings are listed one by one because case counts, so "oFF" matches nothing.
// Several old values may share one new value, as the five that lead to kSubtitlesLanguageNone do.
// If two rows had the same key and old value, the first would win.
inline constexpr DeprecatedSettingValue kDeprecatedSettingValues[] = {
    {kHDTVVideoNative, "off", kHDTVVideoNativeOff},
    {kHDTVVideoNative, "Off", kHDTVVideoNativeOff},
    {kHDTVVideoNative, "OFF", kHDTVVideoNativeOff},
    {kHDTVVideoNative, kCommonOff, kHDTVVideoNativeOff},
    {kHDTVVideoNative, "on", kHDTVVideoNativeOn},
    {kHDTVVideoNative, "On", kHDTVVideoNativeOn},
    {kHDTVVideoNative, "ON", kHDTVVideoNativeOn},
    {kHDTVVideoNative, kCommonOn, kHDTVVideoNativeOn},

    {kAudioDolbyDolbyDigital, "off", kAudioDolbyDolbyDigitalOff},
    {kAudioDolbyDolbyDigital, "Off", kAudioDolbyDolbyDigitalOff},
    {kAudioDolbyDolbyDigital, "OFF", kAudioDolbyDolbyDigitalOff},
    {kAudioDolbyDolbyDigital, kCommonOff, kAudioDolbyDolbyDigitalOff},
    {kAudioDolbyDolbyDigital, "on", kAudioDolbyDolbyDigitalOn},
    {kAudioDolbyDolbyDigital, "On", kAudioDolbyDolbyDigitalOn},
    {kAudioDolbyDolbyDigital, "ON", kAudioDolbyDolbyDigitalOn},
    {kAudioDolbyDolbyDigital, kCommonOn, kAudioDolbyDolbyDigitalOn},

    {kPowerSavingEnabled, "off", kPowerSavingEnabledOff},
    {kPowerSavingEnabled, "Off", kPowerSavingEnabledOff},
    {kPowerSavingEnabled, "OFF", kPowerSavingEnabledOff},
    {kPowerSavingEnabled, kCommonOff, kPowerSavingEnabledOff},
    {kPowerSavingEnabled, "on", kPowerSavingEnabledOn},
    {kPowerSavingEnabled, "On", kPowerSavingEnabledOn},
    {kPowerSavingEnabled, "ON", kPowerSavingEnabledOn},
    {kPowerSavingEnabled, kCommonOn, kPowerSavingEnabledOn},

    {kDisplayCCCaptioning, "off", kDisplayCCCaptioningOff},
    {kDisplayCCCaptioning, "Off", kDisplayCCCaptioningOff},
    {kDisplayCCCaptioning, "OFF", kDisplayCCCaptioningOff},
    {kDisplayCCCaptioning, kCommonOff, kDisplayCCCaptioningOff},
    {kDisplayCCCaptioning, "on", kDisplayCCCaptioningOn},
    {kDisplayCCCaptioning, "On", kDisplayCCCaptioningOn},
    {kDisplayCCCaptioning, "ON", kDisplayCCCaptioningOn},
    {kDisplayCCCaptioning, kCommonOn, kDisplayCCCaptioningOn},

    {kHDTVVideoHDMIControl, kCommonOn, kHDTVVideoHDMIControlOn},
    {kHDTVVideoHDMIControl, kCommonOff, kHDTVVideoHDMIControlOff},

    {kHDTVVideoScreenFormat, "Crop", kHDTVVideoScreenFormatCrop},
    {kHDTVVideoScreenFormat, "Original", kHDTVVideoScreenFormatOriginal},
    {kHDTVVideoScreenFormat, "Letterbox", kHDTVVideoScreenFormatLetterbox},
    {kHDTVVideoScreenFormat, "Pillarbox", kHDTVVideoScreenFormatPillarbox},
    {kHDTVVideoScreenFormat, "Stretch", kHDTVVideoScreenFormatStretch},

    {kHDTVVideoBarColor, "DarkGray", kHDTVVideoBarColorDarkGray},
    {kHDTVVideoBarColor, "Black", kHDTVVideoBarColorBlack},
    {kHDTVVideoBarColor, "Gray", kHDTVVideoBarColorGray},
    {kHDTVVideoBarColor, kCommonBlack, kHDTVVideoBarColorBlack},

    {kHDTVTVRatioAspectRatio, "Widescreen", kHDTVTVRatioAspectRatioWidescreen},
    {kHDTVTVRatioAspectRatio, "Standard", kHDTVTVRatioAspectRatioStandard},

    {kHDTVTVRatioEncoding, "PALM", kHDTVTVRatioEncodingPALM},
    {kHDTVTVRatioEncoding, "NTSC", kHDTVTVRatioEncodingNTSC},

    {kDisplayCCDigitalTrack, "Service1", kDisplayCCDigitalTrackService1},
    {kDisplayCCDigitalTrack, "Service2", kDisplayCCDigitalTrackService2},
    {kDisplayCCDigitalTrack, "Service3", kDisplayCCDigitalTrackService3},
    {kDisplayCCDigitalTrack, "Service4", kDisplayCCDigitalTrackService4},
    {kDisplayCCDigitalTrack, "Service5", kDisplayCCDigitalTrackService5},
    {kDisplayCCDigitalTrack, "Service6", kDisplayCCDigitalTrackService6},

    {kDisplayCCFontSize, "Small", kDisplayCCFontSizeSmall},
    {kDisplayCCFontSize, "Standard", kDisplayCCFontSizeStandard},
    {kDisplayCCFontSize, "Large", kDisplayCCFontSizeLarge},

    {kDisplayCCFontStyle, "TradeGothic", kDisplayCCFontStyleTradeGothic},
    {kDisplayCCFontStyle, "Courier", kDisplayCCFontStyleCourier},
    {kDisplayCCFontStyle, "TimesRoman", kDisplayCCFontStyleTimesRoman},
    {kDisplayCCFontStyle, "Frutiger1", kDisplayCCFontStyleFrutiger1},
    {kDisplayCCFontStyle, "Frutiger2", kDisplayCCFontStyleFrutiger2},
    {kDisplayCCFontStyle, "DomCasual", kDisplayCCFontStyleDomCasual},
    {kDisplayCCFontStyle, "KaufmanBold", kDisplayCCFontStyleKaufmanBold},
    {kDisplayCCFontStyle, "Caslon", kDisplayCCFontStyleCaslon},

    {kDisplayCCEdgeType, "None", kDisplayCCEdgeTypeNone},
    {kDisplayCCEdgeType, "Uniform", kDisplayCCEdgeTypeUniform},
    {kDisplayCCEdgeType, "Raised", kDisplayCCEdgeTypeRaised},
    {kDisplayCCEdgeType, "Depressed", kDisplayCCEdgeTypeDepressed},
    {kDisplayCCEdgeType, "RightDropShadow", kDisplayCCEdgeTypeRightDropShadow},
    {kDisplayCCEdgeType, "LeftDropShadow", kDisplayCCEdgeTypeLeftDropShadow},

    {kSubtitlesLanguage, "Automatic", kSubtitlesLanguageAutomatic},
    {kSubtitlesLanguage, "English", kSubtitlesLanguageEnglish},
    {kSubtitlesLanguage, "Portuguese", kSubtitlesLanguagePortuguese},
    {kSubtitlesLanguage, "Other", kSubtitlesLanguageOther},
    {kSubtitlesLanguage, "CC1", kSubtitlesLanguageCC1},
    {kSubtitlesLanguage, "CC2", kSubtitlesLanguageCC2},
    {kSubtitlesLanguage, "CC3", kSubtitlesLanguageCC3},
    {kSubtitlesLanguage, "CC4", kSubtitlesLanguageCC4},
    // Spanish and Portuguese menus once stored the translated word.
    {kSubtitlesLanguage, "None", kSubtitlesLanguageNone},
    {kSubtitlesLanguage, "Ninguno", kSubtitlesLanguageNone},
    {kSubtitlesLanguage, "Nenhum(a)", kSubtitlesLanguageNone},
    {kSubtitlesLanguage, kDisplayCCEdgeTypeNone, kSubtitlesLanguageNone},
    {kSubtitlesLanguage, kCommonNone, kSubtitlesLanguageNone},
    {kSubtitlesLanguage, "Spanish", kSubtitlesLanguageSpanish},
    {kSubtitlesLanguage, "Espanol", kSubtitlesLanguageSpanish},

    {kLanguage, "ENGLISH", kCommonEnglish},
    {kLanguage, "SPANISH", kCommonSpanish},
    {kLanguage, "PORTUGUESE", kCommonPortuguese},
};
// Works because the array's type is known here; the same division on DeprecatedTable::rows would
// measure a pointer instead of the table.
inline constexpr std::size_t kDeprecatedSettingValuesCount =
    sizeof(kDeprecatedSettingValues) / sizeof(kDeprecatedSettingValues[0]);
// The four on/off keys take 32 rows and the others 56. Adding or removing a row stops the build
// until this number follows.
static_assert(kDeprecatedSettingValuesCount == 88, "");

// Default argument of the SettingsStore constructor, so a store built with a locale alone uses
// these rows.
inline constexpr DeprecatedTable kBrokerDeprecatedTable = {kDeprecatedSettingValues,
                                                           kDeprecatedSettingValuesCount};

// Reached only when no deprecated row matched. "White" under Display.CC.FontColor has no row of
// its own and becomes Common.White, while "Black" under kHDTVVideoBarColor is caught earlier. The
// last four rows lead to kDisplayCC names, yet they too apply whatever the key.
inline constexpr CommonValueReplacement kCommonValueReplacements[] = {
    {"ON", kCommonOn},
    {"On", kCommonOn},
    {"on", kCommonOn},
    {"OFF", kCommonOff},
    {"Off", kCommonOff},
    {"off", kCommonOff},
    {"True", kCommonTrue},
    {"true", kCommonTrue},
    {"False", kCommonFalse},
    {"false", kCommonFalse},
    {"None", kCommonNone},
    {"Disable", kCommonDisabled},
    {"White", kCommonWhite},
    {"Black", kCommonBlack},
    {"Red", kCommonRed},
    {"Green", kCommonGreen},
    {"Blue", kCommonBlue},
    {"Yellow", kCommonYellow},
    {"Magenta", kCommonMagenta},
    {"Cyan", kCommonCyan},
    {"Opaque", kDisplayCCOpaque},
    {"Translucent", kDisplayCCTranslucent},
    {"Transparent", kDisplayCCTransparent},
    {"Flash", kDisplayCCFlash},
};
// Six on/off spellings, four for true and false, "None", "Disable", eight colours and four display
// words.
static_assert(sizeof(kCommonValueReplacements) / sizeof(kCommonValueReplacements[0]) == 24, "");

// The box sold in the USA shows captions, not subtitles: a subtitle choice
// other than a caption channel or a language the table leaves alone falls
// back to the first caption channel.
inline constexpr LocaleSettingReplacement kLocaleSettingReplacements[] = {
    {kSubtitlesLanguage, kSubtitlesLanguageAutomatic, kSubtitlesLanguageCC1},
    {kSubtitlesLanguage, kSubtitlesLanguageNone, kSubtitlesLanguageCC1},
    {kSubtitlesLanguage, kSubtitlesLanguageEnglish, kSubtitlesLanguageCC1},
    {kSubtitlesLanguage, kSubtitlesLanguageSpanish, kSubtitlesLanguageCC1},
    {kSubtitlesLanguage, kSubtitlesLanguagePortuguese, kSubtitlesLanguageCC1},
    {kSubtitlesLanguage, kSubtitlesLanguageOther, kSubtitlesLanguageCC1},
};

// The locale number of a USA platform.
inline constexpr int kLocaleUSA = 0;

// Keys of further paired remotes: they have no default, yet a Set may add
// them.
#define PAVO_RCS_OPTIONAL_KEYS(suffix)                                                  \
    "RCS.VolumeLock" suffix, "RCS.TV.BRAND" suffix, "RCS.TV.DEVTYPE" suffix,            \
        "RCS.TV.CODESET" suffix, "RCS.AV1.BRAND" suffix, "RCS.AV1.DEVTYPE" suffix,      \
        "RCS.AV1.CODESET" suffix, "RCS.AV2.BRAND" suffix, "RCS.AV2.DEVTYPE" suffix,     \
        "RCS.AV2.CODESET" suffix
// The compiler joins each suffix to the names, so ".2" gives "RCS.TV.BRAND.2"; a key ending in
// ".6" is not listed and set() answers kUnknownKey unless it is already held. The list also keeps
// get() from logging a listed key that is absent. reset() drops these keys again, as they are not
// among the defaults.
inline constexpr const char* kOptionalSettings[] = {
    PAVO_RCS_OPTIONAL_KEYS(".1"), PAVO_RCS_OPTIONAL_KEYS(".2"), PAVO_RCS_OPTIONAL_KEYS(".3"),
    PAVO_RCS_OPTIONAL_KEYS(".4"), PAVO_RCS_OPTIONAL_KEYS(".5"),
};
#undef PAVO_RCS_OPTIONAL_KEYS
// Ten names times five suffixes; a name added to the macro raises the count by five.
static_assert(sizeof(kOptionalSettings) / sizeof(kOptionalSettings[0]) == 50, "");

} // namespace pavo_settings
