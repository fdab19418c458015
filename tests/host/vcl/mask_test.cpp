/*
 * Drives TMaskEdit through typing, keys, clicks and assignments from code, then compares the
 * stored text, the displayed text and the caret. Two tables feed parameterised tests, one for
 * texts and one for click positions. Other tests share a fixture whose OnChange handler logs the
 * changes, so they also check how many were reported. The last fixture puts two edits and a search
 * button on a form to check focus, Enter and the search keys. A mask has three parts split by
 * semicolons: the pattern, whether Text keeps the literals, and the blank character.
 */
#include "host/vcl/mask.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/vcl/btnpesquisa.h"
#include "host/vcl/forms.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

namespace {

// How the edit got its content: typed by the user or set by code.
struct MaskCase {
    const char* title;
    const char* mask;
    const char* typed;    // typed from the start (nullptr: not typed)
    const char* setText;  // set by code (nullptr: not set)
    // Expected Text(). With 0 in the mask's second part the literals and trailing blanks are
    // dropped, so "1" typed into "99;0; " gives "1"; with 1 both are kept, so "20" in "9999;1; "
    // gives "20  ".
    const char* text;
    // Expected EditText(): the full pattern with literals and the mask's own blank. With "_" as
    // blank, "3.2" shows as "3.2._.__.____", while Text() has spaces in those places.
    const char* editText;
};

// GoogleTest finds this overload through the argument's namespace and prints the title on a
// failure instead of the raw bytes of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.title; }

// The dots of an account may be given or left out: both "111010001" and "1.1.1.01.0001" end as the
// same text. In the last row the backslash turns the first 9 into a literal, so typing "12" fills
// the two remaining positions and shows "91-2".
const MaskCase kMaskCases[] = {
    {"YearUntouched", "9999;1; ", nullptr, nullptr, "    ", "    "},
    {"YearPartlyTyped", "9999;1; ", "20", nullptr, "20  ", "20  "},
    {"YearFullyTyped", "9999;1; ", "2019", nullptr, "2019", "2019"},
    {"YearSetByCode", "9999;1; ", nullptr, "2014", "2014", "2014"},
    {"CompanyUntouched", "99;0; ", nullptr, nullptr, "", "  "},
    {"CompanyPartlyTyped", "99;0; ", "1", nullptr, "1", "1 "},
    {"CompanyFullyTyped", "99;0; ", "01", nullptr, "01", "01"},
    {"CompanySetByCode", "99;0; ", nullptr, "07", "07", "07"},
    {"CompanySetWithLeadingBlank", "99;0; ", nullptr, " 7", " 7", " 7"},
    {"AccountUntouched", "9.9.9.99.9999;0; ", nullptr, nullptr, "", " . . .  .    "},
    {"AccountPartlyTyped", "9.9.9.99.9999;0; ", "12", nullptr, "12", "1.2. .  .    "},
    {"AccountTypedWithItsDots", "9.9.9.99.9999;0; ", "1.1.1.01.0001", nullptr, "111010001", "1.1.1.01.0001"},
    {"AccountSetByCodeWithoutDots", "9.9.9.99.9999;0; ", nullptr, "111010001", "111010001", "1.1.1.01.0001"},
    {"AccountSetByCodeWithDots", "9.9.9.99.9999;0; ", nullptr, "1.1.1.01.0001", "111010001", "1.1.1.01.0001"},
    {"AccountKeepingLiterals", "9.9.9.99.9999;1;_", "3.2", nullptr, "3.2. .  .    ", "3.2._.__.____"},
    {"UpperCaseLetters", ">LL-00;1;_", "ab12", nullptr, "AB-12", "AB-12"},
    {"EscapedLiteral", "\\99-9;0;_", "12", nullptr, "12", "91-2"},
};

class MaskTexts : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTexts, TextAndEditText)
{
    const MaskCase& c = GetParam();
    TMaskEdit edit(nullptr);
    edit.SetEditMask(c.mask);
    // A null pointer means the step is skipped, so a row with neither value checks an edit that
    // has just received its mask.
    if (c.setText)
        edit.SetText(c.setText);
    if (c.typed) {
        EXPECT_TRUE(edit.TypeText(c.typed));
    }
    EXPECT_EQ(c.text, edit.Text());
    EXPECT_EQ(c.editText, edit.EditText());
    // What Text gives, SetText takes back unchanged.
    TMaskEdit copy(nullptr);
    // The copy needs the same mask first, since the mask decides where the characters land.
    // Comparing EditText shows that each one returned to its own position, blanks included.
    copy.SetEditMask(c.mask);
    copy.SetText(edit.Text());
    EXPECT_EQ(c.editText, copy.EditText());
}

