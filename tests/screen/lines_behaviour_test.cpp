// The lines of GER17900 in the main grid: type names, value texts, choice lists,
// the editing switch, the value reset, the line checks and completions, and the
// sending of every post and delete.
#include "tests/screen/screen_behaviour.h"

#include "host/config/hostlog.h"
#include "host/db/formatfloat.h"

#include <soci/soci.h>

#include <ostream>

namespace {

constexpr int kTipo = 3;
constexpr int kValor = 4;

std::string Joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

// ---- how a value is shown ------------------------------------------------------------------

struct ValueTextCase {
    const char* type;
    double value;
    const char* year;
    int code;
    const char* text;
};

TEST_F(ScreenBehaviour, TheValueTextFollowsTypeValueYearAndCode)
{
    const ValueTextCase cases[] = {
        {"V", 0, "2019", 5, " "},
        {"N", 0, "2019", 5, "-------"},
        {"N", 0, "2019", 18, "-------"},
        {"V", 1234.5, "2019", 5, "1.234,50"},
        {"V", -1234567.891, "2019", 5, "-1.234.567,89"},
        {"C", 0.5, "2019", 5, "0,50"},
        {"V", 3, "2017", 20, "3"},
        {"V", 3, "2018", 20, "3"},
        {"V", 2, "2015", 21, "2"},
        {"V", 2, "2016", 21, "2,00"},
        {"V", 2, "2015", 20, "2,00"},
        {"V", 3, "2019", 20, "3,00"},
        {"V", 4, "2019", 18, "4"},
        {"V", 4, "2018", 18, "4,00"},
        {"V", 2.5, "2020", 18, "3"},
        // A year being typed matches no rule, and nothing fails.
        {"V", 3, "20 8", 20, "3,00"},
        {"V", 4, "    ", 18, "4,00"},
        {"V", 4, "2 19", 18, "4,00"},
    };
    for (const ValueTextCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.value) + " [" + c.year + "] line " +
                     std::to_string(c.code));
        LoadLines("01", c.year, {{c.code, c.type, c.value}});
        EXPECT_EQ(screen->dbgPadrao->CellText(1, kValor), c.text);
    }
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(ScreenBehaviour, TheSeparatorsComeFromTheConfiguredLocale)
{
    TConfig cfg = CurrentConfig();
    cfg.Locale = {"en-US", '.', ','};
    TConfigScope english(cfg);
    // A screen created under that configuration.
    FinalizationCli_Ger17900();
    InitializationCli_Ger17900();
    CriaOutrasInf();
    screen = frmOutrasInf;
    LoadLines("01", "2019", {{5, "V", 1234567.5}, {18, "V", 3}});
    EXPECT_EQ(screen->dbgPadrao->CellText(1, kValor), "1,234,567.50");
    EXPECT_EQ(screen->dbgPadrao->CellText(2, kValor), "3");
    // The cell editor's text, separators included, reads back.
    Do([&] {
        screen->dbgPadrao->ClickCell(1, kValor);
        screen->dbgPadrao->EnterText("2,500.25");
    });
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 2500.25);
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(ScreenBehaviour, TypesShowTheirNamesAndAnEnteredNameStoresItsLetter)
{
    LoadLines("01", "2019", {{5, "L"}, {6, "O"}, {7, "A"}, {8, "C"}, {9, "V", 1}, {10, "N"}, {11, ""}});
    std::string shown;
    for (int row = 1; row <= 7; ++row)
        shown += screen->dbgPadrao->CellText(row, kTipo) + ";";
    EXPECT_EQ(shown, "Livro Caixa;Competência;Lançamentos Contábeis;Saldo de Conta Contábil;Valor;Não utilizado;;");

    struct {
        const char* entered;
        const char* stored;
    } const entries[] = {
        {"Livro Caixa", "L"},
        {"Competência", "O"},
        {"Saldo de Conta Contábil", "C"},
        {"Valor", "V"},
        {"Lançamentos Contábeis", "A"},
        {"Não utilizado", "N"},
        // Exact names only: case and accents count; nothing is reported.
        {"valor", "C"},
        {"Competencia", "C"},
        {"", "C"},
        {"V", "C"},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entered);
        Do([&] {
            screen->cdsOutrasInf->Cancel();
            screen->cdsOutrasInf->SetRecNo(4);
            screen->dbgPadrao->SetSelectedIndex(kTipo - 1);
            screen->dbgPadrao->EnterText(e.entered);
        });
        EXPECT_EQ(screen->cdsOutrasInfIDTIPO->AsString(), e.stored);
    }
    EXPECT_EQ(Dialogs(), "");
}

