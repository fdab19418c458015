#include "host/db/amount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

TEST(AmountTest, TheLimitIsFifteenSignificantDigitsInWholeCents)
{
    EXPECT_TRUE(AmountWithinLimit(0));
    EXPECT_TRUE(AmountWithinLimit(kMaxAmount));
    EXPECT_TRUE(AmountWithinLimit(-kMaxAmount));
    EXPECT_TRUE(AmountWithinLimit(9999999999999.99));
    EXPECT_FALSE(AmountWithinLimit(10000000000000.0));
    EXPECT_FALSE(AmountWithinLimit(-10000000000000.0));
    EXPECT_FALSE(AmountWithinLimit(1e16));
    EXPECT_FALSE(AmountWithinLimit(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(AmountWithinLimit(std::nan("")));
    EXPECT_EQ(static_cast<double>(kMaxAmountCents) / 100.0, kMaxAmount);
}

TEST(AmountTest, CentsOfAnAmountWithAtMostTwoDecimals)
{
    EXPECT_EQ(AmountCents(0), 0);
    EXPECT_EQ(AmountCents(0.1 + 0.2), 30);
    EXPECT_EQ(AmountCents(-12.5), -1250);
    EXPECT_EQ(AmountCents(kMaxAmount), kMaxAmountCents);
    EXPECT_EQ(AmountCents(-kMaxAmount), -kMaxAmountCents);
    EXPECT_EQ(AmountCents(10000000.125), std::nullopt);
    EXPECT_EQ(AmountCents(0.00001), std::nullopt);
    EXPECT_EQ(AmountCents(10000000000000.0), std::nullopt);
    EXPECT_EQ(AmountCents(std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(AmountTest, CentsAtTheEdgesAreExactOrRefusedNeverRoundedNorWrapped)
{
    // The one conversion of an amount to whole cents, for the screen, the server's save
    // and the tax record. A value with a third decimal (the .005 cases among them) is
    // refused rather than rounded: a real cannot say which way its half cent falls.
    const double inf = std::numeric_limits<double>::infinity();
    struct TCase {
        double Value;
        std::optional<std::int64_t> Cents;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.01, 1},
        {-0.01, -1},
        {0.29, 29},
        {1234.56, 123456},
        {-10.5, -1050},
        {0.005, std::nullopt},
        {-0.005, std::nullopt},
        {1.005, std::nullopt},
        {2.675, std::nullopt},
        {0.995, std::nullopt},
        {-1.115, std::nullopt},
        {5e-324, std::nullopt},
        {kMaxAmount, kMaxAmountCents},
        {-kMaxAmount, -kMaxAmountCents},
        {9999999999999.98, 999'999'999'999'998},
        {std::nextafter(kMaxAmount, inf), std::nullopt},
        {std::nextafter(-kMaxAmount, -inf), std::nullopt},
        {10000000000000.0, std::nullopt},
        {-10000000000000.0, std::nullopt},
        {1e17, std::nullopt},
        {std::numeric_limits<double>::max(), std::nullopt},
        {std::numeric_limits<double>::lowest(), std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(AmountCents(c.Value), c.Cents);
    }
}
