/*
 * Checks the packet codec from both sides: packets built by hand are encoded to text, parsed as
 * JSON and decoded again, while faulty texts and faulty packets must be refused with EPacketError.
 * Packets and deltas carry the same kind of field definitions and rows, so one sample packet feeds
 * both round trips. The last tests pin the rules for the values themselves: text is measured in
 * UTF-8 code points, and a date-time is a count of days whose fraction is the time of day.
 */
#include "host/db/datapacket.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

// Sample for both round trips. Rows are positional, so a column added to Fields needs a value at
// the same place in each of the three rows.
TDataPacket LinesPacket()
{
    TDataPacket p;
    p.Fields = {{"NRSEQY672", TFieldType::ftFloat, 0},       {"CDREGY672", TFieldType::ftFloat, 0},
                {"DSREGY672", TFieldType::ftString, 500},    {"CDEMPRESA", TFieldType::ftString, 2},
                {"DTREFERENCIA", TFieldType::ftDateTime, 0}, {"IDTIPO", TFieldType::ftString, 1},
                {"VRREGY672EMPR", TFieldType::ftFloat, 0},   {"NRSEQUENCIAL", TFieldType::ftFloat, 0}};
    p.Rows.push_back({1.0, 18.0, std::string("Método de Avaliação do Estoque Final"), std::string("01"),
                      EncodeDate(2019, 12, 31), std::string("V"), 1234.56, 7.0});
    // The quote, the backslash and the control character sit at offsets 13, 23 and 32, with plain
    // runs between them, so an encoder that loses its place after an escape changes the text. The
    // date 0.0 is a real value, 1899-12-30, and must not come back as null.
    p.Rows.push_back({2.0, 3.0, std::string(13, 'x') + "\"" + std::string(9, 'y') + "\\" + std::string(8, 'z') + "\x1f",
                      std::string("ab"), 0.0, std::monostate{}, 0.0, 0.0});
    // "Ç" takes two bytes but fits a field of size 1, because sizes count characters. The last
    // literal is 2^53 + 1, which a double cannot hold; it is already 9007199254740992 before
    // encoding, so the comparison is still exact.
    p.Rows.push_back({std::monostate{}, -0.25, std::string("say \"a\\b\"\n\t\x01\x7f/"), std::monostate{},
                      std::monostate{}, std::string("Ç"), 1e-300, 9007199254740993.0});
    return p;
}

// A packet's text read as the product reads one: parsed into a document (the reply or
// request that carries it), then decoded from it.
TDataPacket FromText(std::string_view text) { return PacketFromJson(boost::json::parse(text)); }
TDeltaPacket DeltaFromText(std::string_view text) { return DeltaFromJson(boost::json::parse(text)); }

// Rows are compared with exact equality, reals included. The ASSERT returns from this helper only;
// the calling test goes on.
void ExpectSameRows(const std::vector<TRow>& want, const std::vector<TRow>& got)
{
    // Must stop here on a mismatch, since the loop indexes both vectors by the size of the first.
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t r = 0; r < want.size(); ++r)
        EXPECT_EQ(want[r], got[r]) << "row " << r;
}

TEST(DataPacket, RowsRoundTripThroughText)
{
    const TDataPacket p = LinesPacket();
    const TDataPacket back = FromText(EncodePacket(p));
    EXPECT_EQ(p.Fields, back.Fields);
    ExpectSameRows(p.Rows, back.Rows);
    // The text encoder and the document encoder say the same thing.
    ExpectSameRows(PacketFromJson(PacketToJson(p)).Rows, back.Rows);
}

TEST(DataPacket, EncodesTheDocumentedForm)
{
    TDataPacket p;
    p.Fields = {{"CD", TFieldType::ftFloat, 0}, {"DS", TFieldType::ftString, 5}, {"DT", TFieldType::ftDateTime, 0}};
    // 43830 + 0.5 days is noon on 2019-12-31. "ação" is four characters in six bytes, so it passes
    // the limit of 5 only when characters are counted.
    p.Rows.push_back({20.0, std::string("ação"), EncodeDate(2019, 12, 31) + 0.5});
    p.Rows.push_back({2.5, std::monostate{}, std::monostate{}});
    // The comparison is byte for byte, so it also fixes the member order, the absence of spaces,
    // the whole number 20 written without decimals, and "size" appearing on the string field
    // alone.
    EXPECT_EQ(EncodePacket(p),
              R"({"fields":[{"name":"CD","type":"real"},{"name":"DS","type":"string","size":5},)"
              R"({"name":"DT","type":"datetime"}],"rows":[[20,"ação","2019-12-31T12:00:00"],[2.5,null,null]]})");
}