// ---- choice lists, typing and the editing switch ---------------------------------------------

TEST_F(ScreenBehaviour, TheListsFollowTheCurrentLineAndTheYearsLayout)
{
    const std::string tipos = "Não utilizado,Saldo de Conta Contábil,Valor,Lançamentos Contábeis";
    const struct {
        const char* year;
        int code;
        const char* choices;
        const char* types;
    } cases[] = {
        // 2014-2015: line 20 is the revenue regime (by its type), line 21 the method.
        {"2014", 20, "", "Não utilizado,Livro Caixa,Competência"},
        {"2015", 20, "", "Não utilizado,Livro Caixa,Competência"},
        {"2015", 21, "1,2,3", nullptr},
        {"2016", 20, "1,2,3", nullptr},
        {"2016", 21, "", nullptr},
        // Layout 4 (2017) on: eight methods.
        {"2017", 20, "1,2,3,4,5,6,7,8", nullptr},
        {"2018", 20, "1,2,3,4,5,6,7,8", nullptr},
        {"2019", 18, "1,2,3,4,5,6,7,8", nullptr},
        {"2017", 21, "", nullptr},
        {"2019", 20, "", nullptr},
        {"2018", 18, "", nullptr},
        {"2019", 17, "", nullptr},
        {"20 9", 18, "", nullptr},
        {"    ", 20, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.year) + " line " + std::to_string(c.code));
        // The line is current from the load on: no click is needed.
        LoadLines("01", c.year, {{c.code, "V", 1}, {1, "V", 1}});
        Do([&] { screen->cdsOutrasInf->First(); });
        EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kValor - 1].PickList()), c.choices);
        EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kTipo - 1].PickList()), c.types ? c.types : tipos);
        // The next line (line 1) offers no choices and the usual types.
        Do([&] { screen->dbgPadrao->KeyDown(VK_DOWN); });
        EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kValor - 1].PickList()), "");
        EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kTipo - 1].PickList()), tipos);
    }

    // The keyboard's moves and the year in the header rebuild them, as a click does.
    LoadLines("01", "2019", {{17, "V", 1}, {18, "V", 1}});
    Do([&] { screen->dbgPadrao->ClickCell(2, kValor); });
    EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kValor - 1].PickListCaptions()),
              "1 \u2013 Custo Médio Ponderado,2 \u2013 PEPS (Primeiro a Entrar, Primeiro a Sair),"
              "3 \u2013 Arbitramento \u2013 70% do Maior Preço de Venda,4 \u2013 Custo Específico,"
              "5 \u2013 Valor Realizável Líquido,6 \u2013 Inventário Periódico,7 \u2013 Outros,8 \u2013 Não há");
    Do([&] { screen->dbgPadrao->KeyDown(VK_UP); });
    EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kValor - 1].PickList()), "");
    EXPECT_EQ(screen->dbgPadrao->EditorKind(), TEditorKind::ekPlain);
    Do([&] { screen->dbgPadrao->KeyDown(VK_DOWN); });
    EXPECT_EQ(screen->dbgPadrao->EditorKind(), TEditorKind::ekPickList);
    screen->medRef->SetText("2018");
    EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kValor - 1].PickList()), "");
    screen->medRef->SetText("2019");
    EXPECT_EQ(Joined(screen->dbgPadrao->Columns()[kValor - 1].PickList()), "1,2,3,4,5,6,7,8");
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(ScreenBehaviour, OnAChoiceLineTheKeysOpenTheListAndPickAndADigitOfTheListPicksIt)
{
    // Line 18 of 2019 reached from the keyboard alone: the Tipo cell's list, then the
    // value's, by F4, Alt+Down and Enter; Down and Enter pick.
    LoadLines("01", "2019", {{17, "V", 5}, {18, "N"}});
    Do([&] {
        screen->dbgPadrao->SetFocus();
        screen->cdsOutrasInf->Last();
        screen->dbgPadrao->SetSelectedIndex(kTipo - 1);
        screen->dbgPadrao->KeyDown(VK_F4);
        screen->dbgPadrao->KeyDown(VK_UP);  // from "Não utilizado" at the top: stays
        screen->dbgPadrao->KeyDown(VK_DOWN);
        screen->dbgPadrao->KeyDown(VK_DOWN);
        screen->dbgPadrao->KeyDown(VK_RETURN);
        screen->dbgPadrao->KeyDown(VK_RIGHT);
    });
    ASSERT_EQ(screen->cdsOutrasInfIDTIPO->AsString(), "V");
    for (const TWord key : {VK_F4, VK_DOWN, VK_RETURN}) {
        SCOPED_TRACE(key);
        Do([&] { screen->dbgPadrao->KeyDown(key, key == VK_DOWN ? ssAlt : ssNone); });
        EXPECT_TRUE(screen->dbgPadrao->ListOpen());
        Do([&] { screen->dbgPadrao->KeyDown(VK_ESCAPE); });
        EXPECT_FALSE(screen->dbgPadrao->ListOpen());
    }
    Do([&] {
        screen->dbgPadrao->KeyDown(VK_RETURN);
        screen->dbgPadrao->KeyDown(VK_DOWN);
        screen->dbgPadrao->KeyDown(VK_DOWN);
        screen->dbgPadrao->KeyDown(VK_RETURN);
    });
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 2);
    EXPECT_EQ(screen->dbgPadrao->CellText(2, kValor), "2");

    // A typed digit of the list picks it; any other character is dropped.
    const struct {
        char32_t typed;
        double value;
    } keys[] = {{U'7', 7}, {U'9', 7}, {U'0', 7}, {U'x', 7}, {U'8', 8}, {U'1', 1}};
    for (const auto& k : keys) {
        SCOPED_TRACE(static_cast<int>(k.typed));
        Do([&] { screen->dbgPadrao->KeyPress(k.typed); });
        EXPECT_FALSE(screen->dbgPadrao->EditorMode());
        EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), k.value);
    }
    // Leaving the line posts the method picked.
    Calls();
    Do([&] { screen->dbgPadrao->KeyDown(VK_UP); });
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->dbgPadrao->CellText(2, kValor), "1");
    EXPECT_NE(Calls().find("setOutrasInf"), std::string::npos);
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(ScreenBehaviour, TypingIntoTheValueOfAChoiceNumberLineIsDiscarded)
{
    LoadLines("01", "2019", {{17, "V", 1}, {18, "V", 1}, {20, "V", 1}});
    const struct {
        int row;
        const char* year;
        bool taken;
    } cases[] = {{2, "2019", false}, {1, "2019", true}, {3, "2019", true}, {3, "2018", false}, {2, "20 9", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.year);
        screen->medRef->SetText(c.year);
        Do([&] {
            screen->cdsOutrasInf->Cancel();
            screen->dbgPadrao->ClickCell(c.row, kValor);
            screen->dbgPadrao->KeyPress(U'9');  // in no list
        });
        EXPECT_EQ(screen->dbgPadrao->EditorMode(), c.taken);
        EXPECT_EQ(StateOf(*screen->cdsOutrasInf), c.taken ? "edit" : "browse");
    }
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(ScreenBehaviour, TheValueCellOpensOnlyOnLinesOfTypeV)
{
    LoadLines("01", "2019", {{5, "C"}, {6, "V", 1}, {18, "N"}, {7, ""}});
    const struct {
        int row;
        int col;
        bool editable;
    } steps[] = {
        {1, kValor, false},
        {2, kTipo, true},
        {2, kValor, true},
        {3, kTipo, true},
        {3, kValor, false},
        {4, kTipo, true},
        {4, kValor, false},
        // The switch follows the line while the column stays selected.
        {2, kValor, true},
        {1, kValor, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.row) + "," + std::to_string(s.col));
        Do([&] { screen->dbgPadrao->ClickCell(s.row, s.col); });
        EXPECT_EQ(screen->dbgPadrao->Options().Contains(dgEditing), s.editable);
        EXPECT_EQ(screen->dbgPadrao->CanEditCell(), s.editable);
    }
}

