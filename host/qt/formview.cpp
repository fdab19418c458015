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
#include <QMenu>
#include <QMenuBar>

namespace {

// Controls that want the whole width and grow with the window.
bool IsStackedLeaf(const TControl& control) { return dynamic_cast<const TDBGrid*>(&control) != nullptr; }

// A container holding a page control or other containers is stacked, else its
// controls stand in a row (a header of labels and edits, a navigator panel).
bool Stacks(const TWinControl& container) {
    for (std::size_t i = 0; i < container.ControlCount(); ++i) {
        const TControl& child = container.Controls(i);
        if (dynamic_cast<const TPageControl*>(&child) != nullptr || IsStackedLeaf(child)) return true;
        if (const auto* inner = dynamic_cast<const TWinControl*>(&child);
            inner != nullptr && inner->ControlCount() > 0)
            return true;
    }
    return false;
}

}  // namespace

TFormView::TFormView(TApplication& app, TForm& form, QWidget* parent)
    : QWidget(parent), m_app(app), m_form(form) {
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
    m_subscription = form.OnViewChanged.Subscribe([this] {
        if (m_running == 0) SyncFocus();
    });
    connect(qApp, &QApplication::focusChanged, this, &TFormView::OnFocusChanged);
}

TFormView::~TFormView() {
    disconnect(qApp, nullptr, this, nullptr);
    m_form.OnViewChanged.Unsubscribe(m_subscription);
}

void TFormView::Register(TControl& control, QWidget* widget) {
    m_views.insert(&control, widget);
    m_controls.insert(widget, &control);
}

QWidget* TFormView::ViewOf(const TControl& control) const { return m_views.value(&control, nullptr); }

TControl* TFormView::ControlOf(const QWidget* widget) const {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (TControl* control = m_controls.value(w, nullptr)) return control;
        if (w == this) break;
    }
    return nullptr;
}

QWidget* TFormView::ViewByName(const std::string& name) const {
    if (TComponent* component = m_form.FindComponent(name))
        if (auto* control = dynamic_cast<TControl*>(component)) return ViewOf(*control);
    return nullptr;
}

void TFormView::Build(TWinControl& container, QWidget* host) {
    auto* layout = qobject_cast<QBoxLayout*>(host->layout());
    for (std::size_t i = 0; i < container.ControlCount(); ++i) {
        QWidget* view = MakeView(container.Controls(i), host);
        if (view != nullptr && layout != nullptr) {
            const bool grows = qobject_cast<TPageControlView*>(view) != nullptr ||
                               qobject_cast<TDBGridView*>(view) != nullptr ||
                               (qobject_cast<TPanelView*>(view) != nullptr &&
                                static_cast<QBoxLayout*>(view->layout())->direction() == QBoxLayout::TopToBottom);
            layout->addWidget(view, grows ? 1 : 0);
        }
    }
    if (layout != nullptr && layout->direction() == QBoxLayout::LeftToRight) layout->addStretch(1);
}

QWidget* TFormView::MakeView(TControl& control, QWidget* host) {
    QWidget* view = nullptr;
    if (auto* label = dynamic_cast<TLabel*>(&control)) {
        view = new TLabelView(*label, host);
    } else if (auto* edit = dynamic_cast<TMaskEdit*>(&control)) {
        view = new TMaskEditView(*this, *edit, host);
    } else if (auto* grid = dynamic_cast<TDBGrid*>(&control)) {
        view = new TDBGridView(*this, *grid, host);
    } else if (auto* text = dynamic_cast<TDBText*>(&control)) {
        view = new TDBTextView(*text, host);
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
            auto* panel = new TPanelView(*container, Stacks(*container), host);
            Register(control, panel);
            Build(*container, panel);
            return panel;
        }
    }
    if (view != nullptr) Register(control, view);
    return view;
}

void TFormView::Run(const std::function<void()>& action) {
    ++m_running;
    m_app.Dispatch(action);
    --m_running;
    if (m_running == 0) SyncFocus();
}

void TFormView::SyncFocus() {
    TWinControl* active = m_form.ActiveControl();
    if (active == nullptr) return;
    QWidget* view = ViewOf(*active);
    if (view == nullptr) return;
    QWidget* focused = QApplication::focusWidget();
    if (focused == view || (focused != nullptr && view->isAncestorOf(focused))) return;
    view->setFocus(Qt::OtherFocusReason);
}

bool TFormView::focusNextPrevChild(bool next) {
    Run([this, next] { m_form.PressTab(!next); });
    return true;
}

void TFormView::OnFocusChanged(QWidget* old, QWidget* now) {
    (void)old;
    if (m_running > 0 || now == nullptr || !isAncestorOf(now)) return;
    auto* control = dynamic_cast<TWinControl*>(ControlOf(now));
    if (control == nullptr || control == m_form.ActiveControl() ||
        (m_form.ActiveControl() != nullptr && control->ContainsControl(*m_form.ActiveControl())))
        return;
    if (!control->CanFocus()) {
        SyncFocus();
        return;
    }
    Run([this, control] { m_form.FocusControl(*control); });
}
