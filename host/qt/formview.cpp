#include "host/qt/formview.h"

#include "host/qt/btnpesquisaview.h"
#include "host/qt/commandbarview.h"
#include "host/qt/dbgridview.h"
#include "host/qt/dbnavigatorview.h"
#include "host/qt/dbtextview.h"
#include "host/qt/labelview.h"
#include "host/qt/maskeditview.h"
#include "host/qt/pagecontrolview.h"
#include "host/qt/panelview.h"
#include "host/qt/qtkeys.h"
#include "host/vcl/btnpesquisa.h"
#include "host/vcl/buttonflat.h"
#include "host/vcl/comctrls.h"
#include "host/vcl/dbctrls.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/extctrls.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "host/vcl/stdctrls.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>

namespace {

// Controls that want the whole width and grow with the window.
bool IsStackedLeaf(const TControl& control) { return dynamic_cast<const TDBGrid*>(&control) != nullptr; }

// A container holding a page control or other containers is stacked, else its
// controls stand in a row (a header of labels and edits, a navigator panel).
bool Stacks(const TWinControl& container)
{
    for (std::size_t i = 0; i < container.ControlCount(); ++i) {
        const TControl& child = container.Controls(i);
        if (dynamic_cast<const TPageControl*>(&child) != nullptr || IsStackedLeaf(child))
            return true;
        if (const auto* inner = dynamic_cast<const TWinControl*>(&child); inner != nullptr && inner->ControlCount() > 0)
            return true;
    }
    return false;
}

}  // namespace

TFormView::TFormView(TApplication& app, TForm& form, QWidget* parent) : QWidget(parent), m_app(app), m_form(form)
{
    setObjectName(QString::fromStdString(form.Name()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_menuBar = new QMenuBar(this);
    m_menuBar->setNativeMenuBar(false);
    m_recordMenu = m_menuBar->addMenu("&Registro");
    m_recordMenu->setObjectName("mnuRegistro");
    layout->setMenuBar(m_menuBar);
    Register(form, this);
    Build(form, this);
    Watch(form.OnViewChanged, [this] {
        if (m_running == 0)
            SyncFocus();
    });
    // A close whose action releases the form destroys it when the running user
    // action ends; the view lets go of every control while they are all alive.
    auto previous = form.OnClose;
    form.OnClose = [this, previous](TObject& sender, TCloseAction& action) {
        if (previous)
            previous(sender, action);
        if (action == TCloseAction::caFree)
            Detach();
    };
    connect(qApp, &QApplication::focusChanged, this, &TFormView::OnFocusChanged);
    qApp->installEventFilter(this);
}

TFormView::~TFormView()
{
    qApp->removeEventFilter(this);
    disconnect(qApp, nullptr, this, nullptr);
    Detach();
}

void TFormView::Watch(TViewNotifier& notifier, std::function<void()> refresh)
{
    if (m_detached)
        return;
    m_watches.emplace_back(&notifier, notifier.Subscribe(std::move(refresh)));
}

void TFormView::OnDetach(std::function<void()> callback) { m_onDetach.push_back(std::move(callback)); }

void TFormView::Detach()
{
    if (m_detached)
        return;
    m_detached = true;
    for (auto& [notifier, handle] : m_watches)
        notifier->Unsubscribe(handle);
    m_watches.clear();
    for (auto& callback : m_onDetach)
        callback();
    m_onDetach.clear();
}

void TFormView::Register(TControl& control, QWidget* widget)
{
    m_views.insert(&control, widget);
    m_controls.insert(widget, &control);
}

QWidget* TFormView::ViewOf(const TControl& control) const { return m_views.value(&control, nullptr); }

TControl* TFormView::ControlOf(const QWidget* widget) const
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (TControl* control = m_controls.value(w, nullptr))
            return control;
        if (w == this)
            break;
    }
    return nullptr;
}

QWidget* TFormView::ViewByName(const std::string& name) const
{
    if (TComponent* component = m_form.FindComponent(name))
        if (auto* control = dynamic_cast<TControl*>(component))
            return ViewOf(*control);
    return nullptr;
}