TEST_F(ScreenBehaviour, AnyKeyInTheValueOfALineNotOfTypeVClearsItsValue)
{
    LoadLines("01", "2019", {{5, "N", 7}, {6, "V", 7}, {8, "N", 0}});
    Do([&] { screen->dbgPadrao->ClickCell(2, kValor); });
    Do([&] { screen->dbgPadrao->KeyDown(VK_LEFT); });
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 7);

    Do([&] { screen->dbgPadrao->ClickCell(1, kValor); });
    EXPECT_EQ(screen->dbgPadrao->CellText(1, kValor), "7,00");
    // An arrow key too; the move it makes posts the line on the way.
    Do([&] { screen->dbgPadrao->KeyDown(VK_DOWN); });
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "getPrxOutrasInf;setOutrasInf(update 5);");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), 2);
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 5.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 0);
    EXPECT_EQ(screen->dbgPadrao->CellText(1, kValor), "-------");
}

TEST_F(ScreenBehaviour, TheTypeCellsButtonPutsTheLineIntoEditing)
{
    LoadLines("01", "2019", {{5, "N"}});
    Do([&] { screen->dbgPadrao->ClickCell(1, kTipo); });
    Do([&] { screen->dbgPadrao->ClickEditButton(); });
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "edit");
    Do([&] { screen->dbgPadrao->ChooseFromList("Valor"); });
    EXPECT_EQ(screen->cdsOutrasInfIDTIPO->AsString(), "V");
}

