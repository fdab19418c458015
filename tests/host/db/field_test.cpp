#include "host/db/field.h"

#include "host/db/clientdataset.h"
#include "tests/host/db/dbfixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of cdsOutrasInf's kinds, opened and in insert.
class FieldTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_ds.AddField("VRREGY672EMPR", TFieldType::ftFloat);
        m_ds.AddField("IDTIPO", TFieldType::ftString, 1);
        m_ds.AddField("DSREGY672", TFieldType::ftString, 4);
        m_ds.AddField("DTREFERENCIA", TFieldType::ftDateTime);
        m_ds.CreateDataSet();
        m_ds.Append();
    }
    TField& Real() { return m_ds.FieldByName("VRREGY672EMPR"); }
    TField& Text4() { return m_ds.FieldByName("DSREGY672"); }
    TField& Date() { return m_ds.FieldByName("DTREFERENCIA"); }

    TClientDataSet m_ds{"cdsOutrasInf"};
};

TEST_F(FieldTest, NullIsDistinctFromZeroAndEmptyText)
{
    EXPECT_TRUE(Real().IsNull());
    EXPECT_EQ(Real().AsFloat(), 0);
    EXPECT_EQ(Real().AsString(), "");
    EXPECT_EQ(Text4().AsString(), "");
    EXPECT_EQ(Date().AsDateTime(), 0);
    Real().SetAsFloat(0);
    Text4().SetAsString("");
    EXPECT_FALSE(Real().IsNull());
    EXPECT_FALSE(Text4().IsNull());
    EXPECT_EQ(Real().AsString(), "0");
    Real().Clear();
    EXPECT_TRUE(Real().IsNull());
    m_ds.Post();
    m_ds.SetData(m_ds.Data());
    EXPECT_TRUE(Real().IsNull());
    EXPECT_TRUE(IsNullValue(Date().Value()));
    EXPECT_EQ(std::get<std::string>(Text4().Value()), "");
}

TEST_F(FieldTest, WritesOutsideEditOrInsertAreRefused)
{
    m_ds.Post();
    try {
        Real().SetAsFloat(1);
        FAIL() << "written while browsing";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Os dados não estão em alteração nem em inclusão.");
        EXPECT_EQ(e.Detail(), "cdsOutrasInf");
    }
    m_ds.Edit();
    Real().SetReadOnly(true);
    EXPECT_THROW(Real().SetAsFloat(1), EDatabaseError);
    EXPECT_TRUE(Real().IsNull());
    m_ds.Close();
    EXPECT_THROW(Text4().SetAsString("x"), EDatabaseError);
}

TEST_F(FieldTest, ValuesThatDoNotFitAreRefusedNamingTheFieldAndKeepTheOldValue)
{
    Text4().SetDisplayLabel("Descrição");
    Text4().SetAsString("ação");  // four characters in eight bytes
    EXPECT_EQ(Text4().AsString(), "ação");
    try {
        Text4().SetAsString("ações");
        FAIL() << "a 5-character text was stored in a 4-character field";
    } catch (const EDatabaseError& e) {
        // The user reads the field's label; its name and its record set go to the log.
        EXPECT_STREQ(e.what(), "Descrição: o texto tem 5 caracteres; cabem no máximo 4.");
        EXPECT_EQ(e.Detail(), "cdsOutrasInf, campo DSREGY672");
    }
    EXPECT_THROW(Text4().SetAsString("\xC3"), EDatabaseError);
    EXPECT_EQ(Text4().AsString(), "ação");
    Real().SetAsFloat(2);
    EXPECT_THROW(Real().SetAsFloat(std::nan("")), EDatabaseError);
    EXPECT_THROW(Real().SetAsFloat(INFINITY), EDatabaseError);
    EXPECT_THROW(Date().SetAsDateTime(1e9), EDatabaseError);
    EXPECT_EQ(Real().AsFloat(), 2);
}

