/*
 * Gives a container a frame and an empty box layout, and follows the model's enabled and visible
 * states.
 */
#include "host/qt/panelview.h"

#include "host/qt/formview.h"
#include "host/vcl/controls.h"

#include <QBoxLayout>

TPanelView::TPanelView(TFormView& form, TWinControl& panel, bool vertical, QWidget* parent)
    : QFrame(parent), m_panel(panel)
{
    form.Watch(panel.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(panel.Name()));
    // Must exist before the form view's Build runs, which reads the direction to order and stretch
    // the children.
    auto* layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    Refresh();
}

void TPanelView::Refresh()
{
    setEnabled(m_panel.Enabled());
    setVisible(m_panel.Visible());
}
