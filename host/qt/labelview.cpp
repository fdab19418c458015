#include "host/qt/labelview.h"

#include "host/vcl/stdctrls.h"

TLabelView::TLabelView(TLabel& label, QWidget* parent)
    : QLabel(parent), m_label(label), m_subscription(label.OnViewChanged.Subscribe([this] { Refresh(); })) {
    setObjectName(QString::fromStdString(label.Name()));
    Refresh();
}

TLabelView::~TLabelView() { m_label.OnViewChanged.Unsubscribe(m_subscription); }

void TLabelView::Refresh() {
    setText(QString::fromStdString(m_label.Caption()));
    QFont f = font();
    f.setBold(m_label.FontBold());
    setFont(f);
    setEnabled(m_label.Enabled());
    setVisible(m_label.Visible());
    setToolTip(QString::fromStdString(m_label.Hint()));
}
