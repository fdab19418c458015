/*
 * Keeps a tab widget and a page control model on the same page. Pages are only ever appended, so a
 * tab's index is also its sheet's place in m_sheets. A tab change goes to the model through Run,
 * and the Refresh after it turns the tab back if the model stayed on its page.
 */
#include "host/qt/pagecontrolview.h"

#include "host/qt/formview.h"
#include "host/vcl/comctrls.h"

#include <QTabBar>

TPageControlView::TPageControlView(TFormView& form, TPageControl& control, QWidget* parent)
    : QTabWidget(parent), m_form(form), m_control(control)
{
    setObjectName(QString::fromStdString(control.Name()));
    // The page control takes the focus by Tab (its tabs then show it, and Left and
    // Right turn the pages); a click on a tab leaves the focus to the form.
    tabBar()->setFocusPolicy(Qt::TabFocus);
    tabBar()->setObjectName(QString::fromStdString(control.Name()) + "Abas");
    setFocusPolicy(Qt::NoFocus);
    form.Watch(control.OnViewChanged, [this] { Refresh(); });
    connect(this, &QTabWidget::currentChanged, this, &TPageControlView::OnCurrentChanged);
}

void TPageControlView::AddPage(TTabSheet& sheet, QWidget* page)
{
    m_sheets.push_back(&sheet);
    m_form.Watch(sheet.OnViewChanged, [this] { Refresh(); });
    // The first addTab makes its page current and emits currentChanged; the flag keeps that from
    // reaching the model as a page change.
    m_refreshing = true;
    addTab(page, QString::fromStdString(sheet.Caption()));
    m_refreshing = false;
    Refresh();
}

void TPageControlView::Refresh()
{
    if (m_form.Detached())
        return;
    // Setting the index, or hiding or disabling the current tab, also emits currentChanged, which
    // OnCurrentChanged must not take for the user's choice.
    m_refreshing = true;
    for (int i = 0; i < static_cast<int>(m_sheets.size()); ++i) {
        const TTabSheet& sheet = *m_sheets[static_cast<std::size_t>(i)];
        setTabText(i, QString::fromStdString(sheet.Caption()));
        setTabEnabled(i, sheet.Enabled());
        setTabVisible(i, sheet.Visible());
        if (m_control.ActivePage() == &sheet && currentIndex() != i)
            setCurrentIndex(i);
    }
    setEnabled(m_control.Enabled());
    setVisible(m_control.Visible());
    m_refreshing = false;
}

void TPageControlView::OnCurrentChanged(int index)
{
    if (m_form.Detached() || m_refreshing || index < 0 || index >= static_cast<int>(m_sheets.size()))
        return;
    TTabSheet* sheet = m_sheets[static_cast<std::size_t>(index)];
    if (m_control.ActivePage() == sheet)
        return;
    m_form.Run([this, sheet] { m_control.SelectPage(*sheet); });
    Refresh();
}