// ---- checking and storing a line ---------------------------------------------------------

struct LineCheckCase {
    const char* name;
    const char* type;
    double value;
    const char* dialogs;
    const char* calls;
    const char* state;
    double stored;      // the value afterwards
    const char* focus;  // the grid column selected afterwards, "" when no refusal
};

std::ostream& operator<<(std::ostream& os, const LineCheckCase& c) { return os << c.name; }

class LineChecks : public ScreenBehaviour, public testing::WithParamInterface<LineCheckCase> {};

TEST_P(LineChecks, RefuseBeforeAnyCompletionOrCompleteAndSend)
{
    const LineCheckCase& c = GetParam();
    LoadLines("01", "2019", {{5, "N"}});
    // A post stamps the company and the date its lines were loaded for,
    // whatever the line or the header holds.
    screen->medCdEmpresa->SetText("02");
    dtData = EncodeDate(2020, 12, 31);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfCDEMPRESA->SetAsString("77");
        screen->cdsOutrasInfDTREFERENCIA->SetAsDateTime(EncodeDate(2020, 12, 31));
        screen->cdsOutrasInfIDTIPO->SetAsString(c.type);
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(c.value);
        screen->cdsOutrasInf->Post();
    });
    EXPECT_EQ(Dialogs(), c.dialogs);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), c.state);
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), c.stored);
    if (*c.focus != '\0') {
        EXPECT_EQ(screen->ActiveControl(), screen->dbgPadrao);
        ASSERT_NE(screen->dbgPadrao->SelectedField(), nullptr);
        EXPECT_EQ(screen->dbgPadrao->SelectedField()->FieldName(), c.focus);
        EXPECT_EQ(screen->cdsOutrasInfNRSEQUENCIAL->AsFloat(), 0);
        EXPECT_EQ(screen->cdsOutrasInfCDEMPRESA->AsString(), "77");
    } else {
        EXPECT_GT(screen->cdsOutrasInfNRSEQUENCIAL->AsFloat(), 0);
        EXPECT_EQ(screen->cdsOutrasInfCDEMPRESA->AsString(), "01");
        EXPECT_EQ(screen->cdsOutrasInfDTREFERENCIA->AsDateTime(), EncodeDate(2019, 12, 31));
        EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    }
}

constexpr const char* kSent = "getPrxOutrasInf;setOutrasInf(update 5);";

