// ger17900-host: the desktop host. Reads the configuration (--config FILE or
// GER17900_CONFIG, else the demo configuration), installs the application
// object with the Qt dialogs, and opens the main window. The screen's package
// is found by --package FILE, GER17900_PACKAGE, or beside the executable
// (../lib/libPKG_GER17900.so). --open opens the screen at start.
#include "host/config/config.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string OptionValue(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == name && i + 1 < args.size()) return args[i + 1];
        if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
    }
    return {};
}

bool HasFlag(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == name) return true;
    return false;
}

std::string PackagePath(const std::vector<std::string>& args) {
    if (std::string given = OptionValue(args, "--package"); !given.empty()) return given;
    if (const char* env = std::getenv("GER17900_PACKAGE"); env != nullptr && *env != '\0') return env;
    const QDir bin(QCoreApplication::applicationDirPath());
    return QFileInfo(bin.filePath("../lib/libPKG_GER17900.so")).absoluteFilePath().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    QApplication::setApplicationName("ger17900-host");
    QApplication::setApplicationDisplayName("GER17900");

    std::vector<std::string> args(argv, argv + argc);
    // The demo configuration stands in when none is named.
    if (OptionValue(args, "--config").empty() && std::getenv("GER17900_CONFIG") == nullptr &&
        QFileInfo::exists(GER_DEMO_CONFIG)) {
        args.push_back("--config");
        args.push_back(GER_DEMO_CONFIG);
    }
    try {
        TConfig config = TConfig::FromEnvironment(args);
        std::fprintf(stderr, "%s\n", config.Describe().c_str());
        SetCurrentConfig(std::move(config));
    } catch (const std::exception& error) {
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
        app.SetDialogs(&dialogs);
        window.show();
        if (HasFlag(args, "--open")) QTimer::singleShot(0, &window, &TMainWindow::OpenScreen);
        result = QApplication::exec();
        window.Shutdown();
        app.SetDialogs(nullptr);
    }
    return result;
}
