// Opening the remote-setup brand screen's list with 3,000 brands, from the
// service's answer to the first drawn list: the list handed over and copied,
// sorted regardless of case, the results grid built from the screen
// description's "RcsSearchResults" and filled, positioned on a search text,
// its rows past the last brand hidden, and drawn (texts rendered) into a
// buffer in plain memory through the software blitter. Prints the median
// opening and its steps. The list's own work (names copied, sorted,
// positioned) stands beside a yardstick that does the same in the same run
// the plain way: the names copied into a vector, std::sort with strcasecmp,
// and the first name not before the search text found with strcasecmp; as a
// ratio. The grid and its drawing have no such twin and are reported alone.
// Run from an optimised build:
//   cmake --build build/bench --target brand_list_bench && build/bench/bin/brand_list_bench [rounds]

#include "OffscreenWidgets.h"
#include "BlitterBase.h"
#include "MemoryBuffer.h"

#include "BrandList.h"
#include "MatchList.h"

#include "Container.h"
#include "Drawable.h"
#include "IDisplayService.h"
#include "KZWidgetBuilder.h"
#include "TextGrid.h"
#include "TextRenderer.h"
#include "TextRendererHelper.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include "kz/KZCOM.h"
#include "kz/Log.h"
#include "kz/SmartPtr.h"

#include <json/json.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace pavo_rendering;
using pavo_localui::BrandList;
using pavo_rendering::testing::MemoryBuffer;

namespace {

const size_t kBrands = 3000;
const char kSearch[] = "SO";

class Blitter final : public BlitterBase
{
};

// A query's answer as the service hands it over.
pavo_rcs::MatchList* Names(const std::vector<std::string>& names)
{
    auto* list = new pavo_rcs::MatchList;
    int index = 0;
    for (const std::string& name : names)
        list->append(new pavo_rcs::MatchNode(name, index++));
    return list;
}

// Names as a code database spells them: mixed case, shuffled.
std::vector<std::string> makeNames()
{
    std::vector<std::string> names;
    uint32_t seed = 12345;
    for (size_t i = 0; i < kBrands; ++i) {
        std::string name;
        const size_t length = 4 + i % 9;
        for (size_t c = 0; c < length; ++c) {
            seed = seed * 1103515245u + 12345u;
            const char letter = char('a' + (seed >> 16) % 26);
            name += (c == 0 || (seed >> 8) % 5 == 0) ? char(letter - 'a' + 'A') : letter;
        }
        names.push_back(name);
    }
    return names;
}

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The results grid's definition as the brand screen fetches it.
Json::Value resultsDefinition(const Json::Value& screen)
{
    for (const Json::Value& aux : screen["AuxWidgets"])
        if (aux["Name"].asString() == "RcsSearchResults")
            return aux;
    return Json::Value();
}

// What one opening spent on each step, in ms.
struct Steps {
    double names = 0;     // handed over, copied, the service's list deleted
    double sort = 0;      // regardless of case
    double grid = 0;      // built from its definition
    double fill = 0;      // every brand into the grid
    double position = 0;  // the search, the scroll and the rows past the end
    double draw = 0;      // the first draw
    double total() const { return names + sort + grid + fill + position + draw; }
    double list() const { return names + sort + position; }   // what the yardstick does too
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 41;
    Tolvane::SmartPtr<Blitter> blitter(new Blitter());
    pavo_bench::OffscreenWidgets widgets;
    if (!widgets.start("brand_list_bench", {PAVO_ASSETS_SOURCE}, KZFONT_MODULE, KZIMAGE_MODULE, blitter))
        return 1;

    pavo_localui::KZWidgetBuilder* builder = pavo_localui::KZWidgetBuilder::getInstance();
    Json::Value document;
    if (!pavo_bench::readJson(std::string(PAVO_ASSETS_SOURCE) + "/json/LegacyRCSProvider.json", document) ||
        !builder->registerProvider("LegacyRCSProvider", document)) {
        fprintf(stderr, "brand_list_bench: no remote-setup description\n");
        return 1;
    }
    const Json::Value definition =
        resultsDefinition(builder->getScreenDefinition("LegacyRCSProvider", "Legacy_BrandSelection"));
    if (!definition.isObject()) {
        fprintf(stderr, "brand_list_bench: the brand screen defines no results list\n");
        return 1;
    }

