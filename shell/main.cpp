// ger17900-host: the desktop host. Reads the configuration, installs the
// application object with the Qt dialogs and opens the main window (see
// shell/startup.h for the options); --open opens the screen at start.
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/busywaithook.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "shell/startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("ger17900-host");
    QApplication::setApplicationDisplayName("GER17900");

    const std::vector<std::string> args(argv, argv + argc);
    try {
        TConfig config = LoadHostConfig(args, GER_DEMO_CONFIG);
        std::fprintf(stderr, "%s\n", config.Describe().c_str());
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
        TBusyWaitHook waitHook(dialogs.Busy());
        app.SetDialogs(&dialogs);
        window.show();
        if (HasFlag(args, "--open"))
            QTimer::singleShot(0, &window, &TMainWindow::OpenScreen);
        result = QApplication::exec();
        window.Shutdown();
        app.SetDialogs(nullptr);
    }
    return result;
}
