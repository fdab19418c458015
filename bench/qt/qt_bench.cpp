// Desktop host figures, against a real ger17900-server on a fresh demo database:
//   BM_IniProcToScreenPainted  the Módulos entry (package loaded, IniProc: screen
//                              created, connected, shown) until the main window
//                              has painted it; one screen per iteration.
//   BM_ResidentMemory          resident memory of the process with the screen
//                              open after company "1" and year "2019" were entered.
//   BM_SearchDialog100k        the search dialog built over 100,000 accounts (as the
//                              account search lists them) and destroyed, unshown.
// Run offscreen: QT_QPA_PLATFORM=offscreen host_qt_bench
#include "host/config/config.h"
#include "host/qt/formview.h"
#include "host/qt/qtdialogservice.h"
#include "host/qt/searchdialog.h"
#include "host/vcl/forms.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "tests/support/server_process.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

TServerProcess& Server()
{
    static TServerProcess server;
    return server;
}

// A host as the shell sets it up: configuration pointing at the fixture server,
// application object, Qt dialogs answering any message at once, main window shown.
struct THost {
    TConfigScope config;
    TApplication app;
    TPackageLoader loader{GER_PACKAGE_FILE, TPackageLoader::HostPackages()};
    std::unique_ptr<TMainWindow> window;
    std::unique_ptr<TQtDialogService> dialogs;

    static TConfig ServerConfig()
    {
        TConfig cfg = CurrentConfig();
        cfg.Server.Host = "127.0.0.1";
        cfg.Server.Port = Server().Port();
        cfg.Database.Kind = TDatabaseKind::dkSQLite;
        cfg.Database.Database = Server().DbFile();
        return cfg;
    }

    THost() : config(ServerConfig())
    {
        app.Install();
        window = std::make_unique<TMainWindow>(app, loader);
        dialogs = std::make_unique<TQtDialogService>(window.get());
        dialogs->OnMessageBox = [](QMessageBox& box) {
            QTimer::singleShot(0, &box, [&box] { box.done(QMessageBox::No); });
        };
        app.SetDialogs(dialogs.get());
        window->resize(1100, 720);
        window->show();
        QApplication::setActiveWindow(window.get());
        (void)QTest::qWaitForWindowExposed(window.get());
    }
    ~THost()
    {
        window->Shutdown();
        window.reset();
        app.SetDialogs(nullptr);
    }
};

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
    return values[std::min(at, values.size() - 1)];
}

void BM_IniProcToScreenPainted(benchmark::State& state)
{
    THost host;
    for (auto _ : state) {
        state.PauseTiming();
        host.window->Shutdown();  // a fresh load: IniProc creates the screen again
        QCoreApplication::processEvents();
        state.ResumeTiming();
        host.window->OpenScreen();
        host.window->repaint();
    }
}
BENCHMARK(BM_IniProcToScreenPainted)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(31)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return Percentile(v, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return Percentile(v, 0.95); })
    ->UseRealTime();

double ResidentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_ResidentMemory(benchmark::State& state)
{
    THost host;
    host.window->OpenScreen();
    for (const char* step : {"1", "\t", "2019", "\t"}) {
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr)
            break;
        if (step[0] == '\t')
            QTest::keyClick(focused, Qt::Key_Tab);
        else
            QTest::keyClicks(focused, step);
    }
    QCoreApplication::processEvents();
    host.window->repaint();
    for (auto _ : state)
        benchmark::DoNotOptimize(ResidentMegabytes());
    state.counters["rss_MB"] = ResidentMegabytes();
    // The lines shown, so the figure says whether the year was loaded.
    int lines = 0;
    if (QMdiSubWindow* child = host.window->MdiArea()->activeSubWindow())
        if (auto* view = qobject_cast<TFormView*>(child->widget()))
            if (auto* grid = qobject_cast<QAbstractItemView*>(view->ViewByName("dbgPadrao")))
                lines = grid->model()->rowCount();
    state.counters["lines"] = lines;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1);

void BM_SearchDialog100k(benchmark::State& state)
{
    std::vector<QStringList> rows;
    for (int i = 1; i <= 100000; ++i)
        rows.push_back({QString("4.2.9.%1.%2").arg(1 + i / 9999, 2, 10, QChar('0')).arg(i % 9999, 4, 10, QChar('0')),
                        QString("Despesa Operacional %1").arg(i)});
    for (auto _ : state) {
        TSearchDialog dialog("Conta Contábil", "Conta Contábil não cadastrada.", {"Código", "Nome"}, rows);
        benchmark::DoNotOptimize(dialog.VisibleRows());
    }
}
BENCHMARK(BM_SearchDialog100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("GER17900");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
