#pragma once

#include "ICaptionOverride.h"

#include "kz/RefCount.h"

#include <string>
#include <vector>

namespace pavo_cc {

// One caption face: the server's style number, the setting value the user
// picks it by, and its regular and italic font assets.
struct FontStyleStruct {
    int style;
    std::string settingValue;
    std::string regularFile;
    std::string italicFile;
};
typedef std::vector<FontStyleStruct> vecFontStyleStruct;

// Appends the caption faces to a table that lives as long as the process
// and returns it; the first row is the default face.
vecFontStyleStruct& getFontStyleTable();

// Finds a face's font files by setting value or by the server's style
// number. An unknown one gives the first row's files and false.
//
// Threads: any; the table is not changed once handed over.
class CaptionFonts : public Tolvane::RefCount
{
public:
    explicit CaptionFonts(const vecFontStyleStruct& table);   // borrowed

    size_t size() const { return mTable->size(); }
    bool getFontFilenames(const std::string& settingValue, std::string& regular, std::string& italic) const;
    bool getFontFilenames(cosFontStyle::Enum style, std::string& regular, std::string& italic) const;
    bool IsIndexValid(int index) const;

private:
    ~CaptionFonts() override {}   // only Release() deletes
    const vecFontStyleStruct* mTable;
};

} // namespace pavo_cc
