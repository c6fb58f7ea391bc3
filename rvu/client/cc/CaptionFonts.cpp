/*
 * Finds the font files for caption text. One function fills a process-wide table of faces, and
 * CaptionFonts searches a borrowed table by setting value or by the server's style number. Both
 * searches run from the front and stop at the first match, so row order decides the result. The
 * table must outlive the object that borrows it.
 */
#include "CaptionFonts.h"

#include "SettingNames.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_cc {

vecFontStyleStruct& getFontStyleTable()
{
    static vecFontStyleStruct table;
    using namespace pavo_settings;
    // Trade Gothic stands first because both lookups fall back to the front row; moving it changes
    // what an unknown style looks like.
    const FontStyleStruct rows[] = {
        {cosFontStyle::TradeGothic, kDisplayCCFontStyleTradeGothic, "cc/CC_VXC_TG_BC.ttf", "cc/CC_VXC_TG_BCO.ttf"},
        {cosFontStyle::Courier, kDisplayCCFontStyleCourier, "cc/CC_Courier_Bold.ttf", "cc/CC_Courier_Bold_Italic.ttf"},
        {cosFontStyle::TimesRoman, kDisplayCCFontStyleTimesRoman, "cc/CC_TimesEuropa.ttf",
         "cc/CC_TimesEuropa_Italic.ttf"},
        {cosFontStyle::Frutiger1, kDisplayCCFontStyleFrutiger1, "cc/CC_Frutiger_Roman.ttf",
         "cc/CC_Frutiger_Italic.ttf"},
        {cosFontStyle::Frutiger2, kDisplayCCFontStyleFrutiger2, "cc/CC_FrutigerMono_Roman.ttf",
         "cc/CC_FrutigerMono_Italic.ttf"},
        {cosFontStyle::DomCasual, kDisplayCCFontStyleDomCasual, "cc/CC_DomCasual.ttf", "cc/CC_DomCasual_Italic.ttf"},
        {cosFontStyle::KaufmanBold, kDisplayCCFontStyleKaufmanBold, "cc/CC_KaufmannBold.ttf",
         "cc/CC_KaufmannBold_Italic.ttf"},
        {cosFontStyle::Caslon, kDisplayCCFontStyleCaslon, "cc/CC_Copperplate.ttf", "cc/CC_Copperplate_Italic.ttf"},
    };
    table.insert(table.end(), std::begin(rows), std::end(rows));
    return table;
}

CaptionFonts::CaptionFonts(const vecFontStyleStruct& table) : mTable(&table) {}

bool CaptionFonts::IsIndexValid(int index) const
{
    // A negative index is turned away before the cast to size_t. With eight rows, 0 to 7 pass and
    // 8 fails.
    if (index >= 0 && static_cast<size_t>(index) < mTable->size())
        return true;
    KZ_LOG(2, "Font index [%d] is unknown", index);
    return false;
}

bool CaptionFonts::getFontFilenames(const std::string& settingValue, std::string& regular,
                                    std::string& italic) const
{
    if (mTable->empty()) {
        KZ_LOG(1, "No fonts were defined!");
        return false;
    }
    // The front row's files are written before the search, so a caller that ignores a false result
    // still gets a matching pair. With an empty table the outputs keep what they held.
    regular = mTable->front().regularFile;
    italic = mTable->front().italicFile;
    for (const FontStyleStruct& row : *mTable)
        if (row.settingValue == settingValue) {
            regular = row.regularFile;
            italic = row.italicFile;
            return true;
        }
    KZ_LOG(2, "Font Style [%s] is unknown, default to first style, [%s]", settingValue.c_str(), regular.c_str());
    return false;
}

bool CaptionFonts::getFontFilenames(cosFontStyle::Enum style, std::string& regular, std::string& italic) const
{
    if (mTable->empty()) {
        KZ_LOG(1, "No fonts were defined!");
        return false;
    }
    regular = mTable->front().regularFile;
    italic = mTable->front().italicFile;
    for (const FontStyleStruct& row : *mTable)
        if (row.style == style) {
            regular = row.regularFile;
            italic = row.italicFile;
            return true;
        }
    KZ_LOG(2, "cosFontStyle [%d] is unknown, default to first style, [%s]", int(style), regular.c_str());
    return false;
}

} // namespace pavo_cc