INSTANTIATE_TEST_SUITE_P(
    Cases, LineChecks,
    testing::Values(LineCheckCase{"LowerCaseType", "v", 5,
                                  "Error(Tipo inválido. Favor selecionar entre os disponíveis.);", "", "edit", 5,
                                  "IDTIPO"},
                    LineCheckCase{"EmptyType", "", 5, "Error(Tipo inválido. Favor selecionar entre os disponíveis.);",
                                  "", "edit", 5, "IDTIPO"},
                    LineCheckCase{"UnknownType", "X", 0,
                                  "Error(Tipo inválido. Favor selecionar entre os disponíveis.);", "", "edit", 0,
                                  "IDTIPO"},
                    LineCheckCase{"ValueLineWithoutValue", "V", 0, "Error(Valor deve ser informado.);", "", "edit", 0,
                                  "VRREGY672EMPR"},
                    // The test is on the value as it is stored: one that rounds to 0 is
                    // refused, and the line keeps what was typed.
                    LineCheckCase{"ValueThatRoundsToZero", "V", 0.004, "Error(Valor deve ser informado.);", "", "edit",
                                  0.004, "VRREGY672EMPR"},
                    LineCheckCase{"NegativeValueThatRoundsToZero", "V", -0.004, "Error(Valor deve ser informado.);", "",
                                  "edit", -0.004, "VRREGY672EMPR"},
                    LineCheckCase{"SmallestValueKept", "V", 0.005, "", kSent, "browse", 0.01, ""},
                    LineCheckCase{"NegativeValue", "V", -12.5, "", kSent, "browse", -12.5, ""},
                    LineCheckCase{"RoundedToTwoDecimals", "V", 2.675, "", kSent, "browse", 2.68, ""},
                    LineCheckCase{"AccountLineLosesItsValue", "C", 50, "", kSent, "browse", 0, ""},
                    LineCheckCase{"NotUsedLineLosesItsValue", "N", 50, "", kSent, "browse", 0, ""},
                    LineCheckCase{"CashBookOnAnyCode", "L", 0, "", kSent, "browse", 0, ""},
                    LineCheckCase{"AccrualOnAnyCode", "O", 3, "", kSent, "browse", 0, ""},
                    LineCheckCase{"EntriesLine", "A", 0, "", kSent, "browse", 0, ""}),
    [](const testing::TestParamInfo<LineCheckCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenBehaviour, ANumberedLineKeepsItsNumberAndLinesAreNeverInserted)
{
    AcceptHeader("01", "2015");
    Calls();
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 3.0));
    const double number = screen->cdsOutrasInfNRSEQUENCIAL->AsFloat();
    ASSERT_GT(number, 0);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(10.5);
        screen->cdsOutrasInf->Post();
    });
    EXPECT_EQ(Calls(), "setOutrasInf(update 3);");
    EXPECT_EQ(screen->cdsOutrasInfNRSEQUENCIAL->AsFloat(), number);

    const int lines = screen->cdsOutrasInf->RecordCount();
    Do([&] { screen->cdsOutrasInf->Insert(); });
    Do([&] { screen->cdsOutrasInf->Append(); });
    Do([&] { screen->dbgPadrao->KeyDown(VK_INSERT); });
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "");
}

constexpr const char* kPendenteLinhas =
    "Error(O servidor de aplicação não respondeu à gravação das linhas. A alteração continua pendente e será "
    "enviada na próxima gravação.);";

class LineSaves : public ScreenBehaviour {
protected:
    void SetValue(double code, double value)
    {
        Do([&] {
            ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", code));
            screen->cdsOutrasInf->Edit();
            screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(value);
            screen->cdsOutrasInf->Post();
        });
    }
    std::string StoredValue(int code)
    {
        std::string value;
        database.Session() << "SELECT CAST(VRREGY672EMPR AS TEXT) FROM Y672EMPR WHERE CDEMPRESA = '01' AND "
                              "DTREFERENCIA = '2015-12-31' AND CDREGY672 = "
                           << code,
            soci::into(value);
        return value;
    }
};

TEST_F(LineSaves, AChangeLeftPendingByALostConnectionGoesWithTheNextPostOrDelete)
{
    AcceptHeader("01", "2015");
    Calls();
    proxy.Drop("setOutrasInf");
    std::string log;
    SetHostLogSink([&log](std::string_view line) { log += std::string(line) + "\n"; });
    SetValue(2, 1);
    SetHostLogSink({});
    // The user reads what became of the change; address and method are in the log.
    EXPECT_EQ(Dialogs(), kPendenteLinhas);
    EXPECT_NE(log.find("GER17900: setOutrasInf: sem resposta utilizável do servidor de aplicação: Servidor de "
                       "aplicação indisponível em 127.0.0.1:" +
                       std::to_string(proxy.Port())),
              std::string::npos)
        << log;
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    SetValue(3, 2);
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);setOutrasInf(update 2,update 3);");

    // The deletion stays pending as well and goes with the next save.
    proxy.Drop("setOutrasInf");
    Do([&] {
        ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 8.0));
        screen->cdsOutrasInf->Delete();
    });
    EXPECT_EQ(Dialogs(), kPendenteLinhas);
    SetValue(6, 3);
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);setOutrasInf(delete 8,update 6);");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
}