struct TextCase {
    const char* text;
    TValue stored;  // what a real field holds after SetText; std::monostate for null
    bool refused;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class RealSetText : public FieldTest, public testing::WithParamInterface<TextCase> {};

TEST_P(RealSetText, ReadsBrazilianNumbersAndRefusesGarbage)
{
    Real().SetAsFloat(42);
    if (GetParam().refused) {
        try {
            Real().SetText(GetParam().text);
            ADD_FAILURE() << "taken";
        } catch (const EConvertError& e) {
            // The refusal says the form a number takes, with the separators in use.
            EXPECT_NE(std::string(e.what()).find("(use 1.234,56)."), std::string::npos) << e.what();
        }
        EXPECT_EQ(Real().AsFloat(), 42);
    } else {
        Real().SetText(GetParam().text);
        EXPECT_EQ(Real().Value(), GetParam().stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RealSetText,
                         testing::Values(TextCase{"1.234,56", 1234.56, false}, TextCase{"1234,56", 1234.56, false},
                                         TextCase{" -0,5 ", -0.5, false}, TextCase{"", std::monostate{}, false},
                                         TextCase{"  ", std::monostate{}, false}, TextCase{"abc", {}, true},
                                         TextCase{"12.34", {}, true}, TextCase{"1,2,3", {}, true},
                                         TextCase{"1.234.56", {}, true}, TextCase{"-", {}, true},
                                         TextCase{"12a", {}, true}, TextCase{"1e", {}, true},
                                         TextCase{"1,5E3", 1500.0, false}));

TEST_F(FieldTest, TextsGoThroughTheBoundHandlersElseTheDefaultConversion)
{
    TField& type = m_ds.FieldByName("IDTIPO");
    std::string trace;
    type.OnChange = [&](TField& f) { trace += "change:" + f.AsString() + ";"; };
    type.SetText("V");
    EXPECT_EQ(type.Text(), "V");
    type.OnGetText = [&](TField& f, std::string& text, bool display) {
        trace += display ? "display;" : "edit;";
        text = f.AsString() == "V" ? "Valor" : "?";
    };
    type.OnSetText = [&](TField& f, const std::string& text) {
        trace += "set:" + text + ";";
        if (text == "Saldo de Conta Contábil")
            f.SetAsString("C");
    };
    EXPECT_EQ(type.DisplayText(), "Valor");
    EXPECT_EQ(type.Text(), "Valor");
    type.SetText("Saldo de Conta Contábil");
    type.SetText("nada");
    EXPECT_EQ(type.AsString(), "C");
    EXPECT_EQ(trace, "change:V;display;edit;set:Saldo de Conta Contábil;change:C;set:nada;");
}

TEST_F(FieldTest, OnValidateSeesEveryWriteBeforeItAndMayRefuseIt)
{
    std::string trace;
    Real().SetAsFloat(42);
    Real().OnChange = [&](TField& f) { trace += "change:" + f.AsString() + ";"; };
    Real().OnValidate = [&](TField& f, const TValue& v) {
        const double* d = std::get_if<double>(&v);
        trace +=
            "validate:" + (d ? std::to_string(static_cast<int>(*d)) : std::string("null")) + "/" + f.AsString() + ";";
        if (d && *d > 100)
            throw EConvertError("grande demais");
    };
    Real().SetText("7");
    EXPECT_THROW(Real().SetText("1.000"), EConvertError);
    EXPECT_THROW(Real().SetAsFloat(101), EConvertError);
    EXPECT_EQ(Real().AsFloat(), 7);
    Real().Clear();
    // The value given is the converted one; the field still holds the old one then.
    EXPECT_EQ(trace, "validate:7/42;change:7;validate:1000/7;validate:101/7;validate:null/7;change:;");
}

TEST_F(FieldTest, ConversionsFollowTheRecordSetsSettings)
{
    Real().SetAsFloat(1234.5);
    EXPECT_EQ(Real().AsString(), "1234,5");
    EXPECT_EQ(Real().DisplayText(), "1234,5");
    m_ds.SetFormatSettings({'.', ','});
    EXPECT_EQ(Real().AsString(), "1234.5");
    Real().SetText("1,000.25");
    EXPECT_EQ(Real().AsFloat(), 1000.25);
    Real().SetValue(std::string("7.5"));
    EXPECT_EQ(Real().AsFloat(), 7.5);
    Text4().SetValue(2.5);
    EXPECT_EQ(Text4().AsString(), "2.5");
    EXPECT_EQ(Text4().AsFloat(), 2.5);
}

TEST_F(FieldTest, WholeNumbersRoundHalfAwayFromZeroAndMustFit)
{
    for (auto [value, whole] : {std::pair{18.0, 18}, {2.5, 3}, {-2.5, -3}, {18.4999, 18}, {-0.4, 0}}) {
        Real().SetAsFloat(value);
        EXPECT_EQ(Real().AsInteger(), whole) << value;
    }
    Real().SetAsFloat(1e12);
    EXPECT_THROW(Real().AsInteger(), EConvertError);
    Text4().SetAsString("12");
    EXPECT_EQ(Text4().AsInteger(), 12);
    Text4().SetAsString("1,5");
    EXPECT_THROW(Text4().AsInteger(), EConvertError);
    Real().SetAsInteger(-7);
    EXPECT_EQ(Real().AsFloat(), -7);
}

TEST_F(FieldTest, DateTimesReadAndShowAsDayMonthYear)
{
    Date().SetAsString("31/12/2019");
    EXPECT_EQ(Date().AsDateTime(), EncodeDate(2019, 12, 31));
    EXPECT_EQ(Date().AsString(), "31/12/2019");
    Date().SetAsDateTime(EncodeDate(2019, 12, 31) + 0.75);
    EXPECT_EQ(Date().AsString(), "31/12/2019 18:00:00");
    EXPECT_THROW(Date().SetAsString("31/02/2019"), EConvertError);
    Date().SetText("");
    EXPECT_TRUE(Date().IsNull());
}

TEST_F(FieldTest, AttributesDefaultFromTheDefinition)
{
    EXPECT_EQ(Real().DisplayLabel(), "VRREGY672EMPR");
    EXPECT_EQ(Text4().DisplayWidth(), 4);
    EXPECT_TRUE(Real().Visible());
    EXPECT_EQ(Real().Index(), 0);
    EXPECT_EQ(&m_ds.Field(2), &Text4());
    EXPECT_EQ(m_ds.Fields().size(), 4u);
    Real().SetDisplayLabel("Valor");
    EXPECT_EQ(Real().DisplayLabel(), "Valor");
}

}  // namespace
