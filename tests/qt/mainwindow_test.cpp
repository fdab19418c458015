/*
 * Drives the shell's main window with fixture packages through menu actions, key presses and
 * window closes, then compares the MDI area, the form and the package's own trace. The common
 * fixture installs an application whose dialog service records each message text and closes the
 * box itself, so a test can check what the user was told. Where a test opens a window, the loader
 * is declared before it and so outlives it. The trace is read from the mapped library, which tells
 * both whether the package is loaded and what ran in it.
 */
#include "shell/mainwindow.h"

#include "host/qt/formview.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/packageloader.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

namespace {

std::string FixtureTrace(const std::string& path)
{
    // RTLD_NOLOAD yields a handle only when the library is already mapped, so asking for the trace
    // cannot load the package and spoil the answer. A successful call still adds a reference,
    // which the dlclose below gives back.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return "(not loaded)";
    auto trace = reinterpret_cast<const char* (*)()>(dlsym(handle, "FixtureTrace"));
    // The text is copied into a std::string before dlclose, because the returned pointer may lie
    // in the library's own memory.
    std::string text = trace != nullptr ? trace() : "(no trace)";
    dlclose(handle);
    return text;
}

struct ShellFixture : ::testing::Test {
    TApplication app;
    TQtDialogService dialogs;
    QStringList errors;

    void SetUp() override
    {
        app.Install();
        app.SetDialogs(&dialogs);
        // The hook runs before the box starts its modal loop, so it can only queue the answer. The
        // zero timer fires once that loop runs; without it the box would wait for a user and hang
        // the test.
        dialogs.OnMessageBox = [this](QMessageBox& box) {
            errors << box.text();
            QTimer::singleShot(0, &box, [&box] { box.accept(); });
        };
    }
};

TEST_F(ShellFixture, ModulesMenuOpensTheScreen)
{
    TPackageLoader loader(FIXTURE_PACKAGE_OK, TPackageLoader::HostPackages());
    TMainWindow window(app, loader);
    window.show();
    // Keyboard focus belongs to the active window, so the focusWidget() check further down depends
    // on this activation having gone through.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_EQ(window.ModulesMenu()->actions().size(), 3);
    EXPECT_EQ(window.ModulesMenu()->actions().at(0)->text(),
              QString::fromUtf8("GER17900 \u2014 Outras Informações (Lucro Presumido)"));

    window.ModulesMenu()->actions().at(0)->trigger();
    ASSERT_EQ(window.MdiArea()->subWindowList().size(), 1);
    QMdiSubWindow* child = window.MdiArea()->subWindowList().front();
    EXPECT_EQ(child->windowTitle(), QString("Fixture 1"));
    EXPECT_EQ(window.MdiArea()->activeSubWindow(), child);
    auto* form = dynamic_cast<TForm*>(app.FindComponent("frmFixture"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), window.ViewOf(*form)->ViewByName("medCodigo"))
        << "the focus the screen set on showing reaches the widgets";

    child->close();  // an MDI child's close minimises it (the form decides)
    EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized);
    window.OpenScreen();
    EXPECT_EQ(window.MdiArea()->subWindowList().size(), 1) << "one screen, brought to the front";
    EXPECT_FALSE(child->isMinimized());
    // The title counts the openings: the menu action gave "Fixture 1" and OpenScreen gives
    // "Fixture 2" on the same subwindow. The two IniProc entries in the trace below match those
    // two runs.
    EXPECT_EQ(child->windowTitle(), QString("Fixture 2"));
    EXPECT_EQ(window.MdiArea()->activeSubWindow(), child);

