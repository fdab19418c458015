// Controls: drawing a grid page through the get-text handlers, moving the focus
// across containers, and typing into a masked edit.

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/extctrls.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"

#include <benchmark/benchmark.h>

namespace {

void BM_GridDrawAllCells(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    TClientDataSet cds("cdsOutrasInf");
    cds.AddField("CDREGY672", TFieldType::ftFloat);
    cds.AddField("DSREGY672", TFieldType::ftString, 500);
    TField& tipo = cds.AddField("IDTIPO", TFieldType::ftString, 1);
    TField& valor = cds.AddField("VRREGY672EMPR", TFieldType::ftFloat);
    cds.CreateDataSet();
    for (int i = 1; i <= rows; ++i) {
        cds.Append();
        cds.Field(0).SetAsInteger(i);
        cds.Field(1).SetAsString("Linha " + std::to_string(i));
        tipo.SetAsString(i % 2 ? "V" : "C");
        valor.SetAsFloat(i * 1234.5);
        cds.Post();
    }
    tipo.OnGetText = [](TField& f, std::string& text, bool) {
        text = f.AsString() == "V" ? "Valor" : "Saldo de Conta Contábil";
    };
    valor.OnGetText = [&cds](TField& f, std::string& text, bool) {
        text = cds.Field(0).AsInteger() == 20 ? FormatFloat("#0", f.AsFloat()) : FormatFloat("#,##0.00", f.AsFloat());
    };
    TDataSource dts(&cds);
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TDBGrid& grid = form.Create<TDBGrid>("dbgPadrao");
    grid.SetDataSource(&dts);
    for (int row = 1; row <= grid.RowCount(); ++row)
        for (int col = 1; col <= 4; ++col)
            benchmark::DoNotOptimize(grid.CellText(row, col));  // warm-up of any caches
    for (auto _ : state) {
        for (int row = 1; row <= grid.RowCount(); ++row)
            for (int col = 1; col <= 4; ++col)
                benchmark::DoNotOptimize(grid.CellText(row, col));
    }
    state.SetItemsProcessed(state.iterations() * rows * 4);
}
BENCHMARK(BM_GridDrawAllCells)->Arg(20)->Arg(500);

void BM_FocusAcrossContainers(benchmark::State& state)
{
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TPanel& header = form.Create<TPanel>("panEmpresa");
    TPanel& body = form.Create<TPanel>("panBody");
    header.SetParent(&form);
    body.SetParent(&form);
    TMaskEdit& a = form.Create<TMaskEdit>("medCdEmpresa");
    TMaskEdit& b = form.Create<TMaskEdit>("medRef");
    a.SetParent(&header);
    b.SetParent(&body);
    int events = 0;
    for (TWinControl* c : std::initializer_list<TWinControl*>{&header, &body, &a, &b}) {
        c->OnEnter = [&](TObject&) { ++events; };
        c->OnExit = [&](TObject&) { ++events; };
    }
    form.Show();
    for (auto _ : state) {
        a.SetFocus();
        b.SetFocus();
    }
    benchmark::DoNotOptimize(events);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FocusAcrossContainers);

void BM_TypeAccountCode(benchmark::State& state)
{
    TMaskEdit edit(nullptr);
    edit.SetEditMask("9.9.9.99.9999;0; ");
    for (auto _ : state) {
        edit.Clear();
        edit.TypeText("1.1.1.01.0001");
        benchmark::DoNotOptimize(edit.Text());
    }
}
BENCHMARK(BM_TypeAccountCode);

}  // namespace

BENCHMARK_MAIN();
