#include "shell/mainwindow.h"

#include "host/qt/formview.h"
#include "host/vcl/forms.h"
#include "shell/ecfdialog.h"
#include "shell/packageloader.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <vector>

// A child window of the multiple-document area. Closing it by its frame asks
// the form (its close handlers and close action decide); the window follows.
class TFormSubWindow : public QMdiSubWindow {
public:
    TFormSubWindow(TApplication& app, TForm& form, QWidget* parent) : QMdiSubWindow(parent), m_app(app), m_form(form)
    {
        // Ctrl+F4 closes the screen on every platform (the system menu's own key
        // depends on the desktop's key scheme); one action holds it, so it is never
        // ambiguous.
        const QKeySequence closeKey(QKeyCombination(Qt::ControlModifier, Qt::Key_F4));
        if (QMenu* menu = systemMenu())
            for (QAction* action : menu->actions()) {
                QList<QKeySequence> keys = action->shortcuts();
                if (keys.removeAll(closeKey) > 0)
                    action->setShortcuts(keys);
            }
        auto* close = new QAction(this);
        close->setObjectName("actFecharTela");
        close->setShortcut(closeKey);
        close->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(close, &QAction::triggered, this, &QWidget::close);
        addAction(close);
    }

    /// From now on a close closes the window itself (the host is going, or the form is gone).
    void SetClosingForGood() { m_closingForGood = true; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (m_closingForGood) {
            QMdiSubWindow::closeEvent(event);
            return;
        }
        event->ignore();
        m_app.Dispatch([this] { m_form.Close(); });
        if (auto* main = qobject_cast<TMainWindow*>(window())) {
            main->SyncForms();
            main->RefreshStatus();
        }
    }

private:
    TApplication& m_app;
    TForm& m_form;
    bool m_closingForGood = false;
};

struct TMainWindow::TChild {
    TFormSubWindow* Window = nullptr;
    TFormView* View = nullptr;
};

TMainWindow::TMainWindow(TApplication& app, TPackageLoader& loader, QWidget* parent)
    : QMainWindow(parent), m_app(app), m_loader(loader)
{
    setWindowTitle("GER17900");
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName("mdiArea");
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);

    m_modules = menuBar()->addMenu(QString::fromUtf8("&Módulos"));
    m_modules->setObjectName("mnuModulos");
    QAction* open = m_modules->addAction(QString::fromUtf8("GER17900 \u2014 Outras Informações (Lucro Presumido)"));
    open->setObjectName("actGER17900");
    connect(open, &QAction::triggered, this, &TMainWindow::OpenScreen);
    m_modules->addSeparator();
    QAction* quit = m_modules->addAction("Sair");
    quit->setObjectName("actSair");
    connect(quit, &QAction::triggered, this, &QWidget::close);
    // The tax record of the lines: "ECF" with the Y672 dialog.
    InstallEcfMenu(*this, m_app);

    m_status = new QLabel(QString::fromUtf8("Pronto"), this);
    m_status->setObjectName("lblStatus");
    statusBar()->addWidget(m_status, 1);
    m_mdi->viewport()->installEventFilter(this);
    // A click on the status bar's text goes to the active screen (TForm::StatusClick).
    m_status->installEventFilter(this);
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &TMainWindow::RefreshStatus);
    resize(1100, 720);

    // The application-wide cursor of the model (the hourglass while a screen is
    // being created) is shown as the wait cursor.
    m_cursorSubscription = app.OnViewChanged.Subscribe([this] { ShowScreenCursor(); });
}

TMainWindow::~TMainWindow()
{
    Shutdown();
    m_app.OnViewChanged.Unsubscribe(m_cursorSubscription);
    while (m_waitCursor)
        ShowScreenCursor(true);
}