void TFormView::Build(TWinControl& container, QWidget* host)
{
    auto* layout = qobject_cast<QBoxLayout*>(host->layout());
    std::vector<TControl*> children;
    for (std::size_t i = 0; i < container.ControlCount(); ++i)
        children.push_back(&container.Controls(i));
    // Stacked parts stand as the user meets them: command bars on top, then the
    // containers in tab order. A row keeps the order the controls were placed in.
    if (layout != nullptr && layout->direction() == QBoxLayout::TopToBottom) {
        auto rank = [](const TControl* c) {
            const auto* win = dynamic_cast<const TWinControl*>(c);
            if (win == nullptr)
                return -2;
            return TCommandBarView::IsCommandBar(*win) ? -1 : win->TabOrder();
        };
        std::stable_sort(children.begin(), children.end(),
                         [&](const TControl* a, const TControl* b) { return rank(a) < rank(b); });
    }
    bool stretched = false;
    for (TControl* child : children) {
        QWidget* view = MakeView(*child, host);
        if (view != nullptr && layout != nullptr) {
            const bool row = layout->direction() == QBoxLayout::LeftToRight;
            // In a row, a data text takes the room, so what stands beside it keeps its place.
            const bool grows =
                row ? qobject_cast<TDBTextView*>(view) != nullptr
                    : qobject_cast<TPageControlView*>(view) != nullptr || qobject_cast<TDBGridView*>(view) != nullptr ||
                          (qobject_cast<TPanelView*>(view) != nullptr &&
                           static_cast<QBoxLayout*>(view->layout())->direction() == QBoxLayout::TopToBottom);
            stretched = stretched || (row && grows);
            layout->addWidget(view, grows ? 1 : 0);
        }
    }
    if (layout != nullptr && layout->direction() == QBoxLayout::LeftToRight && !stretched)
        layout->addStretch(1);
}

QWidget* TFormView::MakeView(TControl& control, QWidget* host)
{
    QWidget* view = nullptr;
    if (auto* label = dynamic_cast<TLabel*>(&control)) {
        view = new TLabelView(*this, *label, host);
    } else if (auto* edit = dynamic_cast<TMaskEdit*>(&control)) {
        view = new TMaskEditView(*this, *edit, host);
    } else if (auto* grid = dynamic_cast<TDBGrid*>(&control)) {
        view = new TDBGridView(*this, *grid, host);
    } else if (auto* text = dynamic_cast<TDBText*>(&control)) {
        view = new TDBTextView(*this, *text, host);
    } else if (auto* navigator = dynamic_cast<TDBNavigator*>(&control)) {
        view = new TDBNavigatorView(*this, *navigator, host);
    } else if (auto* search = dynamic_cast<TBtnPesquisa*>(&control)) {
        view = new TBtnPesquisaView(*this, *search, host);
    } else if (auto* pages = dynamic_cast<TPageControl*>(&control)) {
        auto* pageView = new TPageControlView(*this, *pages, host);
        Register(*pages, pageView);
        for (int p = 0; p < pages->PageCount(); ++p) {
            TTabSheet& sheet = pages->Pages(p);
            auto* page = new QWidget(pageView);
            page->setObjectName(QString::fromStdString(sheet.Name()));
            auto* pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(2, 2, 2, 2);
            Register(sheet, page);
            Build(sheet, page);
            pageView->AddPage(sheet, page);
        }
        return pageView;
    } else if (auto* container = dynamic_cast<TWinControl*>(&control)) {
        if (TCommandBarView::IsCommandBar(*container)) {
            view = new TCommandBarView(*this, *container, m_recordMenu, host);
        } else {
            auto* panel = new TPanelView(*this, *container, Stacks(*container), host);
            Register(control, panel);
            Build(*container, panel);
            return panel;
        }
    }
    if (view != nullptr)
        Register(control, view);
    return view;
}

void TFormView::Run(const std::function<void()>& action)
{
    if (m_detached)
        return;
    ++m_running;
    m_app.Dispatch(action);
    --m_running;
    if (m_running == 0) {
        SyncFocus();
        emit ActionDone();
    }
}

void TFormView::SyncFocus()
{
    if (m_detached)
        return;
    TWinControl* active = m_form.ActiveControl();
    if (active == nullptr)
        return;
    QWidget* view = ViewOf(*active);
    if (view == nullptr)
        return;
    // The widget with the keyboard must show the form's control itself, not another
    // control inside it (a page control holds the grid).
    QWidget* focused = QApplication::focusWidget();
    if (focused != nullptr && ControlOf(focused) == active)
        return;
    view->setFocus(Qt::OtherFocusReason);
}