TEST(DataPacket, MembersInAnyOrderAndTextsWithEscapesDecodeAlike)
{
    // The rows come before the fields that give them their types, so the decoder cannot check
    // cells in the order it meets the members. Once unescaped, the text is a, ç, a quote and b:
    // exactly the four characters allowed.
    const TDataPacket p = FromText(R"({"rows":[["a\u00e7\"b",1]],"fields":[{"size":4,"type":"string","name":"DS"},)"
                                   R"({"type":"real","name":"CD"}]})");
    ASSERT_EQ(p.Fields.size(), 2u);
    EXPECT_EQ(p.Fields[0], (TFieldDef{"DS", TFieldType::ftString, 4}));
    ASSERT_EQ(p.Rows.size(), 1u);
    EXPECT_EQ(p.Rows[0], (TRow{std::string("aç\"b"), 1.0}));
}

TEST(DataPacket, DeltaRoundTripKeepsKindsAndOrder)
{
    TDeltaPacket d;
    d.Fields = LinesPacket().Fields;
    const TDataPacket p = LinesPacket();
    d.Changes.push_back({TChangeKind::ckUpdate, p.Rows[0], p.Rows[1]});
    // A delete carries only the old row and an insert only the new one; the unused side stays an
    // empty row and must come back empty.
    d.Changes.push_back({TChangeKind::ckDelete, p.Rows[1], {}});
    d.Changes.push_back({TChangeKind::ckInsert, {}, p.Rows[0]});
    const TDeltaPacket back = DeltaFromText(EncodeDelta(d));
    EXPECT_EQ(d.Fields, back.Fields);
    ASSERT_EQ(back.Changes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.Changes[i].Kind, back.Changes[i].Kind) << i;
        EXPECT_EQ(d.Changes[i].Old, back.Changes[i].Old) << i;
        EXPECT_EQ(d.Changes[i].New, back.Changes[i].New) << i;
    }
    // The round trip alone would not notice a renamed or reordered member, so the start of the
    // delete entry is checked in the text itself.
    EXPECT_NE(EncodeDelta(d).find(R"({"op":"delete","old":[)"), std::string::npos);
}

// The text must be well-formed JSON: a syntax error is thrown by the parser as another exception
// type, which the test does not catch as a refusal. The second member is a fragment searched for
// in the error message, not the whole message.
struct RefusedCase {
    const char* text;
    const char* mustMention;
};

class RefusedPacket : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPacket, IsRefusedNamingTheFault)
{
    try {
        FromText(GetParam().text);
        // FAIL records the failure and returns, so a text that is accepted does not reach the
        // handler below.
        FAIL() << "accepted: " << GetParam().text;
    } catch (const EPacketError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().mustMention), std::string::npos) << e.what();
    }
}

#define F_CD R"({"name":"CD","type":"real"})"
#define F_DS R"({"name":"DS","type":"string","size":3})"
#define F_DT R"({"name":"DT","type":"datetime"})"

