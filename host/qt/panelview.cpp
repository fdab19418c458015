#include "host/qt/panelview.h"

#include "host/vcl/controls.h"

#include <QBoxLayout>

TPanelView::TPanelView(TWinControl& panel, bool vertical, QWidget* parent)
    : QFrame(parent), m_panel(panel), m_subscription(panel.OnViewChanged.Subscribe([this] { Refresh(); })) {
    setObjectName(QString::fromStdString(panel.Name()));
    auto* layout = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);
    Refresh();
}

TPanelView::~TPanelView() { m_panel.OnViewChanged.Unsubscribe(m_subscription); }

void TPanelView::Refresh() {
    setEnabled(m_panel.Enabled());
    setVisible(m_panel.Visible());
}
