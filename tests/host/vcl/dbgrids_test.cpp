#include "host/vcl/dbgrids.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/db/formatfloat.h"
#include "host/vcl/btnpesquisa.h"
#include "host/vcl/buttonflat.h"
#include "host/vcl/comctrls.h"
#include "host/vcl/dbctrls.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "host/vcl/menus.h"
#include "host/vcl/sysutils.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Three lines of code, type letter and value, shown in a grid whose type column
// shows and takes type names; an edit outside the grid to leave it for.
struct Grid : ::testing::Test {
    TClientDataSet cds{"cdsOutrasInf"};
    TDataSource dts{&cds};
    TTestDialogs dialogs;
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TDBGrid& grid = form.Create<TDBGrid>("dbgPadrao");
    TMaskEdit& outside = form.Create<TMaskEdit>("outside");
    std::string trace;

    const std::map<std::string, std::string> names{{"V", "Valor"}, {"N", "Não utilizado"}, {"C", "Conta"}};

    Grid()
    {
        app.Install();
        app.SetDialogs(&dialogs);
        cds.AddField("CDREGY672", TFieldType::ftFloat).SetDisplayLabel("Código");
        TField& tipo = cds.AddField("IDTIPO", TFieldType::ftString, 1);
        tipo.SetDisplayLabel("Tipo");
        cds.AddField("VRREGY672EMPR", TFieldType::ftFloat).SetDisplayLabel("Valor");
        cds.CreateDataSet();
        for (int code : {1, 2, 3}) {
            cds.Append();
            cds.FieldByName("CDREGY672").SetAsInteger(code);
            cds.FieldByName("IDTIPO").SetAsString(code == 2 ? "N" : "V");
            cds.FieldByName("VRREGY672EMPR").SetAsInteger(code * 10);
            cds.Post();
        }
        cds.MergeChangeLog();
        cds.First();

        tipo.OnGetText = [this](TField& f, std::string& text, bool) {
            auto it = names.find(f.AsString());
            text = it == names.end() ? f.AsString() : it->second;
        };
        tipo.OnSetText = [this](TField& f, const std::string& text) {
            trace += "SetText(" + text + ");";
            for (const auto& [code, name] : names)
                if (name == text)
                    f.SetAsString(code);
        };
        cds.BeforeEdit = [this](TClientDataSet&) { trace += "BeforeEdit;"; };
        cds.BeforePost = [this](TClientDataSet&) { trace += "BeforePost;"; };
        cds.AfterPost = [this](TClientDataSet&) { trace += "AfterPost;"; };
        cds.AfterCancel = [this](TClientDataSet&) { trace += "AfterCancel;"; };
        cds.AfterDelete = [this](TClientDataSet&) { trace += "AfterDelete;"; };
        cds.AfterScroll = [this](TClientDataSet&) { trace += "AfterScroll;"; };

        grid.SetParent(&form);
        outside.SetParent(&form);
        grid.SetDataSource(&dts);
        grid.SetOptions({dgEditing, dgTitles, dgColumnResize, dgColLines, dgRowLines, dgTabs, dgAlwaysShowSelection,
                         dgConfirmDelete});
        for (const char* name : {"CDREGY672", "IDTIPO", "VRREGY672EMPR"})
            grid.Columns().Add().SetFieldName(name);
        grid.Columns()[0].SetReadOnly(true);
        grid.Columns()[1].PickList() = {"Não utilizado", "Valor"};
        grid.OnColEnter = [this](TObject&) { trace += "ColEnter(" + grid.SelectedField()->FieldName() + ");"; };
        grid.OnCellClick = [this](TColumn& c) { trace += "CellClick(" + c.FieldName() + ");"; };
        grid.OnEditButtonClick = [this](TObject&) { trace += "EditButton;"; };
        form.Show();
        grid.SetFocus();
    }

    std::string Value(const char* field) { return cds.FieldByName(field).AsString(); }
};