void TMainWindow::ShowScreenCursor(bool reset)
{
    const bool wait = !reset && m_app.ScreenCursor() == crHourGlass;
    if (wait == m_waitCursor)
        return;
    if (wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    m_waitCursor = wait;
}

void TMainWindow::OpenScreen()
{
    m_app.Dispatch([this] { m_loader.IniProc(); });
    TForm* front = SyncForms();
    // IniProc shows the one screen, or brings it forward when it is already
    // open: the window of the form it showed, else of the last form shown.
    if (front == nullptr) {
        for (std::size_t i = m_app.ComponentCount(); i-- > 0;) {
            auto* form = dynamic_cast<TForm*>(&m_app.Components(i));
            if (form != nullptr && form->Visible() && SubWindowOf(*form) != nullptr) {
                front = form;
                break;
            }
        }
    }
    if (front == nullptr)
        return;
    QMdiSubWindow* window = SubWindowOf(*front);
    if (window->isMinimized())
        window->showNormal();
    m_mdi->setActiveSubWindow(window);
    window->raise();
    ViewOf(*front)->SyncFocus();
    RefreshStatus();
}

QMdiSubWindow* TMainWindow::SubWindowOf(const TForm& form) const
{
    auto it = m_children.find(&form);
    return it == m_children.end() ? nullptr : it->second->Window;
}

TFormView* TMainWindow::ViewOf(const TForm& form) const
{
    auto it = m_children.find(&form);
    return it == m_children.end() ? nullptr : it->second->View;
}

TForm* TMainWindow::SyncForms()
{
    // Forms released by their close are gone (or about to go): their windows
    // follow, later, since this may run inside the window's own close.
    for (auto it = m_children.begin(); it != m_children.end();) {
        if (it->second->View->Detached()) {
            it->second->Window->SetClosingForGood();
            it->second->Window->hide();
            it->second->Window->deleteLater();
            it = m_children.erase(it);
        } else {
            ++it;
        }
    }
    TForm* shown = nullptr;
    for (std::size_t i = 0; i < m_app.ComponentCount(); ++i) {
        auto* form = dynamic_cast<TForm*>(&m_app.Components(i));
        if (form == nullptr)
            continue;
        auto it = m_children.find(form);
        if (it == m_children.end()) {
            if (!form->Visible())
                continue;
            auto child = std::make_unique<TChild>();
            child->Window = new TFormSubWindow(m_app, *form, m_mdi);
            child->Window->setAttribute(Qt::WA_DeleteOnClose, false);
            child->View = new TFormView(m_app, *form);
            child->Window->setWidget(child->View);
            m_mdi->addSubWindow(child->Window);
            // A screen takes the whole area the first time it shows, and no more.
            child->Window->setMinimumSize(QSize(200, 120));
            child->Window->setGeometry(QRect(QPoint(0, 0), m_mdi->viewport()->size()));
            child->Window->hide();
            connect(child->View, &TFormView::ActionDone, this, &TMainWindow::RefreshStatus);
            // Restored after the area changed size: it fits the area as it is now.
            QMdiSubWindow* window = child->Window;
            // One that filled the area when it was maximised or minimised fills it again
            // on restore, whatever the area's size has become meanwhile.
            connect(window, &QMdiSubWindow::windowStateChanged, this,
                    [this, window](Qt::WindowStates before, Qt::WindowStates now) {
                        const auto away = Qt::WindowMaximized | Qt::WindowMinimized;
                        if ((before & away) == 0 && (now & away) != 0) {
                            const QRect normal =
                                window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
                            window->setProperty("fillsArea", normal == QRect(QPoint(0, 0), m_mdi->viewport()->size()));
                        }
                        if ((now & away) == 0)
                            QTimer::singleShot(0, window, [this, window] {
                                const bool fills = window->property("fillsArea").toBool();
                                window->setProperty("fillsArea", QVariant());
                                FitChild(*window, fills ? window->geometry().size() : QSize());
                            });
                    });
            // A form hidden or shown by the program takes its window along.
            child->View->Watch(form->OnViewChanged, [this] {
                QMetaObject::invokeMethod(
                    this, [this] { SyncForms(); }, Qt::QueuedConnection);
            });
            it = m_children.emplace(form, std::move(child)).first;
        }
        TChild& child = *it->second;
        child.Window->setWindowTitle(QString::fromStdString(form->Caption()));
        if (form->Visible() && child.Window->isHidden()) {
            child.Window->show();
            shown = form;
        } else if (!form->Visible() && !child.Window->isHidden()) {
            child.Window->hide();
        }
        if (form->Visible() && form->WindowState() == TWindowState::wsMinimized && !child.Window->isMinimized())
            child.Window->showMinimized();
    }
    return shown;
}

QString TMainWindow::StatusText() const
{
    if (QMdiSubWindow* active = m_mdi->activeSubWindow())
        for (const auto& [form, child] : m_children)
            if (child->Window == active && !child->View->Detached()) {
                const std::string text = form->StatusText();
                if (!text.empty())
                    return QString::fromStdString(text);
            }
    return QString::fromUtf8("Pronto");
}

void TMainWindow::RefreshStatus()
{
    const QString text = StatusText();
    if (m_status->text() != text)
        m_status->setText(text);
}

void TMainWindow::FitChild(QMdiSubWindow& window, const QSize& oldSize)
{
    if (window.isMaximized() || window.isMinimized() || window.isHidden())
        return;
    const QSize area = m_mdi->viewport()->size();
    const QRect now = window.geometry();
    // One that filled the area, or that no longer fits into it, fills it.
    if ((oldSize.isValid() && now == QRect(QPoint(0, 0), oldSize)) || now.width() >= area.width() ||
        now.height() >= area.height()) {
        window.setGeometry(QRect(QPoint(0, 0), area));
        return;
    }
    // Else it keeps its size and comes back inside the area.
    QRect inside = now;
    inside.moveLeft(std::clamp(now.left(), 0, std::max(0, area.width() - now.width())));
    inside.moveTop(std::clamp(now.top(), 0, std::max(0, area.height() - now.height())));
    if (inside != now)
        window.setGeometry(inside);
}

void TMainWindow::FitChildren(const QSize& oldSize)
{
    for (auto& [form, child] : m_children)
        FitChild(*child->Window, oldSize);
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mdi->viewport() && event->type() == QEvent::Resize) {
        const QSize oldSize = static_cast<QResizeEvent*>(event)->oldSize();
        // After the area's own handling of its new size.
        QTimer::singleShot(0, this, [this, oldSize] { FitChildren(oldSize); });
    }
    if (watched == m_status && event->type() == QEvent::MouseButtonRelease) {
        if (QMdiSubWindow* active = m_mdi->activeSubWindow())
            for (const auto& [form, child] : m_children)
                if (child->Window == active && !child->View->Detached()) {
                    TForm& target = child->View->Form();
                    child->View->Run([&target] { target.StatusClick(); });
                    break;
                }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainWindow::Shutdown()
{
    for (auto& [form, child] : m_children) {
        child->Window->SetClosingForGood();
        delete child->Window;
    }
    m_children.clear();
    m_app.Dispatch([this] { m_loader.Unload(); });
}

void TMainWindow::closeEvent(QCloseEvent* event)
{
    // Each screen closes as its own close would (its close handlers run); one
    // that stays open and in view refuses, and the host stays with it.
    std::vector<TForm*> open;
    for (auto& [form, child] : m_children)
        if (!child->View->Detached())
            open.push_back(const_cast<TForm*>(form));
    for (TForm* form : open) {
        if (!m_children.contains(form) || m_children.at(form)->View->Detached())
            continue;
        m_app.Dispatch([form] { form->Close(); });
    }
    SyncForms();
    for (auto& [form, child] : m_children) {
        if (!child->View->Detached() && form->Visible() && form->WindowState() != TWindowState::wsMinimized) {
            event->ignore();
            return;
        }
    }
    Shutdown();
    QMainWindow::closeEvent(event);
}
