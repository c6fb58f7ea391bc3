/*
 * Checks point arithmetic on a curve small enough to work out by hand. Points go in through set()
 * and come out through text(), which knows the neutral point by its negative x. The sums and
 * multiples use (3, 6), its double (80, 10) and its triple (80, 87), reached by adding and by
 * multiplying alike, also with the result written into an operand.
 */
#include "ecc.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

Bn bn(long value)
{
    Bn n(BN_new(), &BN_free);
    // The word is unsigned, so the magnitude goes in first and the sign is set after it; setting
    // the word clears the sign.
    BN_set_word(n.get(), static_cast<BN_ULONG>(value < 0 ? -value : value));
    BN_set_negative(n.get(), value < 0);
    return n;
}

// y^2 = x^3 + 2x + 3 over 97, the points as small numbers.
class CurvePoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The bn() values die at the end of this statement, so the curve cannot lean on them and
        // has to copy.
        mCurve = ECC_new_set(bn(97).get(), bn(2).get(), bn(3).get(), nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, mCurve);
        ASSERT_EQ(0, ECCpt_init(&mP));
        ASSERT_EQ(0, ECCpt_init(&mQ));
        ASSERT_EQ(0, ECCpt_init(&mR));
    }

    void TearDown() override
    {
        ECCpt_free(&mP);
        ECCpt_free(&mQ);
        ECCpt_free(&mR);
        ECC_free(mCurve);
    }

    static void set(ECCpt& point, long x, long y)
    {
        // Setting a word also clears the sign, so a point that was infinity becomes finite again.
        BN_set_word(point.x, static_cast<BN_ULONG>(x));
        BN_set_word(point.y, static_cast<BN_ULONG>(y));
    }

    static std::string text(const ECCpt& point)
    {
        if (BN_is_negative(point.x))
            return "infinity";
        return "(" + std::to_string(BN_get_word(point.x)) + ", " + std::to_string(BN_get_word(point.y)) + ")";
    }

    ECC* mCurve = nullptr;
    ECCpt mP{};
    ECCpt mQ{};
    ECCpt mR{};
};