// The cases also fix some finer rules: field names are compared without regard to case ("cd"
// repeats "CD"), rows are numbered from 1 in messages, and a date must be a text, so the day count
// 43830 is refused. 2019-02-29 fails because 2019 is not a leap year, and hour 24 is out of range.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPacket,
    testing::Values(
        RefusedCase{R"([1,2])", "object"}, RefusedCase{R"({"fields":[)" F_CD R"(]})", "'rows'"},
        RefusedCase{R"({"fields":[)" F_CD R"(],"rows":[],"extra":1})", "unknown member 'extra'"},
        RefusedCase{R"({"fields":[{"name":"CD","type":"money"}],"rows":[]})", "unknown type 'money'"},
        RefusedCase{R"({"fields":[{"name":"DS","type":"string"}],"rows":[]})", "'DS' needs a positive size"},
        RefusedCase{R"({"fields":[{"name":"DS","type":"string","size":0}],"rows":[]})", "'DS' needs a positive size"},
        RefusedCase{R"({"fields":[{"name":"CD","type":"real","size":4}],"rows":[]})", "'CD' is not a string"},
        RefusedCase{R"({"fields":[{"name":"","type":"real"}],"rows":[]})", "non-empty"},
        RefusedCase{R"({"fields":[)" F_CD ","
                    R"({"name":"cd","type":"real"}],"rows":[]})",
                    "duplicate field name 'cd'"},
        RefusedCase{R"({"fields":[{"name":"CD","type":"real","x":1}],"rows":[]})", "unknown member 'x'"},
        RefusedCase{R"({"fields":[)" F_CD "," F_DS R"(],"rows":[[1]]})", "row 1 has 1 values, expected 2"},
        RefusedCase{R"({"fields":[)" F_CD R"(],"rows":[["1"]]})", "field 'CD' must be a number"},
        RefusedCase{R"({"fields":[)" F_DS R"(],"rows":[[1]]})", "field 'DS' must be a text"},
        RefusedCase{R"({"fields":[)" F_DS R"(],"rows":[["abcd"]]})", "field 'DS' is longer than 3"},
        RefusedCase{R"({"fields":[)" F_DT R"(],"rows":[[43830]]})", "field 'DT' must be a date-time"},
        RefusedCase{R"({"fields":[)" F_DT R"(],"rows":[["2019-02-29T00:00:00"]]})", "field 'DT'"},
        RefusedCase{R"({"fields":[)" F_DT R"(],"rows":[["2019-12-31 00:00:00"]]})", "field 'DT'"},
        RefusedCase{R"({"fields":[)" F_DT R"(],"rows":[["2019-12-31T24:00:00"]]})", "field 'DT'"},
        RefusedCase{R"({"fields":[)" F_CD R"(],"rows":[[1],[2,3]]})", "row 2"},
        RefusedCase{R"({"fields":[)" F_CD R"(],"rows":[1]})", "row 1 must be an array"},
        RefusedCase{R"({"fields":[)" F_DS R"(],"rows":[["a\u0000b"]]})", "field 'DS' holds the character U+0000"},
        RefusedCase{R"({"fields":[{"name":"C\u0000D","type":"real"}],"rows":[]})", "U+0000"}));

TEST(DataPacket, RefusesBadDeltas)
{
    // Left open inside the changes array; each use has to add a change and the closing "]}".
    const std::string head = R"({"fields":[)" F_CD R"(],"changes":[)";
    for (const char* change :
         {R"({"op":"upsert","new":[1]})", R"({"op":"insert","old":[1]})", R"({"op":"update","new":[1]})",
          R"({"op":"delete","old":[1],"new":[1]})", R"({"new":[1]})"}) {
        EXPECT_THROW(DeltaFromText(head + change + "]}"), EPacketError) << change;
    }
    EXPECT_THROW(DeltaFromText(R"({"fields":[)" F_DS R"(],"changes":[{"op":"insert","new":["1\u0000Z"]}]})"),
                 EPacketError);
    // A complete update with the same head is accepted, which shows that the refusals above come
    // from the changes and not from the head. It also shows that null is a valid value for a real.
    EXPECT_NO_THROW(DeltaFromText(head + R"({"op":"update","old":[1],"new":[null]}]})"));
}

