/*
 * Checks the conversions between numbers or date-times and their text, with the comma as default
 * decimal mark and the dot for thousands. Formatting is driven by tables of picture, value and
 * expected text; parsing is checked with accepted samples and lists of texts that must raise
 * EConvertError. FloatToStr and StrToFloat are also run back to back, since one must undo the
 * other exactly.
 */
#include "host/db/formatfloat.h"

#include "host/db/datapacket.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One table row: the picture, the value to format and the exact text expected.
struct FormatCase {
    const char* picture;
    double value;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.picture << " " << c.value; }

class FormatFloatTable : public testing::TestWithParam<FormatCase> {};

// Rounding works on the decimal digits a person would write, not on the binary value. The double
// nearest 1.005 lies slightly below it, yet two decimals must give 1,01.
TEST_P(FormatFloatTable, RoundsHalfAwayFromZeroOnTheDecimalValue)
{
    EXPECT_EQ(FormatFloat(GetParam().picture, GetParam().value), GetParam().text);
}

// The edge cases to keep: -0.004 rounds to zero and loses its sign, -0.005 becomes -0,01, and
// 999.995 carries into a new thousands group as 1.000,00. A # prints no digit when there is none,
// so 0.5 under "#.##" is ",5", while "000" pads 7 to 007.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatFloatTable,
    testing::Values(FormatCase{"#0", 18, "18"}, FormatCase{"#0", 2.5, "3"}, FormatCase{"#0", -2.5, "-3"},
                    FormatCase{"#0", 0.4, "0"}, FormatCase{"#0", -0.4, "0"}, FormatCase{"#0", 0, "0"},
                    FormatCase{"#0", 1234567, "1234567"}, FormatCase{"#,##0.00", 1234.5, "1.234,50"},
                    FormatCase{"#,##0.00", 1.005, "1,01"}, FormatCase{"#,##0.00", 2.675, "2,68"},
                    FormatCase{"#,##0.00", -1234567.891, "-1.234.567,89"}, FormatCase{"#,##0.00", 0, "0,00"},
                    FormatCase{"#,##0.00", -0.004, "0,00"}, FormatCase{"#,##0.00", -0.005, "-0,01"},
                    FormatCase{"#,##0.00", 999.995, "1.000,00"}, FormatCase{"#,##0.00", 100, "100,00"},
                    FormatCase{"#,##0.00", 1e15, "1.000.000.000.000.000,00"}, FormatCase{"0.00", 0.125, "0,13"},
                    FormatCase{"#.##", 0.5, ",5"}, FormatCase{"000", 7, "007"}));

TEST(FormatFloat, UsesTheGivenSeparatorsAndRefusesUnknownPictures)
{
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, {'.', ','}), "1,234.50");
    // A picture needs at least one digit place and at most one decimal point; sections split by a
    // semicolon are not supported.
    for (const char* bad : {"", ".", "abc", "#0.0.0", "#0;-#0"})
        EXPECT_THROW(FormatFloat(bad, 1), EConvertError) << bad;
    EXPECT_THROW(FormatFloat("#0", std::nan("")), EConvertError);
}

TEST(FloatToStr, GivesTheShortestTextThatReadsBack)
{
    EXPECT_EQ(FloatToStr(1234.5), "1234,5");
    EXPECT_EQ(FloatToStr(0.1), "0,1");
    EXPECT_EQ(FloatToStr(-3), "-3");
    EXPECT_EQ(FloatToStr(0), "0");
    EXPECT_EQ(FloatToStr(1e20), "1E20");
    EXPECT_EQ(FloatToStr(-1.5e-7), "-1,5E-7");
    // Exact equality is intended: the shortest text must still identify the same double, from
    // 1e-300 up to -2.5e18.
    for (double v : {0.1, 1234.56, 1e-300, 123456789.125, -2.5e18})
        EXPECT_EQ(StrToFloat(FloatToStr(v), {}), v) << v;
}

TEST(StrToFloat, ReadsGroupedNumbersAndRefusesEverythingElse)
{
    EXPECT_EQ(StrToFloat("1.234.567,89"), 1234567.89);
    EXPECT_EQ(StrToFloat("+12"), 12);
    EXPECT_EQ(StrToFloat(",5"), 0.5);
    EXPECT_EQ(StrToFloat("1,000.5", {'.', ','}), 1000.5);
    // Groups must hold exactly three digits after at least one leading digit, which rules out
    // "1.23", ".123" and "1.2345". Hexadecimal, "inf" and "nan" are listed because the C library's
    // strtod would accept them.
    for (const char* bad :
         {"", " ", "1.23", ".123", "1..234", "1.2345", "12,3,4", "0x10", "1 2", "--1", "inf", "nan"}) {
        try {
            StrToFloat(bad);
            ADD_FAILURE() << "read '" << bad << "'";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find("não é um número válido"), std::string::npos);
        }
    }
}

TEST(DateTimeText, ReadsAndWritesDayMonthYear)
{
    EXPECT_EQ(StrToDateTime("31/12/2019"), EncodeDate(2019, 12, 31));
    EXPECT_EQ(StrToDateTime(" 1/2/2020 "), EncodeDate(2020, 2, 1));
    // The time is a fraction of a day: 18:30 is 18.5 / 24.
    EXPECT_EQ(StrToDateTime("31/12/2019 18:30"), EncodeDate(2019, 12, 31) + 18.5 / 24);
    EXPECT_EQ(DateTimeToStr(EncodeDate(2019, 12, 31)), "31/12/2019");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2019, 12, 31) + 0.5), "31/12/2019 12:00:00");
    // Years need four digits, the day must exist in that month (2019 is not a leap year), hours
    // stop before 25, and nothing may follow the value.
    for (const char* bad :
         {"", "31/12/19", "2019-12-31", "32/12/2019", "29/02/2019", "31/12/2019 25:00", "31/12/2019x"})
        EXPECT_THROW(StrToDateTime(bad), EConvertError) << bad;
}

}  // namespace
