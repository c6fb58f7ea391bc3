/*
 * Turns the remote control service's brand and model lists into vectors of names, and shows such
 * vectors in a text grid. A query's linked list is copied and deleted at once, so callers hold
 * only strings. Brands are ordered by their upper-cased bytes, which is what lets a search stop at
 * the first name not below the text. The methods are static and keep nothing between calls but a
 * case table; a screen builds a grid, fills it, then scrolls it and adjusts which rows show.
 */
#include "BrandList.h"

#include "FillText.h"
#include "KZWidgetBuilder.h"
#include "TextGrid.h"
#include "MatchList.h"
#include "RCS.h"

#include "kz/Log.h"

#include <algorithm>
#include <array>
#include <memory>
#include <strings.h>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const size_t kTextBytes = 256;

} // namespace

void BrandList::sortList(std::vector<std::string>& names)
{
    // A code database's few thousand brands are sorted on every opening, so
    // each name is turned to upper case once, not at every comparison, and
    // its first eight bytes packed into a number that most comparisons stop
    // at. The padding is 0, so a shorter name sorts first; an equal prefix
    // goes on byte by byte.
    static const auto kUpper = [] {
        // Built on the first call and kept, so the locale's case rules at that moment hold for
        // every later sort.
        std::array<unsigned char, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[size_t(c)] = (unsigned char)toupper(c);
        return table;
    }();
    struct Key {
        uint64_t prefix;
        uint32_t index;
    };
    std::vector<Key> keys(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // The first character ends up in the highest byte, so comparing the numbers orders the
        // names as comparing bytes would: "Ab" gives 0x4142000000000000, below "ABC" with
        // 0x4142430000000000.
        uint64_t prefix = 0;
        for (size_t c = 0; c < 8; ++c)
            prefix = prefix << 8 | (c < names[i].size() ? kUpper[(unsigned char)names[i][c]] : 0u);
        keys[i] = Key{prefix, uint32_t(i)};
    }
    // Called only for equal prefixes, so bytes 0 to 7 need no second look. Names that differ only
    // in case compare as equal, and std::sort leaves their order open.
    auto upperLess = [&names](uint32_t a, uint32_t b) {
        const std::string& x = names[a];
        const std::string& y = names[b];
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 8; i < n; ++i) {
            const unsigned char p = kUpper[(unsigned char)x[i]];
            const unsigned char q = kUpper[(unsigned char)y[i]];
            if (p != q)
                return p < q;
        }
        return x.size() < y.size();
    };
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : upperLess(a.index, b.index);
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    // Each index occurs once in keys, so every string can be moved instead of copied; names holds
    // moved-from strings until the swap.
    for (const Key& key : keys)
        sorted.push_back(std::move(names[key.index]));
    names.swap(sorted);
}

void BrandList::takeNames(pavo_rcs::MatchList* list, std::vector<std::string>& names)
{
    // Owned before anything else happens, so the list is deleted on every way out, also when
    // copying a name throws.
    std::unique_ptr<pavo_rcs::MatchList> owned(list);
    names.clear();
    if (!owned)
        return;
    names.reserve(owned->size());
    // One walk: the list is linked, and indexing each node walks it again.
    for (const pavo_rcs::MatchNode* node : *owned)
        if (node)
            names.push_back(node->name);
}

bool BrandList::loadBrands(pavo_rcs::RCS* rcs, bool allowedOnly, std::vector<std::string>& names)
{
    names.clear();
    pavo_rcs::MatchList* list = nullptr;
    if (rcs)
        list = allowedOnly ? rcs->getAllowedBrandList() : rcs->getBrandList("");
    if (!list) {
        KZ_LOG(2, "Brand list is NULL");
        return false;
    }
    takeNames(list, names);
    // An empty list is still a success: the caller gets true and no names, while a null list gives
    // false.
    if (names.empty())
        KZ_LOG(6, "Nothing in list");
    sortList(names);
    return true;
}

bool BrandList::loadModels(pavo_rcs::RCS* rcs, const std::string& search, std::vector<std::string>& names)
{
    names.clear();
    KZ_LOG(6, "Searching for [%s]", search.c_str());
    pavo_rcs::MatchList* list = rcs ? rcs->getModelList(search) : nullptr;
    if (!list) {
        KZ_LOG(2, "Model list is NULL");
        return false;
    }
    takeNames(list, names);
    for (const std::string& name : names)
        KZ_LOG(6, "Found result [%s]", name.c_str());
    return true;
}

size_t BrandList::findSearchPosition(const std::vector<std::string>& names, size_t from, const std::string& search)
{
    // Relies on ascending order. With ALPHA, DELTA, SIGMA and the text "m", a walk from 0 stops at
    // SIGMA, index 2; "zz" passes all three and gives 0 back. Entries before `from` are not looked
    // at.
    for (size_t i = from; i < names.size(); ++i)
        if (strcasecmp(search.c_str(), names[i].c_str()) <= 0)
            return i;
    return from;
}

kz_widgets::TextGrid* BrandList::buildList(const Json::Value& definition, KZWidgetBuilder* builder,
                                           uint32_t shownRows, uint32_t listRows)
{
    static const char kName[] = "RcsSearchResults";
    kz_widgets::TextGrid* grid = nullptr;
    if (definition.isObject() && builder) {
        // The definition is const, so the row count goes into a copy: 7 shown rows and 20 entries
        // give 27 text rows.
        Json::Value sized = definition;
        sized["TextRows"] = Json::UInt(uint64_t(shownRows) + listRows);
        grid = dynamic_cast<kz_widgets::TextGrid*>(builder->parseWidget(sized));
    }
    if (!grid)
        KZ_LOG(1, "Failed to parse definition for %s Widget!", kName);
    return grid;
}

void BrandList::fillList(kz_widgets::TextGrid* grid, const std::vector<std::string>& entries, uint32_t firstRow)
{
    if (!grid)
        return;
    for (size_t i = 0; i < entries.size(); ++i)
        grid->setTextValue(firstRow + uint32_t(i), 0, entries[i], false, "", "");
}

void BrandList::showEntryRows(kz_widgets::TextGrid* grid, uint32_t listRows)
{
    if (!grid)
        return;
    // Grid rows count from the scroll offset: with 20 entries and the text scrolled to 17, rows 0
    // to 2 are exposed and the rest hidden.
    const uint32_t top = grid->getRowOffset();
    for (uint32_t row = 0; row < grid->getRowCount(); ++row) {
        kz_widgets::Widget* cell = grid->getWidgetAtRowColumn(row, 0);
        if (!cell)
            continue;
        if (uint64_t(top) + row < listRows)
            cell->expose();
        else
            cell->hide();
    }
}

void BrandList::scrollTo(kz_widgets::TextGrid* grid, uint32_t position)
{
    if (!grid)
        return;
    // Scrolling is relative, so the distance comes from the present offset, the smaller unsigned
    // value taken from the larger so that it cannot wrap. From 4 to 10 goes down by 6; an equal
    // position does nothing.
    const uint32_t top = grid->getRowOffset();
    if (top > position)
        grid->scrollText(kz_widgets::GridContainer::kUp, top - position);
    else if (position > top)
        grid->scrollText(kz_widgets::GridContainer::kDown, position - top);
}

std::string BrandList::acquireCodeText(const std::string& format, const std::string& brand,
                                       const std::string& device, int codes)
{
    return fillText(format, {brand, device, "1", std::to_string(codes)}, kTextBytes - 1);
}

} // namespace pavo_localui
