// ger17900-host: the desktop host. Reads the configuration (its log file: see
// [log] in config/ger17900-demo.ini), installs the application object with the Qt
// dialogs and opens the main window (see shell/startup.h for the options); --open
// opens the screen at start. GER17900_UI_PROBE=FILE writes the automation probe
// (shell/uiprobe.h) for acceptance tests.
#include "host/config/hostlog.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/busywaithook.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "shell/startup.h"
#include "shell/uiprobe.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>

#include <memory>

#include <cstdio>

int main(int argc, char** argv)
{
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
    try {
        TConfig config = LoadHostConfig(args, InstalledConfigPath());
        std::fprintf(stderr, "%s\n", config.Describe().c_str());
        // What lies behind the messages the user reads goes to the log file, if one is named.
        if (!config.LogFile.empty())
            SetHostLogFile(config.LogFile);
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