    // The panel the list sits in, drawn into a window-sized buffer.
    Tolvane::SmartPtr<MemoryBuffer> window(new MemoryBuffer(1920, 1080, PixelFormatEnum::kPixelFormatARGB32));
    Tolvane::SmartPtr<kz_widgets::Container> panel(new kz_widgets::Container(RectSizeI{1920, 1080}));
    panel->setBuffer(window.get());

    const std::vector<std::string> source = makeNames();
    std::vector<Steps> openings;
    std::vector<double> yardsticks;
    size_t check = 0;
    uint32_t shownRows = definition["Rows"].asUInt();   // the description's own list
    Tolvane::SmartPtr<kz_widgets::TextGrid> previous;
    for (int round = 0; round < rounds + 1; ++round) {
        std::unique_ptr<pavo_rcs::MatchList> answer(Names(source));   // made by the service, not timed
        Steps steps;
        const Clock::time_point t0 = Clock::now();
        std::vector<std::string> brands;
        BrandList::takeNames(answer.release(), brands);
        const Clock::time_point ts = Clock::now();
        BrandList::sortList(brands);
        const Clock::time_point t1 = Clock::now();
        Tolvane::SmartPtr<kz_widgets::TextGrid> grid(
            BrandList::buildList(definition, builder, shownRows, uint32_t(brands.size())));
        const Clock::time_point t2 = Clock::now();
        if (!grid) {
            fprintf(stderr, "brand_list_bench: the results list did not build\n");
            return 1;
        }
        BrandList::fillList(grid.get(), brands, 0);
        const Clock::time_point t3 = Clock::now();
        // As a screen opens: the old list out, the new one in, positioned.
        if (previous)
            panel->removeWidget(previous.get());
        panel->addWidget(grid.get());
        const size_t position = BrandList::findSearchPosition(brands, 0, kSearch);
        BrandList::scrollTo(grid.get(), uint32_t(position));
        BrandList::showEntryRows(grid.get(), uint32_t(brands.size()));
        const Clock::time_point t4 = Clock::now();
        panel->draw();
        const Clock::time_point t5 = Clock::now();
        steps.names = msBetween(t0, ts);
        steps.sort = msBetween(ts, t1);
        steps.grid = msBetween(t1, t2);
        steps.fill = msBetween(t2, t3);
        steps.position = msBetween(t3, t4);
        steps.draw = msBetween(t4, t5);
        shownRows = grid->getRowCount();
        previous = grid;
        check += position;

        std::unique_ptr<pavo_rcs::MatchList> copy(Names(source));
        const Clock::time_point y0 = Clock::now();
        std::vector<std::string> names;
        names.reserve(copy->size());
        for (const pavo_rcs::MatchNode* node : *copy)
            names.push_back(node->getText());
        std::sort(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
        size_t found = 0;
        while (found < names.size() && strcasecmp(kSearch, names[found].c_str()) > 0)
            ++found;
        const double yardstick = msBetween(y0, Clock::now());
        check += found;
        // The first round warms the font's and the allocator's caches.
        if (round > 0) {
            openings.push_back(steps);
            yardsticks.push_back(yardstick);
        }
    }

    auto stepMedian = [&](double Steps::*step) {
        std::vector<double> values;
        for (const Steps& s : openings)
            values.push_back(s.*step);
        return median(values);
    };
    std::vector<double> totals, lists;
    for (const Steps& s : openings) {
        totals.push_back(s.total());
        lists.push_back(s.list());
    }
    const double list = median(lists);
    const double yardstick = median(yardsticks);
    printf("brand list, %zu brands, %d rounds, medians (check %zu)\n", kBrands, rounds, check);
    printf("  opening to the first drawn list: %.3f ms\n", median(totals));
    printf("    names copied %.3f, sorted %.3f, grid built %.3f, filled %.3f, positioned %.3f, drawn %.3f\n",
           stepMedian(&Steps::names), stepMedian(&Steps::sort), stepMedian(&Steps::grid), stepMedian(&Steps::fill),
           stepMedian(&Steps::position), stepMedian(&Steps::draw));
    printf("  the list's work (copied, sorted, positioned): %.3f ms\n", list);
    printf("  yardstick (copy, std::sort with strcasecmp, strcasecmp search): %.3f ms\n", yardstick);
    printf("  ratio: %.2f\n", yardstick > 0 ? list / yardstick : 0.0);
    return 0;
}
