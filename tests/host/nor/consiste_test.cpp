/*
 * Checks the rounding and text helpers, mostly through tables of input and expected result.
 * Rounding is compared exactly and works on the decimal reading of a number, while the text cases
 * fix how codes are padded and which strings count as empty. Each table has a stream operator,
 * through which the test framework prints the failing row.
 */
#include "host/nor/consiste.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

struct RoundCase {
    double value;
    int decimals;
    double expected;
};

std::ostream& operator<<(std::ostream& os, const RoundCase& c) { return os << c.value << " to " << c.decimals; }

class RoundDecTest : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundDecTest, RoundsHalfAwayFromZeroOnTheDecimalValue)
{
    const RoundCase& c = GetParam();
    // Exact equality is meant: the result must be the very double that the expected literal
    // denotes, with no tolerance.
    EXPECT_EQ(RoundDec(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
}

// The doubles nearest to 2.675, 1.005 and 0.285 lie just below the tie; a rounding
// on the binary value would give 2.67, 1.00 and 0.28.
INSTANTIATE_TEST_SUITE_P(Table, RoundDecTest,
                         testing::Values(RoundCase{2.675, 2, 2.68}, RoundCase{-2.675, 2, -2.68},
                                         RoundCase{1.005, 2, 1.01}, RoundCase{0.285, 2, 0.29},
                                         RoundCase{2.665, 2, 2.67}, RoundCase{2.674999, 2, 2.67},
                                         RoundCase{9.995, 2, 10.0}, RoundCase{-9.995, 2, -10.0}, RoundCase{2.5, 0, 3.0},
                                         RoundCase{-2.5, 0, -3.0}, RoundCase{1234567.125, 2, 1234567.13},
                                         RoundCase{0.004, 2, 0.0}, RoundCase{12.0, 2, 12.0}, RoundCase{1e20, 2, 1e20},
                                         RoundCase{0.1, 2, 0.1}));

// Covers what a table compared by equality cannot show: the sign of a zero, and NaN, which is
// unequal even to itself.
TEST(RoundDec, KeepsSignOfZeroPositiveAndPassesNonFiniteValues)
{
    // -0.004 rounds to zero at two decimals, and a plain comparison would accept -0.0 as well.
    EXPECT_FALSE(std::signbit(RoundDec(-0.004, 2)));
    EXPECT_TRUE(std::isnan(RoundDec(std::nan(""), 2)));
    EXPECT_EQ(RoundDec(-INFINITY, 2), -INFINITY);
    // Decimals of -1 and 16 are refused by exception rather than brought into range.
    EXPECT_THROW(RoundDec(1.0, -1), std::invalid_argument);
    EXPECT_THROW(RoundDec(1.0, 16), std::invalid_argument);
}

// One code as typed, the width asked for and the form expected.
struct AjustaCase {
    const char* text;
    int width;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const AjustaCase& c) { return os << '[' << c.text << "] width " << c.width; }

class AjustaTest : public testing::TestWithParam<AjustaCase> {};

TEST_P(AjustaTest, GivesTheStoredFormOfACode)
{
    const AjustaCase& c = GetParam();
    EXPECT_EQ(Ajusta(c.text, c.width), c.expected) << '"' << c.text << '"';
}

// Outer blanks go first, then a number is filled with zeros on the left: " 1" at width 2 gives
// "01". A blank code stays empty instead of becoming "00", "123" is not cut to width 2, and the
// letter "A" gets no zeros.
INSTANTIATE_TEST_SUITE_P(Table, AjustaTest,
                         testing::Values(AjustaCase{"1", 2, "01"}, AjustaCase{" 1", 2, "01"}, AjustaCase{"1 ", 2, "01"},
                                         AjustaCase{"0", 2, "00"}, AjustaCase{"12", 2, "12"}, AjustaCase{"", 2, ""},
                                         AjustaCase{"  ", 2, ""}, AjustaCase{"123", 2, "123"}, AjustaCase{"A", 2, "A"},
                                         AjustaCase{"7", 4, "0007"}));

TEST(TextHelpers, AllTrimAndEmptyStringTreatBlanksAlike)
{
    EXPECT_EQ(AllTrim("  2019 "), "2019");
    // Blanks inside the text are kept; just the ends are trimmed.
    EXPECT_EQ(AllTrim("20 19"), "20 19");
    EXPECT_EQ(AllTrim("    "), "");
    EXPECT_TRUE(EmptyString(""));
    EXPECT_TRUE(EmptyString("    "));
    EXPECT_TRUE(EmptyString("\t "));
    EXPECT_FALSE(EmptyString("   1"));
    // A zero is content, not emptiness.
    EXPECT_FALSE(EmptyString("0"));
}

}  // namespace