TEST_F(Grid, ClickOnAnotherRowPostsTheEditedRowThenEntersTheColumn)
{
    grid.SetSelectedIndex(2);
    ASSERT_TRUE(grid.EnterText("7"));
    trace.clear();
    EXPECT_TRUE(grid.ClickCell(3, 2));
    EXPECT_EQ("BeforePost;AfterPost;AfterScroll;ColEnter(IDTIPO);CellClick(IDTIPO);", trace);
    EXPECT_EQ(3, grid.Row());
    EXPECT_EQ("7", grid.CellText(1, 3));
}

TEST_F(Grid, FailedPostKeepsTheGridOnTheEditedRow)
{
    grid.SetSelectedIndex(2);
    grid.EnterText("7");
    cds.BeforePost = [](TClientDataSet&) { throw std::runtime_error("Valor deve ser informado."); };
    trace.clear();
    EXPECT_THROW(grid.ClickCell(2, 2), std::runtime_error);
    EXPECT_EQ("", trace);
    EXPECT_EQ(1, grid.Row());
    EXPECT_EQ(dsEdit, cds.State());
    EXPECT_EQ(2, grid.SelectedIndex());
    EXPECT_EQ("7", Value("VRREGY672EMPR"));
}

TEST_F(Grid, ClickFromOutsideRunsTheFocusEventsFirst)
{
    outside.SetFocus();
    grid.OnEnter = [this](TObject&) { trace += "Enter;"; };
    EXPECT_TRUE(grid.ClickCell(2, 1));
    EXPECT_EQ("Enter;AfterScroll;CellClick(CDREGY672);", trace);
    EXPECT_TRUE(grid.Focused());
}

TEST_F(Grid, TypedCharacterDiscardedWhenTheHandlerSetsNull)
{
    grid.OnKeyDown = [this](TObject&, TWord& key, TShiftState) { trace += "KeyDown(" + std::to_string(key) + ");"; };
    grid.OnKeyPress = [this](TObject&, char32_t& key) {
        trace += "KeyPress;";
        if (grid.SelectedField()->FieldName() == "VRREGY672EMPR")
            key = 0;
    };
    grid.SetSelectedIndex(2);
    trace.clear();
    grid.KeyPress(U'5');
    EXPECT_EQ("KeyDown(53);KeyPress;", trace);
    EXPECT_EQ(dsBrowse, cds.State());
    EXPECT_FALSE(grid.EditorMode());

    grid.SetSelectedIndex(1);
    trace.clear();
    grid.KeyPress(U'v');
    EXPECT_EQ("KeyDown(86);KeyPress;BeforeEdit;", trace);
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ("v", grid.EditorText());
}

TEST_F(Grid, EnterTextWritesThroughTheSetTextHandler)
{
    grid.SetSelectedIndex(1);
    trace.clear();
    EXPECT_TRUE(grid.EnterText("Valor"));
    EXPECT_TRUE(grid.EnterText("Não utilizado"));
    EXPECT_EQ("BeforeEdit;SetText(Valor);SetText(Não utilizado);", trace);
    EXPECT_EQ("N", Value("IDTIPO"));
    EXPECT_EQ("Não utilizado", grid.CellText(1, 2));
    EXPECT_FALSE(grid.EditorMode());
}

TEST_F(Grid, TypedEditorTextIsWrittenWhenTheCellIsLeft)
{
    grid.SetSelectedIndex(1);
    for (char32_t c : std::u32string(U"Valor"))
        grid.KeyPress(c);
    grid.KeyPress(8);
    grid.KeyPress(U'r');
    trace.clear();
    grid.KeyDown(VK_DOWN);
    EXPECT_EQ("SetText(Valor);BeforePost;AfterPost;AfterScroll;", trace);
    EXPECT_EQ(2, grid.Row());
}

// Each way a cell is closed to editing; none of them lets anything through.
struct ClosedCase {
    const char* title;
    std::function<void(Grid&)> close;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.title; }