// The title becomes part of the test name, so titles must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MaskTexts, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.title); });

struct Edit : ::testing::Test {
    TMaskEdit edit{nullptr};
    std::string changes;
    Edit()
    {
        // The brackets separate the reported changes and make blanks visible: typing 4 and 2 into
        // a two-digit mask logs "[4 ][42]".
        edit.OnChange = [this](TObject&) { changes += "[" + edit.EditText() + "]"; };
    }
};

TEST_F(Edit, TypingIsRefusedWhereTheMaskRefuses)
{
    edit.SetEditMask("99;0; ");
    // Dropped here so that a change reported while the mask was being set does not count.
    changes.clear();
    EXPECT_FALSE(edit.KeyPress(U'a'));
    EXPECT_TRUE(edit.KeyPress(U'4'));
    EXPECT_FALSE(edit.KeyPress(U'-'));
    EXPECT_TRUE(edit.KeyPress(U'2'));
    EXPECT_FALSE(edit.KeyPress(U'3'));  // full
    EXPECT_EQ("42", edit.Text());
    // Two entries for five keys: a refused character reports no change.
    EXPECT_EQ("[4 ][42]", changes);
    // 8 is the backspace character; it arrives through KeyPress, while Delete and the cursor keys
    // go through KeyDown.
    EXPECT_TRUE(edit.KeyPress(8));
    EXPECT_EQ("4", edit.Text());
}

TEST_F(Edit, CursorKeysAndDeleteWorkOnPositions)
{
    edit.SetEditMask("9.9.9.99.9999;0; ");
    edit.SetText("111010001");
    // Home goes to position 0 and Right to 1, which holds the first dot.
    edit.KeyDown(VK_HOME);
    edit.KeyDown(VK_RIGHT);
    EXPECT_TRUE(edit.KeyDown(VK_DELETE));  // at the literal: clears the digit after it
    EXPECT_EQ("1. .1.01.0001", edit.EditText());
    EXPECT_EQ(1, edit.SelStart());
    edit.KeyDown(VK_END);
    // After End there is no position behind the caret to clear, so the key is reported as not
    // handled.
    EXPECT_FALSE(edit.KeyDown(VK_DELETE));
    // The cleared digit stays as a blank because filled positions follow it; dropping it would
    // shift the later digits to the left.
    EXPECT_EQ("1 1010001", edit.Text());
}

TEST_F(Edit, OnChangeOnlyWhenTheTextChanges)
{
    edit.SetEditMask("9999;1; ");
    changes.clear();
    edit.SetText("2019");
    edit.SetText("2019");
    edit.SetText("    ");
    edit.Clear();
    // Two entries for four calls: the repeated "2019" and the Clear of an already blank edit leave
    // the text as it was.
    EXPECT_EQ("[2019][    ]", changes);
}

TEST_F(Edit, SetTextThatDoesNotFitChangesNothing)
{
    edit.SetEditMask("99;0; ");
    edit.SetText("12");
    changes.clear();
    // One case fails on a letter in a digit position, the next on a third character for two
    // positions. Both must throw before anything is stored or reported.
    EXPECT_THROW(edit.SetText("1a"), EMaskError);
    EXPECT_THROW(edit.SetText("123"), EMaskError);
    EXPECT_EQ("12", edit.Text());
    EXPECT_EQ("", changes);
}

TEST_F(Edit, DisabledOrReadOnlyEditRefusesTyping)
{
    edit.SetReadOnly(true);
    EXPECT_FALSE(edit.KeyPress(U'x'));
    // Lifted before disabling, so that the second refusal can come only from the disabled state.
    edit.SetReadOnly(false);
    edit.SetEnabled(false);
    EXPECT_FALSE(edit.KeyPress(U'x'));
    edit.SetText("Empresa Um");  // code still writes it
    EXPECT_EQ("Empresa Um", edit.Text());
}

