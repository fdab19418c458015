#pragma once
// The desktop host's main window: a multiple-document area for the screens and
// a "Módulos" menu that opens them. Opening a screen loads its package at first
// use and runs its IniProc through the application's dispatch; every form that
// the application object shows gets a child window holding its form view.
//
// A child window first fills the area and follows it when the main window's size
// changes (one the user made smaller keeps its size, inside the area). Closing it
// (its title bar, Ctrl+F4, the main window's close) is the form's Close: the
// window goes only when the form closed. Maximising, restoring or minimising it
// runs nothing of the screen. The status bar shows what the active screen says
// of itself (TForm::StatusText) after every user action.

#include <QMainWindow>

#include <map>
#include <memory>

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class TApplication;
class TForm;
class TFormView;
class TPackageLoader;

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    /// app: the installed application object; loader: the screen's package.
    TMainWindow(TApplication& app, TPackageLoader& loader, QWidget* parent = nullptr);
    ~TMainWindow() override;

    /// The "Módulos" entry: loads the package when needed and runs IniProc.
    void OpenScreen();
    /// Gives every shown form of the application a child window and hides the
    /// windows of hidden forms; returns the form whose window it showed, or null.
    TForm* SyncForms();

    QMdiArea* MdiArea() const { return m_mdi; }
    QMenu* ModulesMenu() const { return m_modules; }
    /// The child window of form, or null.
    QMdiSubWindow* SubWindowOf(const TForm& form) const;
    /// The view of form, or null.
    TFormView* ViewOf(const TForm& form) const;

    /// Runs Finalize of the package and drops every form view; the shell calls it
    /// before the application object goes.
    void Shutdown();

    /// The status bar's text: the active screen's StatusText, else "Pronto".
    QString StatusText() const;
    /// Reads the active screen's status again.
    void RefreshStatus();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TChild;
    /// Shows the model's application cursor; reset drops a wait cursor shown.
    void ShowScreenCursor(bool reset = false);
    /// Fits child windows in normal state into the area after it went from
    /// oldSize to its size: one that filled the area fills it again.
    void FitChildren(const QSize& oldSize);
    void FitChild(QMdiSubWindow& window, const QSize& oldSize);

    TApplication& m_app;
    TPackageLoader& m_loader;
    QMdiArea* m_mdi = nullptr;
    QMenu* m_modules = nullptr;
    QLabel* m_status = nullptr;
    std::map<const TForm*, std::unique_ptr<TChild>> m_children;
    std::size_t m_cursorSubscription = 0;
    bool m_waitCursor = false;
};
