/*
 * Checks that data-bound controls on a shown form stay in step with the data set behind them. A
 * text, a navigator and a search button share one data source over two rows, so a cursor move made
 * through the navigator, the dialog or the set itself is what the checks observe. Search tests
 * queue the dialog's answers before clicking, then compare the handlers' trace with the dialogs'
 * own log to prove which steps ran and in what order.
 */
#include "host/vcl/dbctrls.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/vcl/btnpesquisa.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

namespace {

// Two companies behind a data source, a text, a navigator and a search button on a form.
struct DataControls : ::testing::Test {
    // Members are destroyed in reverse order, so the application and its form go before the
    // dialogs, the source and the data set they were pointed at.
    TClientDataSet qry{"qryEmpresa"};
    TDataSource dtsEmpresa{&qry};
    TTestDialogs dialogs;
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TDBText& dbtNome = form.Create<TDBText>("dbtNome");
    TDBNavigator& dbnPadrao = form.Create<TDBNavigator>("dbnPadrao");
    TMaskEdit& medCdEmpresa = form.Create<TMaskEdit>("medCdEmpresa");
    TBtnPesquisa& btpEmpresa = form.Create<TBtnPesquisa>("btpEmpresa");
    std::string trace;

    DataControls()
    {
        app.Install();
        app.SetDialogs(&dialogs);
        qry.AddField("CDEMPRESA", TFieldType::ftString, 2);
        qry.AddField("NMEMPRESA", TFieldType::ftString, 40);
        qry.CreateDataSet();
        for (auto [code, name] : {std::pair{"01", "Empresa Um"}, std::pair{"02", "Empresa Dois"}}) {
            qry.Append();
            qry.FieldByName("CDEMPRESA").SetAsString(code);
            qry.FieldByName("NMEMPRESA").SetAsString(name);
            qry.Post();
        }
        // Every test starts from row 01, not from the row appended last.
        qry.First();
        for (TControl* c : std::initializer_list<TControl*>{&dbtNome, &dbnPadrao, &medCdEmpresa, &btpEmpresa})
            c->SetParent(&form);
        dbtNome.SetDataSource(&dtsEmpresa);
        dbtNome.SetDataField("NMEMPRESA");
        dbnPadrao.SetDataSource(&dtsEmpresa);
        btpEmpresa.SetAssociate(&medCdEmpresa);
        btpEmpresa.SetDataSource(&dtsEmpresa);
        btpEmpresa.SetSearchCaption("Empresa");
        btpEmpresa.SetNotFound("Empresa não cadastrada.");
        btpEmpresa.OnBeforePesq = [this](TObject&, bool&) { trace += "BeforePesq;"; };
        btpEmpresa.OnAfterPesq = [this](TObject&) {
            trace += "AfterPesq(" + qry.FieldByName("CDEMPRESA").AsString() + ");";
        };
        form.Show();
    }

    std::string NavigatorStates()
    {
        // One digit per button in the order first, prior, next, last: "0011" on row 1 means only
        // the forward moves are open.
        std::string s;
        for (auto b : {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext, TNavigateBtn::nbLast})
            s += dbnPadrao.ButtonEnabled(b) ? '1' : '0';
        return s;
    }
};

TEST_F(DataControls, TextFollowsTheCurrentRow)
{
    int redraws = 0;
    dbtNome.OnViewChanged.Subscribe([&] { ++redraws; });
    EXPECT_EQ("Empresa Um", dbtNome.Caption());
    qry.Next();
    EXPECT_EQ("Empresa Dois", dbtNome.Caption());
    EXPECT_GE(redraws, 1);
    qry.Close();
    EXPECT_EQ("", dbtNome.Caption());
}

TEST_F(DataControls, NavigatorButtonsFollowTheCursor)
{
    EXPECT_EQ("0011", NavigatorStates());
    EXPECT_TRUE(dbnPadrao.BtnClick(TNavigateBtn::nbLast));
    EXPECT_EQ("1100", NavigatorStates());
    // On the last row Next is disabled, so the click is refused and the cursor stays; Prior then
    // goes from row 2 to 1.
    EXPECT_FALSE(dbnPadrao.BtnClick(TNavigateBtn::nbNext));
    EXPECT_TRUE(dbnPadrao.BtnClick(TNavigateBtn::nbPrior));
    EXPECT_EQ(1, qry.RecNo());
    qry.EmptyDataSet();
    EXPECT_EQ("0000", NavigatorStates());
    EXPECT_EQ("Primeiro registro", dbnPadrao.ButtonHint(TNavigateBtn::nbFirst));
}

TEST_F(DataControls, SearchRunsBeforeThenDialogThenAfterOnAPick)
{
    // Answers are used up in order: the first click picks row 2, the second is cancelled.
    dialogs.QueueSearch(TScriptedDialogs::PickRow(2));
    dialogs.QueueSearch(TScriptedDialogs::Cancelled());
    EXPECT_TRUE(btpEmpresa.Click());
    EXPECT_FALSE(btpEmpresa.Click());
    // AfterPesq already reads 02, so the cursor is on the picked row before it runs; the cancelled
    // search has no AfterPesq.
    EXPECT_EQ("BeforePesq;AfterPesq(02);BeforePesq;", trace);
    EXPECT_EQ("Search(Empresa|Empresa não cadastrada.);Search(Empresa|Empresa não cadastrada.);", dialogs.Trace());
}

TEST_F(DataControls, SearchStopsWhenTheBeforeHandlerClearsTheFlag)
{
    btpEmpresa.OnBeforePesq = [this](TObject&, bool& flag) {
        trace += "BeforePesq;";
        flag = false;
    };
    EXPECT_FALSE(btpEmpresa.Click());
    // A disabled button refuses before its handler, which is why the trace keeps a single entry.
    btpEmpresa.SetEnabled(false);
    EXPECT_FALSE(btpEmpresa.Click());
    EXPECT_EQ("BeforePesq;", trace);
    EXPECT_EQ("", dialogs.Trace());
}

TEST_F(DataControls, SearchWithoutDataSourceIsAClearError)
{
    btpEmpresa.SetDataSource(nullptr);
    EXPECT_THROW(btpEmpresa.Click(), EInvalidOperation);
    EXPECT_EQ("", dialogs.Trace());
}

}  // namespace
