// The brand and model lists of the selection screens: their order, where a
// search text lands, the lists the service gives or withholds, and the
// waiting notice's text, over the scripted remote-control service.

#include "BrandList.h"
#include "MatchList.h"
#include "ScriptedRCS.h"

#include <gtest/gtest.h>

#include <memory>
#include <strings.h>
#include <string>
#include <vector>

using pavo_localui::BrandList;
using pavo_rcs::RCS;
using pavo_rcs::ScriptedRCS;

namespace {

// A query's answer as the service hands it over.
pavo_rcs::MatchList* Names(const std::vector<std::string>& names)
{
    auto* list = new pavo_rcs::MatchList;
    int index = 0;
    for (const std::string& name : names)
        list->append(new pavo_rcs::MatchNode(name, index++));
    return list;
}

} // namespace

// Five brands within the limit come back in whatever order the service
// keeps; the screen shows them sorted regardless of case.
TEST(RCSSelection, BrandsSortRegardlessOfCase)
{
    std::vector<std::string> names;
    BrandList::takeNames(Names({"sony", "Alderon", "farhaven", "DUNMERE", "corvana"}), names);
    BrandList::sortList(names);
    EXPECT_EQ((std::vector<std::string>{"Alderon", "corvana", "DUNMERE", "farhaven", "sony"}), names);

    BrandList::takeNames(nullptr, names);
    EXPECT_TRUE(names.empty());

    // Past the eighth byte, on shorter names first, and bytes above 0x7F
    // after every letter, as unsigned bytes compare.
    names = {"\xC3\x89toile", "panasonic TV", "Panasonic", "PANASONIC tv-2", "panasonic", "Zenix", "Panasonix",
             "Panasonic Pro", "panasonic pRE", "Pan"};
    BrandList::sortList(names);
    ASSERT_EQ(10u, names.size());
    EXPECT_EQ("Pan", names[0]);
    // Names equal but for case keep no particular order.
    EXPECT_EQ(0, ::strcasecmp(names[1].c_str(), "panasonic")) << names[1];
    EXPECT_EQ(0, ::strcasecmp(names[2].c_str(), "panasonic")) << names[2];
    EXPECT_EQ((std::vector<std::string>{"panasonic pRE", "Panasonic Pro", "panasonic TV", "PANASONIC tv-2",
                                        "Panasonix", "Zenix", "\xC3\x89toile"}),
              std::vector<std::string>(names.begin() + 3, names.end()));
}

TEST(RCSSelection, SearchLandsOnTheFirstBrandNotBelowIt)
{
    const std::vector<std::string> brands = {"Panorama", "Sanyo", "Sharp", "sony", "Soundwave", "Toshiro", "Zenix"};
    struct Case {
        const char* search;
        size_t from;
        size_t expected;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"S", 0, 1},
        {"SO", 1, 3},        // case-insensitive: "sony"
        {"SOU", 3, 4},
        {"so", 0, 3},
        {"ZZZ", 2, 2},       // past every brand: stays where the last search put it
        {"Z", 6, 6},
        {"A", 7, 7},         // an empty tail keeps the position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(c.expected, BrandList::findSearchPosition(brands, c.from, c.search));
    }
    EXPECT_EQ(0u, BrandList::findSearchPosition({}, 0, "SO"));
}

TEST(RCSSelection, ListsFromTheService)
{
    ScriptedRCS rcs;
    ASSERT_TRUE(rcs.loadCodeDatabase(RCS_CODE_DATABASE));

    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(BrandList::loadBrands(&rcs, false, names));
    EXPECT_EQ((std::vector<std::string>{"Alderon", "Brightvale", "Corvana", "Dunmere", "Empty Brand", "Farhaven"}),
              names);

    // No brand chosen: no model list, and the list is emptied, not kept.
    names = {"stale"};
    EXPECT_FALSE(BrandList::loadModels(&rcs, "", names));
    EXPECT_TRUE(names.empty());
    rcs.selectBrand("Alderon");
    EXPECT_TRUE(BrandList::loadModels(&rcs, "", names));
    EXPECT_EQ(2u, names.size());

    // Within the limit only the brands programmed lately, sorted whatever
    // order they went into the remote in. Only programming counts a brand
    // against the limit, so the remote is programmed here.
    for (const char* brand : {"Farhaven", "Alderon"}) {
        rcs.selectBrand(brand);
        std::unique_ptr<pavo_rcs::MatchList> codeSets(rcs.getCodeSetList());
        ASSERT_TRUE(codeSets && !codeSets->empty()) << brand;
        rcs.programMode(codeSets->at(0));
    }
    ASSERT_TRUE(BrandList::loadBrands(&rcs, true, names));
    EXPECT_EQ((std::vector<std::string>{"Alderon", "Farhaven"}), names);

    EXPECT_FALSE(BrandList::loadBrands(nullptr, false, names));
    EXPECT_TRUE(names.empty());
}

// The notice's text comes from the string tables: a translation with a
// stray or missing slot must not reach printf.
TEST(RCSSelection, WaitingNoticeText)
{
    const std::string format = "Sending the %s %s code to your remote (%s of %s)...";
    EXPECT_EQ("Sending the Farhaven Television code to your remote (1 of 40)...",
              BrandList::acquireCodeText(format, "Farhaven", "Television", 40));
    EXPECT_EQ("Sending the Alderon Audio code to your remote (1 of 1)...",
              BrandList::acquireCodeText(format, "Alderon", "Audio", 1));
    EXPECT_EQ("%n Farhaven", BrandList::acquireCodeText("%n %s", "Farhaven", "Television", 3));
    EXPECT_GE(255u, BrandList::acquireCodeText("%s", std::string(400, 'x'), "", 1).size());
}
