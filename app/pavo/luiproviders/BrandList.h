#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pavo_rcs { class MatchList; class RCS; }
namespace kz_widgets { class TextGrid; }
namespace Json { class Value; }

namespace pavo_localui {

class KZWidgetBuilder;

// The entries of the brand and model lists the selection screens show, and
// where a brand search lands in them.
//
// Threads: the LUI thread; the list queries wait for the service's thread.
class BrandList
{
public:
    // Ascending, comparing both names turned to upper case byte by byte.
    static void sortList(std::vector<std::string>& names);

    // The brands of the code database, or only those programmed within the
    // brand limit's 30 days; sorted. False, with names empty, when the
    // service gives no list.
    static bool loadBrands(pavo_rcs::RCS* rcs, bool allowedOnly, std::vector<std::string>& names);

    // The models of the selected brand matching search, in the service's
    // order; false, with names empty, when it gives no list.
    static bool loadModels(pavo_rcs::RCS* rcs, const std::string& search, std::vector<std::string>& names);

    // The first entry from `from` on that the search text does not pass
    // (case-insensitive); `from` itself when every entry is below it.
    static size_t findSearchPosition(const std::vector<std::string>& names, size_t from, const std::string& search);

    // A fresh results grid from the screen's "RcsSearchResults" definition,
    // with room for listRows rows after the shownRows a screen keeps so
    // that the last entry can scroll to the top; null, logged, when it
    // cannot be built. The caller holds the reference.
    static kz_widgets::TextGrid* buildList(const Json::Value& definition, KZWidgetBuilder* builder,
                                           uint32_t shownRows, uint32_t listRows);
    // The entries as plain texts into column 0 from text row firstRow on.
    static void fillList(kz_widgets::TextGrid* grid, const std::vector<std::string>& entries, uint32_t firstRow);
    // Shows the grid rows that hold one of the listRows entries and hides
    // the rows after the last.
    static void showEntryRows(kz_widgets::TextGrid* grid, uint32_t listRows);

    // Scrolls the grid's text so that text row `position` is shown first.
    static void scrollTo(kz_widgets::TextGrid* grid, uint32_t position);

    // Copies the names out of a list the caller handed over, and deletes it.
    static void takeNames(pavo_rcs::MatchList* list, std::vector<std::string>& names);

    // The waiting notice's text while the remote is programmed: brand,
    // device, "1" and the number of codes to try.
    static std::string acquireCodeText(const std::string& format, const std::string& brand,
                                       const std::string& device, int codes);
};

} // namespace pavo_localui
