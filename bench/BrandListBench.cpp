// Opening the brand screen's list with 3,000 brands: the service's list
// handed over and copied, sorted regardless of case, a results grid sized
// for it and filled row by row, and the list positioned on a search text.
// The yardstick, in the same run, copies the same names into a vector and
// positions on the search text with strcasecmp alone. Prints both times and
// their ratio. Run from an optimised build:
//   cmake --build build/bench --target brand_list_bench && build/bench/bin/brand_list_bench [rounds]

#include "BrandList.h"
#include "MatchList.h"
#include "TextGrid.h"

#include "kz/SmartPtr.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using pavo_localui::BrandList;

namespace {

const size_t kBrands = 3000;
const uint32_t kShownRows = 10;
const char kSearch[] = "SO";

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

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const std::vector<std::string> source = makeNames();
    double screen = 0;
    double yardstick = 0;
    size_t check = 0;
    for (int round = 0; round < rounds; ++round) {
        auto* list = Names(source);   // made by the service, not timed
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> brands;
        BrandList::takeNames(list, brands);
        BrandList::sortList(brands);
        Tolvane::SmartPtr<kz_widgets::TextGrid> grid(new kz_widgets::TextGrid(pavo_rendering::RectSizeI{600, 712}));
        grid->setTextTableSize(uint32_t(kShownRows + brands.size()), 1);
        for (size_t i = 0; i < brands.size(); ++i)
            grid->setTextValue(uint32_t(i), 0, brands[i], false, "", "");
        const size_t position = BrandList::findSearchPosition(brands, 0, kSearch);
        BrandList::scrollTo(grid.get(), uint32_t(position));
        screen += msSince(start);
        check += position;

        Names copy(source);
        start = std::chrono::steady_clock::now();
        std::vector<std::string> names;
        names.reserve(copy.size());
        for (size_t i = 0; i < copy.size(); ++i)
            names.push_back(copy.at(i)->getText());
        size_t found = 0;
        while (found < names.size() && strcasecmp(kSearch, names[found].c_str()) > 0)
            ++found;
        yardstick += msSince(start);
        check += found;
    }
    printf("brand list, %zu brands, %d rounds (check %zu)\n", kBrands, rounds, check);
    printf("  screen list:  %.3f ms per opening\n", screen / rounds);
    printf("  yardstick:    %.3f ms per copy and position\n", yardstick / rounds);
    printf("  ratio:        %.2f\n", yardstick > 0 ? screen / yardstick : 0.0);
    return 0;
}
