#include "BrandList.h"

#include "FillText.h"
#include "KZWidgetBuilder.h"
#include "TextGrid.h"
#include "MatchList.h"
#include "RCS.h"

#include "kz/Log.h"

#include <algorithm>
#include <memory>
#include <strings.h>

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const size_t kTextBytes = 256;

bool upperLess(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = (unsigned char)toupper((unsigned char)a[i]);
        const unsigned char y = (unsigned char)toupper((unsigned char)b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

} // namespace

void BrandList::sortList(std::vector<std::string>& names)
{
    std::sort(names.begin(), names.end(), upperLess);
}

void BrandList::takeNames(pavo_rcs::MatchList* list, std::vector<std::string>& names)
{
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
