#include "host/db/amount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
