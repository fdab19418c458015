// ger17900-host: the desktop host. Reads the configuration (its log file: see
// [log] in config/ger17900-demo.ini), installs the application object with the Qt
// dialogs and opens the main window (see shell/startup.h for the options); --open
// opens the screen at start. GER17900_UI_PROBE=FILE writes the automation probe
// (shell/uiprobe.h) for acceptance tests.
#include "host/config/hostlog.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/busywaithook.h"
#include "shell/ecfclient.h"
#include "shell/ecfstatement.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "shell/startup.h"
#include "shell/uiprobe.h"

#include "ger17900_version.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <memory>
#include <string_view>

#include <cstdio>

namespace {

constexpr const char* kReportHelp =
    R"(usage: ger17900-host report-y672 --company CC --year YYYY --pdf FILE [--config FILE]

Writes the statement of the company's record Y672 of the calendar year
(Demonstrativo do Registro Y672: each field with its value, the line's type and
the accounts that made it, and the findings) as a PDF, from the application
server of the host's configuration, checked with the company's stored profile.
Exit 0, 3 when the record has an ERRO (the PDF is written all the same), 2 for a
usage error or a refusal, 1 when the server cannot be reached or FILE written.
)";

int ReportY672(const std::vector<std::string>& args)
{
    if (HasFlag(args, "--help")) {
        std::fputs(kReportHelp, stdout);
        return 0;
    }
    const std::string company = OptionValue(args, "--company");
    const std::string yearText = OptionValue(args, "--year");
    const std::string pdf = OptionValue(args, "--pdf");
    if (company.size() != 2 || yearText.size() != 4 || yearText.find_first_not_of("0123456789") != std::string::npos ||
        pdf.empty()) {
        std::fputs(kReportHelp, stderr);
        return 2;
    }
    try {
        const TConfig config = LoadHostConfig(args, InstalledConfigPath());
        TEcfStatement statement;
        statement.Company = company;
        statement.Year = std::stoi(yearText);
        statement.AccountMask = config.AccountMask;
        statement.Record = TEcfClient(config).Registro(company, statement.Year, std::string(), 0);
        if (!statement.Record.Ok) {
            std::fprintf(stderr, "ger17900-host: %s\n", statement.Record.Message.c_str());
            return 2;
        }
        statement.CompanyName = statement.Record.CompanyName;
        QString error;
        if (!WriteEcfStatementPdf(statement, QString::fromStdString(pdf), &error)) {
            std::fprintf(stderr, "ger17900-host: %s\n", error.toStdString().c_str());
            return 1;
        }
        std::printf("demonstrativo do registro Y672 de %d da empresa %s gravado em %s (%d %s)\n", statement.Year,
                    company.c_str(), pdf.c_str(), statement.Record.Errors(),
                    statement.Record.Errors() == 1 ? "erro" : "erros");
        return statement.Record.Errors() > 0 ? 3 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ger17900-host: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Answered before any display is needed, so that it works over ssh too.
    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        std::printf("ger17900-host %s (%s)\n", GER_VERSION, GER_COMMIT);
        return 0;
    }
    // report-y672: the statement as a PDF, from the server the configuration names; no
    // window, so no display is needed.
    const bool report = argc >= 2 && std::string_view(argv[1]) == "report-y672";
    if (report && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("ger17900-host");
    QApplication::setApplicationDisplayName("GER17900");
    // Qt's own texts (a child window's menu and buttons) in Portuguese, as the screen's.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Portuguese, QLocale::Brazil), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    const std::vector<std::string> args(argv, argv + argc);
    if (report)
        return ReportY672(args);
    try {
        TConfig config = LoadHostConfig(args, InstalledConfigPath());
        std::fprintf(stderr, "%s\n", config.Describe().c_str());
        // What lies behind the messages the user reads goes to the log file, if one is named.
        if (!config.LogFile.empty())
            SetHostLogFile(config.LogFile, static_cast<std::size_t>(config.LogMaxKib) * 1024, config.LogKeep);
        SetCurrentConfig(std::move(config));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ger17900-host: %s\n", error.what());
        QMessageBox::critical(nullptr, "GER17900", QString::fromUtf8(error.what()));
        return 2;
    }

    TApplication app;
    app.Install();
    TPackageLoader loader(PackagePath(args), TPackageLoader::HostPackages());
    int result = 0;
    {
        TMainWindow window(app, loader);
        TQtDialogService dialogs(&window);
        // The screen's messages carry its title.
        dialogs.SetTitle(QString::fromUtf8("Outras Informações"));
        TBusyWaitHook waitHook(dialogs.Busy());
        app.SetDialogs(&dialogs);
        window.show();
        std::unique_ptr<TUiProbe> probe;
        if (const QString path = qEnvironmentVariable("GER17900_UI_PROBE"); !path.isEmpty())
            probe = std::make_unique<TUiProbe>(path);
        if (HasFlag(args, "--open"))
            QTimer::singleShot(0, &window, &TMainWindow::OpenScreen);
        result = QApplication::exec();
        window.Shutdown();
        app.SetDialogs(nullptr);
    }
    return result;
}
