// ger17900-screenshot FILE [host options]: opens the screen in the desktop host
// as a user would (company "1", Tab, year "2019", Tab), waits until the window
// has painted and saves the main window as a PNG. Runs offscreen or under a
// display; docs/make-screenshot.sh is the command that makes docs/screenshot.png.
#include "host/qt/formview.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "shell/startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationDisplayName("GER17900");
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: ger17900-screenshot FILE.png [--config FILE] [--package FILE]\n");
        return 2;
    }
    try {
        SetCurrentConfig(LoadHostConfig(args, InstalledConfigPath()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ger17900-screenshot: %s\n", error.what());
        return 2;
    }
    TApplication app;
    app.Install();
    TPackageLoader loader(PackagePath(args), TPackageLoader::HostPackages());
    TMainWindow window(app, loader);
    TQtDialogService dialogs(&window);
    QStringList shown;
    // A message during the scripted session is recorded and closed, so the tool
    // never waits for a person.
    dialogs.OnMessageBox = [&shown](QMessageBox& box) {
        shown << box.text();
        QTimer::singleShot(0, &box, [&box] { box.done(QMessageBox::No); });
    };
    app.SetDialogs(&dialogs);
    window.resize(1100, 720);
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "ger17900-screenshot: the window was never shown\n");
        return 1;
    }
    window.OpenScreen();
    auto typeInto = [](const char* text) {
        if (QWidget* focused = QApplication::focusWidget())
            QTest::keyClicks(focused, text);
    };
    auto tab = [] {
        if (QWidget* focused = QApplication::focusWidget())
            QTest::keyClick(focused, Qt::Key_Tab);
    };
    typeInto("1");
    tab();
    typeInto("2019");
    tab();
    QCoreApplication::processEvents();
    QTest::qWait(50);  // let the queued view refreshes and the paint run
    const bool saved = window.grab().save(QString::fromStdString(args[1]), "PNG");
    for (const QString& text : shown)
        std::fprintf(stderr, "message shown: %s\n", text.toUtf8().constData());
    window.Shutdown();
    app.SetDialogs(nullptr);
    if (!saved) {
        std::fprintf(stderr, "ger17900-screenshot: cannot write %s\n", args[1].c_str());
        return 1;
    }
    std::fprintf(stderr, "saved %s\n", args[1].c_str());
    return 0;
}