    EXPECT_TRUE(window.close()) << "a screen whose close only minimises it lets the host go";
    // The loader is still in scope, so the package remains mapped and its trace can be read after
    // the close. Finalize has to be there already, since closing the window triggers it rather
    // than the loader's destruction.
    EXPECT_EQ(FixtureTrace(FIXTURE_PACKAGE_OK), "Initialize;IniProc;IniProc;Finalize;");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ShellFixture, PackageNeedingAnUnknownHostPackageIsRefused)
{
    TPackageLoader loader(FIXTURE_PACKAGE_MISSING, TPackageLoader::HostPackages());
    TMainWindow window(app, loader);
    // The refusal reaches the user as a message box instead of an exception, so the call returns
    // normally and the recorded text is what there is to check.
    window.OpenScreen();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front(), QString::fromUtf8("O pacote PKG_FIXTURE requer o pacote _xyz, que este host não "
                                                "possui. O pacote não foi carregado."));
    EXPECT_TRUE(window.MdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(loader.Loaded());
    EXPECT_EQ(FixtureTrace(FIXTURE_PACKAGE_MISSING), "(not loaded)") << "nothing of it ran, and it was unmapped";
}

TEST_F(ShellFixture, ApplicationCursorShowsAsTheWaitCursor)
{
    TPackageLoader loader(FIXTURE_PACKAGE_OK, TPackageLoader::HostPackages());
    {
        // The inner block destroys the window while the hourglass is still set, with the
        // application living on. That is the state the last check looks at.
        TMainWindow window(app, loader);
        app.SetScreenCursor(crHourGlass);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        app.SetScreenCursor(crDefault);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        app.SetScreenCursor(crHourGlass);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the window takes its wait cursor along";
}

TEST_F(ShellFixture, MissingPackageFileIsAClearError)
{
    TPackageLoader loader("/nonexistent/libPKG_GER17900.so", TPackageLoader::HostPackages());
    // EXPECT_THROW discards the exception, so a second call is made to read its text. The failed
    // first attempt must therefore leave the loader able to fail the same way again.
    EXPECT_THROW(loader.Load(), EPackageError);
    try {
        loader.Load();
    } catch (const EPackageError& error) {
        EXPECT_NE(std::string(error.what()).find("/nonexistent/libPKG_GER17900.so"), std::string::npos);
    }
}

// Every way of closing the screen's window asks the form; a form that does not
// close keeps its window open, and so does the main window.
TEST_F(ShellFixture, ClosingTheWindowGoesThroughTheFormsClose)
{
    TPackageLoader loader(FIXTURE_PACKAGE_OK, TPackageLoader::HostPackages());
    TMainWindow window(app, loader);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.OpenScreen();
    auto* form = dynamic_cast<TForm*>(app.FindComponent("frmFixture"));
    ASSERT_NE(form, nullptr);
    QMdiSubWindow* child = window.MdiArea()->subWindowList().front();
    int asked = 0;
    // The close query captures this flag by reference, so flipping it later changes the form's
    // answer without installing a new handler.
    bool allow = false;
    form->OnCloseQuery = [&](TObject&, bool& canClose) {
        ++asked;
        canClose = allow;
    };

    child->close();  // the title bar's close button
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4, Qt::ControlModifier);
    EXPECT_FALSE(window.close());
    QCoreApplication::processEvents();
    // One question per attempt: the subwindow's close, Ctrl+F4 and the main window's close. A
    // higher count would mean that one attempt asked the form twice.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(child->isVisible());
    EXPECT_FALSE(child->isMinimized());
    EXPECT_TRUE(window.isVisible());

    allow = true;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(form->WindowState(), TWindowState::wsMinimized) << "the form's own close action";
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(ShellFixture, TheScreensWindowFitsTheAreaAndFollowsTheMainWindow)
{
    TPackageLoader loader(FIXTURE_PACKAGE_OK, TPackageLoader::HostPackages());
    TMainWindow window(app, loader);
    window.resize(800, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.OpenScreen();
    QMdiSubWindow* child = window.MdiArea()->subWindowList().front();
    // A lambda, so that the area is measured anew at each comparison. The resizes below change it,
    // and a stored rectangle would go stale.
    const auto area = [&] { return QRect(QPoint(0, 0), window.MdiArea()->viewport()->size()); };
    EXPECT_EQ(child->geometry(), area()) << "its title buttons in sight at 800x500";
    window.resize(1000, 700);
    // The subwindow may follow only after events are processed, so QTRY_COMPARE keeps evaluating
    // both sides while it runs the event loop, until they match or time runs out.
    QTRY_COMPARE(child->geometry(), area());
    window.resize(700, 450);
    QTRY_COMPARE(child->geometry(), area());
}

}  // namespace