TEST(DataPacket, EncoderRefusesWhatTheDecoderWould)
{
    TDataPacket p;
    p.Fields = {{"DS", TFieldType::ftString, 2}};
    p.Rows = {{std::string("abc")}};
    EXPECT_THROW(EncodePacket(p), EPacketError);
    p.Rows = {{1.0}};
    EXPECT_THROW(EncodePacket(p), EPacketError);
    // The field becomes a real so that type and row width are right and infinity, which JSON
    // cannot express, is the only fault left.
    p.Fields = {{"CD", TFieldType::ftFloat, 0}};
    p.Rows = {{std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(EncodePacket(p), EPacketError);
    p.Rows = {{1.0, 2.0}};
    EXPECT_THROW(EncodePacket(p), EPacketError);
}

TEST(DataPacket, RefusesInvalidUtf8InAJsonValue)
{
    boost::json::value v = PacketToJson(TDataPacket{{{"DS", TFieldType::ftString, 9}}, {}});
    // The bytes are put straight into the document because the JSON parser would reject them
    // before the decoder ran. 0xC3 opens a two-byte character, and 0x28 cannot continue it.
    v.as_object()["rows"] = boost::json::array{boost::json::array{"\xC3\x28"}};
    EXPECT_THROW(PacketFromJson(v), EPacketError);
}

TEST(Utf8, CountsCodePointsAndRefusesMalformedText)
{
    EXPECT_EQ(Utf8Length(""), 0u);
    EXPECT_EQ(Utf8Length("CONTA"), 5u);
    EXPECT_EQ(Utf8Length("Lançamentos Contábeis"), 21u);
    EXPECT_EQ(Utf8Length("\xE2\x82\xAC\xF0\x9F\x98\x80"), 2u);  // euro sign, emoji
    // The literal is split because a hex escape takes every hex digit that follows, and "abcdef"
    // would be read as part of \xA7. The count is 8 + 1 + 9 = 18, from 19 bytes.
    EXPECT_EQ(Utf8Length("abcdefgh\xC3\xA7"
                         "abcdefghi"),
              18u);
    EXPECT_THROW(Utf8Length("abcdefgh\xC3"), EPacketError);
    // In order: a continuation byte alone, a lead byte alone, two overlong forms of "/", a
    // surrogate, a value above U+10FFFF, and a byte that UTF-8 does not use.
    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"})
        EXPECT_THROW(Utf8Length(bad), EPacketError) << testing::PrintToString(std::string(bad));
}

TEST(DateTime, DayCountsMatchThePlatformsCalendar)
{
    struct Case {
        int y, m, d;
        double count;
    };
    for (const Case& c : {Case{1899, 12, 30, 0}, Case{1900, 1, 1, 2}, Case{1899, 12, 29, -1}, Case{2000, 2, 29, 36585},
                          Case{2019, 12, 31, 43830}, Case{1, 1, 1, -693593}, Case{9999, 12, 31, 2958465}}) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.count) << c.y << "-" << c.m << "-" << c.d;
        int y = 0, m = 0, d = 0;
        // The fraction counts away from zero even for negative dates: -1.75 is 18:00 on
        // 1899-12-29. Rounding down would give -2, the day before, so the day has to be cut
        // towards zero.
        DecodeDate(c.count < 0 ? c.count - 0.75 : c.count + 0.75, y, m, d);  // time of day away from zero
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((std::array{y, m, d}), (std::array{c.y, c.m, c.d})) << c.count;
    }
    EXPECT_THROW(EncodeDate(2019, 2, 29), EPacketError);
    EXPECT_THROW(EncodeDate(2019, 13, 1), EPacketError);
    EXPECT_THROW(EncodeDate(0, 1, 1), EPacketError);
}

TEST(DateTime, IsoTextRoundTripsAndRoundsToTheSecond)
{
    EXPECT_EQ(DateTimeToIso(43830), "2019-12-31T00:00:00");
    EXPECT_EQ(DateTimeToIso(43830.5), "2019-12-31T12:00:00");
    // 0.9999999 of a day is about 86399.99 seconds, which rounds to 86400 and has to carry into
    // the next day and year instead of printing 24:00:00.
    EXPECT_EQ(DateTimeToIso(43830 + 0.9999999), "2020-01-01T00:00:00");
    EXPECT_EQ(DateTimeToIso(-1.25), "1899-12-29T06:00:00");
    EXPECT_EQ(IsoToDateTime("2019-12-31"), 43830);
    EXPECT_EQ(IsoToDateTime("1899-12-29T06:00:00"), -1.25);
    // The text keeps whole seconds and the fractions are not exact in binary, so the comparison
    // allows 1e-9 of a day, under a tenth of a millisecond.
    for (double v : {0.0, 43830.0, 43830.0 + 13 * 3600 / 86400.0 + 5 / 86400.0, -700.5})
        EXPECT_NEAR(IsoToDateTime(DateTimeToIso(v)), v, 1e-9) << v;
    EXPECT_THROW(DateTimeToIso(std::nan("")), EPacketError);
    // Far beyond 2958465, the day count of 9999-12-31.
    EXPECT_THROW(DateTimeToIso(1e12), EPacketError);
    for (const char* bad : {"2019-1-31", "2019-12-31T", "20191231", "2019-12-31T00:00:0x", "2019-00-10"})
        EXPECT_THROW(IsoToDateTime(bad), EPacketError) << bad;
}

}  // namespace
