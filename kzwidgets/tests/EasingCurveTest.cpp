// The easing tables: their sizes, the conditions every table keeps
// (non-decreasing from 0.0 to 1.0, whole thousandths), the fixed rows, the
// shape of each curve, the clamped lookups, and that the committed tables
// are what their script makes.

#include "EasingCurve.h"

#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <functional>
#include <vector>

using kz_widgets::EasingCurve;

namespace {

struct Table {
    const char* name;
    uint32_t size;
    std::function<float(uint32_t)> value;
    std::vector<std::pair<uint32_t, int>> rows;   // index, thousandths
};

int thousandths(float v)
{
    return static_cast<int>(std::lround(v * 1000.0));
}

std::vector<Table> tables()
{
    std::vector<Table> t;
    t.push_back({"in-out", EasingCurve::getInOutSize(), [](uint32_t i) { return EasingCurve::getInOutValue(int(i)); },
                 {{0, 0}, {28, 0}, {29, 1}, {100, 6}, {200, 30}, {300, 86}, {400, 217}, {450, 365}, {479, 500},
                  {500, 597}, {550, 752}, {600, 838}, {700, 931}, {800, 974}, {900, 994}, {970, 999}}});
    for (uint32_t i = 971; i <= 1000; ++i)
        t.back().rows.push_back({i, 1000});
    t.push_back({"accelerating", EasingCurve::getInOutAccelSize(), EasingCurve::getInOutAccelValue,
                 {{0, 0}, {28, 0}, {29, 2}, {100, 11}, {200, 57}, {300, 163}, {400, 411}, {420, 504}, {450, 691},
                  {475, 911}, {484, 992}, {485, 1000}}});
    t.push_back({"decelerating", EasingCurve::getInOutDecelSize(), EasingCurve::getInOutDecelValue,
                 {{0, 0}, {1, 11}, {25, 230}, {50, 395}, {71, 500}, {100, 609}, {200, 830}, {300, 936},
                  {400, 983}, {484, 998}}});
    for (uint32_t i = 485; i <= 514; ++i)
        t.back().rows.push_back({i, 1000});
    return t;
}

// Rise over the ten entries from index i.
int riseOfTen(const Table& t, uint32_t i)
{
    return thousandths(t.value(i + 10)) - thousandths(t.value(i));
}

// The index where the steepest ten-entry rise starts (the first of equals).
uint32_t steepestTen(const Table& t)
{
    uint32_t best = 0;
    for (uint32_t i = 0; i + 10 < t.size; ++i)
        if (riseOfTen(t, i) > riseOfTen(t, best))
            best = i;
    return best;
}

} // namespace

TEST(EasingCurve, TablesHaveTheirSizesAndRiseFromZeroToOneInThousandths)
{
    const uint32_t sizes[] = {1001, 486, 515};
    int n = 0;
    for (const Table& t : tables()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(sizes[n++], t.size);
        EXPECT_EQ(0.0f, t.value(0));
        EXPECT_EQ(1.0f, t.value(t.size - 1));
        for (uint32_t i = 0; i < t.size; ++i) {
            const float v = t.value(i);
            // The nearest float to a whole thousandth.
            EXPECT_EQ(static_cast<float>(thousandths(v) / 1000.0), v) << "entry " << i;
            if (i > 0) {
                EXPECT_LE(t.value(i - 1), v) << "entry " << i;
            }
        }
    }
}

TEST(EasingCurve, TablesPassThroughTheirFixedRows)
{
    for (const Table& t : tables()) {
        SCOPED_TRACE(t.name);
        for (const auto& row : t.rows)
            EXPECT_EQ(row.second, thousandths(t.value(row.first))) << "entry " << row.first;
    }
}

TEST(EasingCurve, EachCurveHasItsShape)
{
    const std::vector<Table> t = tables();
    const Table& inOut = t[0];
    const Table& accel = t[1];
    const Table& decel = t[2];

    // In-out: a slow first fifth, the steepest part between 400 and 550,
    // flattening after 800. Its first tenth rises less than 0.002 per ten
    // entries; the rows at 100 and 200 (0.006 and 0.03) need 0.0024 on
    // average in the second tenth, so there the bound is 0.004.
    for (uint32_t i = 0; i + 10 <= 100; ++i)
        EXPECT_LT(riseOfTen(inOut, i), 2) << "in-out from " << i;
    for (uint32_t i = 0; i + 10 <= 200; ++i)
        EXPECT_LE(riseOfTen(inOut, i), 4) << "in-out from " << i;
    EXPECT_GE(steepestTen(inOut), 400u);
    EXPECT_LE(steepestTen(inOut) + 10, 550u);
    for (uint32_t i = 800; i + 10 < inOut.size; ++i)
        EXPECT_LE(riseOfTen(inOut, i), riseOfTen(inOut, 800)) << "in-out from " << i;

    // Accelerating: steepest in its last tenth; decelerating: in its first.
    EXPECT_GE(steepestTen(accel), accel.size - accel.size / 10);
    EXPECT_LT(riseOfTen(accel, 30), riseOfTen(accel, 200));
    EXPECT_LT(riseOfTen(accel, 200), riseOfTen(accel, 400));
    EXPECT_LE(steepestTen(decel), decel.size / 10);
    EXPECT_GT(riseOfTen(decel, 1), riseOfTen(decel, 100));
    EXPECT_GT(riseOfTen(decel, 100), riseOfTen(decel, 300));
}

TEST(EasingCurve, LookupsOutsideTheTableReadItsEnd)
{
    EXPECT_EQ(1.0f, EasingCurve::getInOutValue(-1));
    EXPECT_EQ(1.0f, EasingCurve::getInOutValue(1000));
    EXPECT_EQ(1.0f, EasingCurve::getInOutValue(1001));
    EXPECT_EQ(1.0f, EasingCurve::getInOutValue(-2147483647 - 1));
    EXPECT_EQ(1.0f, EasingCurve::getInOutAccelValue(600));
    EXPECT_EQ(1.0f, EasingCurve::getInOutAccelValue(0xFFFFFFFFu));
    EXPECT_EQ(1.0f, EasingCurve::getInOutDecelValue(515));
    EXPECT_EQ(0.006f, EasingCurve::getStepSize());
}

TEST(EasingCurve, TheCommittedTablesAreWhatTheirScriptMakes)
{
    const std::string command = "python3 " EASING_SCRIPT " --stdout";
    FILE* script = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, script);
    std::string made;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, script)) > 0;)
        made.append(chunk, n);
    const int status = pclose(script);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        PAVO_MISSING_PREREQUISITE("python3, which runs the easing script");
    ASSERT_EQ(0, status) << command;
    std::ifstream committed(EASING_TABLES);
    std::ostringstream text;
    text << committed.rdbuf();
    EXPECT_TRUE(made == text.str()) << "run " << EASING_SCRIPT << " and commit EasingCurveTables.cpp";
}