TEST_F(Edit, UnmaskedEditTypesAtTheCursorUpToMaxLength)
{
    // The limit counts characters, not bytes: "çãox" is four characters but six bytes in UTF-8.
    edit.SetMaxLength(4);
    // False because the fifth character is refused; the four before it stay in the edit.
    EXPECT_FALSE(edit.TypeText("çãoxy"));
    EXPECT_EQ("çãox", edit.Text());
    // The caret stands after "ç", so backspace must remove both of its bytes as one character.
    edit.SetSelStart(1);
    EXPECT_TRUE(edit.KeyPress(8));
    EXPECT_TRUE(edit.KeyPress(U'a'));
    EXPECT_EQ("aãox", edit.Text());
}

TEST_F(Edit, RequiredPositionsAreCheckedWhenTyped)
{
    // In a mask 0 demands a digit where 9 would also take a blank.
    edit.SetEditMask("00/00;1;_");
    edit.TypeText("1");
    EXPECT_THROW(edit.ValidateEdit(), EMaskError);
    // Typing goes on at the caret and steps over the slash: 1, then 2, 3 and 4 give "12/34".
    edit.TypeText("234");
    EXPECT_NO_THROW(edit.ValidateEdit());
    EXPECT_EQ("12/34", edit.Text());
    EXPECT_THROW(edit.SetText("1 /34"), EMaskError);
}

TEST(EditMask, MalformedMaskIsRefused)
{
    // The mask ends in a backslash that has no character left to escape.
    EXPECT_THROW(TEditMask("99\\"), EMaskError);
    TMaskEdit edit(nullptr);
    edit.SetEditMask("99;0; ");
    EXPECT_THROW(edit.SetEditMask("9\\"), EMaskError);
    // A refused mask leaves the earlier one in force.
    EXPECT_EQ("99;0; ", edit.EditMask());
}

// Where a click leaves the caret: where the user clicked, but never after the first
// unfilled position nor after the last input position, so typing has a place.
struct ClickCase {
    const char* title;
    const char* mask;
    const char* text;
    // Position handed to ClickAt; it may lie beyond the end of the text.
    int clicked;
    int caret;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.title; }

class ClickInEdit : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickInEdit, PutsTheCaretWhereTypingCanGo)
{
    const ClickCase& c = GetParam();
    TMaskEdit edit(nullptr);
    edit.SetEditMask(c.mask);
    edit.SetText(c.text);
    // Selecting first lets the check on SelLength show that a click drops the selection.
    edit.SelectAll();
    edit.ClickAt(c.clicked);
    EXPECT_EQ(c.caret, edit.SelStart());
    EXPECT_EQ(0, edit.SelLength());
}