TEST_F(CurvePoints, ValidityOnTheCurve)
{
    struct Case {
        long x, y;
        int valid;
    };
    // x = 3 gives 27 + 6 + 3 = 36, so y is 6 or 97 - 6 = 91, not 7. x = 0 gives 3, and 10^2 = 100
    // leaves 3.
    const Case cases[] = {{3, 6, 1}, {3, 91, 1}, {3, 7, 0}, {0, 10, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        set(mP, c.x, c.y);
        EXPECT_EQ(c.valid, ECCpt_is_valid_pt(&mP, mCurve));
    }
}

TEST_F(CurvePoints, SumsDoublesAndTheNeutralPoint)
{
    ECCpt infinity{};
    ASSERT_EQ(0, ECCpt_init(&infinity));
    ECCpt_mul(&infinity, &mP, bn(0).get(), mCurve);
    ASSERT_EQ("infinity", text(infinity));
    EXPECT_EQ(1, ECCpt_is_valid_pt(&infinity, mCurve));

    struct Case {
        const char* what;
        long x1, y1, x2, y2;   // x < 0: infinity
        const char* sum;
    };
    // P + P: slope (3 * 9 + 2) / 12 = 59 mod 97, x = 59^2 - 6 = 80, y = 59 * (3 - 80) - 6 = 10.
    const Case cases[] = {
        {"P + (-P)", 3, 6, 3, 91, "infinity"},
        {"P + P", 3, 6, 3, 6, "(80, 10)"},
        {"P + Q", 3, 6, 80, 10, "(80, 87)"},
        {"P + infinity", 3, 6, -1, 0, "(3, 6)"},
        {"infinity + P", -1, 0, 3, 6, "(3, 6)"},
        {"infinity + infinity", -1, 0, -1, 0, "infinity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.x1 < 0)
            ECCpt_add(&mP, &infinity, &infinity, mCurve);
        else
            set(mP, c.x1, c.y1);
        if (c.x2 < 0)
            ECCpt_add(&mQ, &infinity, &infinity, mCurve);
        else
            set(mQ, c.x2, c.y2);
        ECCpt_add(&mR, &mP, &mQ, mCurve);
        EXPECT_EQ(c.sum, text(mR));
        // Comes last, as it overwrites mP; the next case sets both operands anew.
        ECCpt_add(&mP, &mP, &mQ, mCurve);   // into an operand
        EXPECT_EQ(c.sum, text(mP));
    }
    ECCpt_free(&infinity);
}

TEST_F(CurvePoints, DoublingAPointWithoutHeightIsTheNeutralPoint)
{
    // x^3 + 2x + 3 = 0 mod 97 has roots: (x, 0) is its own negative.
    long root = -1;
    // The search must succeed: 96 is -1, and (-1)^3 - 2 + 3 = 0.
    for (long x = 0; x < 97 && root < 0; ++x)
        if ((x * x * x + 2 * x + 3) % 97 == 0)
            root = x;
    ASSERT_GE(root, 0);
    set(mP, root, 0);
    ASSERT_EQ(1, ECCpt_is_valid_pt(&mP, mCurve));
    // The slope of a double divides by 2y, which is 0 here. So 2P is neutral and 3P is P again.
    ECCpt_add(&mR, &mP, &mP, mCurve);
    EXPECT_EQ("infinity", text(mR));
    ECCpt_mul(&mR, &mP, bn(2).get(), mCurve);
    EXPECT_EQ("infinity", text(mR));
    ECCpt_mul(&mR, &mP, bn(3).get(), mCurve);
    EXPECT_EQ(text(mP), text(mR));
}

TEST_F(CurvePoints, MultiplesByTheirBits)
{
    set(mP, 3, 6);
    ECCpt_mul(&mR, &mP, bn(1).get(), mCurve);
    EXPECT_EQ("(3, 6)", text(mR));
    EXPECT_EQ(1, ECCpt_is_equal(&mR, &mP));
    ECCpt_mul(&mR, &mP, bn(0).get(), mCurve);
    EXPECT_EQ("infinity", text(mR));
    ECCpt_mul(&mR, &mP, bn(2).get(), mCurve);
    EXPECT_EQ("(80, 10)", text(mR));
    // 3 is binary 11: 2P = (80, 10), and adding P gives (80, 87).
    ECCpt_mul(&mP, &mP, bn(3).get(), mCurve);   // into its own point
    EXPECT_EQ("(80, 87)", text(mP));
}

TEST_F(CurvePoints, SingularOrIncompleteCurvesAreRefused)
{
    EXPECT_EQ(nullptr, ECC_new_set(bn(97).get(), bn(0).get(), bn(0).get(), nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, ECC_new_set(nullptr, bn(2).get(), bn(3).get(), nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, ECC_new_set(bn(97).get(), nullptr, bn(3).get(), nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, ECC_new_set(bn(0).get(), bn(2).get(), bn(3).get(), nullptr, nullptr, nullptr));
    // 4 * (-3)^3 + 27 * 2^2 = 0: singular though a and b are not 0.
    EXPECT_EQ(nullptr, ECC_new_set(bn(97).get(), bn(-3).get(), bn(2).get(), nullptr, nullptr, nullptr));

    // The owner's values are copies.
    Bn u = bn(5);
    ECC* curve = ECC_new_set(bn(97).get(), bn(2).get(), bn(3).get(), u.get(), bn(6).get(), bn(7).get());
    ASSERT_NE(nullptr, curve);
    BN_set_word(u.get(), 9);
    EXPECT_EQ(5u, BN_get_word(curve->uv.x));
    EXPECT_EQ(7u, BN_get_word(curve->w));
    EXPECT_EQ(nullptr, curve->opt_value);
    ECC_free(curve);
    ECC_free(nullptr);
}

} // namespace