// A refusal is final: the change, and what was pending with it, is dropped and the
// lines come back as stored; the screen takes the next change as usual.
TEST_F(LineSaves, ARefusedSaveIsDroppedAndTheLinesReloadedAsStored)
{
    AcceptHeader("01", "2015");
    Calls();
    const int lines = screen->cdsOutrasInf->RecordCount();
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    const double line2 = screen->cdsOutrasInfVRREGY672EMPR->AsFloat();
    const std::string stored2 = StoredValue(2);
    proxy.Drop("setOutrasInf");
    SetValue(2, 1);  // pending
    Dialogs();
    // Another user changes line 3 after it was loaded.
    Sql("UPDATE Y672EMPR SET IDTIPO = 'V', VRREGY672EMPR = 99 WHERE CDEMPRESA = '01' AND DTREFERENCIA = "
        "'2015-12-31' AND CDREGY672 = 3");
    SetValue(3, 2);
    EXPECT_EQ(Dialogs(), "Error(Linha 3: foi alterada ou excluída por outro usuário. Recarregue as informações "
                         "(Verificar) e tente novamente.\nA alteração das linhas foi descartada; as linhas serão "
                         "recarregadas do servidor.);");
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);setOutrasInf(update 2,update 3);getInformacoes;");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 3.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 99);
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), line2);
    EXPECT_EQ(StoredValue(2), stored2);

    // Nothing refused stays behind: the next change goes alone and is stored.
    SetValue(3, 5);
    EXPECT_EQ(Calls(), "setOutrasInf(update 3);");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(StoredValue(3), "5.0");
}

// The reload after a refusal cannot take place: the lines are emptied, so that no
// refused change stays on the screen, and the user is told.
TEST_F(LineSaves, WhenTheReloadAfterARefusalFailsTheLinesAreEmptied)
{
    AcceptHeader("01", "2015");
    Calls();
    proxy.Refuse("setOutrasInf", "Recusado.");
    proxy.Drop("getInformacoes");
    SetValue(2, 1);
    EXPECT_EQ(Dialogs(), "Error(Recusado.\nA alteração das linhas foi descartada; as linhas serão recarregadas do "
                         "servidor.);Error(Não foi possível recarregar as linhas: o servidor de aplicação não "
                         "respondeu. A lista de linhas foi esvaziada; carregue-a novamente com Verificar.);");
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    Do([&] { screen->sbtVerificar->Click(); });
    EXPECT_EQ(Calls(), "setOutrasInf(refused);getInformacoes(dropped);getInformacoes;");
    EXPECT_FALSE(screen->cdsOutrasInf->IsEmpty());
}

}  // namespace

TEST_F(LineSaves, ChangesLeftPendingGoByTheSendCommandItsKeysOrAClickOnTheStatus)
{
    AcceptHeader("01", "2015");
    EXPECT_FALSE(screen->sbtEnviar->Visible());
    EXPECT_FALSE(screen->mniEnviar->Visible());
    const struct {
        const char* how;
        std::function<void()> send;
    } ways[] = {
        {"the button", [&] { screen->sbtEnviar->Click(); }},
        {"the menu entry (Ctrl+S)", [&] { screen->mniEnviar->Click(); }},
        {"a click on the status", [&] { screen->StatusClick(); }},
    };
    double value = 1;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        Calls();
        proxy.Drop("setOutrasInf");
        SetValue(2, value);
        EXPECT_EQ(Dialogs(), kPendenteLinhas);
        // Pending and browsing: Confirmar is off, the send is on and its keys are Ctrl+S.
        EXPECT_FALSE(screen->sbtConfirmar->Enabled());
        EXPECT_TRUE(screen->sbtEnviar->Visible());
        EXPECT_TRUE(screen->mniEnviar->Enabled());
        EXPECT_EQ(screen->mniEnviar->ShortCut(), (TShortCut{'S', ssCtrl}));
        EXPECT_NE(screen->StatusText().find("1 alteração pendente"), std::string::npos) << screen->StatusText();
        // While a line is being edited the send waits: Confirmar has the keys.
        Do([&] { screen->cdsOutrasInf->Edit(); });
        EXPECT_FALSE(screen->mniEnviar->Enabled());
        EXPECT_TRUE(screen->sbtConfirmar->Enabled());
        Do([&] { screen->cdsOutrasInf->Cancel(); });
        Do(way.send);
        EXPECT_EQ(Calls(), "setOutrasInf(dropped);setOutrasInf(update 2);");
        EXPECT_EQ(StoredValue(2), std::to_string(static_cast<int>(value)) + ".0");
        EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
        EXPECT_FALSE(screen->sbtEnviar->Visible());
        EXPECT_EQ(Dialogs(), "");
        value += 1;
    }
    // Without an answer again, the change stays pending and the command stays.
    proxy.Drop("setOutrasInf");
    SetValue(2, 9);
    Dialogs();
    proxy.Drop("setOutrasInf");
    Do([&] { screen->mniEnviar->Click(); });
    EXPECT_EQ(Dialogs(), kPendenteLinhas);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    EXPECT_TRUE(screen->mniEnviar->Enabled());
}