bool TFormView::focusNextPrevChild(bool next)
{
    if (m_detached)
        return QWidget::focusNextPrevChild(next);
    // Tab and Shift+Tab reach the form as keys (eventFilter); Qt asks here on its
    // own too (a child window being maximised or activated), which moves nothing.
    QTimer::singleShot(0, this, [this] { SyncFocus(); });
    return true;
}

namespace {

// Alt + a letter, nothing else held: the letter; else 0.
char32_t AltLetter(const QKeyEvent& key)
{
    const TKeyStroke stroke = KeyStrokeOf(key);
    if (stroke.Shift != ssAlt || stroke.Key < 'A' || stroke.Key > 'Z')
        return 0;
    return static_cast<char32_t>(U'a' + (stroke.Key - 'A'));
}

// Ctrl+Tab, Ctrl+PgDn: 1; Ctrl+Shift+Tab, Ctrl+PgUp: -1; else 0.
int PageKey(const QKeyEvent& key)
{
    const TKeyStroke stroke = KeyStrokeOf(key);
    if ((stroke.Shift & ssCtrl) == 0 || (stroke.Shift & ssAlt) != 0)
        return 0;
    const bool shift = (stroke.Shift & ssShift) != 0;
    switch (stroke.Key) {
    case VK_TAB: return shift ? -1 : 1;
    case VK_NEXT: return shift ? 0 : 1;
    case VK_PRIOR: return shift ? 0 : -1;
    default: return 0;
    }
}

}  // namespace

bool TFormView::eventFilter(QObject* watched, QEvent* event)
{
    const bool inside = !m_detached && watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched));
    if (event->type() == QEvent::ShortcutOverride && inside) {
        // The form's accelerators and page keys come as keys, before any shortcut
        // of the main window (its menus, the child-window switch) takes them.
        const auto* key = static_cast<QKeyEvent*>(event);
        const char32_t letter = AltLetter(*key);
        if ((letter != 0 && m_form.HasAcceleratorKey(letter)) || PageKey(*key) != 0) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && inside) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (const char32_t letter = AltLetter(*key); letter != 0 && m_form.HasAcceleratorKey(letter)) {
            Run([this, letter] { m_form.PressAccelerator(letter); });
            return true;
        }
        if (const int page = PageKey(*key); page != 0) {
            Run([this, page] { m_form.PressPageKey(page > 0); });
            return true;
        }
        const TKeyStroke stroke = KeyStrokeOf(*key);
        if (stroke.Key == VK_TAB && (stroke.Shift & (ssCtrl | ssAlt)) == 0) {
            // The user's Tab: the form moves its focus (a grid with tabs keeps it).
            const bool backward = (stroke.Shift & ssShift) != 0;
            Run([this, backward] { m_form.PressTab(backward); });
            return true;
        }
    }
    // The reason comes with the focus event, which Qt sends just before focusChanged.
    if (event->type() == QEvent::FocusIn && watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)))
        m_focusReason = static_cast<QFocusEvent*>(event)->reason();
    return QWidget::eventFilter(watched, event);
}

void TFormView::OnFocusChanged(QWidget* old, QWidget* now)
{
    (void)old;
    if (m_detached || m_running > 0 || now == nullptr || !isAncestorOf(now))
        return;
    auto* control = dynamic_cast<TWinControl*>(ControlOf(now));
    if (control == nullptr || control == m_form.ActiveControl())
        return;
    const Qt::FocusReason reason = m_focusReason;
    m_focusReason = Qt::OtherFocusReason;
    // Tab inside the view never reaches Qt (eventFilter), so a Tab reason here is
    // Qt's own focus chain at work (a child window maximised hides and shows).
    const bool byUser = reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason;
    const bool holdsActive = m_form.ActiveControl() != nullptr && control->ContainsControl(*m_form.ActiveControl());
    if (!control->CanFocus() || holdsActive || (!byUser && m_form.ActiveControl() != nullptr)) {
        // Not the user's move: the window was activated, maximised or restored, or
        // a popup closed. The form's focus stays; the widgets follow it once Qt
        // has finished moving its own.
        QTimer::singleShot(0, this, [this] { SyncFocus(); });
        return;
    }
    Run([this, control] { m_form.FocusControl(*control); });
}