class ClosedCell : public Grid, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedCell, NothingHappens)
{
    grid.SetSelectedIndex(1);
    GetParam().close(*this);
    trace.clear();
    EXPECT_FALSE(grid.CanEditCell());
    EXPECT_FALSE(grid.EnterText("Valor"));
    EXPECT_FALSE(grid.ChooseFromList("Valor"));
    EXPECT_FALSE(grid.ClickEditButton());
    grid.KeyPress(U'x');
    grid.KeyDown(VK_F2);
    EXPECT_EQ("", trace);
    EXPECT_EQ(dsBrowse, cds.State());
    EXPECT_EQ("V", Value("IDTIPO"));
    EXPECT_FALSE(grid.EditorMode());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedCell,
    ::testing::Values(ClosedCase{"GridEditingOff", [](Grid& g) { g.grid.SetOptions(g.grid.Options() - dgEditing); }},
                      ClosedCase{"ColumnReadOnly", [](Grid& g) { g.grid.Columns()[1].SetReadOnly(true); }},
                      ClosedCase{"FieldReadOnly", [](Grid& g) { g.cds.FieldByName("IDTIPO").SetReadOnly(true); }},
                      ClosedCase{"RecordSetReadOnly", [](Grid& g) { g.cds.SetReadOnly(true); }},
                      ClosedCase{"GridReadOnly", [](Grid& g) { g.grid.SetReadOnly(true); }}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(Grid, ChooseFromListOpensTheDropDownThenWrites)
{
    grid.SetSelectedIndex(1);
    trace.clear();
    EXPECT_THROW(grid.ChooseFromList("Conta"), EInvalidOperation);
    EXPECT_EQ("", trace);
    EXPECT_TRUE(grid.ChooseFromList("Não utilizado"));
    EXPECT_EQ("EditButton;BeforeEdit;SetText(Não utilizado);", trace);
    EXPECT_EQ("N", Value("IDTIPO"));
}

TEST_F(Grid, KeysMoveRowsAndColumnsButNeverAppend)
{
    std::string seen;
    auto where = [&] { seen += std::to_string(grid.Row()) + ":" + std::to_string(grid.SelectedIndex()) + ";"; };
    grid.KeyDown(VK_DOWN);
    where();
    grid.KeyDown(VK_DOWN);
    grid.KeyDown(VK_DOWN);
    where();
    grid.KeyDown(VK_TAB);
    grid.KeyDown(VK_TAB);
    where();
    grid.KeyDown(VK_TAB);  // last cell of the last row: the grid's own key stays
    where();
    grid.KeyDown(VK_TAB, ssShift);
    grid.KeyDown(VK_TAB, ssShift);
    grid.KeyDown(VK_TAB, ssShift);  // across to the last column of row 2
    where();
    grid.KeyDown(VK_UP);
    where();
    EXPECT_EQ("2:0;3:0;3:2;3:2;2:2;1:2;", seen);
    EXPECT_EQ(3, cds.RecordCount());
}

TEST_F(Grid, FormTabStaysInTheGridOnlyWithTabsOption)
{
    form.PressTab();
    EXPECT_TRUE(grid.Focused());
    EXPECT_EQ(1, grid.SelectedIndex());
    grid.SetOptions(grid.Options() - dgTabs);
    form.PressTab();
    EXPECT_TRUE(outside.Focused());
    EXPECT_EQ(1, grid.SelectedIndex());
}

TEST_F(Grid, EscapeDropsTheTypedTextThenCancelsTheEdit)
{
    grid.SetSelectedIndex(2);
    grid.EnterText("99");
    grid.KeyPress(U'5');
    trace.clear();
    grid.KeyDown(VK_ESCAPE);
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(dsEdit, cds.State());
    EXPECT_EQ("99", Value("VRREGY672EMPR"));
    grid.KeyDown(VK_ESCAPE);
    EXPECT_EQ("AfterCancel;", trace);
    EXPECT_EQ("10", Value("VRREGY672EMPR"));
}

TEST_F(Grid, EnterOpensTheEditorWithTheFieldTextAndWritesItBack)
{
    grid.SetSelectedIndex(2);
    grid.KeyDown(VK_RETURN);
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ("10", grid.EditorText());
    grid.KeyDown(VK_RETURN);
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(dsBrowse, cds.State());  // nothing typed: nothing written
    // On a list cell Enter opens the list; F2 the line editor, for typing a name.
    grid.SetSelectedIndex(1);
    grid.KeyDown(VK_RETURN);
    EXPECT_TRUE(grid.ListOpen());
    EXPECT_FALSE(grid.EditorMode());
    grid.KeyDown(VK_ESCAPE);
    grid.KeyDown(VK_F2);
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ("Valor", grid.EditorText());  // the field's editor text, through its get-text handler
}

TEST_F(Grid, TheOpenListTakesTheArrowsAndEnterPicksTheEntryReached)
{
    grid.Columns()[1].PickList() = {"Não utilizado", "Valor", "Conta"};
    grid.SetSelectedIndex(1);
    grid.KeyDown(VK_F4);
    ASSERT_TRUE(grid.ListOpen());
    EXPECT_EQ(1, grid.ListIndex());  // the cell's entry, "Valor"
    std::string seen;
    for (TWord key : {VK_DOWN, VK_DOWN, VK_UP, VK_END, VK_HOME, VK_DOWN})
        (grid.KeyDown(key), seen += std::to_string(grid.ListIndex()) + ";");
    EXPECT_EQ("2;2;1;2;0;1;", seen);
    EXPECT_EQ(1, grid.Row());  // the arrows moved in the list, not the rows
    trace.clear();
    grid.KeyDown(VK_DOWN);
    grid.KeyDown(VK_RETURN);
    EXPECT_FALSE(grid.ListOpen());
    EXPECT_EQ("BeforeEdit;SetText(Conta);", trace);
    EXPECT_EQ("C", Value("IDTIPO"));
    // Escape closes the list and changes nothing.
    grid.KeyDown(VK_RETURN);
    ASSERT_TRUE(grid.ListOpen());
    grid.KeyDown(VK_UP);
    grid.KeyDown(VK_ESCAPE);
    EXPECT_FALSE(grid.ListOpen());
    EXPECT_EQ("C", Value("IDTIPO"));
}

TEST_F(Grid, AListShowsItsCaptionsAndAPickWritesTheEntry)
{
    TColumn& valor = grid.Columns()[2];
    valor.PickList() = {"1", "2", "3"};
    valor.PickListCaptions() = {"1 \u2013 Um", "2 \u2013 Dois"};  // the third shows itself
    EXPECT_EQ("2 \u2013 Dois", valor.PickListCaption(1));
    EXPECT_EQ("3", valor.PickListCaption(2));
    EXPECT_EQ(1, valor.PickListIndex("2 \u2013 Dois"));
    EXPECT_EQ(-1, valor.PickListIndex("4"));
    grid.SetSelectedIndex(2);
    EXPECT_TRUE(grid.ChooseFromList("2 \u2013 Dois"));
    EXPECT_EQ("2", Value("VRREGY672EMPR"));
    EXPECT_TRUE(grid.ChooseFromList("3"));
    EXPECT_EQ("3", Value("VRREGY672EMPR"));
    EXPECT_THROW(grid.ChooseFromList("Dois"), EInvalidOperation);
    EXPECT_EQ("3", Value("VRREGY672EMPR"));
}

TEST_F(Grid, HomeEndAndPagesMoveToTheEdgesOfTheLineAndOfTheGrid)
{
    for (int code : {4, 5, 6, 7}) {
        cds.Append();
        cds.FieldByName("CDREGY672").SetAsInteger(code);
        cds.FieldByName("IDTIPO").SetAsString("V");
        cds.FieldByName("VRREGY672EMPR").SetAsInteger(code);
        cds.Post();
    }
    cds.First();
    grid.SetPageRows(3);
    struct Case {
        TWord key;
        TShiftState shift;
        const char* where;  // row:column after the key
    };
    const Case cases[] = {
        {VK_END, ssNone, "1:2"},   {VK_HOME, ssNone, "1:0"},  {VK_NEXT, ssNone, "4:0"},  {VK_NEXT, ssNone, "7:0"},
        {VK_NEXT, ssNone, "7:0"},  {VK_PRIOR, ssNone, "4:0"}, {VK_HOME, ssCtrl, "1:0"},  {VK_END, ssCtrl, "7:0"},
        {VK_PRIOR, ssNone, "4:0"}, {VK_PRIOR, ssNone, "1:0"}, {VK_PRIOR, ssNone, "1:0"},
    };
    for (const Case& c : cases) {
        grid.KeyDown(c.key, c.shift);
        EXPECT_EQ(c.where, std::to_string(grid.Row()) + ":" + std::to_string(grid.SelectedIndex()))
            << "key " << c.key << " shift " << c.shift;
    }
    EXPECT_EQ(7, cds.RecordCount());
}

TEST_F(Grid, TabPastTheLastCellLeavesTheGridWithWhatWasTyped)
{
    cds.Last();
    grid.SetSelectedIndex(2);
    grid.KeyPress(U'5');
    form.PressTab();
    EXPECT_TRUE(outside.Focused());
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ("5", Value("VRREGY672EMPR"));  // written, as any exit of the grid writes it
    EXPECT_EQ(3, grid.Row());
    // Back into the grid, Shift+Tab before its first cell leaves it too.
    grid.SetFocus();
    cds.First();
    grid.SetSelectedIndex(0);
    form.PressTab(true);
    EXPECT_TRUE(outside.Focused());
}

TEST_F(Grid, CtrlASelectsTheEditorsTextSoThatTypingReplacesIt)
{
    grid.SetSelectedIndex(2);
    grid.KeyPress(U'4');
    grid.KeyPress(U'2');
    grid.SelectAll();
    EXPECT_TRUE(grid.EditorSelected());
    grid.KeyPress(U'7');
    EXPECT_EQ("7", grid.EditorText());
    EXPECT_FALSE(grid.EditorSelected());
    grid.SelectAll();
    grid.KeyPress(U'\b');
    EXPECT_EQ("", grid.EditorText());
    grid.KeyPress(U'9');
    grid.KeyDown(VK_RETURN);
    EXPECT_EQ("9", Value("VRREGY672EMPR"));
}

TEST_F(Grid, CtrlDeleteAsksFirst)
{
    dialogs.QueueConfirm(TModalResult::mrNo);
    dialogs.QueueConfirm(TModalResult::mrYes);
    grid.KeyDown(VK_DELETE);  // without Ctrl: nothing
    grid.KeyDown(VK_DELETE, ssCtrl);
    EXPECT_EQ(3, cds.RecordCount());
    trace.clear();
    grid.KeyDown(VK_DELETE, ssCtrl);
    EXPECT_EQ("Confirm(Excluir registro?);Confirm(Excluir registro?);", dialogs.Trace());
    EXPECT_EQ("AfterDelete;AfterScroll;", trace);
    EXPECT_EQ(2, cds.RecordCount());
}

TEST_F(Grid, CellTextDrawsEachRowWithoutMovingTheCursor)
{
    cds.FieldByName("VRREGY672EMPR").OnGetText = [this](TField& f, std::string& text, bool) {
        text = cds.FieldByName("CDREGY672").AsString() + "=" + f.AsString();
    };
    trace.clear();
    std::string drawn;
    for (int row = 1; row <= grid.RowCount(); ++row)
        for (int col = 1; col <= 3; ++col)
            drawn += grid.CellText(row, col) + (col == 3 ? "|" : ";");
    EXPECT_EQ("1;Valor;1=10|2;Não utilizado;2=20|3;Valor;3=30|", drawn);
    EXPECT_EQ("", trace);
    EXPECT_EQ(1, grid.Row());
    EXPECT_THROW(grid.CellText(4, 1), EInvalidOperation);
}

TEST_F(Grid, TitlesComeFromTheColumnElseTheFieldLabel)
{
    grid.Columns()[2].SetTitleCaption("Valor (R$)");
    EXPECT_EQ("Código", grid.ColumnTitle(1));
    EXPECT_EQ("Tipo", grid.ColumnTitle(2));
    EXPECT_EQ("Valor (R$)", grid.ColumnTitle(3));
}

TEST_F(Grid, FieldFocusControlSelectsItsColumn)
{
    outside.SetFocus();
    trace.clear();
    cds.FieldByName("VRREGY672EMPR").FocusControl();
    EXPECT_TRUE(grid.Focused());
    EXPECT_EQ("ColEnter(VRREGY672EMPR);", trace);
    EXPECT_EQ(2, grid.SelectedIndex());
}

TEST_F(Grid, EllipsisColumnFiresTheButtonEvent)
{
    grid.Columns()[2].SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
    grid.SetSelectedIndex(2);
    trace.clear();
    EXPECT_TRUE(grid.ClickEditButton());
    grid.Columns()[2].SetButtonStyle(TColumnButtonStyle::cbsNone);
    EXPECT_FALSE(grid.ClickEditButton());
    EXPECT_EQ("EditButton;", trace);
}

TEST_F(Grid, EditMaskOfTheFieldShapesTheEnteredText)
{
    cds.Close();
    cds.ClearFields();
    cds.AddField("CDCONTCTBL", TFieldType::ftString, 20).SetEditMask("9.9.9.99.9999;0; ");
    cds.CreateDataSet();
    cds.Append();
    grid.Columns().Clear();  // default columns: one per visible field
    ASSERT_EQ(1, grid.Columns().Count());
    EXPECT_TRUE(grid.EnterText("1.1.1.01.0001"));
    EXPECT_EQ("111010001", cds.FieldByName("CDCONTCTBL").AsString());
    EXPECT_THROW(grid.EnterText("1.x"), EMaskError);
    EXPECT_EQ("111010001", cds.FieldByName("CDCONTCTBL").AsString());
}

TEST_F(Grid, RefusedEditorTextKeepsTheFocusInTheGrid)
{
    grid.SetSelectedIndex(2);
    for (char32_t c : std::u32string(U"12x"))
        grid.KeyPress(c);
    EXPECT_ANY_THROW(outside.SetFocus());
    EXPECT_TRUE(grid.Focused());
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ("12x", grid.EditorText());
}

TEST_F(Grid, AnEnteredTextTheFieldRefusesStaysInTheEditorAsTyped)
{
    grid.SetSelectedIndex(2);
    cds.FieldByName("VRREGY672EMPR").OnValidate = [](TField&, const TValue& v) {
        if (std::get<double>(v) > 100)
            throw EConvertError("Valor: acima do limite.");
    };
    EXPECT_THROW(grid.EnterText("1.000,00"), EConvertError);
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ(grid.EditorText(), "1.000,00");
    EXPECT_EQ(Value("VRREGY672EMPR"), "10");
    // Leaving the cell writes it again, refused again: the row stays.
    EXPECT_THROW(grid.ClickCell(2, 3), EConvertError);
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(grid.EditorText(), "1.000,00");
    // Corrected, it goes through and the editor closes.
    EXPECT_TRUE(grid.EnterText("99"));
    EXPECT_FALSE(grid.EditorMode());
    EXPECT_EQ(Value("VRREGY672EMPR"), "99");
}

TEST_F(Grid, EditorKindNamesWhatTheViewDrawsOverTheSelectedCell)
{
    grid.Columns()[2].SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
    std::string kinds;
    auto kind = [&] {
        switch (grid.EditorKind()) {
        case TEditorKind::ekNone: kinds += "none;"; break;
        case TEditorKind::ekPlain: kinds += "plain;"; break;
        case TEditorKind::ekPickList: kinds += "list;"; break;
        case TEditorKind::ekEllipsis: kinds += "ellipsis;"; break;
        }
    };
    for (int column = 0; column < 3; ++column) {
        grid.SetSelectedIndex(column);
        kind();
    }
    // A column's own kind stands whether or not its cells can be edited.
    EXPECT_EQ(TEditorKind::ekPlain, grid.Columns()[0].EditorKind());
    grid.SetSelectedIndex(1);
    grid.Columns()[1].SetButtonStyle(TColumnButtonStyle::cbsNone);  // the list without its button
    kind();
    grid.Columns()[1].SetButtonStyle(TColumnButtonStyle::cbsAuto);
    grid.Columns()[1].PickList().clear();
    kind();
    EXPECT_EQ("none;list;ellipsis;plain;plain;", kinds);
    EXPECT_EQ(TAlignment::taRightJustify, grid.ColumnAlignment(3));  // a real field: decimals line up
    EXPECT_EQ(TAlignment::taLeftJustify, grid.ColumnAlignment(2));
}

TEST_F(Grid, AltDownAndF4OpenTheCellsListWithoutMovingTheRow)
{
    grid.SetSelectedIndex(1);
    trace.clear();
    grid.KeyDown(VK_DOWN, ssAlt);
    EXPECT_TRUE(grid.ListOpen());
    EXPECT_EQ("EditButton;", trace);
    EXPECT_EQ(1, grid.Row());
    // Escape closes the list only: the cell and the record stay as they were.
    grid.KeyDown(VK_ESCAPE);
    EXPECT_FALSE(grid.ListOpen());
    grid.KeyDown(VK_F4);
    EXPECT_TRUE(grid.ListOpen());
    trace.clear();
    // Picking from the open list does not press its button again.
    EXPECT_TRUE(grid.ChooseFromList("Não utilizado"));
    EXPECT_EQ("BeforeEdit;SetText(Não utilizado);", trace);
    EXPECT_FALSE(grid.ListOpen());
    EXPECT_EQ("N", Value("IDTIPO"));
    // A cell without a list opens none; F4 on an ellipsis cell presses the ellipsis.
    grid.SetSelectedIndex(2);
    EXPECT_FALSE(grid.DropDown());
    grid.Columns()[2].SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
    trace.clear();
    grid.KeyDown(VK_F4);
    EXPECT_EQ("EditButton;", trace);
    EXPECT_FALSE(grid.ListOpen());
    EXPECT_EQ(1, grid.Row());
}

TEST_F(Grid, AListOpenOnACellClosesWhenTheCellChanges)
{
    grid.SetSelectedIndex(1);
    ASSERT_TRUE(grid.DropDown());
    grid.SetSelectedIndex(2);
    EXPECT_FALSE(grid.ListOpen());
    grid.SetSelectedIndex(1);
    ASSERT_TRUE(grid.DropDown());
    grid.KeyDown(VK_END, ssCtrl);
    EXPECT_FALSE(grid.ListOpen());
    EXPECT_EQ(3, grid.Row());
}

TEST_F(Grid, AMaskRefusalNamesTheColumnTitleAndTheFormat)
{
    cds.Close();
    cds.ClearFields();
    cds.AddField("CDCONTCTBL", TFieldType::ftString, 20).SetEditMask("9.9.9.99.9999;0; ");
    cds.CreateDataSet();
    cds.Append();
    grid.Columns().Clear();
    grid.Columns().Add().SetFieldName("CDCONTCTBL");
    grid.Columns()[0].SetTitleCaption("Conta");
    try {
        grid.EnterText("abc1");
        FAIL() << "accepted";
    } catch (const EMaskError& e) {
        EXPECT_STREQ("Conta: \"abc1\" não está no formato _._._.__.____.", e.what());
        EXPECT_NE(e.Detail().find("9.9.9.99.9999"), std::string::npos) << e.Detail();
    }
}

TEST_F(Grid, RefusalsNameTheGridOrTheColumnAndWhatWasAsked)
{
    grid.Columns()[1].SetTitleCaption("Tipo");
    grid.SetSelectedIndex(1);
    struct TCase {
        const char* Name;
        std::function<void()> Run;
        const char* Text;
    } cases[] = {
        {"no column", [this] { (void)grid.ColumnTitle(9); }, "dbgPadrao: não há coluna 9"},
        {"no cell", [this] { (void)grid.CellText(7, 2); }, "dbgPadrao: não há célula na linha 7, coluna 2"},
        {"not in the list", [this] { grid.ChooseFromList("{2}x"); }, "Tipo: \"{2}x\" não é uma das opções da lista."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            c.Run();
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidOperation& e) {
            EXPECT_STREQ(c.Text, e.what());
        }
    }
}

TEST_F(Grid, AFieldWrittenByTheEllipsisHandlerReplacesWhatWasTyped)
{
    grid.Columns()[2].SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
    grid.OnEditButtonClick = [this](TObject&) { cds.FieldByName("VRREGY672EMPR").SetAsFloat(77); };
    grid.SetSelectedIndex(2);
    grid.KeyPress(U'5');
    ASSERT_TRUE(grid.ClickEditButton());
    EXPECT_EQ("77", grid.EditorText());
    grid.KeyDown(VK_DOWN);
    EXPECT_EQ("77", grid.CellText(1, 3)) << "the typed 5 is not written over the pick";
}

// Every user action that could act on the record set ends the open cell editor
// first, as Enter ends it; a text the field refuses keeps the editor open and
// the action does not run.
struct CommandFixture : Grid {
    TButtonFlat& button = form.Create<TButtonFlat>("sbtConfirmar");
    TMenuItem& item = form.Create<TMenuItem>("mniConfirmar");
    TDBNavigator& navigator = form.Create<TDBNavigator>("dbnPadrao");
    TPageControl& pages = form.Create<TPageControl>("pgcPadrao");
    TTabSheet& first = form.Create<TTabSheet>("tshUm");
    TTabSheet& second = form.Create<TTabSheet>("tshDois");
    TBtnPesquisa& search = form.Create<TBtnPesquisa>("btpEmpresa");

    CommandFixture()
    {
        for (TControl* c : std::initializer_list<TControl*>{&button, &navigator, &pages, &search})
            c->SetParent(&form);
        first.SetPageControl(&pages);
        second.SetPageControl(&pages);
        navigator.SetDataSource(&dts);
        search.SetDataSource(&dts);
        button.OnClick = [this](TObject&) { trace += "Command;"; };
        item.OnClick = [this](TObject&) { trace += "Command;"; };
        pages.OnChanging = [this](TObject&, bool&) { trace += "Command;"; };
        navigator.BeforeAction = [this](TObject&, TNavigateBtn) { trace += "Command;"; };
        search.OnBeforePesq = [this](TObject&, bool& go) {
            trace += "Command;";
            go = false;
        };
        form.OnCloseQuery = [this](TObject&, bool& canClose) {
            trace += "Command;";
            canClose = false;
        };
        cds.FieldByName("VRREGY672EMPR").OnSetText = [this](TField& f, const std::string& text) {
            trace += "SetText(" + text + ");";
            if (text.find('x') != std::string::npos)
                throw EConvertError("Valor: \"" + text + "\" não é um número válido.");
            f.SetAsString(text);
        };
        grid.SetFocus();
        grid.SetSelectedIndex(2);
    }
};

struct CommandCase {
    const char* title;
    std::function<void(CommandFixture&)> run;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.title; }

class EditorBeforeCommand : public CommandFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(EditorBeforeCommand, TheTypedTextGoesFirstAndARefusedTextStopsTheCommand)
{
    for (char32_t c : std::u32string(U"999,5"))
        grid.KeyPress(c);
    trace.clear();
    GetParam().run(*this);
    EXPECT_EQ(0u, trace.rfind("SetText(999,5);Command;", 0)) << trace;
    EXPECT_EQ("999,5", grid.CellText(1, 3));
    EXPECT_FALSE(grid.EditorMode());

    grid.KeyPress(U'1');
    grid.KeyPress(U'x');
    trace.clear();
    EXPECT_THROW(GetParam().run(*this), EConvertError);
    EXPECT_EQ("SetText(1x);", trace);
    EXPECT_TRUE(grid.EditorMode());
    EXPECT_EQ("1x", grid.EditorText());
    EXPECT_TRUE(grid.Focused());
}

INSTANTIATE_TEST_SUITE_P(Table, EditorBeforeCommand,
                         ::testing::Values(CommandCase{"Button", [](CommandFixture& f) { f.button.Click(); }},
                                           CommandCase{"MenuEntry", [](CommandFixture& f) { f.item.Click(); }},
                                           CommandCase{"Navigator",
                                                       [](CommandFixture& f) {
                                                           f.navigator.BtnClick(f.cds.RecNo() == 1
                                                                                    ? TNavigateBtn::nbLast
                                                                                    : TNavigateBtn::nbFirst);
                                                       }},
                                           CommandCase{"PageChange",
                                                       [](CommandFixture& f) {
                                                           f.pages.SelectPage(
                                                               f.pages.ActivePage() == &f.second ? f.first : f.second);
                                                       }},
                                           CommandCase{"SearchButton", [](CommandFixture& f) { f.search.Click(); }},
                                           CommandCase{"Close", [](CommandFixture& f) { f.form.Close(); }}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