// "12" in the account mask shows as "1.2. .  .    ", whose first unfilled position is 4, so a
// click at 11 ends there. A full year has no unfilled position and stops at its last digit, 3.
// Without a mask the limit is the text length: 9 becomes 3.
INSTANTIATE_TEST_SUITE_P(Table, ClickInEdit,
                         ::testing::Values(ClickCase{"EmptyCompanyPastTheEnd", "99;0; ", "", 2, 0},
                                           ClickCase{"HalfCompanyPastTheEnd", "99;0; ", "1", 2, 1},
                                           ClickCase{"FullYearPastTheEnd", "9999;1; ", "2019", 4, 3},
                                           ClickCase{"FullYearInside", "9999;1; ", "2019", 2, 2},
                                           ClickCase{"AccountAfterItsDigits", "9.9.9.99.9999;0; ", "12", 11, 4},
                                           ClickCase{"PlainPastTheEnd", "", "abc", 9, 3}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(Edit, AClickIntoAFilledYearAndTypingOverwritesFromThere)
{
    edit.SetEditMask("9999;1; ");
    edit.SetText("2019");
    edit.ClickAt(2);
    // Typing at position 2 overwrites the 1 and the 9 in place, so a full year still accepts
    // digits.
    EXPECT_TRUE(edit.TypeText("18"));
    EXPECT_EQ("2018", edit.Text());
    edit.ClickAt(4);  // past the end: on the last digit
    EXPECT_TRUE(edit.KeyPress(U'7'));
    EXPECT_EQ("2017", edit.Text());
}

TEST_F(Edit, TypingBackspaceAndDeleteReplaceOrClearTheSelection)
{
    edit.SetEditMask("9999;1; ");
    edit.SetText("2019");
    edit.KeyDown('A', ssCtrl);
    EXPECT_EQ(4, edit.SelLength());
    changes.clear();
    EXPECT_TRUE(edit.KeyPress(U'2'));
    EXPECT_EQ("2   ", edit.EditText());
    EXPECT_EQ("[2   ]", changes);  // one change for the whole replacement
    EXPECT_EQ(1, edit.SelStart());

    edit.SetText("2019");
    edit.KeyDown(VK_END);
    // From the end, 4, two steps left with Shift select positions 2 and 3; SelStart reports the
    // lower end although the caret moved backwards.
    edit.KeyDown(VK_LEFT, ssShift);
    edit.KeyDown(VK_LEFT, ssShift);
    EXPECT_EQ(2, edit.SelStart());
    EXPECT_EQ(2, edit.SelLength());
    EXPECT_TRUE(edit.KeyDown(VK_DELETE));
    EXPECT_EQ("20  ", edit.EditText());
    edit.Select(0, 2);
    EXPECT_TRUE(edit.KeyPress(8));
    EXPECT_EQ("    ", edit.EditText());
    EXPECT_EQ(0, edit.SelStart());

    // A character the mask refuses leaves the selection and the text alone.
    edit.SetText("2019");
    edit.SelectAll();
    EXPECT_FALSE(edit.KeyPress(U'x'));
    EXPECT_EQ("2019", edit.Text());
    EXPECT_EQ(4, edit.SelLength());
}

TEST_F(Edit, APlainEditReplacesItsSelectionByWhatIsTyped)
{
    edit.SetMaxLength(5);
    edit.SetText("abcde");
    // The second argument is the end of the range, not its length: 1 to 4 covers "bcd", which
    // leaves "a" and "e" around the typed character.
    edit.Select(1, 4);
    EXPECT_TRUE(edit.KeyPress(U'X'));  // room again once the selection is gone
    EXPECT_EQ("aXe", edit.Text());
    EXPECT_EQ(2, edit.SelStart());
}

// On a form: the focus arriving selects the whole text, Enter moves on as Tab
// does, and F4 or Alt+Down press the search button bound to the edit.
struct EditOnForm : ::testing::Test {
    // Declared before app, and so destroyed after it, because app is given a pointer to it.
    TTestDialogs dialogs;
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TMaskEdit& company = form.Create<TMaskEdit>("medCdEmpresa");
    TMaskEdit& year = form.Create<TMaskEdit>("medRef");
    TBtnPesquisa& search = form.Create<TBtnPesquisa>("btpEmpresa");
    TClientDataSet rows{"qryEmpresa"};
    TDataSource source{&rows};
    std::string trace;

    EditOnForm()
    {
        app.Install();
        app.SetDialogs(&dialogs);
        rows.AddField("CDEMPRESA", TFieldType::ftString, 2);
        rows.CreateDataSet();
        company.SetParent(&form);
        year.SetParent(&form);
        search.SetParent(&form);
        company.SetEditMask("99;0; ");
        year.SetEditMask("9999;1; ");
        search.SetAssociate(&company);
        search.SetDataSource(&source);
        // Logs the press and clears go, since the press alone is under test here.
        search.OnBeforePesq = [this](TObject&, bool& go) {
            trace += "Search;";
            go = false;
        };
        year.OnEnter = [this](TObject&) { trace += "EnterYear;"; };
        form.Show();
    }
};

TEST_F(EditOnForm, TheFocusSelectsAllEnterMovesOnF4Searches)
{
    year.SetText("2019");
    company.SetFocus();
    EXPECT_TRUE(company.KeyDown(VK_F4));
    EXPECT_TRUE(company.KeyDown(VK_DOWN, ssAlt));
    EXPECT_EQ("Search;Search;", trace);
    EXPECT_FALSE(year.KeyDown(VK_F4)) << "no search button is bound to the year";
    trace.clear();
    EXPECT_TRUE(company.KeyDown(VK_RETURN));
    EXPECT_TRUE(year.Focused());
    EXPECT_EQ("EnterYear;", trace);
    // The arriving focus selected the four characters, so the first digit typed next replaces the
    // old year and the others follow it.
    EXPECT_EQ(0, year.SelStart());
    EXPECT_EQ(4, year.SelLength());
    year.TypeText("2020");
    EXPECT_EQ("2020", year.Text());
}

}  // namespace
